// Lo que el servidor dice hoy de un perfil: su registro del catálogo y sus archivos.
#pragma once

#include <string_view>

#include "base/entorno.hpp"
#include "base/fallo.hpp"
#include "remoto/catalogo.hpp"
#include "remoto/conexion.hpp"
#include "remoto/contenido.hpp"

namespace pellicord {

struct PerfilRemoto {
  ConexionServidor conexion;  // el servidor que sirvió el catálogo
  PerfilCatalogo perfil;
  ContenidoPack contenido;
};

// Catálogo del primer servidor que responde bien (`servidor`, el de los ajustes, luego los
// integrados), el primer perfil con ese id exacto y su lista de archivos verificada. Si el id
// no está: Otro "El perfil {} ya no está en el servidor.".
Resultado<PerfilRemoto> buscar_perfil_remoto(const Entorno& entorno, std::string_view servidor,
                                             std::string_view id);

}  // namespace pellicord
