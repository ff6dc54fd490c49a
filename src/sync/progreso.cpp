#include "sync/progreso.hpp"

#include <nlohmann/json.hpp>

namespace pellicord {

std::string_view texto_fase(FaseProgreso fase) {
  switch (fase) {
    case FaseProgreso::Descargando:
      return "descargando";
    case FaseProgreso::Aplicando:
      return "aplicando";
    case FaseProgreso::Listo:
      return "listo";
  }
  return "descargando";
}

std::string serializar_progreso(const Progreso& progreso) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["fase"] = texto_fase(progreso.fase);
  j["hecho"] = progreso.hecho;
  j["total"] = progreso.total;
  j["detalle"] = progreso.detalle;
  // Un detalle que no fuera UTF-8 se escribe con U+FFFD en vez de fallar
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string detalle_progreso(std::string_view ruta) {
  auto barra = ruta.rfind('/');
  return std::string(barra == std::string_view::npos ? ruta : ruta.substr(barra + 1));
}

EmitirProgreso crear_emitir_progreso(EmitirEvento emitir) {
  return [emitir = std::move(emitir)](Progreso progreso) {
    if (!emitir) return;
    try {
      emitir(evento_progreso, serializar_progreso(progreso));
    } catch (...) {
      // El progreso es solo informativo: la sincronización sigue
    }
  };
}

}  // namespace pellicord
