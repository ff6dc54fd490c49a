// El contexto de la aplicación: todo aquello con lo que se construye el shell, armado una vez al
// arrancar y solo leído después.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/archivos_pagina.hpp"
#include "config/configuracion.hpp"
#include "config/permisos.hpp"

namespace pellicord {

// Píxeles RGBA fila por fila desde arriba, cuatro bytes por píxel.
struct IconoRgba {
  std::vector<std::uint8_t> rgba;
  std::uint32_t ancho = 0;
  std::uint32_t alto = 0;
};

// Quien sabe decodificar el logo (la plataforma); nada si no puede.
using CargadorIcono = std::optional<IconoRgba> (*)();

struct ContextoAplicacion {
  Configuracion configuracion;
  TablaArchivosPagina archivos_pagina;
  std::optional<IconoRgba> icono_ventana;
  InformacionPaquete informacion_paquete;
  PermisosPagina permisos_pagina;
  // Los guiones que el shell inyecta al empezar cada documento, en orden.
  std::vector<std::string> guiones;
};

// Arma el contexto con la tabla de archivos de la página. Sin cargador, no hay icono.
ContextoAplicacion generar_contexto(TablaArchivosPagina archivos, CargadorIcono cargar_icono = nullptr);
// El cuerpo del hilo de arranque: generar_contexto y el contexto por valor.
ContextoAplicacion crear_contexto(TablaArchivosPagina archivos, CargadorIcono cargar_icono = nullptr);

inline constexpr std::size_t pila_contexto = 8 * 1024 * 1024;

// Corre `tarea` en un hilo nuevo con `pila` bytes de pila y lo espera. Error: el texto del
// sistema si el hilo no se pudo crear.
std::expected<void, std::string> correr_en_hilo(std::size_t pila, std::function<void()> tarea);

// crear_contexto en un hilo de 8 MiB, como lo necesita el arranque. Error: la línea para la salida
// de error ("unable to create thread with 8MiB stack: …", o el fallo dentro del hilo); en los dos
// casos el proceso termina con el código 101.
std::expected<ContextoAplicacion, std::string> crear_contexto_en_hilo(TablaArchivosPagina archivos,
                                                                      CargadorIcono cargar_icono = nullptr);

}  // namespace pellicord
