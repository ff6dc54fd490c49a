// La salida del programa sin cortar una sincronización a la mitad: se oculta la ventana, se pide la
// parada del contexto, que corta la que todavía descarga o resume (staging borrado, nada movido) y
// despide a las órdenes que esperan el candado, y se espera la que ya aplica; después se sale con
// código 0 o se vuelve a empezar en el lugar.
#pragma once

#include "app/aplicacion.hpp"

namespace pellicord {

enum class FormaSalida { Salir, Reiniciar };

// Vuelve enseguida: la espera corre en un hilo propio, `App::hilo_salida` (nunca en el principal ni
// en una tarea, que podrían estar esperando el candado). Se puede pedir más de una vez; vale la
// primera.
void terminar(Aplicacion& aplicacion, FormaSalida forma);

}  // namespace pellicord
