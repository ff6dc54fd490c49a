// Cuánto tarda cargar un perfil de 300 archivos de metadatos cuando cada respuesta del servidor
// demora 20 ms: nuestra carga (hasta ocho a la vez) frente a la cuenta secuencial 300 × 20 ms y
// frente a curl pidiendo los mismos 300 archivos uno tras otro y con --parallel-max 8.
// Todo contra un servidor local en 127.0.0.1.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/entorno.hpp"
#include "comun.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/constructor_pack.hpp"
#include "fixtures/servidor_http.hpp"
#include "fixtures/sistema.hpp"
#include "remoto/pack_remoto.hpp"

using namespace pellicord;
using namespace std::chrono_literals;

namespace {

constexpr int entradas = 300;
constexpr auto demora = 20ms;
constexpr int rondas = 3;

// curl con las URL en orden, uno tras otro o con --parallel-max 8.
double medir_curl(const std::vector<std::string>& urls, const prueba::CarpetaTemporal& carpeta,
                  bool paralelo) {
  auto args = bench::orden_curl(urls, carpeta / "curl.cfg", paralelo ? 8 : 1);
  auto t0 = std::chrono::steady_clock::now();
  int codigo = prueba::ejecutar_programa(args);
  double t = bench::segundos_desde(t0);
  if (codigo != 0) {
    std::fprintf(stderr, "curl terminó con %d\n", codigo);
    return -1;
  }
  return t;
}

}  // namespace

int main() {
  prueba::ServidorHttp servidor;
  prueba::ServidorHttp cdn(prueba::ServidorHttp::Modo::https);
  prueba::ConstructorPack constructor(servidor, &cdn);
  const Entorno entorno = constructor.entorno();

  prueba::PerfilPrueba perfil;
  for (int i = 0; i < entradas; ++i) {
    perfil.archivos.push_back(
        {.ruta = fmt::format("mods/mod{:03}.jar", i), .bytes = fmt::format("mod {}", i), .metadatos = true});
  }
  constructor.fijar_demora(demora);
  constructor.publicar(perfil);
  const PerfilCatalogo registro = constructor.registro(perfil);

  double nuestra = 1e9;
  for (int r = 0; r < rondas; ++r) {
    auto conexion = constructor.conexion(entorno);
    auto t0 = std::chrono::steady_clock::now();
    auto contenido = leer_pack_remoto(conexion, registro);
    double t = bench::segundos_desde(t0);
    if (!contenido || contenido->archivos.size() != entradas) {
      std::fprintf(stderr, "la carga falló: %s\n",
                   contenido ? "faltan archivos" : describir_fallo(contenido.error()).c_str());
      return 1;
    }
    nuestra = std::min(nuestra, t);
  }
  const std::size_t en_vuelo = servidor.maximo_en_vuelo();

  // Los mismos 300 archivos de metadatos que pide la carga.
  std::vector<std::string> urls;
  for (const auto& a : perfil.archivos) {
    urls.push_back(servidor.url(constructor.ruta_en_perfil(perfil, a.ruta + ".pw.toml")));
  }
  prueba::CarpetaTemporal carpeta;
  double secuencial = 1e9, paralelo = 1e9;
  for (int r = 0; r < rondas; ++r) {
    secuencial = std::min(secuencial, medir_curl(urls, carpeta, false));
    paralelo = std::min(paralelo, medir_curl(urls, carpeta, true));
  }
  if (secuencial < 0 || paralelo < 0) return 1;

  const double teorica = entradas * std::chrono::duration<double>(demora).count();
  const double ideal = (entradas + maximo_entradas_en_vuelo - 1) / maximo_entradas_en_vuelo *
                       std::chrono::duration<double>(demora).count();
  fmt::print("perfil de {} archivos de metadatos, {} ms por respuesta, la mejor de {} rondas\n", entradas,
             demora.count(), rondas);
  fmt::print("  leer_pack_remoto (pack firmado, índice y metadatos): {:.3f} s  (máximo en vuelo: {})\n",
             nuestra, en_vuelo);
  fmt::print("  ideal con 8 a la vez, solo metadatos ({} × {} ms):    {:.3f} s\n",
             (entradas + maximo_entradas_en_vuelo - 1) / maximo_entradas_en_vuelo, demora.count(), ideal);
  fmt::print("  secuencial, la cuenta (300 × 20 ms):                  {:.3f} s  ({:.1f} veces la nuestra)\n",
             teorica, teorica / nuestra);
  fmt::print("  curl, uno tras otro:                                   {:.3f} s  ({:.1f} veces la nuestra)\n",
             secuencial, secuencial / nuestra);
  fmt::print("  curl --parallel --parallel-max 8:                      {:.3f} s  ({:.2f} veces la nuestra)\n",
             paralelo, paralelo / nuestra);
  return 0;
}
