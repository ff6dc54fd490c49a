// La ventana como la arma el programa: el contexto en su hilo de 8 MiB, la ventana main, mostrada.
// Escribe "cargada" en la salida estándar cuando la página terminó de cargar, y termina.
#include <webkit2/webkit2.h>

#include <cstdio>

#include "config/contexto.hpp"
#include "plataforma/linux/icono_ventana.hpp"
#include "plataforma/linux/ventana.hpp"

using namespace pellicord;

namespace {

void al_cambiar_carga(WebKitWebView*, WebKitLoadEvent evento, gpointer dato) {
  if (evento != WEBKIT_LOAD_FINISHED) return;
  std::puts("cargada");
  std::fflush(stdout);
  static_cast<Ventana*>(dato)->salir(0);
}

}  // namespace

int main() {
  auto contexto = crear_contexto_en_hilo(tabla_archivos_pagina(), cargar_icono_ventana);
  if (!contexto) {
    std::fprintf(stderr, "%s\n", contexto.error().c_str());
    return 101;
  }
  auto ventana = Ventana::crear(std::move(*contexto));
  if (!ventana) {
    std::fprintf(stderr, "error al iniciar Pellicord: %s\n", ventana.error().c_str());
    return 101;
  }
  Ventana& v = **ventana;
  g_signal_connect(v.vista_web(), "load-changed", G_CALLBACK(al_cambiar_carga), &v);
  v.mostrar();
  return v.ejecutar();
}
