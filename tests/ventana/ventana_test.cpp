// La ventana "main" real: cómo nace, cómo se muestra y se oculta, cómo se cierra y termina.
#include <gtest/gtest.h>
// Xlib define None, que choca con GoogleTest: va después.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xutil.h>

#include <thread>

#include "ventana/ventana_prueba.hpp"

namespace pellicord::prueba {
namespace {

using namespace std::chrono_literals;

struct Tamano {
  int ancho = 0;
  int alto = 0;
  bool operator==(const Tamano&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tamano& t) { return os << t.ancho << "x" << t.alto; }

Tamano tamano(GtkWindow* w) {
  Tamano t;
  gtk_window_get_size(w, &t.ancho, &t.alto);
  return t;
}

// Pide un tamaño y espera a que la ventana quede en `esperado`; da el tamaño en que quedó.
Tamano redimensionar(GtkWindow* w, Tamano pedido, Tamano esperado) {
  gtk_window_resize(w, pedido.ancho, pedido.alto);
  esperar([&] { return tamano(w) == esperado; }, 5s);
  return tamano(w);
}

TEST(Ventana, NaceOcultaCentradaYConSusLimites) {
  VentanaPrueba v;
  GtkWindow* w = v.ventana().ventana_gtk();
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w)));
  EXPECT_FALSE(v.ventana().es_visible());
  EXPECT_STREQ(gtk_window_get_title(w), "Pellicord");
  Tamano por_defecto;
  gtk_window_get_default_size(w, &por_defecto.ancho, &por_defecto.alto);
  EXPECT_EQ(por_defecto, (Tamano{980, 700}));
  EXPECT_TRUE(gtk_window_get_resizable(w));
  EXPECT_TRUE(gtk_window_get_decorated(w));
  GdkPixbuf* icono = gtk_window_get_icon(w);
  ASSERT_NE(icono, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icono), 128);
  EXPECT_EQ(gdk_pixbuf_get_height(icono), 128);

  v.ventana().mostrar();
  ASSERT_TRUE(esperar([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));
  EXPECT_TRUE(v.ventana().es_visible());
  dejar_correr(200ms);

  // Lo que ve el gestor de ventanas: un mínimo de 780 × 580 y ningún máximo.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  XSizeHints limites{};
  long dados = 0;
  ASSERT_TRUE(XGetWMNormalHints(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &limites, &dados));
  EXPECT_TRUE(limites.flags & PMinSize);
  EXPECT_EQ((Tamano{limites.min_width, limites.min_height}), (Tamano{780, 580}));
  EXPECT_FALSE(limites.flags & PMaxSize);

  // Centrada en la pantalla de 1280 × 1024 de Xvfb.
  EXPECT_EQ(tamano(w), (Tamano{980, 700}));
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  EXPECT_EQ(x, (1280 - 980) / 2);
  EXPECT_EQ(y, (1024 - 700) / 2);

  // No se achica bajo el mínimo; crece sin tope.
  EXPECT_EQ(redimensionar(w, {300, 200}, {780, 580}), (Tamano{780, 580}));
  EXPECT_EQ(redimensionar(w, {1200, 1000}, {1200, 1000}), (Tamano{1200, 1000}));

  v.ventana().ocultar();
  EXPECT_FALSE(v.ventana().es_visible());
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w)));
}

TEST(Ventana, MostrarYOcultarDesdeOtroHilo) {
  VentanaPrueba v;
  GtkWidget* w = GTK_WIDGET(v.ventana().ventana_gtk());
  std::thread([&] { v.ventana().mostrar(); }).join();
  // Desde otro hilo no se toca GTK: ocurre en la próxima vuelta del ciclo principal.
  EXPECT_FALSE(gtk_widget_get_visible(w));
  ASSERT_TRUE(esperar([&] { return v.ventana().es_visible() && gtk_widget_get_visible(w); }));
  std::thread([&] { v.ventana().ocultar(); }).join();
  ASSERT_TRUE(esperar([&] { return !v.ventana().es_visible() && !gtk_widget_get_visible(w); }));
}

TEST(Ventana, CerrarSeDetieneSiElNucleoLoPide) {
  VentanaPrueba v;
  GtkWindow* w = v.ventana().ventana_gtk();
  int pedidos = 0;
  bool detener = true;
  v.ventana().al_cerrar([&] {
    ++pedidos;
    return detener;
  });
  v.ventana().mostrar();
  ASSERT_TRUE(esperar([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));

  // A la bandeja: la ventana sigue, el ciclo sigue.
  gtk_window_close(w);
  ASSERT_TRUE(esperar([&] { return pedidos == 1; }));
  dejar_correr(100ms);
  EXPECT_TRUE(v.ventana().es_visible());

  // Sin bandeja: la ventana se oculta (no se destruye) y el programa termina con 0.
  detener = false;
  g_idle_add_once([](gpointer w) { gtk_window_close(GTK_WINDOW(w)); }, w);
  EXPECT_EQ(v.ventana().ejecutar(), 0);
  EXPECT_EQ(pedidos, 2);
  EXPECT_FALSE(v.ventana().es_visible());
  EXPECT_TRUE(GTK_IS_WINDOW(v.ventana().ventana_gtk()));
}

TEST(Ventana, SalirConSuCodigoDesdeCualquierHilo) {
  VentanaPrueba v;
  std::thread otro([&] {
    std::this_thread::sleep_for(100ms);
    v.ventana().salir(7);
  });
  EXPECT_EQ(v.ventana().ejecutar(), 7);
  otro.join();
  // Pedida antes de correr el ciclo, ejecutar() termina en seguida.
  v.ventana().salir(3);
  EXPECT_EQ(v.ventana().ejecutar(), 3);
}

}  // namespace
}  // namespace pellicord::prueba
