#include "sync/carpetas.hpp"

#include "base/archivos.hpp"
#include "sync/ruta_segura.hpp"

namespace pellicord {

namespace fs = std::filesystem;

Resultado<fs::path> buscar_carpeta_minecraft(const Entorno& entorno,
                                             const std::optional<std::string>& dir_minecraft) {
  std::vector<fs::path> candidatas;
  if (dir_minecraft && !dir_minecraft->empty())
    candidatas.emplace_back(*dir_minecraft);
  else
    candidatas = entorno.carpetas_minecraft_por_defecto;
  for (const auto& c : candidatas) {
    // Un NUL cortaría la ruta en la llamada al sistema y se miraría otra carpeta: no existe.
    if (c.native().find('\0') != std::string::npos) continue;
    // Archivo o carpeta: basta con que exista algo con ese nombre.
    if (existe(c / archivo_launcher)) return c;
  }
  return error(Fallo::sin_launcher());
}

Resultado<fs::path> carpeta_perfil(const fs::path& carpeta_minecraft, std::string_view id) {
  // El id llega del catálogo o de la página: solo vale como un nombre de carpeta.
  if (id.find('/') != std::string_view::npos) return error(Fallo::ruta_no_permitida(std::string(id)));
  return ruta_segura(carpeta_minecraft / "pellicord", id);
}

fs::path carpeta_trabajo(const fs::path& perfil) { return perfil / ".pellicord"; }
fs::path ruta_estado(const fs::path& perfil) { return carpeta_trabajo(perfil) / "estado.json"; }
fs::path carpeta_staging(const fs::path& perfil) { return carpeta_trabajo(perfil) / "staging"; }
fs::path carpeta_respaldos(const fs::path& perfil) { return carpeta_trabajo(perfil) / "respaldos"; }
fs::path archivo_staging(const fs::path& staging, std::size_t i) { return staging / std::to_string(i); }
fs::path ruta_registro_respaldo(const fs::path& respaldo) { return respaldo / "respaldo.json"; }
fs::path carpeta_copias_respaldo(const fs::path& respaldo) { return respaldo / "archivos"; }

}  // namespace pellicord
