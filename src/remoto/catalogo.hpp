// Registros del catálogo "catalogo.json" del servidor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fallo.hpp"

namespace pellicord {

struct Loader {
  std::string tipo;
  std::string version;
  bool operator==(const Loader&) const = default;
};

struct ServidorMc {
  std::string nombre;
  std::string ip;
  bool operator==(const ServidorMc&) const = default;
};

struct PerfilCatalogo {
  std::string id;
  std::string nombre;
  std::string descripcion;
  std::string pack;
  std::string minecraft;
  Loader loader;
  std::uint64_t ramMinimaMB = 4096;
  std::string javaArgs;
  std::optional<ServidorMc> servidor;
  bool operator==(const PerfilCatalogo&) const = default;
};

struct Catalogo {
  std::uint32_t formato = 0;
  std::string nombre;
  std::optional<std::string> anuncio;
  std::vector<PerfilCatalogo> perfiles;
  bool operator==(const Catalogo&) const = default;
};

// Lee los bytes verificados de "catalogo.json" (JSON estricto). El error ya es
// FormatoInvalido con el mensaje del lector y su posición.
Resultado<Catalogo> leer_catalogo(std::string_view bytes);

}  // namespace pellicord
