#include "ajustes/ajustes.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>

#include "base/archivos.hpp"
#include "registros/lector.hpp"

namespace pellicord {

// Todos los campos tienen valor por defecto, también al final de la forma de arreglo.
template <>
struct lector::Esquema<Ajustes> {
  static const Registro& registro() {
    using P = Presencia;
    static const Registro r{"Ajustes",
                            {campo("servidor", &Ajustes::servidor, P::PorDefecto),
                             campo("selecciones", &Ajustes::selecciones, P::PorDefecto),
                             campo("ramMb", &Ajustes::ramMb, P::PorDefecto),
                             campo("dirMinecraft", &Ajustes::dirMinecraft, P::PorDefecto),
                             campo("segundoPlano", &Ajustes::segundoPlano, P::PorDefecto),
                             campo("autoActualizar", &Ajustes::autoActualizar, P::PorDefecto),
                             campo("anuncioVisto", &Ajustes::anuncioVisto, P::PorDefecto),
                             campo("avisoBandejaMostrado", &Ajustes::avisoBandejaMostrado, P::PorDefecto)}};
    return r;
  }
};

namespace {

std::string serializar(const Ajustes& a) {
  using J = nlohmann::ordered_json;
  J selecciones = J::object();
  for (const auto& [perfil, opciones] : a.selecciones) {
    J interior = J::object();
    for (const auto& [clave, marcada] : opciones) interior[clave] = marcada;
    selecciones[perfil] = std::move(interior);
  }
  auto o_nulo = [](const auto& opcional) { return opcional ? J(*opcional) : J(nullptr); };
  J j = J::object();
  j["servidor"] = a.servidor;
  j["selecciones"] = std::move(selecciones);
  j["ramMb"] = o_nulo(a.ramMb);
  j["dirMinecraft"] = o_nulo(a.dirMinecraft);
  j["segundoPlano"] = a.segundoPlano;
  j["autoActualizar"] = a.autoActualizar;
  j["anuncioVisto"] = o_nulo(a.anuncioVisto);
  j["avisoBandejaMostrado"] = a.avisoBandejaMostrado;
  try {
    return j.dump(2);
  } catch (const std::exception& e) {
    // Un texto que no es UTF-8 no llega aquí por ningún camino: es una invariante rota.
    std::fprintf(stderr, "no se pudieron serializar los ajustes: %s\n", e.what());
    std::abort();
  }
}

}  // namespace

Ajustes ajustes_por_defecto() { return Ajustes{}; }

Ajustes leer_ajustes(const std::filesystem::path& archivo) {
  // Cualquier fallo de lectura da los valores por defecto, sin aviso.
  auto bytes = leer_entero(archivo);
  return bytes ? ajustes_desde_json(*bytes) : ajustes_por_defecto();
}

Ajustes ajustes_desde_json(std::string_view bytes) {
  auto a = leer_json<Ajustes>(bytes);
  // Un archivo malo no deja nada a medias: todo o los valores por defecto.
  return a ? std::move(*a) : ajustes_por_defecto();
}

Vacio escribir_ajustes(const std::filesystem::path& archivo, const Ajustes& ajustes) {
  return escribir_reemplazando(archivo, serializar(ajustes));
}

}  // namespace pellicord
