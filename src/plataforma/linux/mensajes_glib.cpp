#include "plataforma/linux/mensajes_glib.hpp"

#include <glib.h>

#include <cstdlib>

#include "base/bitacora.hpp"

namespace pellicord {

namespace {

// Lo mismo que haría el escritor de GLib, salvo por quién escribe: los de depuración e información
// solo con G_MESSAGES_DEBUG y a la salida estándar, los demás a la de errores, con el mismo formato
// y, con G_DEBUG=fatal-warnings o fatal-criticals, el final del programa.
GLogWriterOutput escribir_mensaje(GLogLevelFlags nivel, const GLogField* campos, gsize n, gpointer datos) {
  const auto siempre_fatales = static_cast<GLogLevelFlags>(GPOINTER_TO_UINT(datos));
  const char* dominio = nullptr;
  bool api_vieja = false;
  for (gsize i = 0; i < n; ++i) {
    if (g_strcmp0(campos[i].key, "GLIB_DOMAIN") == 0) dominio = static_cast<const char*>(campos[i].value);
    if (g_strcmp0(campos[i].key, "GLIB_OLD_LOG_API") == 0) api_vieja = true;
  }
  if (g_log_writer_default_would_drop(nivel, dominio)) return G_LOG_WRITER_HANDLED;
  // Los de la API vieja ya llegan con lo suyo: g_log termina el programa después, si hace falta.
  if ((nivel & siempre_fatales) != 0 && !api_vieja)
    nivel = static_cast<GLogLevelFlags>(nivel | G_LOG_FLAG_FATAL);
  // Un mensaje que termina el programa sale antes, si la salida de errores lo toma en un momento.
  const bool termina = (nivel & (G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR | siempre_fatales)) != 0;
  if (char* texto = g_log_writer_format_fields(nivel, campos, n, FALSE)) {
    if ((nivel & (G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG)) != 0) {
      a_salida_estandar(texto);
    } else if (termina) {
      ultima_linea_de_errores(texto);
    } else {
      a_salida_de_errores(texto);
    }
    g_free(texto);
  }
  if ((nivel & G_LOG_FLAG_FATAL) != 0) std::abort();
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void dirigir_mensajes_glib() {
  // GLib no tiene otra forma de leer la máscara que ponerla y volver a poner la de antes.
  const GLogLevelFlags siempre_fatales =
      g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));
  g_log_set_always_fatal(siempre_fatales);
  g_log_set_writer_func(escribir_mensaje, GUINT_TO_POINTER(static_cast<guint>(siempre_fatales)), nullptr);
}

}  // namespace pellicord
