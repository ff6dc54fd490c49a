// Errores de nlohmann-json convertidos en Fallo (archivos JSON que no son registros propios).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/fallo.hpp"

namespace pellicord {

// FormatoInvalido con el texto del lector o escritor JSON: "{} at line {} column {}",
// o la descripción sola cuando no hay posición.
Fallo fallo_de_json(const nlohmann::json::exception& e);

}  // namespace pellicord
