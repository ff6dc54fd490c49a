// Los archivos de versión del loader Fabric en la carpeta "versions" de Minecraft.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/entorno.hpp"
#include "base/fallo.hpp"
#include "remoto/red.hpp"

namespace pellicord {

// "fabric-loader-{loader}-{minecraft}": también el lastVersionId de la entrada del launcher.
std::string id_version_fabric(std::string_view version_loader, std::string_view minecraft);

// ¿Sirve el id como nombre de carpeta y como parte de la ruta de la solicitud? De 1 a 99 bytes
// ASCII (letras, cifras y "-_.+") y sin "..".
bool id_version_valido(std::string_view id);

// Deja en carpeta_minecraft/versions/<id>/ el JSON del perfil del loader (pedido una sola vez al
// servicio de metadatos del entorno y guardado tal cual llegó) y un jar vacío. Nunca cambia lo que
// ya está. Da el id de la versión. Descarga con el cliente de `red`; su parada corta la descarga
// (fallo_detenido(), nada escrito).
Resultado<std::string> instalar_version_fabric(const Entorno& entorno,
                                               const std::filesystem::path& carpeta_minecraft,
                                               std::string_view minecraft, std::string_view version_loader,
                                               const Red& red);

}  // namespace pellicord
