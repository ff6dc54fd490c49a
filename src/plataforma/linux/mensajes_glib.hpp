// Los mensajes de GLib, GTK y WebKit del propio proceso salen por el mismo escritor que las líneas
// del programa (base/bitacora.hpp): nunca hacen esperar a quien los da, tampoco al hilo principal.
#pragma once

namespace pellicord {

// Una sola vez, al arrancar, antes de que GLib escriba nada.
void dirigir_mensajes_glib();

}  // namespace pellicord
