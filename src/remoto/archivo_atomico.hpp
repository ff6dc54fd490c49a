// Escritura que nunca deja un archivo a medias: hermano temporal, fsync y rename.
#pragma once

#include <filesystem>
#include <string_view>

#include "remoto/fallo.hpp"

namespace pellicord {

// El hermano temporal: el destino con la extensión cambiada por "tmp" (estado.json → estado.tmp).
std::filesystem::path ruta_temporal(const std::filesystem::path& destino);

// Crea las carpetas que falten, escribe `bytes` en el temporal (creado o truncado), lo lleva al
// disco, lo renombra sobre `destino` y lleva al disco la carpeta. Los fallos son Archivos.
Vacio escribir_reemplazando(const std::filesystem::path& destino, std::string_view bytes);

}  // namespace pellicord
