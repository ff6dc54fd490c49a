// El programa real contra la comunidad de demostración (tests/programa/con_comunidad/correr.sh la
// levanta y compila el programa con sus valores): lo que pasa con una actualización de fondo cuando
// afuera hay un tope de tamaño de archivo o llega una señal de término a mitad de aplicar.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/hash.hpp"
#include "fixtures/bus_prueba.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/comunidad_demo.hpp"
#include "programa/programa_prueba.hpp"
#include "sync/estado.hpp"

namespace pellicord::prueba {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// La primera pasada del ciclo de fondo sale 15 s después del arranque; con la máquina cargada, la
// ventana y la página tardan bastante más en estar.
constexpr auto kPlazoPasada = 120s;

std::string version_anterior(const ArchivoPrueba& a) { return "versión anterior de " + a.ruta + "\n"; }

class ProgramaConComunidad : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(casa_ / ".minecraft");
    escribir_archivo(casa_ / ".minecraft" / "launcher_profiles.json",
                     "{\n  \"profiles\": {},\n  \"settings\": {},\n  \"version\": 3\n}\n");
    // La versión anterior del perfil instalada, con todos sus archivos: la pasada de fondo la
    // actualiza, con respaldo de cada uno.
    fs::create_directories(carpeta_ / ".pellicord");
    Estado estado{std::string(kIdSupervivenciaDemo), "1.1.0", {}};
    for (const ArchivoPrueba& a : perfil_.archivos) {
      fs::create_directories((carpeta_ / a.ruta).parent_path());
      escribir_archivo(carpeta_ / a.ruta, version_anterior(a));
      const std::string bytes = version_anterior(a);
      auto hash = calcular_hash(
          "sha256", std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
      ASSERT_TRUE(hash);
      estado.archivos[a.ruta] = "sha256:" + *hash;
    }
    ASSERT_TRUE(escribir_estado(carpeta_ / ".pellicord" / "estado.json", estado));
  }

  // Todos los archivos del perfil como estaban antes de la pasada, o todos como los publica la
  // comunidad (a mitad de aplicar, alguno puede faltar).
  bool perfil_en(bool nuevo) const {
    for (const ArchivoPrueba& a : perfil_.archivos) {
      const fs::path ruta = carpeta_ / a.ruta;
      if (!fs::exists(ruta) || leer_archivo(ruta) != (nuevo ? a.bytes : version_anterior(a))) return false;
    }
    return true;
  }

  fs::path staging() const { return carpeta_ / ".pellicord" / "staging"; }

  CarpetaTemporal casa_;
  CambiosEntorno entorno_ = entorno_en(casa_.ruta());
  PerfilPrueba perfil_ = perfiles_demo("127.0.0.1:1").at(0);
  fs::path carpeta_ = casa_ / ".minecraft" / "pellicord" / std::string(kIdSupervivenciaDemo);
};

// Con ulimit -f, la escritura que pasa el tope falla con EFBIG: la actualización falla con ese
// error y staging se borra, pero el programa sigue (sin la señal SIGXFSZ, que lo terminaría).
TEST_F(ProgramaConComunidad, UnTopeDeTamanoDeArchivoHaceFallarLaActualizacionYElProgramaSigue) {
  ASSERT_EQ(perfil_.id, kIdSupervivenciaDemo);
  // Cada archivo del perfil pasa de 16 bytes.
  Programa p(casa_.ruta(), {"--oculto"}, entorno_, 16);
  const std::string linea =
      "revisión automática de supervivencia: Error de archivos: File too large (os error 27)\n";
  ASSERT_TRUE(
      esperar_que([&] { return !p.sigue() || p.errores().find(linea) != std::string::npos; }, kPlazoPasada))
      << p.errores();
  EXPECT_TRUE(p.sigue()) << "terminó con " << p.esperar_fin(0ms).value_or(-1) << "\n" << p.errores();
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_TRUE(perfil_en(false));
  EXPECT_EQ(leer_estado(carpeta_).version, "1.1.0");
}

// Un cierre de sesión o un kill mientras la pasada aplica: la aplicación termina (todos los
// archivos nuevos, el estado nuevo, sin staging) y después el programa sale con 0, como "Salir".
TEST_F(ProgramaConComunidad, UnaSenalDeTerminoAMitadDeAplicarEsperaQueTermine) {
  const fs::path marca = casa_ / "aplicando";
  CambiosEntorno entorno = entorno_;
  entorno["LD_PRELOAD"] = PELLICORD_REGISTRO_DISCO;
  entorno["PELLICORD_RENOMBRAR_LENTO"] = staging().string();
  entorno["PELLICORD_RENOMBRAR_LENTO_MS"] = "700";
  entorno["PELLICORD_MARCA_LENTA"] = marca.string();
  // Con AddressSanitizer, la biblioteca precargada no es la primera que se carga.
  const char* asan = std::getenv("ASAN_OPTIONS");
  entorno["ASAN_OPTIONS"] = (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";

  Programa p(casa_.ruta(), {"--oculto"}, entorno);
  ASSERT_TRUE(esperar_que([&] { return !p.sigue() || fs::exists(marca); }, kPlazoPasada)) << p.errores();
  ASSERT_TRUE(p.sigue()) << p.errores();
  ASSERT_FALSE(perfil_en(true));  // recién empieza a mover
  ::kill(p.pid(), SIGTERM);

  EXPECT_EQ(p.esperar_fin(60s), 0) << p.errores();
  EXPECT_TRUE(perfil_en(true));
  EXPECT_EQ(leer_estado(carpeta_).version, perfil_.version);
  EXPECT_FALSE(fs::exists(staging()));
}

}  // namespace
}  // namespace pellicord::prueba
