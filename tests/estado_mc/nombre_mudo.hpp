// Un nombre de servidor que el servicio de nombres nunca contesta: el getaddrinfo de este
// ejecutable se queda esperando con él (hasta que la prueba lo suelte, o 20 s) y da EAI_AGAIN;
// cualquier otro nombre va al getaddrinfo del sistema.
#pragma once

#include <string_view>

namespace pellicord::prueba {

inline constexpr std::string_view kNombreMudo = "nombre-mudo.invalid";

// Cuántas búsquedas de kNombreMudo empezaron.
int busquedas_nombre_mudo();
// Las búsquedas de kNombreMudo que esperan terminan ya.
void soltar_nombre_mudo();

}  // namespace pellicord::prueba
