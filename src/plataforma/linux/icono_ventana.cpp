#include "plataforma/linux/icono_ventana.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "pellicord/recursos/icono_png.hpp"

namespace pellicord {

std::optional<IconoRgba> cargar_icono_ventana() {
  GdkPixbufLoader* cargador = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (cargador == nullptr) return std::nullopt;
  const auto& png = recursos::icono_png;
  bool bien = gdk_pixbuf_loader_write(cargador, png.data(), png.size(), nullptr) &&
              gdk_pixbuf_loader_close(cargador, nullptr);
  GdkPixbuf* leido = bien ? gdk_pixbuf_loader_get_pixbuf(cargador) : nullptr;
  // Siempre con alfa y 8 bits por canal: cuatro bytes por píxel.
  GdkPixbuf* imagen = leido && gdk_pixbuf_get_bits_per_sample(leido) == 8 &&
                              gdk_pixbuf_get_colorspace(leido) == GDK_COLORSPACE_RGB
                          ? gdk_pixbuf_add_alpha(leido, FALSE, 0, 0, 0)
                          : nullptr;
  g_object_unref(cargador);
  if (imagen == nullptr) return std::nullopt;

  IconoRgba icono;
  icono.ancho = static_cast<std::uint32_t>(gdk_pixbuf_get_width(imagen));
  icono.alto = static_cast<std::uint32_t>(gdk_pixbuf_get_height(imagen));
  const std::size_t fila = std::size_t{icono.ancho} * 4;
  const int paso = gdk_pixbuf_get_rowstride(imagen);
  const guint8* pixeles = gdk_pixbuf_read_pixels(imagen);
  icono.rgba.resize(fila * icono.alto);
  for (std::uint32_t y = 0; y < icono.alto; ++y) {
    std::memcpy(icono.rgba.data() + fila * y, pixeles + std::size_t(paso) * y, fila);
  }
  g_object_unref(imagen);
  return icono;
}

}  // namespace pellicord
