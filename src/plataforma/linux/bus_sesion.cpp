#include "plataforma/linux/bus_sesion.hpp"

namespace pellicord {

std::expected<RefObjeto<GDBusConnection>, std::string> bus_de_sesion() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string texto = "no se pudo conectar al bus de sesión: " + texto_de_error(error);
    g_clear_error(&error);
    return std::unexpected(std::move(texto));
  }
  return RefObjeto<GDBusConnection>(bus);
}

std::string texto_de_error(const GError* error) {
  if (error == nullptr) return "error desconocido";
  GError* copia = g_error_copy(error);
  g_dbus_error_strip_remote_error(copia);
  std::string texto = copia->message;
  g_error_free(copia);
  return texto;
}

}  // namespace pellicord
