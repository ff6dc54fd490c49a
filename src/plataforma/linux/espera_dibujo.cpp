#include "plataforma/linux/espera_dibujo.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdlib>

#include "base/bitacora.hpp"

namespace pellicord {

namespace {

constexpr const char* kPregunta = "return document.querySelector(selector) !== null;";
constexpr guint kCadaMs = 100;
// Lo que se espera a que la ventana muestre la foto de la página antes de sacar otra (la página
// pudo cambiar después de la foto).
constexpr guint kPlazoPintadoMs = 1000;
// Un píxel es otro si un canal cambia en más que esto: los bordes suavizados de la foto y de la
// ventana difieren en menos.
constexpr int kTolerancia = 48;
// La ventana muestra la foto si a lo más uno de cada diez mil píxeles es otro.
constexpr long kPixelesPorDistinto = 10000;

// La foto de la página (ARGB32, opaca) contra lo que muestra la ventana en el lugar de la vista.
bool muestra(GtkWidget* ventana, GtkWidget* vista, cairo_surface_t* foto) {
  GtkAllocation a;
  gtk_widget_get_allocation(vista, &a);
  cairo_surface_flush(foto);
  if (cairo_image_surface_get_width(foto) != a.width || cairo_image_surface_get_height(foto) != a.height)
    return false;
  GdkPixbuf* pantalla =
      gdk_pixbuf_get_from_window(gtk_widget_get_window(ventana), a.x, a.y, a.width, a.height);
  if (pantalla == nullptr) return false;
  const int canales = gdk_pixbuf_get_n_channels(pantalla);
  const int fila_pantalla = gdk_pixbuf_get_rowstride(pantalla);
  const int fila_foto = cairo_image_surface_get_stride(foto);
  const guchar* p = gdk_pixbuf_get_pixels(pantalla);
  const unsigned char* f = cairo_image_surface_get_data(foto);
  const long permitidos = static_cast<long>(a.width) * a.height / kPixelesPorDistinto;
  long distintos = 0;
  for (int y = 0; y < a.height && distintos <= permitidos; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const guchar* rgb = p + y * fila_pantalla + x * canales;
      const uint32_t argb = *reinterpret_cast<const uint32_t*>(f + y * fila_foto + x * 4);
      distintos += std::abs(rgb[0] - static_cast<int>(argb >> 16 & 0xff)) > kTolerancia ||
                   std::abs(rgb[1] - static_cast<int>(argb >> 8 & 0xff)) > kTolerancia ||
                   std::abs(rgb[2] - static_cast<int>(argb & 0xff)) > kTolerancia;
    }
  }
  g_object_unref(pantalla);
  return distintos <= permitidos;
}

}  // namespace

// Tres pasos, y de vuelta al primero si uno no resulta: la página tiene el elemento; una foto de la
// página tal como es ahora (WebKit la dibuja aparte); la ventana, en un pintado, ya muestra esa foto.
// Preguntarle solo a la página no basta: la vista recibe sus cuadros a destiempo y a veces pinta
// todavía uno anterior.
struct EsperaDibujo::Estado {
  WebKitWebView* vista = nullptr;
  GtkWidget* ventana = nullptr;
  std::string selector;
  std::function<void()> avisar;
  GCancellable* cancelar = g_cancellable_new();
  guint temporizador = 0;
  cairo_surface_t* foto = nullptr;
  GdkFrameClock* reloj = nullptr;
  gulong tras_pintar = 0;
  bool error_dicho = false;

  void preguntar() {
    GVariantDict argumentos;
    g_variant_dict_init(&argumentos, nullptr);
    g_variant_dict_insert_value(&argumentos, "selector", g_variant_new_string(selector.c_str()));
    webkit_web_view_call_async_javascript_function(vista, kPregunta, -1, g_variant_dict_end(&argumentos),
                                                   nullptr, nullptr, cancelar, al_responder, this);
  }

  // Suelta la foto y el pintado que se esperaba.
  void descartar() {
    soltar_reloj();
    if (foto != nullptr) cairo_surface_destroy(foto);
    foto = nullptr;
  }

  void volver_a_empezar() {
    descartar();
    temporizador = g_timeout_add(kCadaMs, al_vencer, this);
  }

  static gboolean al_vencer(gpointer dato) {
    auto* e = static_cast<Estado*>(dato);
    e->temporizador = 0;
    e->descartar();
    e->preguntar();
    return G_SOURCE_REMOVE;
  }

  // Cancelada, el estado ya no existe: nada que hacer.
  static bool cancelada(GError* error) {
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return false;
    g_error_free(error);
    return true;
  }

  static void al_responder(GObject* vista, GAsyncResult* resultado, gpointer dato) {
    GError* error = nullptr;
    JSCValue* valor =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(vista), resultado, &error);
    if (cancelada(error)) return;
    auto* e = static_cast<Estado*>(dato);
    bool esta = false;
    if (valor != nullptr) {
      esta = jsc_value_to_boolean(valor);
      g_object_unref(valor);
    } else {
      // Un selector que la página no entiende no se va a cumplir nunca: se dice una vez.
      if (g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED) &&
          !e->error_dicho) {
        a_salida_de_errores(fmt::format("espera del dibujo de «{}»: {}", e->selector, error->message));
        e->error_dicho = true;
      }
      g_clear_error(&error);
    }
    // Oculta, la ventana no pinta: no hay con qué comparar la foto.
    if (!esta || !gtk_widget_get_mapped(e->ventana)) return e->volver_a_empezar();
    webkit_web_view_get_snapshot(e->vista, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 e->cancelar, al_fotografiar, e);
  }

  static void al_fotografiar(GObject* vista, GAsyncResult* resultado, gpointer dato) {
    GError* error = nullptr;
    cairo_surface_t* foto = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(vista), resultado, &error);
    if (cancelada(error)) return;
    auto* e = static_cast<Estado*>(dato);
    g_clear_error(&error);
    if (foto == nullptr) return e->volver_a_empezar();
    e->foto = foto;
    GdkFrameClock* r = gtk_widget_get_frame_clock(e->ventana);
    if (r == nullptr) return e->volver_a_empezar();
    e->reloj = GDK_FRAME_CLOCK(g_object_ref(r));
    e->tras_pintar = g_signal_connect(e->reloj, "after-paint", G_CALLBACK(al_pintar), e);
    e->temporizador = g_timeout_add(kPlazoPintadoMs, al_vencer, e);
    gtk_widget_queue_draw(GTK_WIDGET(e->vista));
  }

  static void al_pintar(GdkFrameClock*, gpointer dato) {
    auto* e = static_cast<Estado*>(dato);
    // Leer la ventana del servidor X también espera a que lo pintado haya llegado.
    if (!muestra(e->ventana, GTK_WIDGET(e->vista), e->foto)) return;
    e->descartar();
    g_source_remove(e->temporizador);
    e->temporizador = 0;
    e->avisar();
  }

  void soltar_reloj() {
    if (reloj == nullptr) return;
    g_signal_handler_disconnect(reloj, tras_pintar);
    g_object_unref(reloj);
    reloj = nullptr;
  }

  ~Estado() {
    g_cancellable_cancel(cancelar);
    g_object_unref(cancelar);
    if (temporizador != 0) g_source_remove(temporizador);
    descartar();
  }
};

EsperaDibujo::EsperaDibujo(Ventana& ventana, std::string selector, std::function<void()> avisar)
    : estado_(std::make_unique<Estado>()) {
  estado_->vista = ventana.vista_web();
  estado_->ventana = GTK_WIDGET(ventana.ventana_gtk());
  estado_->selector = std::move(selector);
  estado_->avisar = std::move(avisar);
  estado_->preguntar();
}

EsperaDibujo::~EsperaDibujo() = default;

}  // namespace pellicord
