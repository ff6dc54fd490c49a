// ¿Corre el juego desde una carpeta de perfil? ¿Corre el launcher oficial?
// Cada pregunta toma una foto nueva de los procesos; nada se guarda entre llamadas.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "plataforma/sistema.hpp"

namespace pellicord {

// El nombre con que se compara un proceso: la última parte del programa de su
// línea de órdenes (tras "/" o "\") o, si queda vacía, el nombre que da el
// sistema; en minúsculas ASCII.
std::string nombre_proceso(const ProcesoSistema& proceso);

// Un proceso del juego con la carpeta (sin mayúsculas ASCII) dentro de alguno de
// sus argumentos.
bool juego_en_ejecucion(Sistema& sistema, const std::filesystem::path& carpeta_perfil);
bool launcher_en_ejecucion(Sistema& sistema);

}  // namespace pellicord
