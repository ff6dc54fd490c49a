#include "sync/estado.hpp"

#include "base/archivos.hpp"
#include "sync/carpetas.hpp"
#include "sync/estado_esquema.hpp"

namespace pellicord {

nlohmann::ordered_json estado_a_json(const Estado& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["perfil"] = e.perfil;
  j["version"] = e.version ? nlohmann::ordered_json(*e.version) : nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json archivos = nlohmann::ordered_json::object();
  for (const auto& [ruta, hash] : e.archivos) archivos[ruta] = hash;
  j["archivos"] = std::move(archivos);
  return j;
}

Resultado<std::string> json_a_texto(const nlohmann::ordered_json& j) {
  try {
    return j.dump(2);
  } catch (const nlohmann::json::exception& ex) {
    return error(Fallo::formato_invalido(ex.what()));
  }
}

Resultado<Estado> estado_desde_texto(std::string_view texto) { return leer_json<Estado>(texto); }

Estado leer_estado(const std::filesystem::path& carpeta_perfil) {
  auto texto = leer_entero(ruta_estado(carpeta_perfil));
  if (!texto) return {};
  auto e = estado_desde_texto(*texto);
  return e ? std::move(*e) : Estado{};
}

Vacio escribir_estado(const std::filesystem::path& ruta, const Estado& e) {
  auto texto = json_a_texto(estado_a_json(e));
  if (!texto) return error(texto.error());
  return escribir_reemplazando(ruta, *texto, ruta_temporal_sin_extension(ruta));
}

}  // namespace pellicord
