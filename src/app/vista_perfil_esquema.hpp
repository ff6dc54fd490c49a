// Cómo se escriben las vistas de un perfil: solas o dentro de otra respuesta (la de cargar).
#pragma once

#include "app/vista_perfil.hpp"
#include "registros/registro.hpp"
#include "remoto/catalogo_esquema.hpp"

// Las claves de la vista en su orden (todas siempre presentes).
template <>
struct pellicord::lector::Esquema<pellicord::VistaOpcion> {
  static const Registro& registro() {
    using O = VistaOpcion;
    static const Registro r{
        "VistaOpcion",
        {campo("clave", &O::clave), campo("nombre", &O::nombre), campo("descripcion", &O::descripcion),
         campo("categoria", &O::categoria), campo("marcado", &O::marcado)}};
    return r;
  }
};

template <>
struct pellicord::lector::Esquema<pellicord::VistaPerfil> {
  static const Registro& registro() {
    using V = VistaPerfil;
    static const Registro r{
        "VistaPerfil",
        {campo("id", &V::id), campo("nombre", &V::nombre), campo("nombreLauncher", &V::nombreLauncher),
         campo("descripcion", &V::descripcion), campo("minecraft", &V::minecraft),
         campo("loader", &V::loader), campo("estado", &V::estado), campo("descargar", &V::descargar),
         campo("quitar", &V::quitar), campo("opciones", &V::opciones), campo("carpeta", &V::carpeta),
         campo("respaldo", &V::respaldo), campo("ramMb", &V::ramMb), campo("ramMinimaMb", &V::ramMinimaMb),
         campo("servidor", &V::servidor)}};
    return r;
  }
};
