// La regla de rutas: toda ruta relativa que llega de fuera pasa por aquí antes de tocar el disco.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/fallo.hpp"

namespace pellicord {

// La base con los componentes de `ruta` ("/" como separador) añadidos, o RutaNoPermitida con
// `ruta` tal cual. No mira ni crea nada en el disco.
Resultado<std::filesystem::path> ruta_segura(const std::filesystem::path& base, std::string_view ruta);

}  // namespace pellicord
