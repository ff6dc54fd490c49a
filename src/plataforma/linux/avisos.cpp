#include "plataforma/linux/avisos.hpp"

namespace pellicord {

namespace {

// Nombre de aplicación con que se presentan los avisos.
constexpr const char* kAplicacion = "Pellicord";

// GVariant y GMarkup exigen UTF-8 válido, y el texto va al mensaje como cadena de C, que termina en
// el primer NUL. Aquí lee GLib y no base/utf8.hpp: g_utf8_make_valid cambia también cada NUL por
// U+FFFD (el texto no se corta), y pone un U+FFFD por byte mal formado en lugar de uno por parte
// mal formada más larga (en un aviso solo se ven más signos de reemplazo).
std::string utf8_valido(std::string_view texto) {
  gchar* valido = g_utf8_make_valid(texto.data(), static_cast<gssize>(texto.size()));
  std::string resultado = valido;
  g_free(valido);
  return resultado;
}

RefObjeto<GDBusConnection> bus_o_nada() {
  auto bus = bus_de_sesion();
  if (!bus) return nullptr;
  return std::move(*bus);
}

}  // namespace

Avisos::Avisos() : bus_(bus_o_nada()) {}

Avisos::Avisos(RefObjeto<GDBusConnection> bus) : bus_(std::move(bus)) {}

std::string escapar_marcado(std::string_view texto) {
  std::string valido = utf8_valido(texto);
  gchar* escapado = g_markup_escape_text(valido.c_str(), static_cast<gssize>(valido.size()));
  std::string resultado = escapado;
  g_free(escapado);
  return resultado;
}

void Avisos::notificar(std::string_view titulo, std::string_view cuerpo) const {
  if (!bus_) return;
  std::string resumen = utf8_valido(titulo);
  std::string marcado = escapar_marcado(cuerpo);
  // Sin función de respuesta: el mensaje sale marcado "no se espera respuesta" y nadie espera.
  g_dbus_connection_call(bus_.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", kAplicacion, 0u, "", resumen.c_str(),
                                       marcado.c_str(), nullptr, nullptr, -1),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace pellicord
