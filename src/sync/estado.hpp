// El estado instalado de un perfil: qué archivos puso el programa y con qué hash ("estado.json").
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/fallo.hpp"

namespace pellicord {

struct Estado {
  std::string perfil;
  std::optional<std::string> version;
  // ruta relativa tal como la nombra el pack → "formato:hash"; en orden de bytes
  std::map<std::string, std::string> archivos;
  bool operator==(const Estado&) const = default;
};

// La forma escrita: objeto con "perfil", "version" (null si no hay) y "archivos", con dos espacios
// de sangría; FormatoInvalido con el mensaje del escritor si un texto no se puede escribir.
Resultado<std::string> estado_a_texto(const Estado& e);
// Lectura estricta (objeto o arreglo de tres valores); FormatoInvalido con el mensaje del lector.
Resultado<Estado> estado_desde_texto(std::string_view texto);

// Lee carpeta del perfil / ".pellicord" / "estado.json". Nunca falla: cualquier problema da el
// Estado vacío.
Estado leer_estado(const std::filesystem::path& carpeta_perfil);
// Escribe en `ruta` a través de su hermano "tmp".
Vacio escribir_estado(const std::filesystem::path& ruta, const Estado& e);

}  // namespace pellicord
