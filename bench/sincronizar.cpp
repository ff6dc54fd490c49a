// Cuánto tarda instalar un perfil servido por nginx (HTTPS en 127.0.0.1) frente a bajar los mismos
// archivos con curl --parallel --parallel-max 4 sin comprobar nada, del mismo nginx y en la misma
// corrida: 300 archivos desparejos que suman 1 GiB, 3000 de 64 KiB y uno solo de 1 GiB. Cada ronda
// mide todos los casos, el programa y curl uno tras otro (el orden cambia de una ronda a la otra);
// se comparan las medianas. La sincronización corre en un proceso propio para medir su pico de
// memoria. Con el perfil del primer caso ya instalado (el de 300), una sincronización sin cambios
// (desde la página y la automática) frente a un solo plan de la misma carpeta. BENCH_RONDAS cambia
// las rondas (5); BENCH_CASOS, separados por comas, mide solo esos (trescientos, pequenos, grande).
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
#include <nlohmann/json.hpp>
#include <set>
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
#include "fixtures/sistema_falso.hpp"
#include "nginx.hpp"
#include "remoto/perfil_remoto.hpp"

namespace fs = std::filesystem;
using namespace pellicord;

namespace {

constexpr std::uint64_t KiB = 1024, MiB = KiB * KiB, GiB = MiB * KiB;

struct Caso {
  std::string id;
  std::string nombre;
  std::vector<std::uint64_t> tamanos;
  double objetivo;  // lo más que puede tardar la sincronización, en veces curl
};

std::vector<Caso> casos() {
  return {
      {"trescientos", "300 archivos, 1 GiB", bench::tamanos_desparejos(300, GiB), 1.3},
      {"pequenos", "3000 archivos de 64 KiB", std::vector<std::uint64_t>(3000, 64 * KiB), 1.6},
      {"grande", "1 archivo de 1 GiB", {GiB}, 1.1},
  };
}

struct Generado {
  std::string ruta;
  std::string hash;
};

std::string cadena(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

std::string ruta_del_perfil(const Caso& c, const std::string& ruta) {
  return fmt::format("/perfiles/{}/{}", c.id, ruta);
}

// Los archivos de un caso en la raíz de nginx, cada uno con su sha256.
std::vector<Generado> generar(bench::GeneradorAleatorio& generador, const fs::path& raiz, const Caso& c) {
  std::vector<Generado> salida;
  for (std::size_t i = 0; i < c.tamanos.size(); ++i) {
    std::string ruta = bench::ruta_generada(static_cast<int>(i));
    auto hasher = crear_hasher("sha256").value();
    generador.escribir(raiz / ruta_del_perfil(c, ruta).substr(1), c.tamanos[i],
                       [&](auto trozo) { actualizar_hasher(hasher, trozo); });
    salida.push_back({ruta, finalizar_hasher(std::move(hasher))});
  }
  return salida;
}

// El catálogo, los packs y los índices firmados como los publica la comunidad, en la raíz de nginx.
void publicar(const fs::path& raiz, const prueba::ParLlaves& llaves, const std::vector<Caso>& lista,
              const std::vector<std::vector<Generado>>& archivos) {
  auto escribir = [&](const std::string& ruta, const std::string& bytes) {
    fs::create_directories((raiz / ruta).parent_path());
    prueba::escribir_archivo(raiz / ruta, bytes);
  };
  auto firmado = [&](const std::string& ruta, const std::string& bytes) {
    escribir(ruta, bytes);
    escribir(ruta + ".minisig", prueba::firmar(llaves, bytes));
  };
  nlohmann::ordered_json perfiles = nlohmann::ordered_json::array();
  for (std::size_t k = 0; k < lista.size(); ++k) {
    const std::string carpeta = ruta_del_perfil(lista[k], "").substr(1);
    std::string indice = "hash-format = \"sha256\"\n";
    for (const auto& g : archivos[k])
      indice += fmt::format("\n[[files]]\nfile = {}\nhash = {}\n", cadena(g.ruta), cadena(g.hash));
    const std::string hash_indice =
        calcular_hash("sha256",
                      std::span(reinterpret_cast<const unsigned char*>(indice.data()), indice.size()))
            .value();
    escribir(carpeta + "index.toml", indice);
    firmado(carpeta + "pack.toml",
            fmt::format("name = \"Bench\"\nversion = \"1.0.0\"\n\n[index]\nfile = \"index.toml\"\n"
                        "hash-format = \"sha256\"\nhash = {}\n\n[versions]\nminecraft = \"1.21.1\"\n"
                        "fabric = \"0.16.5\"\n",
                        cadena(hash_indice)));
    perfiles.push_back({{"id", lista[k].id},
                        {"nombre", lista[k].nombre},
                        {"descripcion", ""},
                        {"pack", carpeta + "pack.toml"},
                        {"minecraft", "1.21.1"},
                        {"loader", {{"tipo", "fabric"}, {"version", "0.16.5"}}},
                        {"ramMinimaMB", 4096},
                        {"javaArgs", ""},
                        {"servidor", nullptr}});
  }
  nlohmann::ordered_json catalogo = {
      {"formato", 1}, {"nombre", "Bench"}, {"anuncio", nullptr}, {"perfiles", perfiles}};
  firmado("catalogo.json", catalogo.dump(2));
  escribir("v2/versions/loader/1.21.1/0.16.5/profile/json", R"({"id":"fabric-loader-0.16.5-1.21.1"})");
}

// Lo que usan los modos hijo: el entorno que pasa el padre y la carpeta de Minecraft.
struct Hijo {
  explicit Hijo(const fs::path& configuracion)
      : j(nlohmann::json::parse(prueba::leer_archivo(configuracion))),
        contexto(prueba::entorno_desde_json(j), HilosContexto{}) {
    ajustes.dirMinecraft = j["minecraft"];
    sistema.memoria = 16ull << 30;
  }
  Resultado<Sincronizacion> sincronizar(const std::string& id, bool automatico) {
    return sincronizar_perfil(contexto, ajustes, {}, id, automatico, sistema, {});
  }

  nlohmann::json j;
  prueba::ContextoPrueba contexto;
  Ajustes ajustes;
  prueba::SistemaFalso sistema;
};

// Modo hijo: solo la sincronización que instala el perfil `id` de `archivos` archivos.
int solo_sincronizar(const fs::path& configuracion, const std::string& id, std::size_t archivos) {
  Hijo hijo(configuracion);
  auto r = hijo.sincronizar(id, false);
  if (!r) bench::morir("la sincronización falló: " + describir_fallo(r.error()));
  if (r->cambios != archivos || r->vista.estado != "al_dia")
    bench::morir("la sincronización no quedó al día");
  return 0;
}

// Modo hijo, con el perfil `id` instalado: la mejor de tres de una sincronización sin cambios desde
// la página, de la automática y de un plan de la carpeta; los tres tiempos en una línea.
int sin_cambios(const fs::path& configuracion, const std::string& id) {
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
    auto r = hijo.sincronizar(id, automatico);
    if (!r || r->cambios != 0 || r->vista.estado != "al_dia")
      bench::morir("la sincronización sin cambios falló");
  };
  const double manual = medir([&] { sin_nada(false); });
  const double automatica = medir([&] { sin_nada(true); });
  // El mismo plan que haría la vista: el contenido del servidor contra la carpeta instalada.
  auto remoto = buscar_perfil_remoto(hijo.contexto.entorno(), red_de(hijo.contexto), id).value();
  const fs::path carpeta = fs::path(hijo.ajustes.dirMinecraft.value()) / "pellicord" / id;
  const double plan = medir([&] {
    auto p = calcular_plan(hijo.contexto.bloqueante(), id, remoto.contenido, {}, carpeta).get();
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

// Lo que quedó sin escribir de la medida anterior (lo que curl no lleva al disco, lo borrado) va al
// disco antes de la siguiente, fuera del tiempo medido.
void asentar(const fs::path& carpeta) {
  int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) bench::morir("syncfs");
  ::close(fd);
}

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Resultados {
  std::vector<double> sync, curl;
  long pico_kib = 0;
};

// Todo dentro de `base`; nginx se detiene al volver.
void medir(const fs::path& base, int rondas) {
  const fs::path mc = base / "minecraft", descargas = base / "curl";
  auto lista = casos();
  if (const char* elegidos = std::getenv("BENCH_CASOS")) {
    std::set<std::string> ids;
    std::istringstream partes(elegidos);
    for (std::string id; std::getline(partes, id, ',');) ids.insert(id);
    std::erase_if(lista, [&](const Caso& c) { return !ids.contains(c.id); });
    if (lista.empty()) bench::morir("BENCH_CASOS no nombra ningún caso (trescientos, pequenos, grande)");
  }

  bench::Nginx nginx(base / "nginx");
  fmt::print("generando los archivos de {} casos en {}; nginx en {}\n", lista.size(), base.string(),
             nginx.url("/"));
  bench::GeneradorAleatorio generador;
  std::vector<std::vector<Generado>> archivos;
  for (const auto& c : lista) archivos.push_back(generar(generador, nginx.raiz(), c));
  auto llaves = prueba::crear_llaves();
  publicar(nginx.raiz(), llaves, lista, archivos);

  const fs::path configuracion = base / "hijo.json";
  Entorno hijo = entorno_de_compilacion({});
  hijo.servidor_primario = nginx.url("/");
  hijo.servidor_respaldo = "http://127.0.0.1:1/";
  hijo.llave_catalogo = prueba::texto_llave_publica(llaves);
  hijo.base_fabric = nginx.url("");
  hijo.archivo_ca = nginx.archivo_ca().string();
  auto datos = prueba::entorno_a_json(hijo);
  datos["minecraft"] = mc.string();
  prueba::escribir_archivo(configuracion, datos.dump());
  // curl con un archivo de órdenes por caso: una url y su salida por archivo.
  std::vector<fs::path> ordenes;
  for (std::size_t k = 0; k < lista.size(); ++k) {
    ordenes.push_back(base / fmt::format("curl-{}.conf", lista[k].id));
    std::ofstream f(ordenes.back());
    for (const auto& g : archivos[k])
      f << "url = " << cadena(nginx.url(ruta_del_perfil(lista[k], g.ruta))) << "\n"
        << "output = " << cadena((descargas / g.ruta).string()) << "\n";
  }

  const std::string yo = fs::read_symlink("/proc/self/exe").string();
  std::vector<Resultados> res(lista.size());
  std::vector<double> manual_v, auto_v, plan_v;
  for (int ronda = 0; ronda < rondas; ++ronda) {
    for (std::size_t k = 0; k < lista.size(); ++k) {
      const Caso& c = lista[k];
      auto sincronizar = [&] {
        fs::remove_all(mc);
        prueba::escribir_archivo(mc / "launcher_profiles.json", R"({"profiles":{}})");
        asentar(base);
        Medida m = correr(
            {yo, "--solo-sincronizar", configuracion.string(), c.id, std::to_string(c.tamanos.size())});
        res[k].sync.push_back(m.segundos);
        res[k].pico_kib = std::max(res[k].pico_kib, m.pico_kib);
        return m;
      };
      auto bajar = [&] {
        fs::remove_all(descargas);
        asentar(base);
        Medida m = correr({"curl", "--parallel", "--parallel-max", "4", "--silent", "--no-progress-meter",
                           "--show-error", "--fail", "--create-dirs", "--cacert", nginx.archivo_ca().string(),
                           "--config", ordenes[k].string()});
        res[k].curl.push_back(m.segundos);
        return m;
      };
      Medida s{}, q{};
      if (ronda % 2 == 0) {
        s = sincronizar();
        q = bajar();
      } else {
        q = bajar();
        s = sincronizar();
      }
      std::string extra;
      if (k == 0) {
        std::istringstream tiempos(bench::salida_de({yo, "--sin-cambios", configuracion.string(), c.id}));
        double manual = 0, automatica = 0, plan = 0;
        if (!(tiempos >> manual >> automatica >> plan))
          bench::morir("el modo sin cambios no dio sus tiempos");
        manual_v.push_back(manual);
        auto_v.push_back(automatica);
        plan_v.push_back(plan);
        extra = fmt::format("; sin cambios {:.3f} s (automática {:.3f} s), un plan {:.3f} s", manual,
                            automatica, plan);
      }
      fmt::print("ronda {}, {}: sincronizar {:.3f} s ({:.1f} MiB); curl {:.3f} s{}\n", ronda + 1, c.nombre,
                 s.segundos, s.pico_kib / 1024.0, q.segundos, extra);
      std::fflush(stdout);
    }
  }
  fs::remove_all(mc);
  fs::remove_all(descargas);

  fmt::print("\nmedianas de {} rondas, nginx por HTTPS en 127.0.0.1:\n", rondas);
  fmt::print("{:<26} {:>12} {:>10} {:>7} {:>9} {:>12}\n", "caso", "sincronizar", "curl ×4", "razón",
             "objetivo", "pico memoria");
  for (std::size_t k = 0; k < lista.size(); ++k) {
    const double s = mediana(res[k].sync), q = mediana(res[k].curl);
    fmt::print("{:<26} {:>10.3f} s {:>8.3f} s {:>7.2f} {:>9} {:>8.1f} MiB\n", lista[k].nombre, s, q, s / q,
               fmt::format("≤ {:.1f}", lista[k].objetivo), res[k].pico_kib / 1024.0);
  }
  fmt::print("pico de memoria de la sincronización: objetivo menos de 64 MiB\n");
  const double plan = mediana(plan_v);
  fmt::print("sin cambios ({}): {:.3f} s desde la página, {:.3f} s automática; un plan {:.3f} s\n",
             lista[0].nombre, mediana(manual_v), mediana(auto_v), plan);
  fmt::print("sin cambios / un plan:  {:.3f} desde la página, {:.3f} automática (objetivo: 1.1 o menos)\n",
             mediana(manual_v) / plan, mediana(auto_v) / plan);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--solo-sincronizar")
    return solo_sincronizar(argv[2], argv[3], std::stoul(argv[4]));
  if (argc == 4 && std::string_view(argv[1]) == "--sin-cambios") return sin_cambios(argv[2], argv[3]);

  const char* rondas_texto = std::getenv("BENCH_RONDAS");
  static std::string plantilla = (fs::temp_directory_path() / "pellicord-bench-XXXXXX").string();
  if (::mkdtemp(plantilla.data()) == nullptr) bench::morir("mkdtemp");
  // También si una medida falla (bench::morir sale con exit).
  std::atexit([] { fs::remove_all(plantilla); });
  // Los procesos de nginx que atienden (con otro usuario si el benchmark corre como root) leen
  // los archivos de adentro.
  fs::permissions(plantilla, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  medir(plantilla, rondas_texto ? std::max(1, std::atoi(rondas_texto)) : 5);
  return 0;
}
