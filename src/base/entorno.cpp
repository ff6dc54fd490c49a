/*
 * Builds the program's Entorno from compiled-in values and three process environment variables,
 * choosing where the settings file lives.
 */
#include "base/entorno.hpp"

#include <cstdlib>

#include "pellicord/valores.hpp"

namespace pellicord {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> variable(const char* nombre) {
  const char* v = std::getenv(nombre);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Una variable con una ruta absoluta; vacía o relativa no cuenta.
std::optional<fs::path> ruta_absoluta(const std::optional<std::string>& valor) {
  // An unset, empty or relative value gives nothing, so the caller falls through to its next
  // choice.
  if (!valor || valor->empty()) return std::nullopt;
  fs::path p(*valor);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

VariablesProceso leer_variables_proceso() {
  return {variable("HOME"), variable("XDG_CONFIG_HOME"), variable("TMPDIR")};
}

Entorno entorno_de_compilacion(const VariablesProceso& v) {
  Entorno e;
  e.servidor_primario = valores::servidor_primario;
  e.servidor_respaldo = valores::servidor_respaldo;
  e.llave_catalogo = valores::llave_catalogo;
  e.host_cdn = valores::host_cdn;
  e.base_fabric = valores::base_fabric;
  e.actualizacion.assign(std::begin(valores::actualizacion), std::end(valores::actualizacion));
  e.llave_actualizacion = valores::llave_actualizacion;
  e.archivo_ca = valores::archivo_ca;

  // XDG_CONFIG_HOME wins; otherwise HOME/.config; otherwise there is no configuration folder.
  if (auto xdg = ruta_absoluta(v.xdg_config_home)) {
    e.carpeta_configuracion = *xdg;
  } else if (auto home = ruta_absoluta(v.home)) {
    e.carpeta_configuracion = *home / ".config";
  }
  // With no configuration folder, an absolute TMPDIR is used, else /tmp; e.g. only HOME=/home/u
  // gives /home/u/.config/Pellicord/ajustes.json.
  fs::path base = e.carpeta_configuracion.value_or(ruta_absoluta(v.tmpdir).value_or("/tmp"));
  // The flag is true exactly when the settings path fell back to the temporary base.
  e.ruta_ajustes = RutaAjustes(base / "Pellicord" / "ajustes.json", !e.carpeta_configuracion);
  // Only checks that HOME is set, not that it is absolute.
  if (v.home) e.carpetas_minecraft_por_defecto = {fs::path(*v.home) / ".minecraft"};
  return e;
}

}  // namespace pellicord
