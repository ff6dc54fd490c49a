// El anfitrión de Linux: /proc para los procesos, sysinfo(2) para la memoria.
#pragma once

#include <filesystem>
#include <optional>

#include "plataforma/anfitrion.hpp"

namespace pellicord {

class AnfitrionLinux : public Anfitrion {
 public:
  std::vector<ProcesoSistema> listar_procesos() override;
  std::uint64_t memoria_total() override;
};

// Un proceso leído de /proc/<pid>; nada si ya terminó o no se puede ver.
std::optional<ProcesoSistema> leer_proceso(const std::filesystem::path& carpeta_pid);

}  // namespace pellicord
