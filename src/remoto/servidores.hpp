// La lista de servidores a probar, en orden.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/entorno.hpp"

namespace pellicord {

// La dirección que eligió el usuario: `servidor` recortado, o vacía si queda vacía o es uno de los
// dos integrados (comparados sin sus "/" finales y con las letras ASCII en minúsculas). Así se
// guarda en los ajustes.
std::string servidor_configurado(const Entorno& entorno, std::string_view servidor);

// El servidor configurado (servidor_configurado), si lo hay, y luego los dos integrados del
// entorno, primario primero. Nunca falla.
std::vector<std::string> listar_servidores(const Entorno& entorno, std::string_view servidor);

}  // namespace pellicord
