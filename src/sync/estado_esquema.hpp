// Cómo se lee un Estado: también dentro del registro de un respaldo.
#pragma once

#include "registros/registro.hpp"
#include "sync/estado.hpp"

namespace pellicord::lector {

template <>
struct Esquema<Estado> {
  static const Registro& registro() {
    static const Registro r{
        "Estado",
        {campo("perfil", &Estado::perfil), campo("version", &Estado::version, Presencia::Opcional),
         campo("archivos", &Estado::archivos)}};
    return r;
  }
};

}  // namespace pellicord::lector
