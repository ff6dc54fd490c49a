// Errores de nlohmann-json convertidos en Fallo (archivos JSON que no son registros propios).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/fallo.hpp"

namespace pellicord {

// FormatoInvalido con el texto del lector o escritor JSON: "{} at line {} column {}",
// o la descripción sola cuando no hay posición; lo que no es UTF-8 en el texto pasa a U+FFFD.
Fallo fallo_de_json(const nlohmann::json::exception& e);

}  // namespace pellicord
