// Resúmenes SHA-1, SHA-256 y SHA-512: en un paso o por trozos.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/fallo.hpp"

namespace pellicord {

// Resumen en curso de uno de los tres formatos ("sha1", "sha256", "sha512").
class Hasher {
 public:
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  ~Hasher();

 private:
  struct Estado;
  explicit Hasher(std::unique_ptr<Estado> e);
  std::unique_ptr<Estado> e_;
  friend Resultado<Hasher> crear_hasher(std::string_view formato);
  friend void actualizar_hasher(Hasher& h, std::span<const unsigned char> bytes);
  friend std::string finalizar_hasher(Hasher h);
};

// FormatoInvalido "formato de hash no soportado: {}" si el formato no es uno de los tres
// (comparación exacta, con mayúsculas).
Resultado<Hasher> crear_hasher(std::string_view formato);
void actualizar_hasher(Hasher& h, std::span<const unsigned char> bytes);
inline void actualizar_hasher(Hasher& h, std::string_view bytes) {
  actualizar_hasher(h, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}
// Consume el hasher y da el resumen en hexadecimal en minúsculas.
std::string finalizar_hasher(Hasher h);

// El resumen de un búfer entero.
Resultado<std::string> calcular_hash(std::string_view formato, std::span<const unsigned char> bytes);

// El hash esperado, en minúsculas Unicode, debe ser igual byte a byte al calculado.
bool hash_coincide(std::string_view esperado, std::string_view calculado);

}  // namespace pellicord
