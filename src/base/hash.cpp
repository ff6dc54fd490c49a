#include "base/hash.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cstdlib>

#include "base/texto.hpp"

namespace pellicord {

struct Hasher::Estado {
  EVP_MD_CTX* ctx = nullptr;
  ~Estado() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(std::unique_ptr<Estado> e) : e_(std::move(e)) {}
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

Resultado<Hasher> crear_hasher(std::string_view formato) {
  const EVP_MD* md = nullptr;
  if (formato == "sha1")
    md = EVP_sha1();
  else if (formato == "sha256")
    md = EVP_sha256();
  else if (formato == "sha512")
    md = EVP_sha512();
  else
    return error(Fallo::formato_invalido(fmt::format("formato de hash no soportado: {}", formato)));
  auto e = std::make_unique<Hasher::Estado>();
  e->ctx = EVP_MD_CTX_new();
  if (e->ctx == nullptr || EVP_DigestInit_ex(e->ctx, md, nullptr) != 1) std::abort();
  return Hasher(std::move(e));
}

void actualizar_hasher(Hasher& h, std::span<const unsigned char> bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(h.e_->ctx, bytes.data(), bytes.size()) != 1) std::abort();
}

std::string finalizar_hasher(Hasher h) {
  unsigned char resumen[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  if (EVP_DigestFinal_ex(h.e_->ctx, resumen, &largo) != 1) std::abort();
  static constexpr char hex[] = "0123456789abcdef";
  std::string texto(largo * 2, '0');
  for (unsigned int i = 0; i < largo; ++i) {
    texto[2 * i] = hex[resumen[i] >> 4];
    texto[2 * i + 1] = hex[resumen[i] & 0x0F];
  }
  return texto;
}

Resultado<std::string> calcular_hash(std::string_view formato, std::span<const unsigned char> bytes) {
  auto h = crear_hasher(formato);
  if (!h) return error(std::move(h.error()));
  actualizar_hasher(*h, bytes);
  return finalizar_hasher(std::move(*h));
}

bool hash_coincide(std::string_view esperado, std::string_view calculado) {
  return minusculas_unicode(esperado) == calculado;
}

}  // namespace pellicord
