// El logo del programa (PNG 128 x 128 RGBA, el mismo de la página) incrustado al compilar.
#pragma once

#include <span>
#include <string>

namespace pellicord {

std::span<const unsigned char> icono_png();
// "data:image/png;base64,..." del logo, para la entrada del launcher. Se arma una
// vez por proceso, la primera vez que se pide.
const std::string& icono_perfil();

}  // namespace pellicord
