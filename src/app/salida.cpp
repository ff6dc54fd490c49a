#include "app/salida.hpp"

#include <thread>

namespace pellicord {

void terminar(Aplicacion& aplicacion, FormaSalida forma) {
  if (aplicacion.app.terminando.exchange(true)) return;
  aplicacion.escritorio.ocultar_ventana();
  aplicacion.contexto.parada().pedir();
  aplicacion.app.hilo_salida = std::jthread([&aplicacion, forma] {
    // Con el candado en la mano ninguna sincronización ni deshacer corre ni puede empezar. Se espera
    // sin la parada: las órdenes que esperan con ella ya se rindieron, y la que aplica termina.
    auto guardia = aplicacion.app.candado_sync.esperar();
    if (forma == FormaSalida::Reiniciar) {
      aplicacion.escritorio.reiniciar();
    } else {
      aplicacion.escritorio.salir(0);
    }
  });
}

}  // namespace pellicord
