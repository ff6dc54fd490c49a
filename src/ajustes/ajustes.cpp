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

namespace {

// Por dónde se llega al archivo. En la carpeta temporal compartida, otro usuario pudo crear antes la
// carpeta de los ajustes (con un enlace adentro) o dejar un enlace en su lugar: solo sirve si es
// privada del usuario, y el archivo se alcanza por la carpeta ya revisada, que `carpeta` deja abierta.
Resultado<std::filesystem::path> ruta_para_usar(const RutaAjustes& archivo, bool crear, Descriptor& carpeta) {
  if (!archivo.en_carpeta_compartida()) return archivo.archivo();
  auto d = abrir_carpeta_privada(archivo.archivo().parent_path(), crear, SiEstaAbierta::Rechazar);
  if (!d) return error(std::move(d.error()));
  carpeta = std::move(*d);
  return ruta_en_carpeta(carpeta, archivo.archivo().filename());
}

}  // namespace

Ajustes ajustes_por_defecto() { return Ajustes{}; }

Ajustes leer_ajustes(const RutaAjustes& archivo) {
  // Cualquier fallo de lectura da los valores por defecto, sin aviso.
  Descriptor carpeta;
  auto ruta = ruta_para_usar(archivo, false, carpeta);
  if (!ruta) return ajustes_por_defecto();
  auto bytes = leer_entero(*ruta);
  return bytes ? ajustes_desde_json(*bytes) : ajustes_por_defecto();
}

Ajustes ajustes_desde_json(std::string_view bytes) {
  auto a = leer_json<Ajustes>(bytes);
  // Un archivo malo no deja nada a medias: todo o los valores por defecto.
  return a ? std::move(*a) : ajustes_por_defecto();
}

Vacio escribir_ajustes(const RutaAjustes& archivo, const Ajustes& ajustes) {
  auto texto = escribir_json(ajustes, 2);
  if (!texto) return error(std::move(texto.error()));
  Descriptor carpeta;
  auto ruta = ruta_para_usar(archivo, true, carpeta);
  if (!ruta) return error(std::move(ruta.error()));
  return escribir_reemplazando(*ruta, *texto);
}

}  // namespace pellicord
