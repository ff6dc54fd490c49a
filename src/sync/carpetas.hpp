// Dónde vive cada cosa de un perfil: la carpeta de Minecraft, la del perfil y su carpeta de trabajo.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/entorno.hpp"
#include "base/fallo.hpp"

namespace pellicord {

// La carpeta que tiene "launcher_profiles.json": la configurada si la hay (no vacía), si no las
// de por defecto del entorno. SinLauncher cuando ninguna sirve.
Resultado<std::filesystem::path> buscar_carpeta_minecraft(const Entorno& entorno,
                                                          const std::optional<std::string>& dir_minecraft);

// carpeta de Minecraft / "pellicord" / id, si el id es un único componente aceptable.
Resultado<std::filesystem::path> carpeta_perfil(const std::filesystem::path& carpeta_minecraft,
                                                std::string_view id);

// Carpeta de trabajo y lo que hay dentro.
std::filesystem::path carpeta_trabajo(const std::filesystem::path& perfil);    // perfil/.pellicord
std::filesystem::path ruta_estado(const std::filesystem::path& perfil);        // …/estado.json
std::filesystem::path carpeta_staging(const std::filesystem::path& perfil);    // …/staging
std::filesystem::path carpeta_respaldos(const std::filesystem::path& perfil);  // …/respaldos
// El archivo descargado de la posición i de la lista: staging / "i".
std::filesystem::path archivo_staging(const std::filesystem::path& staging, std::size_t i);
// Dentro de una carpeta de respaldo.
std::filesystem::path ruta_registro_respaldo(const std::filesystem::path& respaldo);   // respaldo.json
std::filesystem::path carpeta_copias_respaldo(const std::filesystem::path& respaldo);  // archivos

// La carpeta de Minecraft cuenta con "launcher_profiles.json".
inline constexpr std::string_view archivo_launcher = "launcher_profiles.json";

}  // namespace pellicord
