#include "remoto/catalogo.hpp"

#include "registros/lector.hpp"

namespace pellicord {

using lector::campo;
using lector::Presencia;
using lector::Registro;

template <>
struct lector::Esquema<Loader> {
  static const Registro& registro() {
    static const Registro r{"Loader", {campo("tipo", &Loader::tipo), campo("version", &Loader::version)}};
    return r;
  }
};

template <>
struct lector::Esquema<ServidorMc> {
  static const Registro& registro() {
    static const Registro r{"ServidorMc", {campo("nombre", &ServidorMc::nombre), campo("ip", &ServidorMc::ip)}};
    return r;
  }
};

template <>
struct lector::Esquema<PerfilCatalogo> {
  static const Registro& registro() {
    using P = Presencia;
    using R = PerfilCatalogo;
    static const Registro r{"PerfilCatalogo",
                            {campo("id", &R::id), campo("nombre", &R::nombre),
                             campo("descripcion", &R::descripcion, P::PorDefecto), campo("pack", &R::pack),
                             campo("minecraft", &R::minecraft), campo("loader", &R::loader),
                             campo("ramMinimaMB", &R::ramMinimaMB, P::PorDefecto),
                             campo("javaArgs", &R::javaArgs, P::PorDefecto),
                             campo("servidor", &R::servidor, P::PorDefecto)}};
    return r;
  }
};

template <>
struct lector::Esquema<Catalogo> {
  static const Registro& registro() {
    static const Registro r{"Catalogo",
                            {campo("formato", &Catalogo::formato), campo("nombre", &Catalogo::nombre),
                             campo("anuncio", &Catalogo::anuncio, Presencia::PorDefecto),
                             campo("perfiles", &Catalogo::perfiles)}};
    return r;
  }
};

Resultado<Catalogo> leer_catalogo(std::string_view bytes) { return leer_json<Catalogo>(bytes); }

}  // namespace pellicord
