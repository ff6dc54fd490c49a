// El icono por defecto de la ventana: el logo incrustado, decodificado a RGBA.
#pragma once

#include <optional>

#include "config/contexto.hpp"

namespace pellicord {

// Nada, sin aviso, si el logo no se puede decodificar.
std::optional<IconoRgba> cargar_icono_ventana();

}  // namespace pellicord
