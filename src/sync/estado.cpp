#include "sync/estado.hpp"

#include "base/archivos.hpp"
#include "sync/carpetas.hpp"
#include "sync/estado_esquema.hpp"

namespace pellicord {

Resultado<std::string> estado_a_texto(const Estado& e) { return escribir_json(e, 2); }

Resultado<Estado> estado_desde_texto(std::string_view texto) { return leer_json<Estado>(texto); }

Estado leer_estado(const std::filesystem::path& carpeta_perfil) {
  auto texto = leer_entero(ruta_estado(carpeta_perfil));
  if (!texto) return {};
  auto e = estado_desde_texto(*texto);
  return e ? std::move(*e) : Estado{};
}

Vacio escribir_estado(const std::filesystem::path& ruta, const Estado& e) {
  auto texto = estado_a_texto(e);
  if (!texto) return error(texto.error());
  return escribir_reemplazando(ruta, *texto, ruta_temporal_sin_extension);
}

}  // namespace pellicord
