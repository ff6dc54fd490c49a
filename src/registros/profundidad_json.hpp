// Cuán hondo puede anidarse un JSON que llega de afuera. Muy por encima de cualquier archivo real
// y lejos de agotar la pila: el lector estricto recursa al leer, y con nlohmann-json recursan las
// pasadas por el árbol ya leído (dump, copias, comparaciones).
#pragma once

#include <optional>
#include <string_view>

#include "base/fallo.hpp"

namespace pellicord {

// Arreglos y objetos uno dentro de otro, contando el de afuera.
inline constexpr int profundidad_maxima_json = 128;
// El rechazo, el mismo en el lector estricto y antes de leer con nlohmann-json.
inline constexpr std::string_view texto_profundidad_excedida = "recursion limit exceeded";

// FormatoInvalido "recursion limit exceeded at line L column C" en el primer corchete o llave que
// pasa del límite (columna en caracteres, como el lector estricto), o nada. Solo sigue la anidación
// fuera de los textos; si el resto es JSON lo juzga quien lo lea después.
std::optional<Fallo> exceso_de_profundidad_json(std::string_view json);

}  // namespace pellicord
