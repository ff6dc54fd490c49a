// Cuánto tarda instalar un perfil de 300 archivos y 1 GiB (uno de 512 MiB) desde el servidor local,
// frente a bajar lo mismo con curl --parallel --parallel-max 4 sin comprobar nada (y, aparte, más
// sha256sum). La sincronización corre en un proceso propio para medir su pico de memoria; el
// servidor lee del disco. Con el perfil ya instalado, una sincronización sin cambios (desde la
// página y la automática) frente a un solo plan de la misma carpeta.
#include "app/sincronizar.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/entorno.hpp"
#include "base/hash.hpp"
#include "comun.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/contexto.hpp"
#include "fixtures/entorno_json.hpp"
#include "fixtures/firmas.hpp"
#include "fixtures/servidor_http.hpp"
#include "fixtures/sistema_falso.hpp"
#include "remoto/perfil_remoto.hpp"

namespace fs = std::filesystem;
using namespace pellicord;

namespace {

constexpr int archivos = 300;
constexpr std::uint64_t total = 1ull << 30;
constexpr std::uint64_t grande = 512ull << 20;
constexpr int rondas = 3;
constexpr const char* id_perfil = "bench";

struct Generado {
  std::string ruta;
  std::string hash;
};

// Uno de 512 MiB y 299 desparejos que suman el resto, cada uno con su sha256.
std::vector<Generado> generar(const fs::path& carpeta) {
  std::vector<Generado> salida;
  bench::GeneradorAleatorio generador;
  auto tam = bench::tamanos_desparejos(archivos - 1, total - grande);
  tam.insert(tam.begin(), grande);
  for (int i = 0; i < archivos; ++i) {
    std::string ruta = i == 0 ? "mods/grande.jar" : bench::ruta_generada(i);
    auto hasher = crear_hasher("sha256").value();
    generador.escribir(carpeta / ruta, tam[i], [&](auto trozo) { actualizar_hasher(hasher, trozo); });
    salida.push_back({ruta, finalizar_hasher(std::move(hasher))});
  }
  return salida;
}

std::string cadena(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

// Catálogo, pack e índice firmados como los publica la comunidad; los archivos, del disco.
void publicar(prueba::ServidorHttp& servidor, const prueba::ParLlaves& llaves, const fs::path& carpeta,
              const std::vector<Generado>& lista) {
  const std::string raiz = fmt::format("/perfiles/{}/", id_perfil);
  std::string indice = "hash-format = \"sha256\"\n";
  for (const auto& g : lista) {
    indice += fmt::format("\n[[files]]\nfile = {}\nhash = {}\n", cadena(g.ruta), cadena(g.hash));
    servidor.servir_archivo(raiz + g.ruta, carpeta / g.ruta);
  }
  std::string pack = fmt::format(
      "name = \"Bench\"\nversion = \"1.0.0\"\n\n[index]\nfile = \"index.toml\"\nhash-format = \"sha256\"\n"
      "hash = {}\n\n[versions]\nminecraft = \"1.21.1\"\nfabric = \"0.16.5\"\n",
      cadena(calcular_hash("sha256",
                           std::span(reinterpret_cast<const unsigned char*>(indice.data()), indice.size()))
                 .value()));
  nlohmann::ordered_json catalogo = {{"formato", 1},
                                     {"nombre", "Bench"},
                                     {"anuncio", nullptr},
                                     {"perfiles",
                                      {{{"id", id_perfil},
                                        {"nombre", "Bench"},
                                        {"descripcion", ""},
                                        {"pack", raiz.substr(1) + "pack.toml"},
                                        {"minecraft", "1.21.1"},
                                        {"loader", {{"tipo", "fabric"}, {"version", "0.16.5"}}},
                                        {"ramMinimaMB", 4096},
                                        {"javaArgs", ""},
                                        {"servidor", nullptr}}}}};
  auto firmado = [&](const std::string& ruta, const std::string& bytes) {
    servidor.servir(ruta, bytes);
    servidor.servir(ruta + ".minisig", prueba::firmar(llaves, bytes));
  };
  servidor.servir(raiz + "index.toml", indice);
  firmado(raiz + "pack.toml", pack);
  firmado("/catalogo.json", catalogo.dump(2));
  servidor.servir("/v2/versions/loader/1.21.1/0.16.5/profile/json",
                  R"({"id":"fabric-loader-0.16.5-1.21.1"})");
}

// Lo que usan los modos hijo: el entorno que pasa el padre y la carpeta de Minecraft.
struct Hijo {
  explicit Hijo(const fs::path& configuracion)
      : j(nlohmann::json::parse(prueba::leer_archivo(configuracion))),
        contexto(prueba::entorno_desde_json(j), HilosContexto{}) {
    ajustes.dirMinecraft = j["minecraft"];
    sistema.memoria = 16ull << 30;
  }
  Resultado<Sincronizacion> sincronizar(bool automatico) {
    return sincronizar_perfil(contexto, ajustes, {}, id_perfil, automatico, sistema, {});
  }

  nlohmann::json j;
  prueba::ContextoPrueba contexto;
  Ajustes ajustes;
  prueba::SistemaFalso sistema;
};

// Modo hijo: solo la sincronización que instala.
int solo_sincronizar(const fs::path& configuracion) {
  Hijo hijo(configuracion);
  auto r = hijo.sincronizar(false);
  if (!r) bench::morir("la sincronización falló: " + describir_fallo(r.error()));
  if (r->cambios != archivos || r->vista.estado != "al_dia")
    bench::morir("la sincronización no quedó al día");
  return 0;
}

// Modo hijo, con el perfil instalado: la mejor de tres de una sincronización sin cambios desde la
// página, de la automática y de un plan de la carpeta; los tres tiempos en una línea.
int sin_cambios(const fs::path& configuracion) {
  Hijo hijo(configuracion);
  auto medir = [](auto&& f) {
    double mejor = 1e9;
    for (int i = 0; i < 3; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      f();
      mejor = std::min(mejor, bench::segundos_desde(t0));
    }
    return mejor;
  };
  auto sin_nada = [&](bool automatico) {
    auto r = hijo.sincronizar(automatico);
    if (!r || r->cambios != 0 || r->vista.estado != "al_dia")
      bench::morir("la sincronización sin cambios falló");
  };
  const double manual = medir([&] { sin_nada(false); });
  const double automatica = medir([&] { sin_nada(true); });
  // El mismo plan que haría la vista: el contenido del servidor contra la carpeta instalada.
  auto remoto = buscar_perfil_remoto(hijo.contexto.entorno(), "", id_perfil).value();
  const fs::path carpeta = fs::path(hijo.ajustes.dirMinecraft.value()) / "pellicord" / id_perfil;
  const double plan = medir([&] {
    auto p = calcular_plan(hijo.contexto.bloqueante(), id_perfil, remoto.contenido, {}, carpeta).get();
    if (!p || !p->descargar.empty() || !p->quitar.empty()) bench::morir("el plan no quedó vacío");
  });
  fmt::print("{} {} {}\n", manual, automatica, plan);
  return 0;
}

struct Medida {
  double segundos;
  long pico_kib;
};

// Corre un programa y espera; el tiempo y el pico de memoria residente del hijo.
Medida correr(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    bench::morir("no se pudo correr " + args[0]);
  int estado = 0;
  struct rusage uso {};
  if (::wait4(pid, &estado, 0, &uso) < 0) bench::morir("wait4");
  double s = bench::segundos_desde(t0);
  if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) bench::morir(args[0] + " falló");
  return {s, uso.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--solo-sincronizar") return solo_sincronizar(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--sin-cambios") return sin_cambios(argv[2]);

  std::string plantilla = (fs::temp_directory_path() / "pellicord-bench-XXXXXX").string();
  if (::mkdtemp(plantilla.data()) == nullptr) bench::morir("mkdtemp");
  const fs::path base = plantilla;
  const fs::path origen = base / "servidor", mc = base / "minecraft", descargas = base / "curl";
  fmt::print("generando {} archivos, {} MiB (uno de {} MiB) en {}\n", archivos, total >> 20, grande >> 20,
             base.string());
  auto lista = generar(origen);

  prueba::ServidorHttp servidor;
  auto llaves = prueba::crear_llaves();
  publicar(servidor, llaves, origen, lista);
  const fs::path configuracion = base / "hijo.json";
  Entorno hijo = entorno_de_compilacion({});
  hijo.servidor_primario = servidor.url("/");
  hijo.servidor_respaldo = "http://127.0.0.1:1/";
  hijo.llave_catalogo = prueba::texto_llave_publica(llaves);
  hijo.base_fabric = servidor.url("");
  auto datos = prueba::entorno_a_json(hijo);
  datos["minecraft"] = mc.string();
  prueba::escribir_archivo(configuracion, datos.dump());
  // curl con un archivo de órdenes: una url y su salida por archivo.
  const fs::path ordenes = base / "curl.conf";
  {
    std::ofstream f(ordenes);
    for (const auto& g : lista)
      f << "url = " << cadena(servidor.url(fmt::format("/perfiles/{}/{}", id_perfil, g.ruta))) << "\n"
        << "output = " << cadena((descargas / g.ruta).string()) << "\n";
  }

  double mejor_sync = 1e9, mejor_curl = 1e9, mejor_sha = 1e9, mejor_base = 1e9;
  double mejor_manual = 1e9, mejor_auto = 1e9, mejor_plan = 1e9;
  long pico = 0;
  const std::string yo = fs::read_symlink("/proc/self/exe").string();
  for (int ronda = 0; ronda < rondas; ++ronda) {
    fs::remove_all(mc);
    prueba::escribir_archivo(mc / "launcher_profiles.json", R"({"profiles":{}})");
    Medida sync = correr({yo, "--solo-sincronizar", configuracion.string()});
    mejor_sync = std::min(mejor_sync, sync.segundos);
    pico = std::max(pico, sync.pico_kib);
    std::istringstream tiempos(bench::salida_de({yo, "--sin-cambios", configuracion.string()}));
    double manual = 0, automatica = 0, plan = 0;
    if (!(tiempos >> manual >> automatica >> plan)) bench::morir("el modo sin cambios no dio sus tiempos");
    mejor_manual = std::min(mejor_manual, manual);
    mejor_auto = std::min(mejor_auto, automatica);
    mejor_plan = std::min(mejor_plan, plan);
    fs::remove_all(mc);

    fs::remove_all(descargas);
    Medida curl = correr({"curl", "--parallel", "--parallel-max", "4", "--silent", "--no-progress-meter",
                          "--show-error", "--fail", "--create-dirs", "--config", ordenes.string()});
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> rutas;
    for (const auto& g : lista) rutas.push_back(g.ruta);
    std::string salida = bench::sha256sum(descargas, rutas);
    double sha = bench::segundos_desde(t0);
    std::istringstream lineas(salida);
    std::size_t i = 0;
    for (std::string hash, ruta; lineas >> hash >> ruta; ++i)
      if (i >= lista.size() || hash != lista[i].hash) bench::morir("curl bajó otra cosa");
    if (i != lista.size()) bench::morir("sha256sum no resumió todo");
    fs::remove_all(descargas);
    mejor_curl = std::min(mejor_curl, curl.segundos);
    mejor_sha = std::min(mejor_sha, sha);
    mejor_base = std::min(mejor_base, curl.segundos + sha);
    fmt::print(
        "ronda {}: sincronizar {:.3f} s ({} KiB); curl {:.3f} s + sha256sum {:.3f} s; sin cambios {:.3f} s "
        "(automática {:.3f} s), un plan {:.3f} s\n",
        ronda + 1, sync.segundos, sync.pico_kib, curl.segundos, sha, manual, automatica, plan);
  }
  fs::remove_all(base);

  fmt::print("sincronizar (mejor de {}):          {:.3f} s ({:.0f} MiB/s)\n", rondas, mejor_sync,
             (total >> 20) / mejor_sync);
  fmt::print("curl --parallel-max 4, sin comprobar: {:.3f} s\n", mejor_curl);
  fmt::print("sincronizar / curl:                  {:.3f} (objetivo: 1.3 o menos)\n",
             mejor_sync / mejor_curl);
  fmt::print(
      "curl + sha256sum:                    {:.3f} s (sha256sum {:.3f} s); sincronizar / eso: {:.3f}\n",
      mejor_base, mejor_sha, mejor_sync / mejor_base);
  fmt::print("pico de memoria de la sincronización: {:.1f} MiB (objetivo: menos de 64 MiB)\n", pico / 1024.0);
  fmt::print("sin cambios: {:.3f} s desde la página, {:.3f} s automática; un plan {:.3f} s\n", mejor_manual,
             mejor_auto, mejor_plan);
  fmt::print(
      "sin cambios / un plan:               {:.3f} desde la página, {:.3f} automática (objetivo: 1.1 o "
      "menos)\n",
      mejor_manual / mejor_plan, mejor_auto / mejor_plan);
  return 0;
}
