// Las señales cuya acción el programa cambia al arrancar, todas aquí.
#pragma once

#include <csignal>

#include <array>

namespace pellicord::senales {

// Ignoradas desde el arranque: un tubo cuyo lector se fue da EPIPE a quien escribe, y un tope de
// tamaño de archivo (ulimit -f), EFBIG, que se informan como cualquier error. Un programa hijo que
// puede vivir más que este (xdg-open y el gestor de archivos que arranca) las recibe con su acción
// de siempre; los procesos web de WebKit, ignoradas.
inline constexpr std::array kIgnoradas = {SIGPIPE, SIGXFSZ};

// Piden la salida como "Salir", desde el ciclo principal.
inline constexpr std::array kDeTermino = {SIGTERM, SIGHUP, SIGINT};
// De esas, las que siguen ignoradas si ya lo estaban al arrancar: quien las ignoró (nohup, un
// trabajo en segundo plano de un shell sin terminal) quiere que el programa siga.
inline constexpr std::array kDeTerminoQueRespetanIgnorada = {SIGHUP, SIGINT};

// Las de un fallo del proceso: antes de terminar por ellas, lo que espera para la salida de errores
// sale, un momento a lo sumo (base/bitacora.cpp).
inline constexpr std::array kFatales = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};

}  // namespace pellicord::senales
