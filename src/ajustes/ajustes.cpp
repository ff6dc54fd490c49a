#include "ajustes/ajustes.hpp"

#include "base/archivos.hpp"
#include "registros/registro.hpp"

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
  auto texto = escribir_json(ajustes, 2);
  if (!texto) return error(std::move(texto.error()));
  return escribir_reemplazando(archivo, *texto);
}

}  // namespace pellicord
