#include "launcher/launcher_perfil.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "base/archivos.hpp"
#include "base/texto.hpp"
#include "base/utf8.hpp"
#include "launcher/icono.hpp"
#include "registros/error_json.hpp"
#include "registros/profundidad_json.hpp"

namespace pellicord {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t ram_inicial_mb = 2048;
constexpr const char* nombre_archivo = "launcher_profiles.json";

std::string clave_entrada(const PerfilLauncher& perfil) { return fmt::format("pellicord-{}", perfil.id); }

// Hora UTC con milisegundos y una Z literal: 2024-05-01T12:30:00.123Z
std::string ahora_utc() {
  using namespace std::chrono;
  auto ahora = time_point_cast<milliseconds>(system_clock::now());
  auto segundos = time_point_cast<seconds>(ahora);
  if (segundos > ahora) segundos -= seconds(1);
  std::time_t t = system_clock::to_time_t(segundos);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char fecha[32];
  std::strftime(fecha, sizeof fecha, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{:03}Z", fecha, (ahora - segundos).count());
}

// El archivo en bytes y ya leído: la copia de una vez guarda exactamente esos bytes.
struct ArchivoLauncher {
  std::string bytes;
  nlohmann::json documento;
};

Resultado<ArchivoLauncher> leer_archivo_launcher(const fs::path& dir_minecraft) {
  auto bytes = leer_entero(ruta_launcher_profiles(dir_minecraft));
  if (!bytes) return error(std::move(bytes.error()));
  // Muy anidado, dump(2) recursaría y gastaría memoria sin fin en la sangría: ilegible.
  if (auto f = exceso_de_profundidad_json(*bytes)) return error(std::move(*f));
  try {
    // nlohmann::json guarda los objetos en std::map: claves en orden de bytes al escribir
    auto documento = nlohmann::json::parse(*bytes);
    return ArchivoLauncher{std::move(*bytes), std::move(documento)};
  } catch (const nlohmann::json::exception& e) {
    return error(fallo_de_json(e));
  }
}

}  // namespace

std::uint64_t medir_ram_total(Sistema& sistema) { return sistema.memoria_total() >> 20; }

std::uint64_t limite_ram_mb(std::uint64_t total_mb, std::optional<std::uint64_t> ram_mb,
                            std::uint64_t ram_minima_mb) {
  std::uint64_t tope = total_mb * 6 / 5120 * 512;
  if (tope < 2049) tope = 2048;
  std::uint64_t limite = std::min(tope, ram_mb.value_or(ram_minima_mb));
  return limite < 2049 ? 2048 : limite;
}

PerfilLauncher armar_perfil_launcher(Sistema& sistema, const PerfilCatalogo& perfil, std::string name,
                                     std::string last_version_id, const fs::path& carpeta_perfil,
                                     std::optional<std::uint64_t> ram_mb) {
  auto limite = limite_ram_mb(medir_ram_total(sistema), ram_mb, perfil.ramMinimaMB);
  return PerfilLauncher{
      .id = perfil.id,
      .name = std::move(name),
      .lastVersionId = std::move(last_version_id),
      .gameDir = carpeta_perfil,
      .javaArgs =
          recortar_unicode(fmt::format("-Xmx{}M -Xms{}M {}", limite, ram_inicial_mb, perfil.javaArgs)),
      .icon = icono_perfil(),
  };
}

fs::path ruta_launcher_profiles(const fs::path& dir_minecraft) { return dir_minecraft / nombre_archivo; }

Resultado<nlohmann::json> leer_launcher_profiles(const fs::path& dir_minecraft) {
  auto archivo = leer_archivo_launcher(dir_minecraft);
  if (!archivo) return error(std::move(archivo.error()));
  return std::move(archivo->documento);
}

Resultado<std::vector<std::pair<std::string, nlohmann::json>>> entradas_perfil_launcher(
    const PerfilLauncher& perfil) {
  // Un texto JSON no lleva los bytes de una ruta que no es UTF-8; con U+FFFD en su lugar, el launcher
  // buscaría una carpeta que no existe.
  if (!es_utf8_valido(perfil.gameDir.native()))
    return error(Fallo::archivos(fmt::format(
        "la carpeta {} no se puede anotar en el launcher: su ruta no es UTF-8", perfil.gameDir.string())));
  return std::vector<std::pair<std::string, nlohmann::json>>{
      {"name", perfil.name},
      {"lastVersionId", perfil.lastVersionId},
      {"gameDir", perfil.gameDir.native()},
      {"javaArgs", perfil.javaArgs},
      {"icon", perfil.icon},
  };
}

bool perfil_launcher_al_dia(const fs::path& dir_minecraft, const PerfilLauncher& perfil) {
  auto valores = entradas_perfil_launcher(perfil);
  if (!valores) return false;
  auto documento = leer_launcher_profiles(dir_minecraft);
  if (!documento || !documento->is_object()) return false;
  auto perfiles = documento->find("profiles");
  if (perfiles == documento->end() || !perfiles->is_object()) return false;
  auto entrada = perfiles->find(clave_entrada(perfil));
  if (entrada == perfiles->end() || !entrada->is_object()) return false;
  for (const auto& [clave, valor] : *valores) {
    auto actual = entrada->find(clave);
    // El mismo tipo JSON y el mismo valor (textos byte a byte)
    if (actual == entrada->end() || actual->type() != valor.type() || *actual != valor) return false;
  }
  return true;
}

Vacio escribir_perfil_launcher(const fs::path& dir_minecraft, const PerfilLauncher& perfil) {
  auto valores = entradas_perfil_launcher(perfil);
  if (!valores) return error(std::move(valores.error()));
  auto archivo = leer_archivo_launcher(dir_minecraft);
  if (!archivo) return error(std::move(archivo.error()));

  // Copia de una vez: el archivo del launcher tal como estaba antes de tocarlo
  const fs::path destino = ruta_launcher_profiles(dir_minecraft);
  const fs::path copia = dir_minecraft / "launcher_profiles.json.pellicord-respaldo";
  if (!existe_entrada(copia)) {
    // Con los permisos del archivo: puede tener datos de la cuenta.
    auto hecha = escribir_por_temporal(
        copia, [](const fs::path& c) { return fs::path(c.native() + "-tmp"); }, archivo->bytes,
        modo_archivo(destino));
    if (!hecha) return hecha;
  }

  auto& documento = archivo->documento;
  if (!documento.is_object()) return error(Fallo::formato_invalido(nombre_archivo));
  if (!documento.contains("profiles")) documento["profiles"] = nlohmann::json::object();
  auto& perfiles = documento["profiles"];
  if (!perfiles.is_object()) return error(Fallo::formato_invalido(nombre_archivo));

  const std::string ahora = ahora_utc();
  const std::string clave = clave_entrada(perfil);
  if (!perfiles.contains(clave)) perfiles[clave] = {{"created", ahora}, {"type", "custom"}};
  auto& entrada = perfiles[clave];
  if (!entrada.is_object()) return error(Fallo::formato_invalido("perfil"));
  for (auto& [k, valor] : *valores) entrada[k] = std::move(valor);
  entrada["lastUsed"] = ahora;

  std::string texto;
  try {
    texto = documento.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return error(fallo_de_json(e));
  }
  // Sobre el archivo al que lleva si es un enlace; el temporal, a su lado.
  return escribir_por_temporal(
      destino, [](const fs::path& d) { return fs::path(d.native() + ".pellicord-tmp"); }, texto);
}

}  // namespace pellicord
