// Lo que el servidor dice hoy de un perfil: su registro del catálogo y sus archivos.
#pragma once

#include <string_view>

#include "base/entorno.hpp"
#include "base/fallo.hpp"
#include "remoto/catalogo.hpp"
#include "remoto/conexion.hpp"
#include "remoto/contenido.hpp"
#include "remoto/red.hpp"

namespace pellicord {

struct PerfilRemoto {
  ConexionServidor conexion;  // el servidor que sirvió el catálogo
  PerfilCatalogo perfil;
  ContenidoPack contenido;
};

// Catálogo del primer servidor de `red` que responde bien, el primer perfil con ese id exacto y su
// lista de archivos verificada, todo con el cliente y la parada de `red`. Si el id no está: Otro
// "El perfil {} ya no está en el servidor.".
Resultado<PerfilRemoto> buscar_perfil_remoto(const Entorno& entorno, const Red& red, std::string_view id);

}  // namespace pellicord
