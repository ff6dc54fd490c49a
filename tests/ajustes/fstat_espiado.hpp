// El fstat de todo el ejecutable de estas pruebas pasa por fstat_espiado.cpp (el ejecutable lo
// define, así gana al de la biblioteca de C): con un espía puesto, se lo llama después de cada fstat
// que funcionó, en el hilo que lo pidió, con lo que dio. Sin espía, es el de siempre.
#pragma once

#include <sys/stat.h>

#include "fixtures/espia_llamada.hpp"

namespace pellicord::prueba {

// Mientras vive, su espía corre después de cada fstat del proceso que funcionó: lo que hace (cambiar
// de lugar lo que el fstat acaba de revisar) pasa entre la revisión y lo que sigue.
using EspiaFstat = EspiaLlamada<struct Fstat, void(const struct stat&)>;

}  // namespace pellicord::prueba
