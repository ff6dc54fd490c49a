#include "config/contexto.hpp"

#include <pthread.h>

#include <exception>
#include <memory>

#include <system_error>

#include "pellicord/configuracion_generada.hpp"
#include "base/fallo.hpp"

namespace pellicord {

namespace {

void* correr_tarea(void* dato) {
  (*static_cast<std::function<void()>*>(dato))();
  return nullptr;
}

std::string texto_errno(int numero) { return texto_error_es(std::error_code(numero, std::system_category())); }

}  // namespace

ContextoAplicacion generar_contexto(TablaArchivosPagina archivos, CargadorIcono cargar_icono) {
  ContextoAplicacion c;
  c.configuracion = configuracion();
  c.icono_ventana = cargar_icono ? cargar_icono() : std::nullopt;
  c.informacion_paquete = informacion_paquete();
  c.permisos_pagina = permisos_pagina(etiqueta_principal);
  c.archivos_pagina = std::move(archivos);
  c.guiones = {std::string(generado::guion_puente)};
  return c;
}

ContextoAplicacion crear_contexto(TablaArchivosPagina archivos, CargadorIcono cargar_icono) {
  return generar_contexto(std::move(archivos), cargar_icono);
}

std::expected<void, std::string> correr_en_hilo(std::size_t pila, std::function<void()> tarea) {
  pthread_attr_t atributos;
  if (int r = ::pthread_attr_init(&atributos); r != 0) return std::unexpected(texto_errno(r));
  int r = ::pthread_attr_setstacksize(&atributos, pila);
  pthread_t hilo;
  if (r == 0) r = ::pthread_create(&hilo, &atributos, correr_tarea, &tarea);
  ::pthread_attr_destroy(&atributos);
  if (r != 0) return std::unexpected(texto_errno(r));
  ::pthread_join(hilo, nullptr);
  return {};
}

std::expected<ContextoAplicacion, std::string> crear_contexto_en_hilo(TablaArchivosPagina archivos,
                                                                      CargadorIcono cargar_icono) {
  std::optional<ContextoAplicacion> contexto;
  std::string fallo;
  auto hilo = correr_en_hilo(pila_contexto, [&] {
    try {
      contexto = crear_contexto(std::move(archivos), cargar_icono);
    } catch (const std::exception& e) {
      fallo = e.what();
    } catch (...) {
      fallo = "excepción desconocida";
    }
  });
  if (!hilo) return std::unexpected("unable to create thread with 8MiB stack: " + hilo.error());
  if (!contexto) return std::unexpected("no se pudo crear el contexto generado: " + fallo);
  return std::move(*contexto);
}

}  // namespace pellicord
