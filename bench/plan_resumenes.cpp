// Cuánto tarda un plan sin cambios (todo resumido) frente a sha256sum sobre los mismos archivos.
// Genera un perfil de 300 archivos y 1 GiB, corre las dos cosas varias veces y da la mejor de cada una.
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "comun.hpp"
#include "sync/plan.hpp"

namespace fs = std::filesystem;
using namespace pellicord;

namespace {

constexpr int archivos = 300;
constexpr std::uint64_t total = 1ull << 30;
constexpr int rondas = 3;

std::vector<std::string> generar(const fs::path& perfil) {
  std::vector<std::string> rutas;
  bench::GeneradorAleatorio generador;
  auto tam = bench::tamanos_desparejos(archivos, total);
  for (int i = 0; i < archivos; ++i) {
    rutas.push_back(bench::ruta_generada(i));
    generador.escribir(perfil / rutas.back(), tam[i]);
  }
  return rutas;
}

// sha256sum con los archivos como argumentos (sin intérprete de órdenes), su salida entera.
long pico_memoria_kib() {
  std::ifstream f("/proc/self/status");
  for (std::string linea; std::getline(f, linea);)
    if (linea.starts_with("VmHWM:")) return std::stol(linea.substr(6));
  return -1;
}

}  // namespace

int main() {
  std::string plantilla = (fs::temp_directory_path() / "pellicord-bench-XXXXXX").string();
  if (::mkdtemp(plantilla.data()) == nullptr) return 1;
  fs::path perfil = plantilla;
  fmt::print("generando {} archivos, {} MiB en {}\n", archivos, total >> 20, perfil.string());
  auto rutas = generar(perfil);

  PoolHilos pool;
  double mejor_sha = 1e9, mejor_plan = 1e9;
  ContenidoPack pack;
  for (int ronda = 0; ronda < rondas; ++ronda) {
    auto t0 = std::chrono::steady_clock::now();
    std::string salida = bench::sha256sum(perfil, rutas);
    mejor_sha = std::min(mejor_sha, bench::segundos_desde(t0));
    if (ronda == 0) {
      // Los hashes esperados salen de sha256sum: el plan no tiene nada que descargar.
      std::map<std::string, std::string> por_ruta;
      std::istringstream lineas(salida);
      for (std::string hash, ruta; lineas >> hash >> ruta;)
        por_ruta[fs::relative(ruta, perfil).generic_string()] = hash;
      for (const auto& [ruta, hash] : por_ruta) {
        ArchivoRemoto a;
        a.ruta = ruta;
        a.formato_hash = "sha256";
        a.hash = hash;
        pack.archivos.push_back(std::move(a));
      }
      pack.version = "1";
    }
    t0 = std::chrono::steady_clock::now();
    auto plan = calcular_plan(pool, "bench", pack, {}, perfil).get();
    mejor_plan = std::min(mejor_plan, bench::segundos_desde(t0));
    if (!plan || !plan->descargar.empty() || !plan->quitar.empty() ||
        plan->nuevo.archivos.size() != archivos) {
      fmt::print(stderr, "el plan no quedó vacío\n");
      return 1;
    }
  }
  fs::remove_all(perfil);

  fmt::print("hilos del grupo: {}\n", pool.hilos());
  fmt::print("sha256sum:      {:.3f} s ({:.0f} MiB/s)\n", mejor_sha, (total >> 20) / mejor_sha);
  fmt::print("plan sin cambios: {:.3f} s ({:.0f} MiB/s)\n", mejor_plan, (total >> 20) / mejor_plan);
  fmt::print("plan / sha256sum: {:.3f} (objetivo: 0.5 o menos con 8 núcleos)\n", mejor_plan / mejor_sha);
  fmt::print("pico de memoria del proceso: {} KiB\n", pico_memoria_kib());
  return 0;
}
