// El syncfs de todo el ejecutable de estas pruebas pasa por syncfs_espiado.cpp (el ejecutable lo
// define, así gana al de la biblioteca de C): con un espía puesto, se lo llama antes de cada syncfs,
// en el hilo que lo pide, y puede hacerlo fallar. Sin espía, es el de siempre.
#pragma once

#include "fixtures/espia_llamada.hpp"

namespace pellicord::prueba {

// Mientras vive, su espía corre antes de cada syncfs del proceso: con 0 sigue el de siempre; con un
// errno, el syncfs falla con él sin llevar nada al disco.
using EspiaSyncfs = EspiaLlamada<struct Syncfs, int()>;

}  // namespace pellicord::prueba
