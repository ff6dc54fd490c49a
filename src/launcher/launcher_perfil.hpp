// La entrada del programa en "launcher_profiles.json" del launcher oficial.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fallo.hpp"
#include "plataforma/sistema.hpp"
#include "remoto/catalogo.hpp"

namespace pellicord {

// Los valores de la entrada "pellicord-{id}" de un perfil; se arma para cada
// comprobación o escritura.
struct PerfilLauncher {
  std::string id;
  std::string name;
  std::string lastVersionId;
  std::filesystem::path gameDir;
  std::string javaArgs;
  std::string icon;
  bool operator==(const PerfilLauncher&) const = default;
};

// La memoria física total en MiB enteros, consultada cada vez (0 si falla).
std::uint64_t medir_ram_total(Sistema& sistema);

// El límite de memoria en MiB: lo pedido (el ajuste del usuario o el mínimo del
// perfil), sin pasar del 60 % de la memoria en múltiplos de 512, nunca menos de 2048.
std::uint64_t limite_ram_mb(std::uint64_t total_mb, std::optional<std::uint64_t> ram_mb,
                            std::uint64_t ram_minima_mb);

// Nunca falla. Lee la memoria total en cada llamada.
PerfilLauncher armar_perfil_launcher(Sistema& sistema, const PerfilCatalogo& perfil, std::string name,
                                     std::string last_version_id, const std::filesystem::path& carpeta_perfil,
                                     std::optional<std::uint64_t> ram_mb);

std::filesystem::path ruta_launcher_profiles(const std::filesystem::path& dir_minecraft);

// El archivo entero como JSON: Archivos si no se puede leer, FormatoInvalido si no
// es un valor JSON válido.
Resultado<nlohmann::json> leer_launcher_profiles(const std::filesystem::path& dir_minecraft);

// Los cinco valores que se comparan, en orden: name, lastVersionId, gameDir,
// javaArgs, icon. Archivos, que nombra la carpeta, si su ruta no es UTF-8: el
// launcher no la encontraría.
Resultado<std::vector<std::pair<std::string, nlohmann::json>>> entradas_perfil_launcher(
    const PerfilLauncher& perfil);

// ¿Tiene el archivo ya la entrada con esos cinco valores? Nunca es un error: con
// una carpeta que no se puede anotar, no la tiene.
bool perfil_launcher_al_dia(const std::filesystem::path& dir_minecraft, const PerfilLauncher& perfil);

// Crea o actualiza la entrada. La primera vez guarda una copia del archivo tal
// como estaba; el archivo se reemplaza de una vez con un rename. Con una carpeta
// que no se puede anotar, el fallo de entradas_perfil_launcher y nada escrito.
Vacio escribir_perfil_launcher(const std::filesystem::path& dir_minecraft, const PerfilLauncher& perfil);

}  // namespace pellicord
