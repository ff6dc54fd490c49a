#include "plataforma/linux/bandeja.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "fixtures/bus_prueba.hpp"
#include "fixtures/resultado.hpp"

namespace pellicord {
namespace {

using prueba::ServicioSimulado;
using prueba::ElementoMenu;
using prueba::hijos;
using prueba::Variante;

constexpr const char* kArea = "org.kde.StatusNotifierWatcher";

std::string plantilla_area() {
  return (std::filesystem::path(__FILE__).parent_path() / "area_notificacion.py").string();
}

std::vector<std::string> argumentos_area(const char* parametros = "{}") {
  return {"-t", plantilla_area(), "-p", parametros};
}

ServicioSimulado area(const char* parametros = "{}") {
  return ServicioSimulado(argumentos_area(parametros), kArea);
}

// Dos píxeles RGBA distintos: se ve el orden de los canales.
const std::vector<std::uint8_t> kImagen = {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD};

class BandejaPrueba : public ::testing::Test {
 protected:
  OpcionesBandeja opciones() {
    OpcionesBandeja o;
    o.id = "principal";
    o.titulo = "Pellicord";
    o.ancho = 2;
    o.alto = 1;
    o.rgba = kImagen;
    o.menu = {{"abrir", "Abrir Pellicord"}, {"revisar", "Buscar actualizaciones ahora"}, {"salir", "Salir"}};
    o.al_elegir = [this](const std::string& id) {
      EXPECT_EQ(std::this_thread::get_id(), principal_);
      elegidos_.push_back(id);
    };
    o.al_evento = [this](EventoIcono e) {
      EXPECT_EQ(std::this_thread::get_id(), principal_);
      eventos_.push_back(e);
    };
    return o;
  }

  std::unique_ptr<Bandeja> crear() {
    auto b = Bandeja::crear(opciones());
    if (!b) ADD_FAILURE() << b.error().texto;
    return b ? std::move(*b) : nullptr;
  }

  Variante al_icono(const Bandeja& b, const char* metodo, GVariant* parametros,
                    std::string* error = nullptr) {
    return prueba::llamar(b.nombre_en_bus(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", metodo,
                          parametros, error);
  }
  Variante al_menu(const Bandeja& b, const char* metodo, GVariant* parametros, std::string* error = nullptr) {
    return prueba::llamar(b.nombre_en_bus(), "/MenuBar", "com.canonical.dbusmenu", metodo, parametros, error);
  }

  // Los elementos del menú, como los pide un área al abrirlo.
  std::vector<ElementoMenu> elementos_del_menu(const Bandeja& b) {
    auto disposicion =
        al_menu(b, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!disposicion) return {};
    return hijos(disposicion.get());
  }

  std::thread::id principal_ = std::this_thread::get_id();
  std::vector<std::string> elegidos_;
  std::vector<EventoIcono> eventos_;
};

std::vector<std::string> registros(const ServicioSimulado& a) {
  std::vector<std::string> nombres;
  for (const auto& l : a.llamadas("/StatusNotifierWatcher")) {
    if (l.metodo == "RegisterStatusNotifierItem") nombres.push_back(ServicioSimulado::texto(l, 0));
  }
  return nombres;
}

TEST_F(BandejaPrueba, SeRegistraEnElAreaConSuNombre) {
  auto a = area();
  auto bandeja = crear();
  ASSERT_TRUE(bandeja);
  EXPECT_TRUE(
      bandeja->nombre_en_bus().starts_with("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-"))
      << bandeja->nombre_en_bus();
  EXPECT_EQ(registros(a), std::vector<std::string>{bandeja->nombre_en_bus()});
  // El nombre registrado es de este proceso.
  auto propio = bus_de_sesion();
  ASSERT_TRUE(propio);
  EXPECT_EQ(prueba::dueno_de(bandeja->nombre_en_bus()), g_dbus_connection_get_unique_name(propio->get()));

  // Al destruirse suelta el nombre.
  std::string nombre = bandeja->nombre_en_bus();
  bandeja.reset();
  EXPECT_TRUE(prueba::esperar_que([&] { return prueba::dueno_de(nombre).empty(); }));
}

TEST_F(BandejaPrueba, PropiedadesDelIcono) {
  auto a = area();
  auto bandeja = crear();
  ASSERT_TRUE(bandeja);
  auto todas =
      prueba::llamar(bandeja->nombre_en_bus(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                     "GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  ASSERT_TRUE(todas);
  GVariant* dic = g_variant_get_child_value(todas.get(), 0);
  auto cadena = [&](const char* clave) {
    const gchar* s = nullptr;
    return g_variant_lookup(dic, clave, "&s", &s) ? std::string(s) : std::string("<falta>");
  };
  EXPECT_EQ(cadena("Id"), "principal");
  EXPECT_EQ(cadena("Category"), "ApplicationStatus");
  EXPECT_EQ(cadena("Title"), "Pellicord");
  EXPECT_EQ(cadena("Status"), "Active");
  gboolean es_menu = TRUE;
  ASSERT_TRUE(g_variant_lookup(dic, "ItemIsMenu", "b", &es_menu));
  EXPECT_FALSE(es_menu);
  const gchar* menu = nullptr;
  ASSERT_TRUE(g_variant_lookup(dic, "Menu", "&o", &menu));
  EXPECT_STREQ(menu, "/MenuBar");

  const gchar* globo = nullptr;
  GVariant* imagenes_globo = nullptr;
  ASSERT_TRUE(
      g_variant_lookup(dic, "ToolTip", "(&s@a(iiay)&s&s)", nullptr, &imagenes_globo, &globo, nullptr));
  EXPECT_STREQ(globo, "Pellicord");
  g_variant_unref(imagenes_globo);

  GVariant* imagenes = g_variant_lookup_value(dic, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
  ASSERT_NE(imagenes, nullptr);
  ASSERT_EQ(g_variant_n_children(imagenes), 1u);
  gint32 ancho = 0, alto = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(imagenes, 0, "(ii@ay)", &ancho, &alto, &bytes);
  EXPECT_EQ(ancho, 2);
  EXPECT_EQ(alto, 1);
  gsize n = 0;
  auto* datos = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  // ARGB32 en orden de red: A, R, G, B por píxel.
  EXPECT_EQ(std::vector<std::uint8_t>(datos, datos + n),
            (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0xDD, 0xAA, 0xBB, 0xCC}));
  g_variant_unref(bytes);
  g_variant_unref(imagenes);
  g_variant_unref(dic);
}

TEST_F(BandejaPrueba, ElMenuTieneLosTresElementosEnOrden) {
  auto a = area();
  auto bandeja = crear();
  ASSERT_TRUE(bandeja);
  auto elementos = elementos_del_menu(*bandeja);
  ASSERT_EQ(elementos.size(), 3u);
  const char* etiquetas[] = {"Abrir Pellicord", "Buscar actualizaciones ahora", "Salir"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(elementos[i].etiqueta, etiquetas[i]);
    EXPECT_TRUE(elementos[i].habilitado);
    EXPECT_TRUE(elementos[i].visible);
    EXPECT_FALSE(elementos[i].tiene_atajo);
  }
  // Lo que un área pide al abrir el menú
  auto props = al_menu(
      *bandeja, "GetGroupProperties",
      g_variant_new("(@ai@as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, &elementos[2].id, 1, 4),
                    g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(props);
  const gchar* etiqueta = nullptr;
  GVariant* lista = g_variant_get_child_value(props.get(), 0);
  ASSERT_EQ(g_variant_n_children(lista), 1u);
  GVariant* dic = nullptr;
  g_variant_get_child(lista, 0, "(i@a{sv})", nullptr, &dic);
  ASSERT_TRUE(g_variant_lookup(dic, "label", "&s", &etiqueta));
  EXPECT_STREQ(etiqueta, "Salir");
  g_variant_unref(dic);
  g_variant_unref(lista);
}

TEST_F(BandejaPrueba, UnGuionBajoDelTextoSeVeTalCual) {
  auto a = area();
  auto o = opciones();
  o.menu = {{"x", "Guardar_todo"}};
  auto bandeja = Bandeja::crear(std::move(o));
  ASSERT_TRUE(bandeja) << bandeja.error().texto;
  // En dbusmenu un "_" solo marca la tecla de acceso; "__" es un guion bajo.
  auto elementos = elementos_del_menu(**bandeja);
  ASSERT_EQ(elementos.size(), 1u);
  EXPECT_EQ(elementos[0].etiqueta, "Guardar__todo");
}

TEST_F(BandejaPrueba, ClicsYGestosSobreElIcono) {
  auto a = area();
  auto bandeja = crear();
  ASSERT_TRUE(bandeja);
  struct Caso {
    const char* metodo;
    GVariant* (*parametros)();
    EventoIcono esperado;
  } casos[] = {
      {"Activate", [] { return g_variant_new("(ii)", 10, 20); }, EventoIcono::ClicIzquierdoSoltado},
      {"SecondaryActivate", [] { return g_variant_new("(ii)", 10, 20); }, EventoIcono::ClicMedio},
      {"ContextMenu", [] { return g_variant_new("(ii)", 10, 20); }, EventoIcono::MenuPedido},
      {"Scroll", [] { return g_variant_new("(is)", 120, "vertical"); }, EventoIcono::Rueda},
  };
  for (const auto& c : casos) {
    eventos_.clear();
    std::string error;
    al_icono(*bandeja, c.metodo, c.parametros(), &error);
    EXPECT_EQ(error, "") << c.metodo;
    EXPECT_EQ(eventos_, std::vector<EventoIcono>{c.esperado}) << c.metodo;
  }
  EXPECT_TRUE(elegidos_.empty());
}

TEST_F(BandejaPrueba, ElegirDelMenuDaElIdDelElemento) {
  auto a = area();
  auto bandeja = crear();
  ASSERT_TRUE(bandeja);
  auto elementos = elementos_del_menu(*bandeja);
  ASSERT_EQ(elementos.size(), 3u);

  auto evento = [&](gint32 id, const char* tipo, std::string* error = nullptr) {
    return al_menu(*bandeja, "Event", g_variant_new("(isvu)", id, tipo, g_variant_new_int32(0), 0u), error);
  };
  evento(elementos[1].id, "clicked");
  EXPECT_EQ(elegidos_, std::vector<std::string>{"revisar"});
  // Pasar por encima o abrir el menú no elige nada; un id que no existe es un error.
  evento(elementos[0].id, "hovered");
  evento(0, "opened");
  std::string error;
  evento(99, "clicked", &error);
  EXPECT_NE(error, "");
  EXPECT_EQ(elegidos_, std::vector<std::string>{"revisar"});

  GVariantBuilder grupo;
  g_variant_builder_init(&grupo, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&grupo, "(isvu)", elementos[2].id, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&grupo, "(isvu)", 42, "clicked", g_variant_new_int32(0), 0u);
  auto errores = al_menu(*bandeja, "EventGroup", g_variant_new("(a(isvu))", &grupo));
  ASSERT_TRUE(errores);
  GVariant* ids = g_variant_get_child_value(errores.get(), 0);
  gsize n = 0;
  auto* lista = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
  EXPECT_EQ(std::vector<gint32>(lista, lista + n), std::vector<gint32>{42});
  g_variant_unref(ids);
  EXPECT_EQ(elegidos_, (std::vector<std::string>{"revisar", "salir"}));
  EXPECT_TRUE(eventos_.empty());
}

TEST_F(BandejaPrueba, SinAreaDeNotificacionFallaConSuTexto) {
  auto bandeja = Bandeja::crear(opciones());
  ASSERT_FALSE(bandeja);
  EXPECT_EQ(prueba::fallo_de(bandeja).tipo, FalloBandeja::Tipo::Bus);
  EXPECT_EQ(prueba::fallo_de(bandeja).texto,
            "nadie ofrece org.kde.StatusNotifierWatcher en el bus de sesión");
}

TEST_F(BandejaPrueba, UnAreaQueRechazaElIconoEsUnFallo) {
  auto a = area(R"({"rechazar": true})");
  auto bandeja = Bandeja::crear(opciones());
  ASSERT_FALSE(bandeja);
  EXPECT_EQ(prueba::fallo_de(bandeja).tipo, FalloBandeja::Tipo::Bus);
  EXPECT_EQ(prueba::fallo_de(bandeja).texto,
            "el área de notificación no aceptó el ícono: no se aceptan íconos");
  // No queda nada publicado: el nombre se soltó.
  ASSERT_EQ(registros(a).size(), 1u);
  std::string nombre = registros(a)[0];
  EXPECT_TRUE(prueba::esperar_que([&] { return prueba::dueno_de(nombre).empty(); }));
}

TEST_F(BandejaPrueba, SinImagenEsUnFalloAparte) {
  auto a = area();
  struct Caso {
    const char* descripcion;
    int ancho, alto;
    std::size_t bytes;
  } casos[] = {
      {"sin bytes", 2, 1, 0},
      {"menos bytes que el tamaño", 2, 2, 8},
      {"ancho cero", 0, 1, 0},
      {"alto negativo", 2, -1, 8},
  };
  for (const auto& c : casos) {
    auto o = opciones();
    o.ancho = c.ancho;
    o.alto = c.alto;
    o.rgba = std::span<const std::uint8_t>(kImagen.data(), c.bytes);
    auto bandeja = Bandeja::crear(std::move(o));
    ASSERT_FALSE(bandeja) << c.descripcion;
    EXPECT_EQ(prueba::fallo_de(bandeja).tipo, FalloBandeja::Tipo::SinImagen) << c.descripcion;
  }
  EXPECT_TRUE(registros(a).empty());
}

TEST_F(BandejaPrueba, VuelveAlAreaCuandoEstaSeReinicia) {
  auto primera = std::make_unique<ServicioSimulado>(argumentos_area(), kArea);
  auto bandeja = crear();
  ASSERT_TRUE(bandeja);
  primera.reset();
  auto segunda = area();
  EXPECT_TRUE(prueba::esperar_que([&] { return !registros(segunda).empty(); }));
  EXPECT_EQ(registros(segunda), std::vector<std::string>{bandeja->nombre_en_bus()});
}

}  // namespace
}  // namespace pellicord
