// La espera del dibujo (PELLICORD_AVISAR_DIBUJO, la captura de `make demo`): con el esqueleto de
// carga no avisa; avisa una vez, cuando la ventana ya muestra las tarjetas.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "plataforma/linux/espera_dibujo.hpp"
#include "ventana/ventana_prueba.hpp"

namespace pellicord::prueba {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Los píxeles de la ventana, tal como están en la pantalla, con el color de --acento (#ee5d6c): el
// del botón "Instalar" de una tarjeta; el esqueleto no lo tiene.
int pixeles_acento(GtkWindow* w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  GdkPixbuf* foto = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  if (foto == nullptr) return -1;
  const int canales = gdk_pixbuf_get_n_channels(foto);
  const int fila = gdk_pixbuf_get_rowstride(foto);
  const guchar* p = gdk_pixbuf_get_pixels(foto);
  int n = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(foto); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(foto); ++x) {
      const guchar* c = p + y * fila + x * canales;
      n += c[0] == 0xee && c[1] == 0x5d && c[2] == 0x6c;
    }
  }
  g_object_unref(foto);
  return n;
}

// Un botón "Instalar" son miles de píxeles.
constexpr int kBoton = 2000;

const json kVista = {
    {"nombreServidor", "Comunidad de prueba"},
    {"servidor", "https://127.0.0.1:1/"},
    {"avisoMinecraft", nullptr},
    {"anuncio", nullptr},
    {"perfiles",
     {{{"id", "uno"},
       {"nombre", "Uno"},
       {"nombreLauncher", "Uno"},
       {"minecraft", "1.21.1"},
       {"loader", "Fabric 0.16.10"},
       {"ramMb", 4096},
       {"ramMinimaMb", 4096},
       {"servidor", nullptr},
       {"descripcion", "Un perfil."},
       {"estado", "no_instalado"},
       {"opciones", json::array()},
       {"respaldo", false}}}},
};

TEST(EsperaDibujo, NoAvisaConElEsqueletoYAvisaConLasTarjetasYaPintadas) {
  VentanaPrueba v;
  GtkWindow* w = v.ventana().ventana_gtk();
  // La página se queda esperando la vista: muestra el esqueleto.
  std::optional<Respuesta> carga;
  v.ordenes([&](const std::string& nombre, const std::string&, Respuesta r) {
    if (nombre != "cargar") return false;
    carga.emplace(std::move(r));
    return true;
  });
  webkit_web_view_reload(v.ventana().vista_web());
  ASSERT_TRUE(esperar([&] { return carga.has_value(); }));
  v.ventana().mostrar();
  ASSERT_TRUE(esperar([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));

  int avisos = 0;
  int al_avisar = -1;
  EsperaDibujo espera(v.ventana(), "section.tarjeta", [&] {
    ++avisos;
    al_avisar = pixeles_acento(w);
  });
  dejar_correr(2s);
  EXPECT_EQ(avisos, 0);
  EXPECT_EQ(v.evaluar("document.querySelectorAll('#perfiles .tarjeta.cargando').length"), "1");
  EXPECT_LT(pixeles_acento(w), kBoton);

  carga->resolver(kVista.dump());
  ASSERT_TRUE(esperar([&] { return avisos > 0; }));
  EXPECT_GE(al_avisar, kBoton) << "el aviso llegó antes de que la ventana pintara la tarjeta";
  // Una sola vez, aunque la tarjeta siga ahí.
  dejar_correr(500ms);
  EXPECT_EQ(avisos, 1);
}

}  // namespace
}  // namespace pellicord::prueba
