// Ayudas compartidas por los benchmarks: reloj, salida con error y programas externos.
#pragma once

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

extern char** environ;

namespace pellicord::bench {

inline double segundos_desde(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

[[noreturn]] inline void morir(const std::string& texto) {
  fmt::print(stderr, "{}\n", texto);
  std::exit(1);
}

// Corre un programa sin intérprete de órdenes y da su salida estándar; termina si falla.
inline std::string salida_de(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int tubo[2];
  if (::pipe(tubo) != 0) morir("pipe");
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, tubo[1], 1);
  posix_spawn_file_actions_addclose(&acciones, tubo[0]);
  pid_t pid;
  int r = ::posix_spawnp(&pid, argv[0], &acciones, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  ::close(tubo[1]);
  if (r != 0) morir("no se pudo correr " + args[0]);
  std::string salida;
  char buf[4096];
  for (ssize_t n; (n = ::read(tubo[0], buf, sizeof buf)) > 0;)
    salida.append(buf, static_cast<std::size_t>(n));
  ::close(tubo[0]);
  int estado = 0;
  ::waitpid(pid, &estado, 0);
  if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) morir(args[0] + " falló");
  return salida;
}

// La orden de curl que pide las URL en orden, cada una a /dev/null (escritas en el archivo de
// configuración `config`), con `en_paralelo` a la vez como máximo.
inline std::vector<std::string> orden_curl(const std::vector<std::string>& urls,
                                           const std::filesystem::path& config, int en_paralelo = 1) {
  std::ofstream f(config, std::ios::binary | std::ios::trunc);
  for (const auto& u : urls) f << fmt::format("url = \"{}\"\noutput = \"/dev/null\"\n", u);
  f.close();
  if (!f) morir("no se pudo escribir " + config.string());
  std::vector<std::string> args = {"curl",   "--silent", "--no-progress-meter",
                                   "--fail", "--config", config.string()};
  if (en_paralelo > 1) args.insert(args.end(), {"--parallel", "--parallel-max", std::to_string(en_paralelo)});
  return args;
}

// La salida de sha256sum con los archivos (relativos a `carpeta`) como argumentos.
inline std::string sha256sum(const std::filesystem::path& carpeta, const std::vector<std::string>& rutas) {
  std::vector<std::string> args = {"sha256sum", "--"};
  for (const auto& r : rutas) args.push_back((carpeta / r).string());
  return salida_de(std::move(args));
}

// `cantidad` tamaños desparejos (como mods y texturas) que suman exactamente `total`.
inline std::vector<std::uint64_t> tamanos_desparejos(int cantidad, std::uint64_t total) {
  std::vector<std::uint64_t> pesos(cantidad);
  std::uint64_t suma = 0;
  for (int i = 0; i < cantidad; ++i) suma += pesos[i] = 1 + (i * 7919) % 23;
  std::vector<std::uint64_t> t(cantidad);
  std::uint64_t hecho = 0;
  for (int i = 0; i < cantidad; ++i) hecho += t[i] = total * pesos[i] / suma;
  t.back() += total - hecho;
  return t;
}

// La ruta del archivo i de un perfil generado: mods, resourcepacks y config/sub por turnos.
inline std::string ruta_generada(int i) {
  return fmt::format("{}/{:03}.jar", i % 3 == 0 ? "mods" : (i % 3 == 1 ? "resourcepacks" : "config/sub"), i);
}

// Datos pseudoaleatorios (no se comprimen), escritos por bloques de 1 MiB.
class GeneradorAleatorio {
 public:
  // Crea las carpetas, escribe `tamano` bytes en `ruta` y pasa cada trozo a `por_trozo`.
  void escribir(const std::filesystem::path& ruta, std::uint64_t tamano,
                const std::function<void(std::span<const unsigned char>)>& por_trozo = {}) {
    std::filesystem::create_directories(ruta.parent_path());
    std::ofstream f(ruta, std::ios::binary);
    for (std::uint64_t quedan = tamano; quedan > 0;) {
      for (auto& v : bloque_) {
        x_ ^= x_ << 13, x_ ^= x_ >> 7, x_ ^= x_ << 17;
        v = x_;
      }
      std::size_t n = std::min<std::uint64_t>(quedan, bloque_.size() * sizeof bloque_[0]);
      f.write(reinterpret_cast<const char*>(bloque_.data()), static_cast<std::streamsize>(n));
      if (por_trozo) por_trozo(std::span(reinterpret_cast<const unsigned char*>(bloque_.data()), n));
      quedan -= n;
    }
  }

 private:
  std::vector<std::uint64_t> bloque_ = std::vector<std::uint64_t>(1 << 17);
  std::uint64_t x_ = 0x9E3779B97F4A7C15ull;
};

}  // namespace pellicord::bench
