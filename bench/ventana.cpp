// Cuánto tarda el programa real en arrancar hasta que su página terminó de cargar y cuánta memoria
// residente usa hasta entonces, frente a una ventana WebKitGTK desnuda que abre los mismos archivos
// desde el disco. Cada uno corre como proceso propio (con los procesos web que lance) bajo la misma
// pantalla, con una carpeta personal nueva; la memoria es la suma de la residente de todo su árbol
// de procesos, muestreada cada 5 ms. El programa avisa "cargada" en la salida estándar cuando lo
// pide PELLICORD_AVISAR_CARGA, y se lo termina con SIGTERM; la ventana desnuda termina sola.
// Necesita una pantalla: scripts/bench.sh lo corre con scripts/con_pantalla.sh.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "comun.hpp"
#include "fixtures/carpeta_temporal.hpp"

namespace fs = std::filesystem;
using namespace pellicord;

namespace {

constexpr int rondas = 7;
constexpr auto plazo = std::chrono::seconds(60);

struct Medida {
  double segundos = 0;
  std::uint64_t pico_kib = 0;
};

// Padre de cada proceso visible en /proc.
std::map<pid_t, pid_t> padres() {
  std::map<pid_t, pid_t> salida;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string nombre = e.path().filename().string();
    if (nombre.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string linea;
    if (!std::getline(stat, linea)) continue;
    // "pid (comm) estado ppid …": el nombre puede tener espacios y paréntesis.
    auto cierre = linea.rfind(')');
    if (cierre == std::string::npos) continue;
    std::istringstream resto(linea.substr(cierre + 1));
    std::string estado;
    pid_t padre = 0;
    resto >> estado >> padre;
    salida[std::stoi(nombre)] = padre;
  }
  return salida;
}

std::uint64_t rss_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string linea; std::getline(status, linea);) {
    if (linea.starts_with("VmRSS:")) return std::stoull(linea.substr(6));
  }
  return 0;
}

// `raiz` y todos sus descendientes.
std::set<pid_t> arbol(pid_t raiz) {
  auto p = padres();
  std::set<pid_t> salida = {raiz};
  for (bool crecio = true; crecio;) {
    crecio = false;
    for (const auto& [pid, padre] : p) {
      if (salida.contains(padre) && salida.insert(pid).second) crecio = true;
    }
  }
  return salida;
}

std::uint64_t rss_arbol(pid_t raiz) {
  std::uint64_t total = 0;
  for (pid_t pid : arbol(raiz)) total += rss_kib(pid);
  return total;
}

// Lanza el programa y mide hasta que escribe "cargada"; después (terminándolo si `terminar`) espera
// a que termine su árbol.
Medida medir(std::vector<std::string> args, const fs::path& casa, bool terminar) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Cada corrida con su propia carpeta personal: nada de una corrida sirve a la siguiente.
  fs::remove_all(casa);
  fs::create_directories(casa / "ejecucion");
  fs::permissions(casa / "ejecucion", fs::perms::owner_all, fs::perm_options::replace);
  std::vector<std::string> entorno_texto = {
      "HOME=" + casa.string(),
      "XDG_CACHE_HOME=" + (casa / "cache").string(),
      "XDG_DATA_HOME=" + (casa / "datos").string(),
      "XDG_CONFIG_HOME=" + (casa / "config").string(),
      "XDG_RUNTIME_DIR=" + (casa / "ejecucion").string(),
      "PELLICORD_AVISAR_CARGA=1",
  };
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    const std::string_view propias[] = {"HOME=",
                                        "XDG_CACHE_HOME=",
                                        "XDG_DATA_HOME=",
                                        "XDG_CONFIG_HOME=",
                                        "XDG_RUNTIME_DIR=",
                                        "PELLICORD_AVISAR_CARGA="};
    if (std::none_of(std::begin(propias), std::end(propias),
                     [&](std::string_view p) { return v.starts_with(p); }))
      entorno_texto.emplace_back(v);
  }
  std::vector<char*> entorno;
  for (auto& e : entorno_texto) entorno.push_back(e.data());
  entorno.push_back(nullptr);

  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) bench::morir("pipe");
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, tubo[1], 1);
  // Lo que cada uno diga en la salida de error (la falta de bandeja, los procesos web) no es la medida.
  posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  auto t0 = std::chrono::steady_clock::now();
  int r = ::posix_spawn(&pid, argv[0], &acciones, nullptr, argv.data(), entorno.data());
  posix_spawn_file_actions_destroy(&acciones);
  ::close(tubo[1]);
  if (r != 0) bench::morir("no se pudo correr " + args[0]);

  Medida m;
  std::string salida;
  bool cargada = false;
  while (!cargada) {
    m.pico_kib = std::max(m.pico_kib, rss_arbol(pid));
    pollfd espera{tubo[0], POLLIN, 0};
    if (::poll(&espera, 1, 5) > 0) {
      char buf[256];
      ssize_t n = ::read(tubo[0], buf, sizeof buf);
      if (n <= 0) break;
      salida.append(buf, static_cast<std::size_t>(n));
      cargada = salida.find("cargada\n") != std::string::npos;
    }
    if (!cargada && std::chrono::steady_clock::now() - t0 > plazo) break;
  }
  m.segundos = bench::segundos_desde(t0);
  m.pico_kib = std::max(m.pico_kib, rss_arbol(pid));
  ::close(tubo[0]);
  // Que no quede ningún proceso web de esta corrida antes de la siguiente.
  const auto procesos = arbol(pid);
  if (!cargada) {
    ::kill(pid, SIGKILL);
  } else if (terminar) {
    ::kill(pid, SIGTERM);
  }
  int estado = 0;
  ::waitpid(pid, &estado, 0);
  auto quedan = [&] {
    return std::any_of(procesos.begin(), procesos.end(),
                       [](pid_t p) { return fs::exists(fmt::format("/proc/{}", p)); });
  };
  for (int i = 0; i < 1000 && quedan(); ++i) ::usleep(5000);
  if (!cargada) bench::morir(args[0] + " no terminó de cargar la página");
  const bool bien = terminar ? WIFSIGNALED(estado) && WTERMSIG(estado) == SIGTERM
                             : WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
  if (!bien) bench::morir(args[0] + " terminó con error");
  return m;
}

template <class T>
T mediana(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  if (std::getenv("DISPLAY") == nullptr) bench::morir("bench_ventana necesita una pantalla: scripts/con_pantalla.sh");
  prueba::CarpetaTemporal carpeta;
  // Con la ventana a la vista, como al abrirlo desde el menú.
  const std::vector<std::string> nuestra = {PELLICORD_PROGRAMA};
  const std::vector<std::string> desnuda = {PELLICORD_VENTANA_DESNUDA,
                                            "file://" + (fs::path(PELLICORD_UI) / "index.html").string()};
  // Una corrida de cada uno para calentar bibliotecas y disco; luego alternadas.
  medir(nuestra, carpeta / "casa", true);
  medir(desnuda, carpeta / "casa", false);
  std::vector<double> t_nuestra, t_desnuda;
  std::vector<std::uint64_t> m_nuestra, m_desnuda;
  for (int i = 0; i < rondas; ++i) {
    auto a = medir(nuestra, carpeta / "casa", true);
    auto b = medir(desnuda, carpeta / "casa", false);
    t_nuestra.push_back(a.segundos);
    m_nuestra.push_back(a.pico_kib);
    t_desnuda.push_back(b.segundos);
    m_desnuda.push_back(b.pico_kib);
  }
  const double tn = mediana(t_nuestra), td = mediana(t_desnuda);
  const double mn = double(mediana(m_nuestra)) / 1024, md = double(mediana(m_desnuda)) / 1024;
  fmt::print("pellicord frente a una ventana WebKitGTK desnuda (mediana de {} rondas)\n", rondas);
  fmt::print("  arranque hasta la página cargada: {:.0f} ms frente a {:.0f} ms, razón {:.2f} (objetivo ≤ 1,30)\n",
             tn * 1000, td * 1000, tn / td);
  fmt::print("  memoria residente pico (todos los procesos): {:.1f} MiB frente a {:.1f} MiB, razón {:.2f} (objetivo ≤ 1,30)\n",
             mn, md, mn / md);
  return 0;
}
