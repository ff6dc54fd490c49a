// El arranque del programa en Linux.
#pragma once

namespace pellicord {

// Una sola instancia, los ajustes, el estado, el contexto en su hilo de 8 MiB, la ventana, la
// tabla de órdenes, la bandeja y el ciclo principal hasta salir. Da el código de salida del
// proceso: 0 (también para una segunda instancia, que entrega sus argumentos a la primera) o 101
// si no pudo arrancar; en marcha no vuelve, el proceso termina desde adentro.
int iniciar(int argc, char** argv);

}  // namespace pellicord
