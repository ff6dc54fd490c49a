// Lectura entera y escritura segura de archivos: un temporal hermano, fsync y
// rename, para que un corte nunca deje el destino a medias.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "remoto/fallo.hpp"

namespace pellicord {

// El archivo entero; Archivos con el error del sistema.
Resultado<std::string> leer_archivo(const std::filesystem::path& ruta);

// Escribe los bytes en el temporal (creado o truncado), lo baja a disco, lo
// renombra sobre el destino y baja la carpeta. Archivos si algo falla; el
// temporal puede quedar y la próxima escritura lo trunca.
Vacio escribir_por_temporal(const std::filesystem::path& destino, const std::filesystem::path& temporal,
                            std::string_view bytes);

// FormatoInvalido con el texto del lector o escritor JSON: "{} at line {} column {}",
// o la descripción sola cuando no hay posición.
Fallo fallo_de_json(const nlohmann::json::exception& e);

}  // namespace pellicord
