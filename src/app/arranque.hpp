// El arranque de la aplicación, una vez que el escritorio tiene la ventana (oculta).
#pragma once

#include "app/aplicacion.hpp"

namespace pellicord {

// En el hilo principal: bandeja, inicio con la sesión según segundoPlano, la ventana (salvo
// "--oculto") y el ciclo de fondo.
void preparar_aplicacion(Aplicacion& aplicacion);

}  // namespace pellicord
