#include "base/entorno.hpp"

#include <mutex>

#include "pellicord/valores.hpp"

namespace pellicord {

Entorno entorno_de_compilacion() {
  Entorno e;
  e.servidor_primario = valores::servidor_primario;
  e.servidor_respaldo = valores::servidor_respaldo;
  e.llave_catalogo = valores::llave_catalogo;
  e.host_cdn = valores::host_cdn;
  e.base_fabric = valores::base_fabric;
  return e;
}

namespace {
Entorno& actual() {
  static Entorno e = entorno_de_compilacion();
  return e;
}
}  // namespace

const Entorno& entorno() { return actual(); }
// Solo antes de que empiece el trabajo (pruebas, arranque): no se cambia en marcha.
void fijar_entorno(Entorno e) { actual() = std::move(e); }

}  // namespace pellicord
