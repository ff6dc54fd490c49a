// La comunidad de demostración como programa: la sirve en los puertos fijos de la compilación (o
// en los que se le den; 0 elige uno libre: la prueba de punta a punta y el benchmark del reposo),
// deja en CARPETA la llave pública del catálogo, la autoridad del certificado y los valores de
// compilación de un programa que confía en ella, y corre hasta recibir SIGINT o SIGTERM.
#include <fmt/format.h>
#include <signal.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/comunidad_demo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pellicord;
using namespace pellicord::prueba;

// Un texto dentro de las comillas de CMake: \, ", $ y ; (el separador de listas) van con barra.
std::string escapar_cmake(std::string_view s) {
  std::string t;
  for (char c : s) {
    if (c == '"' || c == '\\' || c == '$' || c == ';') t += '\\';
    t += c;
  }
  return t;
}

std::string cadena_cmake(std::string_view s) { return "\"" + escapar_cmake(s) + "\""; }

// Una lista de CMake: los elementos separados por ";", entre comillas.
std::string lista_cmake(const std::vector<std::string>& elementos) {
  std::string t;
  for (std::size_t i = 0; i < elementos.size(); ++i) t += (i > 0 ? ";" : "") + escapar_cmake(elementos[i]);
  return "\"" + t + "\"";
}

// Los valores de compilación (cmake -C) de un programa que usa esta comunidad.
std::string valores_cmake(const Entorno& e, const fs::path& llave, const fs::path& ca) {
  auto linea = [](std::string_view variable, std::string valor, std::string_view tipo) {
    return fmt::format("set({} {} CACHE {} \"\" FORCE)\n", variable, valor, tipo);
  };
  std::string t =
      "# Generado por pellicord_comunidad_demo: un programa que usa la comunidad de demostración.\n";
  t += linea("PELLICORD_SERVIDOR_PRIMARIO", cadena_cmake(e.servidor_primario), "STRING");
  t += linea("PELLICORD_SERVIDOR_RESPALDO", cadena_cmake(e.servidor_respaldo), "STRING");
  t += linea("PELLICORD_LLAVE_CATALOGO_ARCHIVO", cadena_cmake(llave.string()), "FILEPATH");
  t += linea("PELLICORD_HOST_CDN", cadena_cmake(e.host_cdn), "STRING");
  t += linea("PELLICORD_BASE_FABRIC", cadena_cmake(e.base_fabric), "STRING");
  t += linea("PELLICORD_ACTUALIZACION", lista_cmake(e.actualizacion), "STRING");
  t += linea("PELLICORD_ARCHIVO_CA", cadena_cmake(ca.string()), "FILEPATH");
  return t;
}

void anunciar(std::string_view linea) {
  fmt::print("{}\n", linea);
  std::fflush(stdout);
}

int correr(const fs::path& carpeta, PuertosDemo puertos) {
  // Las señales de término se esperan en este hilo: los de los servidores no las reciben.
  sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGINT);
  sigaddset(&senales, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &senales, nullptr);

  ComunidadDemo comunidad(puertos);
  Entorno entorno = comunidad.entorno();
  fs::create_directories(carpeta);
  fs::path llave = fs::absolute(carpeta / "catalogo.pub");
  fs::path ca = fs::absolute(carpeta / "ca.pem");
  escribir_archivo(llave, comunidad.llave_publica());
  escribir_archivo(ca, leer_archivo(ComunidadDemo::archivo_ca()));
  // La autoridad copiada es la que el programa lee al conectarse.
  entorno.archivo_ca = ca.string();
  fs::path valores = fs::absolute(carpeta / "valores_demo.cmake");
  escribir_archivo(valores, valores_cmake(entorno, llave, ca));

  anunciar(fmt::format("Comunidad: {}", comunidad.base()));
  anunciar(fmt::format("Catálogo: {}catalogo.json", comunidad.base()));
  anunciar(fmt::format("Servidor del juego: {}", comunidad.direccion_juego()));
  anunciar(fmt::format("Llave pública del catálogo: {}", llave.string()));
  anunciar(fmt::format("Autoridad del certificado: {}", ca.string()));
  anunciar(fmt::format("Valores de compilación: {}", valores.string()));
  anunciar("Lista: corre hasta Ctrl+C.");

  std::size_t consultas = 0;
  timespec espera{0, 200'000'000};
  for (;;) {
    int s = sigtimedwait(&senales, nullptr, &espera);
    if (s == SIGINT || s == SIGTERM) break;
    if (std::size_t n = comunidad.juego().consultas(); n != consultas) {
      consultas = n;
      anunciar(fmt::format("Estado del servidor del juego consultado ({} consultas).", n));
    }
  }
  anunciar("Comunidad de demostración detenida.");
  return 0;
}

// Un puerto escrito en decimal, de 0 a 65535.
std::optional<std::uint16_t> leer_puerto(std::string_view texto) {
  unsigned valor = 0;
  auto [fin, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
  if (texto.empty() || ec != std::errc() || fin != texto.data() + texto.size() || valor > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(valor);
}

}  // namespace

int main(int argc, char** argv) {
  PuertosDemo puertos{.https = PELLICORD_DEMO_PUERTO, .juego = PELLICORD_DEMO_PUERTO_JUEGO};
  if (argc == 4) {
    auto https = leer_puerto(argv[2]);
    auto juego = leer_puerto(argv[3]);
    if (!https || !juego) {
      fmt::print(stderr, "Los puertos tienen que ser números entre 0 y 65535, no \"{}\" y \"{}\".\n", argv[2],
                 argv[3]);
      return 2;
    }
    puertos = {.https = *https, .juego = *juego};
  } else if (argc != 2) {
    fmt::print(stderr, "uso: {} CARPETA [PUERTO_HTTPS PUERTO_JUEGO]   (0: un puerto libre)\n", argv[0]);
    return 2;
  }
  try {
    return correr(argv[1], puertos);
  } catch (const std::system_error& e) {
    fmt::print(stderr,
               "No se pudo abrir la comunidad de demostración en los puertos {} y {}: {}\n"
               "(¿hay otra demostración corriendo?)\n",
               puertos.https, puertos.juego, e.what());
  } catch (const std::exception& e) {
    fmt::print(stderr, "No se pudo preparar la comunidad de demostración: {}\n", e.what());
  }
  return 1;
}
