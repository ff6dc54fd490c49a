// Qué puede llamar la página: el catálogo de permisos de las áreas del shell y de sus
// complementos, la tabla de acceso que resulta del conjunto por defecto, y la comprobación de
// cada llamada.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellicord {

// Las operaciones del shell se nombran "<área>|<operación>"; un nombre sin "|" es una orden del
// programa, que va a la tabla de órdenes.
inline constexpr char separador_operacion = '|';
inline constexpr std::string_view operacion_suscribir = "eventos|suscribir";
inline constexpr std::string_view operacion_desuscribir = "eventos|desuscribir";

bool es_operacion_shell(std::string_view nombre);

// ── Catálogo ────────────────────────────────────────────────────────────────────────────────
// Un permiso nombra una sola operación, para permitirla o para negarla.
struct Permiso {
  std::vector<std::string> permitidas;
  std::vector<std::string> negadas;
};

struct ConjuntoPorDefecto {
  std::string identificador;
  std::string descripcion;
  std::vector<std::string> permisos;  // identificadores, en orden
};

struct Manifiesto {
  ConjuntoPorDefecto por_defecto;
  std::map<std::string, Permiso> permisos;
};

// Por clave de manifiesto: "nucleo", las nueve áreas y los tres complementos.
using CatalogoPermisos = std::map<std::string, Manifiesto>;

// ── Tabla de acceso ─────────────────────────────────────────────────────────────────────────
enum class ContextoEjecucion { Local, Remoto };

struct EntradaAcceso {
  ContextoEjecucion contexto = ContextoEjecucion::Local;
  std::string patron_url;                    // solo para Remoto
  std::vector<std::string> ventanas;         // patrones glob de etiquetas de ventana
  std::vector<std::string> vistas_web;       // patrones glob de etiquetas de vista web
  std::optional<std::string> ambito;
};

struct TablaAcceso {
  // Por nombre completo de la operación.
  std::map<std::string, std::vector<EntradaAcceso>> permitidas;
  std::map<std::string, std::vector<EntradaAcceso>> negadas;
  std::map<std::string, std::vector<std::string>> ambitos;
  std::map<std::string, std::vector<std::string>> ambitos_globales;
  // Si hubiera un manifiesto para las órdenes propias del programa. No lo hay.
  bool manifiesto_ordenes = false;
};

struct PermisosPagina {
  CatalogoPermisos catalogo;
  TablaAcceso tabla;
};

// El catálogo y la tabla que concede el conjunto por defecto del núcleo a la página propia en
// la ventana `etiqueta`.
PermisosPagina permisos_pagina(std::string_view etiqueta);

// ── Comprobación ────────────────────────────────────────────────────────────────────────────
enum class DestinoLlamada { Orden, OperacionShell };

struct Llamada {
  std::string_view nombre;    // "cargar", "eventos|suscribir", …
  std::string_view uri;       // la dirección actual de la vista web que llama
  std::string_view etiqueta;  // la etiqueta de su ventana
};

// Se atiende solo si la vista está en el origen propio y la ventana es "main". Una orden del
// programa va a la tabla de órdenes sin mirar la tabla de acceso; una operación necesita una
// entrada permitida (y ninguna negada). Si no: "Command {} not allowed by ACL".
std::expected<DestinoLlamada, std::string> comprobar_acceso(const TablaAcceso& tabla, const Llamada& llamada);

}  // namespace pellicord
