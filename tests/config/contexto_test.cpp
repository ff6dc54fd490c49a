#include "config/contexto.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sodium.h>

#include "config/puente.hpp"
#include "fixtures/resultado.hpp"

namespace pellicord {
namespace {

std::optional<IconoRgba> icono_de_prueba() { return IconoRgba{{1, 2, 3, 4}, 1, 1}; }

TEST(Contexto, LaVentanaMainComoLaCreaElShell) {
  const auto c = generar_contexto(tabla_archivos_pagina());
  ASSERT_EQ(c.configuracion.ventanas.size(), 1u);
  const ConfiguracionVentana* main = c.configuracion.ventana("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Pellicord");
  EXPECT_EQ(main->width, 980);
  EXPECT_EQ(main->height, 700);
  EXPECT_EQ(main->minWidth, 780);
  EXPECT_EQ(main->minHeight, 580);
  EXPECT_FALSE(main->maxWidth || main->maxHeight || main->x || main->y);
  EXPECT_TRUE(main->center);
  EXPECT_FALSE(main->visible);
  EXPECT_TRUE(main->create && main->resizable && main->decorations);
  EXPECT_EQ(c.configuracion.ventana("otra"), nullptr);
}

TEST(Contexto, IdentidadVersionYPaquete) {
  const auto c = generar_contexto(tabla_archivos_pagina());
  EXPECT_EQ(c.configuracion.nombre_producto, "Pellicord");
  EXPECT_EQ(c.configuracion.version, "0.1.3");
  EXPECT_TRUE(c.configuracion.identificador.ends_with(".pellicord"));
  EXPECT_EQ(c.configuracion.carpeta_pagina, "../ui");
  EXPECT_TRUE(c.configuracion.seguridad.objeto_global);
  EXPECT_EQ(c.configuracion.empaquetado.iconos,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"}));
  const auto& r = c.configuracion.empaquetado.recurso_version;
  EXPECT_EQ(r.ProductVersion, "0.1.3");
  EXPECT_EQ(r.FileVersion, "0.1.3");
  EXPECT_EQ(r.version_archivo, (std::array<std::uint16_t, 4>{0, 1, 3, 0}));
  EXPECT_EQ(c.informacion_paquete.nombre, "Pellicord");
  EXPECT_EQ(c.informacion_paquete.version, (VersionSemantica{0, 1, 3}));
  EXPECT_EQ(c.informacion_paquete.nombre_paquete, "pellicord");
  EXPECT_EQ(c.informacion_paquete.descripcion, "Instalador y actualizador de mods del Servidor Ostrel");
}

TEST(Contexto, AjustesDelActualizador) {
  const auto& a = generar_contexto(tabla_archivos_pagina()).configuracion.configuracion_actualizador;
  ASSERT_EQ(a.endpoints.size(), 2u);
  EXPECT_TRUE(a.endpoints[0].starts_with("https://") && a.endpoints[0].ends_with(":8443/pellicord/app/latest.json"))
      << a.endpoints[0];
  EXPECT_TRUE(a.endpoints[1].starts_with("https://") && a.endpoints[1].ends_with("/app/latest.json"))
      << a.endpoints[1];
  // 152 caracteres de base64: un archivo de llave minisign de dos líneas, cada una con su salto.
  ASSERT_EQ(a.pubkey.size(), 152u);
  std::string archivo(114, '\0');
  std::size_t largo = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(archivo.data()), archivo.size(), a.pubkey.data(),
                              a.pubkey.size(), nullptr, &largo, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  archivo.resize(largo);
  EXPECT_TRUE(archivo.starts_with("untrusted comment: minisign public key ")) << archivo;
  EXPECT_EQ(std::count(archivo.begin(), archivo.end(), '\n'), 2);
  EXPECT_TRUE(archivo.ends_with("\n"));
}

TEST(Contexto, LlevaLaTablaElIconoLosPermisosYElPuente) {
  auto tabla = tabla_archivos_pagina();
  const auto claves = tabla.archivos.size();
  const auto c = generar_contexto(std::move(tabla), icono_de_prueba);
  EXPECT_EQ(c.archivos_pagina.archivos.size(), claves);
  ASSERT_TRUE(c.icono_ventana);
  EXPECT_EQ(c.icono_ventana->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_TRUE(c.permisos_pagina.tabla.permitidas.contains("eventos|suscribir"));
  ASSERT_EQ(c.guiones.size(), 1u);
  EXPECT_NE(c.guiones[0].find("__PELLICORD__"), std::string::npos);
  EXPECT_NE(c.guiones[0].find(std::string(canal_puente)), std::string::npos);
  // Sin quien lo decodifique, no hay icono.
  EXPECT_FALSE(generar_contexto(tabla_archivos_pagina()).icono_ventana);
}

std::size_t pila_del_hilo() {
  pthread_attr_t atributos;
  pthread_getattr_np(pthread_self(), &atributos);
  std::size_t tamano = 0;
  pthread_attr_getstacksize(&atributos, &tamano);
  pthread_attr_destroy(&atributos);
  return tamano;
}

TEST(Contexto, SeCreaEnUnHiloDe8MiB) {
  std::size_t pila = 0;
  auto r = correr_en_hilo(pila_contexto, [&] { pila = pila_del_hilo(); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_GE(pila, 8u * 1024 * 1024);

  auto c = crear_contexto_en_hilo(tabla_archivos_pagina(), icono_de_prueba);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->configuracion.nombre_producto, "Pellicord");
  EXPECT_TRUE(c->icono_ventana);
}

TEST(Contexto, UnHiloQueNoSePuedeCrearDaElErrorDelSistema) {
  // Ninguna máquina da una pila de 2^62 bytes.
  bool corrio = false;
  auto r = correr_en_hilo(std::size_t{1} << 62, [&] { corrio = true; });
  ASSERT_FALSE(r);
  EXPECT_FALSE(corrio);
  EXPECT_NE(prueba::fallo_de(r).find("(os error "), std::string::npos) << prueba::fallo_de(r);
}

TEST(Contexto, UnFalloDentroDelHiloSeInforma) {
  CargadorIcono revienta = []() -> std::optional<IconoRgba> { throw std::bad_alloc(); };
  auto c = crear_contexto_en_hilo(tabla_archivos_pagina(), revienta);
  ASSERT_FALSE(c);
  EXPECT_EQ(prueba::fallo_de(c), "no se pudo crear el contexto generado: std::bad_alloc");
}

}  // namespace
}  // namespace pellicord
