#include "launcher/fabric.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/archivos.hpp"
#include "registros/error_json.hpp"
#include "registros/profundidad_json.hpp"

namespace pellicord {

namespace fs = std::filesystem;

namespace {

bool caracter_permitido(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '+';
}

}  // namespace

std::string id_version_fabric(std::string_view version_loader, std::string_view minecraft) {
  return fmt::format("fabric-loader-{}-{}", version_loader, minecraft);
}

bool id_version_valido(std::string_view id) {
  if (id.empty() || id.size() > 99 || id.find("..") != std::string_view::npos) return false;
  for (char c : id)
    if (!caracter_permitido(c)) return false;
  return true;
}

Resultado<std::string> instalar_version_fabric(const Entorno& entorno, const fs::path& carpeta_minecraft,
                                               std::string_view minecraft, std::string_view version_loader,
                                               const Red& red) {
  std::string id = id_version_fabric(version_loader, minecraft);
  if (!id_version_valido(id)) return error(Fallo::formato_invalido(fmt::format("versión inválida: {}", id)));

  const fs::path carpeta = carpeta_minecraft / "versions" / id;
  const fs::path json = carpeta / fmt::format("{}.json", id);
  const fs::path jar = carpeta / fmt::format("{}.jar", id);

  if (!existe(json)) {
    std::string url = fmt::format("{}/v2/versions/loader/{}/{}/profile/json", entorno.base_fabric, minecraft,
                                  version_loader);
    // Sin límite total, pero un servidor que deja de mandar bytes no retiene la sincronización.
    auto limite = red.cliente->limite_sin_datos();
    auto cuerpo = descargar_en_memoria(red.cliente, std::move(url), std::nullopt, limite, red.parada);
    if (!cuerpo) return error(std::move(cuerpo.error()));
    std::string_view bytes(reinterpret_cast<const char*>(cuerpo->data()), cuerpo->size());
    if (auto f = exceso_de_profundidad_json(bytes)) return error(std::move(*f));
    nlohmann::json valor;
    try {
      valor = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::exception& e) {
      return error(fallo_de_json(e));
    }
    auto campo = valor.is_object() ? valor.find("id") : valor.end();
    if (campo == valor.end() || !campo->is_string() || campo->get_ref<const std::string&>() != id)
      return error(Fallo::formato_invalido("respuesta inesperada de Fabric"));
    if (auto r = crear_carpetas(carpeta); !r) return error(std::move(r.error()));
    // Por un temporal: un corte a medias nunca deja un JSON parcial que se daría por bueno.
    if (auto r = escribir_por_temporal(json, ruta_temporal, bytes); !r) return error(std::move(r.error()));
  }
  if (!existe(jar)) {
    if (auto r = escribir_por_temporal(jar, ruta_temporal, {}); !r) return error(std::move(r.error()));
  }
  return id;
}

}  // namespace pellicord
