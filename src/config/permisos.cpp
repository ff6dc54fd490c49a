#include "config/permisos.hpp"

#include <fnmatch.h>
#include <fmt/format.h>

#include <array>
#include <span>

#include "config/configuracion.hpp"

namespace pellicord {

namespace {

using Nombres = std::span<const std::string_view>;

// Un área del shell o un complemento: sus operaciones, y cuáles entran en su conjunto por defecto.
struct Area {
  std::string_view clave;
  Nombres por_defecto;
  Nombres otras;
};

// ── Áreas del shell ──
// De la aplicación, la ventana y la vista web, el conjunto por defecto solo lee estado (más los
// oyentes de la aplicación y dos alternancias internas); del resto de las áreas lo trae todo.
constexpr std::string_view aplicacion[] = {
    "nombre", "version", "version_shell", "identificador", "tipo_paquete",
    "admite_varias_ventanas", "registrar_oyente", "quitar_oyente"};
constexpr std::string_view aplicacion_otras[] = {
    "mostrar", "ocultar", "icono_por_defecto", "salir",
    "listar_almacenes", "quitar_almacen", "fijar_tema", "fijar_icono_dock"};

constexpr std::string_view eventos[] = {"suscribir", "desuscribir", "emitir", "emitir_a"};

constexpr std::string_view imagenes[] = {"desde_rgba", "desde_bytes", "desde_archivo", "pixeles", "tamano"};

constexpr std::string_view menus[] = {
    "nuevo", "por_defecto", "agregar", "anteponer", "insertar", "quitar", "quitar_en", "elementos",
    "buscar", "desplegar", "fijar_menu_aplicacion", "fijar_menu_ventana", "fijar_menu_ventanas",
    "fijar_menu_ayuda", "texto", "fijar_texto", "habilitado", "fijar_habilitado", "marcado",
    "fijar_marcado", "fijar_acelerador", "fijar_icono"};

constexpr std::string_view rutas[] = {
    "resolver_carpeta", "resolver", "normalizar", "unir", "carpeta", "extension", "nombre_base",
    "es_absoluta"};

constexpr std::string_view recursos[] = {"liberar"};

constexpr std::string_view bandeja[] = {
    "crear", "buscar", "quitar", "fijar_icono", "fijar_menu", "fijar_aviso", "fijar_titulo",
    "fijar_visible", "fijar_carpeta_temporal", "fijar_icono_plantilla", "fijar_icono_y_plantilla",
    "fijar_menu_clic_izquierdo"};

constexpr std::string_view vista_web[] = {"listar", "posicion", "tamano", "alternar_herramientas"};
constexpr std::string_view vista_web_otras[] = {
    "crear", "crear_ventana", "cerrar", "mostrar", "ocultar", "mover", "redimensionar",
    "redimensionar_auto", "enfocar", "fijar_zoom", "fijar_fondo", "mover_a_ventana", "imprimir",
    "borrar_datos"};

constexpr std::string_view ventana[] = {
    "listar", "factor_escala", "posicion_interior", "posicion_exterior", "tamano_interior",
    "tamano_exterior", "titulo", "tema", "posicion_cursor", "nombre_actividad", "escena",
    "monitor_actual", "monitor_principal", "monitor_en_punto", "monitores",
    "es_pantalla_completa", "es_minimizada", "es_maximizada", "tiene_foco", "es_decorada",
    "es_redimensionable", "es_maximizable", "es_minimizable", "es_cerrable", "es_visible",
    "es_habilitada", "siempre_encima", "alternar_maximizada_interno"};
constexpr std::string_view ventana_otras[] = {
    "crear", "destruir", "cerrar", "mostrar", "ocultar", "centrar", "maximizar", "desmaximizar",
    "minimizar", "desminimizar", "alternar_maximizada", "pedir_atencion", "arrastrar",
    "arrastrar_borde",
    // Las 37 que fijan algo.
    "fijar_foco", "fijar_titulo", "fijar_icono", "fijar_tamano", "fijar_tamano_minimo",
    "fijar_tamano_maximo", "fijar_limites_tamano", "fijar_posicion", "fijar_decoraciones",
    "fijar_sombra", "fijar_efectos", "fijar_tema", "fijar_estilo_barra", "fijar_pantalla_completa",
    "fijar_pantalla_completa_simple", "fijar_pantalla_completa_en_monitor", "fijar_siempre_encima",
    "fijar_siempre_debajo", "fijar_en_todos_los_escritorios", "fijar_proteccion_contenido",
    "fijar_sin_barra_tareas", "fijar_numero_insignia", "fijar_etiqueta_insignia",
    "fijar_icono_superpuesto", "fijar_barra_progreso", "fijar_fondo", "fijar_habilitada",
    "fijar_enfocable", "fijar_cerrable", "fijar_maximizable", "fijar_minimizable",
    "fijar_redimensionable", "fijar_captura_cursor", "fijar_icono_cursor",
    "fijar_posicion_cursor", "fijar_cursor_visible", "fijar_cursor_atraviesa"};

// ── Complementos: ninguna de sus operaciones entra en el conjunto del núcleo ──
constexpr std::string_view avisos[] = {
    "notificar", "permiso_concedido", "pedir_permiso", "estado_permiso", "registrar_tipos_accion",
    "registrar_oyente", "quitar_oyente", "cancelar", "pendientes", "activos", "quitar_activos",
    "quitar_todos_activos", "crear_canal", "borrar_canal", "listar_canales", "mostrar", "lote"};
constexpr std::string_view actualizador[] = {"buscar", "descargar", "instalar", "descargar_e_instalar"};
constexpr std::string_view inicio_sesion[] = {"activar", "desactivar", "esta_activo"};

struct Grupo {
  Area area;
  bool en_nucleo;  // su conjunto por defecto entra en el del núcleo
};

// En el orden del conjunto por defecto del núcleo.
const std::array<Grupo, 12> grupos = {{
    {{"rutas", rutas, {}}, true},
    {{"eventos", eventos, {}}, true},
    {{"ventana", ventana, ventana_otras}, true},
    {{"vista_web", vista_web, vista_web_otras}, true},
    {{"aplicacion", aplicacion, aplicacion_otras}, true},
    {{"imagenes", imagenes, {}}, true},
    {{"recursos", recursos, {}}, true},
    {{"menus", menus, {}}, true},
    {{"bandeja", bandeja, {}}, true},
    {{"avisos", avisos, {}}, false},
    {{"actualizador", actualizador, {}}, false},
    {{"inicio_sesion", inicio_sesion, {}}, false},
}};

constexpr std::string_view clave_nucleo = "nucleo";
constexpr std::string_view id_por_defecto = "por-defecto";

std::string nombre_completo(std::string_view area, std::string_view operacion) {
  return fmt::format("{}{}{}", area, separador_operacion, operacion);
}

Manifiesto manifiesto(const Area& area) {
  Manifiesto m;
  m.por_defecto.identificador = std::string(id_por_defecto);
  auto agregar = [&](std::string_view op, bool por_defecto) {
    std::string nombre = nombre_completo(area.clave, op);
    std::string permitir = fmt::format("permitir-{}", op);
    m.permisos[permitir].permitidas = {nombre};
    m.permisos[fmt::format("negar-{}", op)].negadas = {nombre};
    if (por_defecto) m.por_defecto.permisos.push_back(permitir);
  };
  for (auto op : area.por_defecto) agregar(op, true);
  for (auto op : area.otras) agregar(op, false);
  return m;
}

bool coincide(const std::vector<std::string>& patrones, std::string_view etiqueta) {
  std::string texto(etiqueta);
  for (const auto& p : patrones) {
    if (::fnmatch(p.c_str(), texto.c_str(), 0) == 0) return true;
  }
  return false;
}

// Una entrada vale para la llamada si su contexto es el de la página (local: la página propia) y
// la etiqueta de la ventana o de la vista web cumple alguno de sus patrones.
bool vale_para(const std::vector<EntradaAcceso>& entradas, const Llamada& llamada) {
  for (const auto& e : entradas) {
    if (e.contexto != ContextoEjecucion::Local) continue;
    if (coincide(e.ventanas, llamada.etiqueta) || coincide(e.vistas_web, llamada.etiqueta)) return true;
  }
  return false;
}

}  // namespace

bool es_operacion_shell(std::string_view nombre) {
  return nombre.find(separador_operacion) != std::string_view::npos;
}

PermisosPagina permisos_pagina(std::string_view etiqueta) {
  PermisosPagina p;
  Manifiesto& nucleo = p.catalogo[std::string(clave_nucleo)];
  nucleo.por_defecto.identificador = std::string(id_por_defecto);
  for (const auto& g : grupos) {
    p.catalogo[std::string(g.area.clave)] = manifiesto(g.area);
    if (g.en_nucleo) nucleo.por_defecto.permisos.push_back(fmt::format("{}:{}", g.area.clave, id_por_defecto));
  }

  // La tabla resuelta: cada operación que permite el conjunto del núcleo, una entrada local
  // para la ventana `etiqueta`.
  EntradaAcceso entrada;
  entrada.ventanas = {std::string(etiqueta)};
  for (const auto& conjunto : nucleo.por_defecto.permisos) {
    std::string clave = conjunto.substr(0, conjunto.find(':'));
    const Manifiesto& m = p.catalogo.at(clave);
    for (const auto& id : m.por_defecto.permisos) {
      for (const auto& op : m.permisos.at(id).permitidas) p.tabla.permitidas[op] = {entrada};
    }
  }
  return p;
}

std::expected<DestinoLlamada, std::string> comprobar_acceso(const TablaAcceso& tabla, const Llamada& llamada) {
  auto rechazo = [&] { return std::unexpected(fmt::format("Command {} not allowed by ACL", llamada.nombre)); };
  if (llamada.etiqueta != etiqueta_principal || !es_origen_propio(llamada.uri)) return rechazo();
  if (!es_operacion_shell(llamada.nombre) && !tabla.manifiesto_ordenes) return DestinoLlamada::Orden;

  std::string nombre(llamada.nombre);
  if (auto n = tabla.negadas.find(nombre); n != tabla.negadas.end() && vale_para(n->second, llamada)) {
    return rechazo();
  }
  auto p = tabla.permitidas.find(nombre);
  if (p == tabla.permitidas.end() || !vale_para(p->second, llamada)) return rechazo();
  return DestinoLlamada::OperacionShell;
}

}  // namespace pellicord
