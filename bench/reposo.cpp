// El costo del programa en reposo: el tiempo de CPU del programa oculto (--oculto, como al iniciar
// con la sesión) durante BENCH_REPOSO_SEGUNDOS (120) con la página cargada, el sondeo del estado
// del servidor del juego cada 60 s y el ciclo de fondo andando, sin sincronizar nada, frente al de
// una ventana WebKitGTK desnuda y también oculta que abre la misma página desde el disco, en el
// mismo lapso. El tiempo es utime + stime de /proc de cada proceso del árbol (el programa y los
// procesos web que lanza WebKitGTK), contado desde que todos avisaron "cargada" y pasaron 5 s. El
// programa se mide dos veces a la vez: en su primer arranque (el ciclo de fondo avisa el anuncio
// de la comunidad y la página se recarga) y con el anuncio ya avisado, el reposo de cada día.
// La ventana desnuda corre dos veces: con la página sola (sin núcleo, su guion se detiene en su
// primera llamada y no dibuja nada) y con un puente de respuestas fijas (las de cargar y
// estado_servidor contra una comunidad de demostración en este proceso), que dibuja las mismas
// tarjetas y consulta cada 60 s como en el programa: lo que el programa agrega a la página.
//
// Uso: bench_reposo PROGRAMA REGISTRO_COMUNIDAD
//   PROGRAMA: un pellicord compilado con los valores de la comunidad de demostración que corre.
//   REGISTRO_COMUNIDAD: la salida de esa comunidad, que cuenta las consultas al servidor del juego.
// scripts/bench.sh arma las dos cosas y lo corre con su propia pantalla (scripts/con_pantalla.sh).
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/ordenes_perfil.hpp"
#include "comun.hpp"
#include "estado_mc/consulta.hpp"
#include "estado_mc/estado.hpp"
#include "fixtures/aplicacion_prueba.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/comunidad_demo.hpp"
#include "procesos.hpp"

namespace fs = std::filesystem;
using namespace pellicord;

namespace {

constexpr auto plazo_carga = std::chrono::seconds(60);
constexpr auto asentarse = std::chrono::seconds(5);

// Tics de CPU (usuario + sistema, también de los hijos ya esperados) de cada proceso del árbol.
std::map<pid_t, unsigned long long> tics_arbol(pid_t raiz) {
  std::map<pid_t, unsigned long long> salida;
  for (pid_t pid : bench::arbol(raiz)) {
    auto c = bench::campos_stat(fmt::format("/proc/{}", pid));
    // Desde el estado (campo 3): utime es el 14, stime el 15, cutime el 16 y cstime el 17.
    if (c.size() < 15) continue;
    salida[pid] = std::stoull(c[11]) + std::stoull(c[12]) + std::stoull(c[13]) + std::stoull(c[14]);
  }
  return salida;
}

// Segundos de CPU gastados entre las dos lecturas; un proceso nuevo cuenta entero.
double cpu_entre(const std::map<pid_t, unsigned long long>& antes,
                 const std::map<pid_t, unsigned long long>& despues) {
  unsigned long long tics = 0;
  for (const auto& [pid, t] : despues) {
    auto a = antes.find(pid);
    const unsigned long long base = a == antes.end() ? 0 : a->second;
    if (t > base) tics += t - base;
  }
  return double(tics) / double(::sysconf(_SC_CLK_TCK));
}

// La última cuenta de consultas que anunció la comunidad.
unsigned consultas(const fs::path& registro) {
  std::ifstream f(registro);
  static const std::regex linea(R"(^Estado del servidor del juego consultado \((\d+) consultas\)\.$)");
  unsigned n = 0;
  std::smatch m;
  for (std::string l; std::getline(f, l);) {
    if (std::regex_match(l, m, linea)) n = static_cast<unsigned>(std::stoul(m[1]));
  }
  return n;
}

// Termina `l` con SIGTERM y espera a todo su árbol.
void terminar(const bench::Lanzado& l) {
  const auto procesos = bench::arbol(l.pid);
  ::kill(l.pid, SIGTERM);
  int estado = 0;
  ::waitpid(l.pid, &estado, 0);
  ::close(l.salida);
  bench::esperar_fin(procesos);
}

// Uno de los procesos medidos.
struct Medido {
  std::string nombre;
  std::vector<std::string> args;
  fs::path casa;
  bench::Lanzado lanzado = {};
  std::map<pid_t, unsigned long long> antes = {}, despues = {};
  double cpu = 0;
};

// Una carpeta de Minecraft con el launcher, como la de un jugador; ningún perfil instalado. Con
// `anuncio_visto`, los ajustes ya tienen el anuncio de la comunidad como avisado.
void casa_de_jugador(const fs::path& casa, bool anuncio_visto) {
  fs::create_directories(casa / ".minecraft");
  std::ofstream(casa / ".minecraft" / "launcher_profiles.json")
      << "{\n  \"profiles\": {},\n  \"settings\": {},\n  \"version\": 3\n}\n";
  if (!anuncio_visto) return;
  fs::create_directories(casa / "config" / "Pellicord");
  std::ofstream(casa / "config" / "Pellicord" / "ajustes.json")
      << nlohmann::json{{"anuncioVisto", prueba::kAnuncioDemo}}.dump(2) << "\n";
}

// Un puente de respuestas fijas para la ventana desnuda: lo que contestan cargar y estado_servidor
// del núcleo contra una comunidad de demostración, copiado en cada llamada como lo entrega el
// puente del programa; las demás órdenes contestan null y los eventos nunca llegan.
void escribir_puente_fijo(const fs::path& archivo, const fs::path& casa) {
  prueba::ComunidadDemo comunidad;
  casa_de_jugador(casa, false);
  prueba::AplicacionPrueba a(comunidad.entorno(prueba::entorno_con_home(casa.string())));
  auto vista = cargar(a.aplicacion());
  if (!vista) bench::morir("cargar contra la comunidad de demostración: " + describir_fallo(vista.error()));
  const std::string estado = serializar_estado(estado_servidor(comunidad.direccion_juego()));
  std::ofstream(archivo) << "(() => {\n"
                         << "  const respuestas = { cargar: " << *vista << ", estado_servidor: " << estado
                         << " };\n"
                         << "  const copia = (v) => JSON.parse(JSON.stringify(v ?? null));\n"
                         << "  window.__PELLICORD__ = Object.freeze({\n"
                         << "    invoke: (nombre) => Promise.resolve(copia(respuestas[nombre])),\n"
                         << "    listen: () => Promise.resolve(() => Promise.resolve()),\n"
                         << "  });\n"
                         << "})();\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) bench::morir("uso: bench_reposo PROGRAMA REGISTRO_COMUNIDAD");
  if (std::getenv("DISPLAY") == nullptr)
    bench::morir("bench_reposo necesita una pantalla: scripts/con_pantalla.sh");
  int segundos = 120;
  if (const char* s = std::getenv("BENCH_REPOSO_SEGUNDOS")) segundos = std::atoi(s);
  if (segundos <= 0) bench::morir("BENCH_REPOSO_SEGUNDOS tiene que ser un número de segundos mayor que 0");
  const fs::path registro = argv[2];

  prueba::CarpetaTemporal carpeta;
  const std::string pagina = "file://" + (fs::path(PELLICORD_UI) / "index.html").string();
  const fs::path puente = carpeta / "puente_fijo.js";
  escribir_puente_fijo(puente, carpeta / "cargar");
  // Los cuatro a la vez, bajo la misma pantalla y en el mismo lapso.
  std::vector<Medido> medidos = {
      {.nombre = "pellicord --oculto, primer arranque",
       .args = {argv[1], "--oculto"},
       .casa = carpeta / "primera"},
      {.nombre = "pellicord --oculto, anuncio ya visto",
       .args = {argv[1], "--oculto"},
       .casa = carpeta / "siguiente"},
      {.nombre = "ventana WebKitGTK desnuda oculta, la misma página con respuestas fijas",
       .args = {PELLICORD_VENTANA_DESNUDA, "--oculta", pagina, puente.string()},
       .casa = carpeta / "desnuda_fija"},
      {.nombre = "ventana WebKitGTK desnuda oculta, la página sola",
       .args = {PELLICORD_VENTANA_DESNUDA, "--oculta", pagina},
       .casa = carpeta / "desnuda"},
  };
  constexpr std::size_t programas = 2;
  for (std::size_t i = 0; i < medidos.size(); ++i) {
    bench::casa_nueva(medidos[i].casa);
    if (i < programas) casa_de_jugador(medidos[i].casa, i == 1);
  }

  const auto t0 = std::chrono::steady_clock::now();
  for (auto& m : medidos) m.lanzado = bench::lanzar(m.args, m.casa);
  for (auto& m : medidos) {
    if (!bench::esperar_carga(m.lanzado, t0 + plazo_carga, [] {})) {
      for (auto& otro : medidos) ::kill(otro.lanzado.pid, SIGKILL);
      bench::morir(m.nombre + ": la página no terminó de cargar");
    }
  }
  std::this_thread::sleep_for(asentarse);

  const unsigned consultas_antes = consultas(registro);
  const auto inicio = std::chrono::steady_clock::now();
  for (auto& m : medidos) m.antes = tics_arbol(m.lanzado.pid);
  std::this_thread::sleep_for(std::chrono::seconds(segundos));
  for (auto& m : medidos) m.despues = tics_arbol(m.lanzado.pid);
  const double lapso = bench::segundos_desde(inicio);
  const unsigned consultas_lapso = consultas(registro) - consultas_antes;

  std::string terminados;
  for (auto& m : medidos) {
    int estado = 0;
    if (::waitpid(m.lanzado.pid, &estado, WNOHANG) != 0) terminados += " " + m.nombre;
    terminar(m.lanzado);
    m.cpu = cpu_entre(m.antes, m.despues);
  }
  if (!terminados.empty()) bench::morir("terminaron durante la medida:" + terminados);

  const double base_fija = medidos[programas].cpu;
  const double base = medidos.back().cpu;
  fmt::print(
      "reposo de {:.0f} s con la página cargada, oculto, sin sincronizar; CPU de cada árbol de procesos\n",
      lapso);
  fmt::print("  consultas al servidor del juego en el lapso (las dos instancias): {}\n", consultas_lapso);
  for (const auto& m : medidos) {
    const double pct = 100 * m.cpu / lapso;
    fmt::print("  {}: {:.2f} s de CPU en {} procesos, {:.3f} % de un núcleo ({} 1 %)", m.nombre, m.cpu,
               m.despues.size(), pct, pct < 1 ? "bajo" : "sobre");
    if (&m - medidos.data() < std::ptrdiff_t(programas)) {
      if (base_fija > 0) fmt::print(", razón {:.2f} con respuestas fijas", m.cpu / base_fija);
      if (base > 0) fmt::print(", {:.2f} con la página sola (objetivo ≤ 1,5)", m.cpu / base);
    }
    fmt::print("\n");
  }
  if (base <= 0 || base_fija <= 0) fmt::print("  razón: sin base (una ventana desnuda no gastó CPU medible)\n");
  if (segundos >= 60 && consultas_lapso == 0)
    bench::morir("la página no consultó el estado del servidor del juego en el lapso: ¿cargó las tarjetas?");
  return 0;
}
