// Ayudas compartidas por los benchmarks: reloj, salida con error y programas externos.
#pragma once

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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
  for (ssize_t n; (n = ::read(tubo[0], buf, sizeof buf)) > 0;) salida.append(buf, static_cast<std::size_t>(n));
  ::close(tubo[0]);
  int estado = 0;
  ::waitpid(pid, &estado, 0);
  if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) morir(args[0] + " falló");
  return salida;
}

// La salida de sha256sum con los archivos (relativos a `carpeta`) como argumentos.
inline std::string sha256sum(const std::filesystem::path& carpeta, const std::vector<std::string>& rutas) {
  std::vector<std::string> args = {"sha256sum", "--"};
  for (const auto& r : rutas) args.push_back((carpeta / r).string());
  return salida_de(std::move(args));
}

}  // namespace pellicord::bench
