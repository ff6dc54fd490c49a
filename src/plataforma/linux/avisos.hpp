// Avisos de escritorio: org.freedesktop.Notifications.Notify por el bus de sesión, sin esperar la
// respuesta.
#pragma once

#include <gio/gio.h>

#include <string>
#include <string_view>

#include "plataforma/linux/bus_sesion.hpp"

namespace pellicord {

class Avisos {
 public:
  // Toma el bus de sesión una vez; crearlo en el hilo principal al arrancar. Sin bus, los avisos
  // no hacen nada.
  Avisos();
  // Con una conexión dada (nula: sin bus).
  explicit Avisos(RefObjeto<GDBusConnection> bus);

  // Muestra un aviso con el título como resumen y el cuerpo con su marcado escapado. Se puede
  // llamar desde cualquier hilo: solo envía un mensaje por la conexión (que GDBus protege) y
  // vuelve enseguida. Un servidor de avisos ausente o un bus caído se pasan por alto.
  void notificar(std::string_view titulo, std::string_view cuerpo) const;

 private:
  RefObjeto<GDBusConnection> bus_;
};

// El cuerpo como texto literal dentro del marcado de los avisos: &, <, >, " y ' como entidades.
// Un texto que no es UTF-8 válido lleva U+FFFD en cada secuencia mal formada.
std::string escapar_marcado(std::string_view texto);

}  // namespace pellicord
