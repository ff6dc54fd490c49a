#include "remoto/perfil_remoto.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "remoto/catalogo_remoto.hpp"
#include "remoto/pack_remoto.hpp"

namespace pellicord {

Resultado<PerfilRemoto> buscar_perfil_remoto(const Entorno& entorno, const Red& red, std::string_view id) {
  auto remoto = descargar_catalogo(entorno, red);
  if (!remoto) return error(std::move(remoto.error()));
  auto& perfiles = remoto->catalogo.perfiles;
  auto it =
      std::find_if(perfiles.begin(), perfiles.end(), [&](const PerfilCatalogo& p) { return p.id == id; });
  if (it == perfiles.end())
    return error(Fallo::otro(fmt::format("El perfil {} ya no está en el servidor.", id)));
  auto contenido = leer_pack_remoto(remoto->conexion, *it);
  if (!contenido) return error(std::move(contenido.error()));
  return PerfilRemoto{std::move(remoto->conexion), std::move(*it), std::move(*contenido)};
}

}  // namespace pellicord
