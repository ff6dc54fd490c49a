// Cómo se leen y se escriben los registros del catálogo: también dentro de otros (la vista de un
// perfil lleva su ServidorMc).
#pragma once

#include "registros/registro.hpp"
#include "remoto/catalogo.hpp"

namespace pellicord::lector {

template <>
struct Esquema<Loader> {
  static const Registro& registro() {
    static const Registro r{"Loader", {campo("tipo", &Loader::tipo), campo("version", &Loader::version)}};
    return r;
  }
};

template <>
struct Esquema<ServidorMc> {
  static const Registro& registro() {
    static const Registro r{"ServidorMc",
                            {campo("nombre", &ServidorMc::nombre), campo("ip", &ServidorMc::ip)}};
    return r;
  }
};

template <>
struct Esquema<PerfilCatalogo> {
  static const Registro& registro() {
    using P = Presencia;
    using R = PerfilCatalogo;
    static const Registro r{
        "PerfilCatalogo",
        {campo("id", &R::id), campo("nombre", &R::nombre),
         campo("descripcion", &R::descripcion, P::PorDefecto), campo("pack", &R::pack),
         campo("minecraft", &R::minecraft), campo("loader", &R::loader),
         campo("ramMinimaMB", &R::ramMinimaMB, P::PorDefecto), campo("javaArgs", &R::javaArgs, P::PorDefecto),
         campo("servidor", &R::servidor, P::PorDefecto)}};
    return r;
  }
};

template <>
struct Esquema<Catalogo> {
  static const Registro& registro() {
    static const Registro r{"Catalogo",
                            {campo("formato", &Catalogo::formato), campo("nombre", &Catalogo::nombre),
                             campo("anuncio", &Catalogo::anuncio, Presencia::PorDefecto),
                             campo("perfiles", &Catalogo::perfiles)}};
    return r;
  }
};

}  // namespace pellicord::lector
