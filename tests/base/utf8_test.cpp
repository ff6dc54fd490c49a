#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/resultado.hpp"

namespace pellicord {
namespace {

TEST(Utf8, BytesATextoEstricto) {
  auto malo = bytes_a_texto({0xFF});
  ASSERT_FALSE(malo);
  EXPECT_EQ(describir_fallo(prueba::fallo_de(malo)), "Formato inválido: archivo no es UTF-8");
  EXPECT_EQ(bytes_a_texto({}).value(), "");
  // ñ válida; sobrelarga, sustituto y trozo cortado no
  EXPECT_TRUE(bytes_a_texto({0xC3, 0xB1}));
  EXPECT_FALSE(bytes_a_texto({0xC0, 0xAF}));
  EXPECT_FALSE(bytes_a_texto({0xED, 0xA0, 0x80}));
  EXPECT_FALSE(bytes_a_texto({0xE2, 0x82}));
  // la marca de orden de bytes es UTF-8 válido y queda tal cual
  EXPECT_EQ(bytes_a_texto({0xEF, 0xBB, 0xBF}).value(), "\xEF\xBB\xBF");
}

TEST(Utf8, CadaParteMalFormadaMasLargaEsUnReemplazo) {
  const std::string r = "\xEF\xBF\xBD";
  struct Caso {
    std::string bytes, esperado;
  } casos[] = {
      {"ñ€😀", "ñ€😀"},
      {"a\xff", "a" + r},
      {"\xE2\x82", r},  // cortada: una sola parte
      {"\xE2\x82x", r + "x"},
      {"\xF0\x9F\x98", r},
      {"\xED\xA0\x80", r + r + r},          // sustituto: ED no sigue con A0
      {"\xC0\xAF", r + r},                  // sobrelarga
      {"\xF4\x90\x80\x80", r + r + r + r},  // más allá de U+10FFFF
      {"\x80\x80", r + r},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(texto_con_reemplazo(c.bytes), c.esperado) << c.bytes;
    EXPECT_EQ(es_utf8_valido(c.bytes), c.bytes == c.esperado) << c.bytes;
  }
}

}  // namespace
}  // namespace pellicord
