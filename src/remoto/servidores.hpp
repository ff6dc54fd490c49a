// La lista de servidores a probar, en orden.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/entorno.hpp"

namespace pellicord {

// El servidor configurado (recortado) si no es uno de los integrados, y luego los dos
// integrados del entorno, primario primero. Nunca falla.
std::vector<std::string> listar_servidores(const Entorno& entorno, std::string_view servidor);

// Compara dos direcciones sin sus "/" finales y con las letras ASCII en minúsculas.
bool mismo_servidor(std::string_view a, std::string_view b);

}  // namespace pellicord
