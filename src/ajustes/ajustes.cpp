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

// Una variable de entorno con una ruta absoluta; vacía o relativa no cuenta.
std::optional<std::filesystem::path> carpeta_de_variable(const char* nombre) {
  const char* v = std::getenv(nombre);
  if (v == nullptr || *v == '\0') return std::nullopt;
  std::filesystem::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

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

std::filesystem::path ruta_ajustes() {
  std::filesystem::path base;
  if (auto xdg = carpeta_de_variable("XDG_CONFIG_HOME")) {
    base = *xdg;
  } else if (auto home = carpeta_de_variable("HOME")) {
    base = *home / ".config";
  } else {
    std::error_code ec;
    base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
  }
  return base / "Pellicord" / "ajustes.json";
}

Ajustes leer_ajustes() {
  // Cualquier fallo de lectura da los valores por defecto, sin aviso.
  auto bytes = leer_entero(ruta_ajustes());
  return bytes ? ajustes_desde_json(*bytes) : ajustes_por_defecto();
}

Ajustes ajustes_desde_json(std::string_view bytes) {
  auto a = leer_json<Ajustes>(bytes);
  // Un archivo malo no deja nada a medias: todo o los valores por defecto.
  return a ? std::move(*a) : ajustes_por_defecto();
}

Vacio escribir_ajustes(const Ajustes& ajustes) { return escribir_reemplazando(ruta_ajustes(), serializar(ajustes)); }

}  // namespace pellicord
