// El bus de sesión que comparten la bandeja y los avisos, y los textos de los errores de GLib.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <memory>
#include <string>

namespace pellicord {

struct SoltarObjeto {
  void operator()(gpointer objeto) const { g_object_unref(objeto); }
};
// Una referencia propia a un GObject, soltada al destruirse.
template <class T>
using RefObjeto = std::unique_ptr<T, SoltarObjeto>;

// La conexión del proceso al bus de sesión (la misma para todo el proceso), o el texto de por qué
// no la hay. La primera llamada conecta y espera el saludo del bus: hacerla al arrancar.
std::expected<RefObjeto<GDBusConnection>, std::string> bus_de_sesion();

// El mensaje de un error de GLib, sin el nombre del error remoto que GDBus le antepone.
std::string texto_de_error(const GError* error);

}  // namespace pellicord
