// Ayudas de los benchmarks de la ventana: lanzar un programa con una carpeta personal propia y la
// salida estándar en un tubo, esperar su línea "cargada" y leer su árbol de procesos en /proc
// (los procesos web que lanza WebKitGTK cuelgan de él).
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "comun.hpp"

namespace pellicord::bench {

// Los campos de /proc/<pid>/stat desde el estado (el tercero) en adelante, o nada si el proceso ya
// no está. "pid (comm) estado ppid …": el nombre puede tener espacios y paréntesis.
inline std::vector<std::string> campos_stat(const std::filesystem::path& carpeta) {
  std::ifstream stat(carpeta / "stat");
  std::string linea;
  if (!std::getline(stat, linea)) return {};
  auto cierre = linea.rfind(')');
  if (cierre == std::string::npos) return {};
  std::istringstream resto(linea.substr(cierre + 1));
  return {std::istream_iterator<std::string>(resto), std::istream_iterator<std::string>()};
}

// Padre de cada proceso visible en /proc.
inline std::map<pid_t, pid_t> padres() {
  std::map<pid_t, pid_t> salida;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string nombre = e.path().filename().string();
    if (nombre.find_first_not_of("0123456789") != std::string::npos) continue;
    auto campos = campos_stat(e.path());
    if (campos.size() < 2) continue;
    salida[std::stoi(nombre)] = std::stoi(campos[1]);
  }
  return salida;
}

// `raiz` y todos sus descendientes.
inline std::set<pid_t> arbol(pid_t raiz) {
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

// Espera hasta 5 s a que terminen todos los `procesos` (los procesos web que sobreviven un momento
// a su programa, por ejemplo).
inline void esperar_fin(const std::set<pid_t>& procesos) {
  auto quedan = [&] {
    return std::any_of(procesos.begin(), procesos.end(),
                       [](pid_t p) { return std::filesystem::exists(fmt::format("/proc/{}", p)); });
  };
  for (int i = 0; i < 1000 && quedan(); ++i) ::usleep(5000);
}

// Una carpeta personal vacía, con su carpeta de ejecución (0700): nada de una corrida sirve a otra.
inline void casa_nueva(const std::filesystem::path& casa) {
  namespace fs = std::filesystem;
  fs::remove_all(casa);
  fs::create_directories(casa / "ejecucion");
  fs::permissions(casa / "ejecucion", fs::perms::owner_all, fs::perm_options::replace);
}

struct Lanzado {
  pid_t pid = 0;
  int salida = -1;  // el extremo de lectura de su salida estándar
};

// Lanza `args` con el entorno de este proceso, salvo HOME y las carpetas XDG, que quedan dentro de
// `casa`, y con PELLICORD_AVISAR_CARGA (el programa avisa "cargada"). Su salida de error se
// descarta: la falta de bandeja o lo que digan los procesos web no es la medida.
inline Lanzado lanzar(std::vector<std::string> args, const std::filesystem::path& casa) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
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
    const bool propia = std::any_of(entorno_texto.begin(), entorno_texto.end(), [&](const std::string& p) {
      return v.starts_with(std::string_view(p).substr(0, p.find('=') + 1));
    });
    if (!propia) entorno_texto.emplace_back(v);
  }
  std::vector<char*> entorno;
  for (auto& e : entorno_texto) entorno.push_back(e.data());
  entorno.push_back(nullptr);

  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) morir("pipe");
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, tubo[1], 1);
  posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
  Lanzado l;
  int r = ::posix_spawn(&l.pid, argv[0], &acciones, nullptr, argv.data(), entorno.data());
  posix_spawn_file_actions_destroy(&acciones);
  ::close(tubo[1]);
  if (r != 0) morir("no se pudo correr " + args[0]);
  l.salida = tubo[0];
  return l;
}

// Lee la salida de `l` hasta la línea "cargada" o el `limite`; llama a `mientras` en cada vuelta
// (a lo más cada 5 ms). Verdadero si llegó la línea.
template <class F>
bool esperar_carga(const Lanzado& l, std::chrono::steady_clock::time_point limite, F&& mientras) {
  std::string salida;
  for (;;) {
    mientras();
    pollfd espera{l.salida, POLLIN, 0};
    if (::poll(&espera, 1, 5) > 0) {
      char buf[256];
      ssize_t n = ::read(l.salida, buf, sizeof buf);
      if (n <= 0) return false;
      salida.append(buf, static_cast<std::size_t>(n));
      if (salida.find("cargada\n") != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() > limite) return false;
  }
}

}  // namespace pellicord::bench
