#include "base/hash.hpp"

#include <gtest/gtest.h>

#include "fixtures/constructor_pack.hpp"
#include "fixtures/resultado.hpp"

namespace pellicord {
namespace {

std::span<const unsigned char> bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(Hash, ResumenesPublicadosDeEntradaVacia) {
  EXPECT_EQ(calcular_hash("sha1", {}).value(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(calcular_hash("sha256", {}).value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(calcular_hash("sha512", {}).value(),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
}

TEST(Hash, FormatosNoSoportados) {
  for (const char* f : {"SHA256", "", "md5", " sha1"}) {
    auto r = calcular_hash(f, {});
    ASSERT_FALSE(r) << f;
    EXPECT_EQ(prueba::fallo_de(r),
              Fallo::formato_invalido(std::string("formato de hash no soportado: ") + f));
  }
}

TEST(Hash, PorTrozosIgualQueDeUnaVez) {
  auto h = crear_hasher("sha256").value();
  for (char c : std::string("abc")) actualizar_hasher(h, std::string_view(&c, 1));
  actualizar_hasher(h, std::string_view());
  EXPECT_EQ(finalizar_hasher(std::move(h)), calcular_hash("sha256", bytes("abc")).value());
  EXPECT_EQ(calcular_hash("sha256", bytes("abc")).value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hash, ComparacionConMinusculasUnicode) {
  const std::string d = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_TRUE(hash_coincide("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", d));
  EXPECT_FALSE(hash_coincide(d + " ", d));
  // Se compara entero: distinto solo en el primer o en el último dígito no coincide.
  EXPECT_FALSE(hash_coincide(prueba::otro_digito(d), d));
  EXPECT_FALSE(hash_coincide(prueba::otro_digito(d, 0), d));
  EXPECT_FALSE(hash_coincide(d.substr(0, 63), d));
  EXPECT_FALSE(hash_coincide("", d));
}

}  // namespace
}  // namespace pellicord
