// El archivo del launcher oficial: leerlo, comprobar la entrada y reescribirlo
// nunca se cae, y lo escrito siempre queda al día y con la copia exacta.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "launcher/icono.hpp"
#include "launcher/launcher_perfil.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  // Una carpeta para toda la corrida, borrada al salir
  struct Carpeta {
    fs::path ruta;
    Carpeta() {
      std::string plantilla = (fs::temp_directory_path() / "pellicord-fuzz-XXXXXX").string();
      if (!mkdtemp(plantilla.data())) abort();
      ruta = plantilla;
    }
    ~Carpeta() {
      std::error_code ec;
      fs::remove_all(ruta, ec);
    }
  };
  static const Carpeta temporal;
  const fs::path& carpeta = temporal.ruta;
  const std::string entrada(reinterpret_cast<const char*>(datos), largo);
  std::ofstream(carpeta / "launcher_profiles.json", std::ios::binary | std::ios::trunc) << entrada;
  std::error_code ec;
  fs::remove(carpeta / "launcher_profiles.json.pellicord-respaldo", ec);

  const pellicord::PerfilLauncher perfil{"survival",  "Ostrel – Survival",   "fabric-loader-0.16.10-1.21.1",
                                         "/juegos/s", "-Xmx4096M -Xms2048M", pellicord::icono_perfil()};
  (void)pellicord::perfil_launcher_al_dia(carpeta, perfil);
  if (pellicord::escribir_perfil_launcher(carpeta, perfil)) {
    if (!pellicord::perfil_launcher_al_dia(carpeta, perfil)) abort();
    std::ifstream copia(carpeta / "launcher_profiles.json.pellicord-respaldo", std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(copia), {}) != entrada) abort();
  }
  return 0;
}
