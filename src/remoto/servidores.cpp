#include "remoto/servidores.hpp"

#include "base/texto.hpp"

namespace pellicord {

namespace {

std::string_view sin_barras_finales(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool mismo_servidor(std::string_view a, std::string_view b) {
  return iguales_sin_mayusculas_ascii(sin_barras_finales(a), sin_barras_finales(b));
}

}  // namespace

std::string servidor_configurado(const Entorno& e, std::string_view servidor) {
  std::string t = recortar_unicode(servidor);
  if (mismo_servidor(t, e.servidor_primario) || mismo_servidor(t, e.servidor_respaldo)) return {};
  return t;
}

std::vector<std::string> listar_servidores(const Entorno& e, std::string_view servidor) {
  std::string t = servidor_configurado(e, servidor);
  if (t.empty()) return {e.servidor_primario, e.servidor_respaldo};
  return {t, e.servidor_primario, e.servidor_respaldo};
}

}  // namespace pellicord
