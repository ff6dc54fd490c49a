// Lectura entera y escritura que nunca deja un archivo a medias (hermano temporal, fsync, rename).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/fallo.hpp"

namespace pellicord {

// El hermano temporal: el destino con la extensión cambiada por "tmp" (estado.json → estado.tmp).
std::filesystem::path ruta_temporal(const std::filesystem::path& destino);

// Crea las carpetas que falten, escribe `bytes` en el temporal (creado o truncado), lo lleva al
// disco, lo renombra sobre `destino` y lleva al disco la carpeta. Los fallos son Archivos.
Vacio escribir_reemplazando(const std::filesystem::path& destino, std::string_view bytes);

// Lo mismo con un temporal dado y sin crear carpetas: la carpeta del destino ya existe.
Vacio escribir_por_temporal(const std::filesystem::path& destino, const std::filesystem::path& temporal,
                            std::string_view bytes);

// El archivo entero; Archivos con el texto del sistema si no se puede leer (también una carpeta).
Resultado<std::string> leer_entero(const std::filesystem::path& ruta);

}  // namespace pellicord
