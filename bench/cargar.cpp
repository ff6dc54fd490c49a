// Cuánto tarda la orden cargar con una comunidad de 5 perfiles de 300 archivos de metadatos cada
// uno, cuando cada respuesta del servidor demora 20 ms, frente a lo ideal del orden que sigue (los
// perfiles uno tras otro: catálogo y firma juntos; por perfil pack y firma juntos, el índice, y
// los metadatos de a ocho) y frente a curl pidiendo lo mismo en ese orden. Servidor en 127.0.0.1.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/ordenes_perfil.hpp"
#include "comun.hpp"
#include "fixtures/aplicacion_prueba.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/constructor_pack.hpp"
#include "fixtures/servidor_http.hpp"
#include "fixtures/sistema.hpp"
#include "remoto/pack_remoto.hpp"

using namespace pellicord;
using namespace std::chrono_literals;

namespace {

constexpr int perfiles = 5;
constexpr int entradas = 300;
constexpr auto demora = 20ms;
constexpr int rondas = 3;
constexpr double objetivo = 1.2;

}  // namespace

int main() {
  prueba::ServidorHttp servidor;
  prueba::ServidorHttp cdn(prueba::ServidorHttp::Modo::https);
  prueba::ConstructorPack constructor(servidor, &cdn);
  prueba::CarpetaTemporal home;
  const Entorno entorno = constructor.entorno(prueba::entorno_con_home(home.ruta().string()));

  constructor.fijar_demora(demora);
  std::vector<prueba::PerfilPrueba> lista;
  for (int p = 0; p < perfiles; ++p) {
    prueba::PerfilPrueba perfil;
    perfil.id = fmt::format("perfil{}", p);
    for (int i = 0; i < entradas; ++i)
      perfil.archivos.push_back({.ruta = fmt::format("mods/mod{:03}.jar", i),
                                 .bytes = fmt::format("mod {} {}", p, i),
                                 .metadatos = true});
    constructor.publicar(perfil);
    lista.push_back(std::move(perfil));
  }

  prueba::AplicacionPrueba a(entorno);
  a.sistema.memoria = 16ull << 30;
  double nuestra = 1e9;
  for (int r = 0; r < rondas; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    auto respuesta = cargar(a.aplicacion());
    double t = bench::segundos_desde(t0);
    if (!respuesta) bench::morir("cargar falló: " + describir_fallo(respuesta.error()));
    auto vista = nlohmann::json::parse(*respuesta);
    if (vista["perfiles"].size() != perfiles) bench::morir("cargar no trajo todos los perfiles");
    nuestra = std::min(nuestra, t);
  }

  // Lo mismo con curl, en el mismo orden: un grupo tras otro.
  std::vector<std::vector<std::string>> grupos;
  const std::string catalogo = servidor.url(constructor.ruta_catalogo());
  grupos.push_back({catalogo, catalogo + ".minisig"});
  for (const auto& p : lista) {
    const std::string pack = servidor.url(constructor.ruta_pack(p));
    grupos.push_back({pack, pack + ".minisig"});
    grupos.push_back({servidor.url(constructor.ruta_indice(p))});
    std::vector<std::string> metadatos;
    for (const auto& archivo : p.archivos)
      metadatos.push_back(servidor.url(constructor.ruta_en_perfil(p, archivo.ruta + ".pw.toml")));
    grupos.push_back(std::move(metadatos));
  }
  // Los archivos de configuración se escriben antes de medir.
  prueba::CarpetaTemporal carpeta;
  std::vector<std::vector<std::string>> ordenes;
  for (std::size_t i = 0; i < grupos.size(); ++i)
    ordenes.push_back(bench::orden_curl(grupos[i], carpeta / fmt::format("curl{}.cfg", i),
                                        static_cast<int>(maximo_entradas_en_vuelo)));
  double curl = 1e9;
  for (int r = 0; r < rondas; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& orden : ordenes)
      if (int codigo = prueba::ejecutar_programa(orden); codigo != 0)
        bench::morir(fmt::format("curl terminó con {}", codigo));
    curl = std::min(curl, bench::segundos_desde(t0));
  }

  const double d = std::chrono::duration<double>(demora).count();
  const int tandas_metadatos = (entradas + maximo_entradas_en_vuelo - 1) / maximo_entradas_en_vuelo;
  const int tandas = 1 + perfiles * (2 + tandas_metadatos);
  const double ideal = tandas * d;
  const double razon = nuestra / ideal;
  fmt::print("{} perfiles de {} archivos de metadatos, {} ms por respuesta, la mejor de {} rondas\n",
             perfiles, entradas, demora.count(), rondas);
  fmt::print("  cargar (catálogo, packs, índices, metadatos y vistas):  {:.3f} s\n", nuestra);
  fmt::print("  ideal: 1 + {} × (2 + {}) = {} tandas de {} ms:          {:.3f} s  (cargar: {:.3f} veces)\n",
             perfiles, tandas_metadatos, tandas, demora.count(), ideal, razon);
  fmt::print("  curl en el mismo orden (--parallel-max 8 en metadatos): {:.3f} s  ({:.3f} veces el ideal)\n",
             curl, curl / ideal);
  fmt::print("  objetivo: a lo más {:.1f} veces el ideal: {}\n", objetivo,
             razon <= objetivo ? "cumple" : "NO cumple");
  return 0;
}
