#include "nombre_mudo.hpp"

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace pellicord::prueba {

namespace {

std::mutex mutex;
std::condition_variable soltadas;
int busquedas = 0;
int tandas_soltadas = 0;

}  // namespace

int busquedas_nombre_mudo() {
  std::lock_guard l(mutex);
  return busquedas;
}

void soltar_nombre_mudo() {
  std::lock_guard l(mutex);
  ++tandas_soltadas;
  soltadas.notify_all();
}

}  // namespace pellicord::prueba

// Reemplaza al de la biblioteca de C en este ejecutable (también para las bibliotecas que carga).
extern "C" int getaddrinfo(const char* nodo, const char* servicio, const addrinfo* pistas,
                           addrinfo** resultado) noexcept {
  using namespace pellicord::prueba;
  if (nodo != nullptr && nodo == kNombreMudo) {
    std::unique_lock l(mutex);
    ++busquedas;
    const int tanda = tandas_soltadas;
    soltadas.wait_for(l, std::chrono::seconds(20), [&] { return tandas_soltadas != tanda; });
    return EAI_AGAIN;
  }
  using Funcion = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto del_sistema = reinterpret_cast<Funcion>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  if (del_sistema == nullptr) {
    std::fputs("getaddrinfo del sistema no encontrado\n", stderr);
    std::abort();
  }
  return del_sistema(nodo, servicio, pistas, resultado);
}
