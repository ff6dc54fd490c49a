#include "sync/progreso.hpp"

#include "registros/registro.hpp"

namespace pellicord {

namespace lector {

// La fase se escribe con su texto; leerla acepta solo esos tres.
template <>
struct Escritura<FaseProgreso> {
  static void escribir(FaseProgreso f, nlohmann::ordered_json& j) { j = texto_fase(f); }
};
template <>
struct Lectura<FaseProgreso> {
  static bool leer(const Valor& v, FaseProgreso& x, Contexto& c) {
    for (auto f : {FaseProgreso::Descargando, FaseProgreso::Aplicando, FaseProgreso::Listo}) {
      if (v.clase == Clase::Texto && v.texto == texto_fase(f)) {
        x = f;
        return true;
      }
    }
    return c.valor_invalido(v, "\"descargando\", \"aplicando\" o \"listo\"");
  }
};

template <>
struct Esquema<Progreso> {
  static const Registro& registro() {
    static const Registro r{"Progreso",
                            {campo("fase", &Progreso::fase), campo("hecho", &Progreso::hecho),
                             campo("total", &Progreso::total), campo("detalle", &Progreso::detalle)}};
    return r;
  }
};

}  // namespace lector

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
  // Un detalle que no fuera UTF-8 se escribe con U+FFFD en vez de fallar
  return texto_json_con_reemplazo(a_json(progreso));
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
