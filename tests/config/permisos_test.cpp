#include "config/permisos.hpp"

#include <gtest/gtest.h>

#include <set>

#include "fixtures/resultado.hpp"

namespace pellicord {
namespace {

constexpr const char* propia = "pellicord://localhost/index.html";

TEST(Permisos, ComprobacionDeCadaLlamada) {
  const auto tabla = permisos_pagina("main").tabla;
  constexpr auto orden = DestinoLlamada::Orden;
  constexpr auto operacion = DestinoLlamada::OperacionShell;
  struct Caso {
    const char* uri;
    const char* etiqueta;
    const char* nombre;
    std::optional<DestinoLlamada> destino;  // nada: rechazada
  } casos[] = {
      // La página propia en "main": las órdenes del programa, sin entrada en la tabla.
      {propia, "main", "cargar", orden},
      {propia, "main", "salir", orden},
      {propia, "main", "una_orden_que_no_existe", orden},
      {"pellicord://localhost/", "main", "cargar", orden},
      {"pellicord://localhost/otra/ruta?x=1#y", "main", "cargar", orden},
      // Las operaciones del conjunto por defecto.
      {propia, "main", "eventos|suscribir", operacion},
      {propia, "main", "eventos|desuscribir", operacion},
      {propia, "main", "eventos|emitir", operacion},
      {propia, "main", "ventana|es_visible", operacion},
      {propia, "main", "ventana|alternar_maximizada_interno", operacion},
      {propia, "main", "vista_web|alternar_herramientas", operacion},
      {propia, "main", "aplicacion|version", operacion},
      {propia, "main", "rutas|unir", operacion},
      {propia, "main", "bandeja|fijar_menu", operacion},
      // Lo que cambia la ventana o la vista web no está concedido.
      {propia, "main", "ventana|fijar_titulo", std::nullopt},
      {propia, "main", "ventana|fijar_tamano", std::nullopt},
      {propia, "main", "ventana|mostrar", std::nullopt},
      {propia, "main", "ventana|ocultar", std::nullopt},
      {propia, "main", "ventana|cerrar", std::nullopt},
      {propia, "main", "ventana|fijar_posicion", std::nullopt},
      {propia, "main", "vista_web|crear_ventana", std::nullopt},
      {propia, "main", "aplicacion|salir", std::nullopt},
      // Nada de los complementos.
      {propia, "main", "avisos|notificar", std::nullopt},
      {propia, "main", "actualizador|instalar", std::nullopt},
      {propia, "main", "inicio_sesion|activar", std::nullopt},
      // Nombres que no existen, o escritos de otra forma.
      {propia, "main", "eventos|Suscribir", std::nullopt},
      {propia, "main", "eventos|", std::nullopt},
      {propia, "main", "|suscribir", std::nullopt},
      {propia, "main", "Eventos|suscribir", std::nullopt},
      // Otra ventana no recibe nada, ni las órdenes.
      {propia, "otra", "eventos|suscribir", std::nullopt},
      {propia, "otra", "cargar", std::nullopt},
      {propia, "Main", "cargar", std::nullopt},
      {propia, "main*", "eventos|suscribir", std::nullopt},
      {propia, "", "cargar", std::nullopt},
      // Otro origen, tampoco.
      {"http://127.0.0.1:8080/index.html", "main", "cargar", std::nullopt},
      {"http://127.0.0.1:8080/index.html", "main", "eventos|suscribir", std::nullopt},
      {"https://localhost/index.html", "main", "cargar", std::nullopt},
      {"pellicord://otro/index.html", "main", "cargar", std::nullopt},
      {"pellicord://localhost:8080/index.html", "main", "cargar", std::nullopt},
      {"pellicord://usuario@localhost/index.html", "main", "cargar", std::nullopt},
      {"file:///work/ui/index.html", "main", "cargar", std::nullopt},
      {"about:blank", "main", "cargar", std::nullopt},
      {"data:text/html,hola", "main", "eventos|suscribir", std::nullopt},
      {"", "main", "cargar", std::nullopt},
  };
  for (const auto& c : casos) {
    auto r = comprobar_acceso(tabla, {c.nombre, c.uri, c.etiqueta});
    std::string donde = std::string(c.uri) + " " + c.etiqueta + " " + c.nombre;
    if (c.destino) {
      ASSERT_TRUE(r) << donde << ": " << r.error();
      EXPECT_EQ(*r, *c.destino) << donde;
    } else {
      ASSERT_FALSE(r) << donde;
      EXPECT_EQ(prueba::fallo_de(r), std::string("Command ") + c.nombre + " not allowed by ACL") << donde;
    }
  }
}

TEST(Permisos, CatalogoPorManifiesto) {
  const auto permisos = permisos_pagina("main");
  struct Caso {
    const char* clave;
    std::size_t permisos;
    std::size_t por_defecto;
    std::size_t concedidas;
  } casos[] = {
      {"aplicacion", 32, 8, 8},  {"eventos", 8, 4, 4},      {"imagenes", 10, 5, 5},
      {"menus", 44, 22, 22},     {"rutas", 16, 8, 8},       {"recursos", 2, 1, 1},
      {"bandeja", 24, 12, 12},   {"vista_web", 36, 4, 4},   {"ventana", 158, 28, 28},
      {"avisos", 34, 17, 0},     {"actualizador", 8, 4, 0}, {"inicio_sesion", 6, 3, 0},
  };
  ASSERT_EQ(permisos.catalogo.size(), std::size(casos) + 1);
  std::size_t total = 0;
  for (const auto& c : casos) {
    const Manifiesto& m = permisos.catalogo.at(c.clave);
    total += m.permisos.size();
    EXPECT_EQ(m.permisos.size(), c.permisos) << c.clave;
    EXPECT_EQ(m.por_defecto.permisos.size(), c.por_defecto) << c.clave;
    // Cada permiso nombra una sola operación, y cada operación tiene uno que permite y otro que niega.
    std::set<std::string> permitidas, negadas;
    for (const auto& [id, p] : m.permisos) {
      EXPECT_EQ(p.permitidas.size() + p.negadas.size(), 1u) << id;
      permitidas.insert(p.permitidas.begin(), p.permitidas.end());
      negadas.insert(p.negadas.begin(), p.negadas.end());
    }
    EXPECT_EQ(permitidas, negadas) << c.clave;
    std::size_t concedidas = 0;
    for (const auto& op : permitidas) {
      EXPECT_EQ(op.rfind(std::string(c.clave) + "|", 0), 0u) << op;
      concedidas += permisos.tabla.permitidas.contains(op);
    }
    EXPECT_EQ(concedidas, c.concedidas) << c.clave;
  }
  EXPECT_EQ(total, 378u);
  EXPECT_TRUE(permisos.catalogo.at("nucleo").permisos.empty());
  EXPECT_EQ(permisos.catalogo.at("nucleo").por_defecto.permisos,
            (std::vector<std::string>{"rutas:por-defecto", "eventos:por-defecto", "ventana:por-defecto",
                                      "vista_web:por-defecto", "aplicacion:por-defecto", "imagenes:por-defecto",
                                      "recursos:por-defecto", "menus:por-defecto", "bandeja:por-defecto"}));

  // La tabla: las 92 operaciones, una entrada local para "main" cada una; nada negado.
  EXPECT_EQ(permisos.tabla.permitidas.size(), 92u);
  for (const auto& [op, entradas] : permisos.tabla.permitidas) {
    ASSERT_EQ(entradas.size(), 1u) << op;
    EXPECT_EQ(entradas[0].contexto, ContextoEjecucion::Local) << op;
    EXPECT_EQ(entradas[0].ventanas, std::vector<std::string>{"main"}) << op;
    EXPECT_TRUE(entradas[0].vistas_web.empty()) << op;
    EXPECT_FALSE(entradas[0].ambito) << op;
  }
  EXPECT_TRUE(permisos.tabla.negadas.empty());
  EXPECT_TRUE(permisos.tabla.ambitos.empty());
  EXPECT_TRUE(permisos.tabla.ambitos_globales.empty());
  EXPECT_FALSE(permisos.tabla.manifiesto_ordenes);
}

}  // namespace
}  // namespace pellicord
