// Cuánto tarda el programa real en arrancar hasta que su página terminó de cargar y cuánta memoria
// residente usa hasta entonces, frente a una ventana WebKitGTK desnuda que abre los mismos archivos
// desde el disco. Cada uno corre como proceso propio (con los procesos web que lance) bajo la misma
// pantalla, con una carpeta personal nueva; la memoria es la suma de la residente de todo su árbol
// de procesos, muestreada cada 5 ms. El programa avisa "cargada" en la salida estándar cuando lo
// pide PELLICORD_AVISAR_CARGA, y se lo termina con SIGTERM (sale con 0, como con "Salir"); la
// ventana desnuda termina sola.
// Necesita una pantalla: scripts/bench.sh lo corre con scripts/con_pantalla.sh.
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comun.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "procesos.hpp"

namespace fs = std::filesystem;
using namespace pellicord;

namespace {

constexpr int rondas = 7;
constexpr auto plazo = std::chrono::seconds(60);

struct Medida {
  double segundos = 0;
  std::uint64_t pico_kib = 0;
};

std::uint64_t rss_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string linea; std::getline(status, linea);) {
    if (linea.starts_with("VmRSS:")) return std::stoull(linea.substr(6));
  }
  return 0;
}

std::uint64_t rss_arbol(pid_t raiz) {
  std::uint64_t total = 0;
  for (pid_t pid : bench::arbol(raiz)) total += rss_kib(pid);
  return total;
}

// Lanza el programa y mide hasta que escribe "cargada"; después (terminándolo si `terminar`) espera
// a que termine su árbol.
Medida medir(std::vector<std::string> args, const fs::path& casa, bool terminar) {
  bench::casa_nueva(casa);
  auto t0 = std::chrono::steady_clock::now();
  const bench::Lanzado l = bench::lanzar(args, casa);
  const pid_t pid = l.pid;
  Medida m;
  const bool cargada =
      bench::esperar_carga(l, t0 + plazo, [&] { m.pico_kib = std::max(m.pico_kib, rss_arbol(pid)); });
  m.segundos = bench::segundos_desde(t0);
  m.pico_kib = std::max(m.pico_kib, rss_arbol(pid));
  ::close(l.salida);
  // Que no quede ningún proceso web de esta corrida antes de la siguiente.
  const auto procesos = bench::arbol(pid);
  if (!cargada) {
    ::kill(pid, SIGKILL);
  } else if (terminar) {
    ::kill(pid, SIGTERM);
  }
  int estado = 0;
  ::waitpid(pid, &estado, 0);
  bench::esperar_fin(procesos);
  if (!cargada) bench::morir(args[0] + " no terminó de cargar la página");
  if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) bench::morir(args[0] + " terminó con error");
  return m;
}

template <class T>
T mediana(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  if (std::getenv("DISPLAY") == nullptr)
    bench::morir("bench_ventana necesita una pantalla: scripts/con_pantalla.sh");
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
  fmt::print(
      "  arranque hasta la página cargada: {:.0f} ms frente a {:.0f} ms, razón {:.2f} (objetivo ≤ 1,30)\n",
      tn * 1000, td * 1000, tn / td);
  fmt::print(
      "  memoria residente pico (todos los procesos): {:.1f} MiB frente a {:.1f} MiB, razón {:.2f} (objetivo "
      "≤ 1,30)\n",
      mn, md, mn / md);
  return 0;
}
