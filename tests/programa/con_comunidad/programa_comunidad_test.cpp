// El programa real contra la comunidad de demostración (tests/programa/con_comunidad/correr.sh la
// levanta y compila el programa con sus valores): lo que pasa con una actualización de fondo cuando
// afuera hay un tope de tamaño de archivo o llegan señales de término a mitad de aplicar, y cuando
// la salida de errores no acepta nada, nadie la lee o los descriptores estándar están cerrados.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/archivos.hpp"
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

// Una carpeta personal con la versión anterior del perfil instalada, con todos sus archivos: la
// pasada de fondo la actualiza, con respaldo de cada uno.
struct CasaConPerfil {
  CasaConPerfil() {
    fs::create_directories(casa / ".minecraft");
    escribir_archivo(casa / ".minecraft" / "launcher_profiles.json",
                     "{\n  \"profiles\": {},\n  \"settings\": {},\n  \"version\": 3\n}\n");
    fs::create_directories(carpeta / ".pellicord");
    Estado estado{std::string(kIdSupervivenciaDemo), "1.1.0", {}};
    for (const ArchivoPrueba& a : perfil.archivos) {
      fs::create_directories((carpeta / a.ruta).parent_path());
      escribir_archivo(carpeta / a.ruta, version_anterior(a));
      const std::string bytes = version_anterior(a);
      auto hash = calcular_hash(
          "sha256", std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
      if (!hash) throw std::runtime_error("sin resumen");
      estado.archivos[a.ruta] = "sha256:" + *hash;
    }
    if (!escribir_estado(carpeta / ".pellicord" / "estado.json", estado))
      throw std::runtime_error("no se pudo escribir el estado");
  }

  // Todos los archivos del perfil como estaban antes de la pasada, o todos como los publica la
  // comunidad (a mitad de aplicar, alguno puede faltar).
  bool perfil_en(bool nuevo) const {
    for (const ArchivoPrueba& a : perfil.archivos) {
      // Sin fijarse antes si existe: entre la pregunta y la lectura la aplicación puede moverlo.
      auto bytes = leer_entero(carpeta / a.ruta);
      if (!bytes || *bytes != (nuevo ? a.bytes : version_anterior(a))) return false;
    }
    return true;
  }
  // La pasada de fondo terminó de actualizarlo: los archivos y el estado nuevos.
  bool actualizado() const { return perfil_en(true) && leer_estado(carpeta).version == perfil.version; }

  fs::path staging() const { return carpeta / ".pellicord" / "staging"; }

  CarpetaTemporal casa;
  CambiosEntorno entorno = entorno_en(casa.ruta());
  PerfilPrueba perfil = perfiles_demo("127.0.0.1:1").at(0);
  fs::path carpeta = casa / ".minecraft" / "pellicord" / std::string(kIdSupervivenciaDemo);
};

class ProgramaConComunidad : public ::testing::Test {
 protected:
  CasaConPerfil c_;
};

// Con ulimit -f, la escritura que pasa el tope falla con EFBIG: la actualización falla con ese
// error y staging se borra, pero el programa sigue (sin la señal SIGXFSZ, que lo terminaría).
TEST_F(ProgramaConComunidad, UnTopeDeTamanoDeArchivoHaceFallarLaActualizacionYElProgramaSigue) {
  ASSERT_EQ(c_.perfil.id, kIdSupervivenciaDemo);
  // Cada archivo del perfil pasa de 16 bytes.
  Programa p(c_.casa.ruta(), {"--oculto"}, c_.entorno, 16);
  const std::string linea =
      "revisión automática de supervivencia: Error de archivos: File too large (os error 27)\n";
  ASSERT_TRUE(
      esperar_que([&] { return !p.sigue() || p.errores().find(linea) != std::string::npos; }, kPlazoPasada))
      << p.errores();
  EXPECT_TRUE(p.sigue()) << "terminó con " << p.esperar_fin(0ms).value_or(-1) << "\n" << p.errores();
  EXPECT_FALSE(fs::exists(c_.staging()));
  EXPECT_TRUE(c_.perfil_en(false));
  EXPECT_EQ(leer_estado(c_.carpeta).version, "1.1.0");
}

// Un cierre de sesión o un kill mientras la pasada aplica: la aplicación termina (todos los
// archivos nuevos, el estado nuevo, sin staging) y después el programa sale con 0, como "Salir".
// Una segunda señal igual, mientras tanto, no cambia nada.
TEST_F(ProgramaConComunidad, UnaSenalDeTerminoAMitadDeAplicarEsperaQueTermine) {
  const fs::path marca = c_.casa / "aplicando";
  CambiosEntorno entorno = c_.entorno;
  entorno["LD_PRELOAD"] = PELLICORD_REGISTRO_DISCO;
  entorno["PELLICORD_RENOMBRAR_LENTO"] = c_.staging().string();
  entorno["PELLICORD_RENOMBRAR_LENTO_MS"] = "700";
  entorno["PELLICORD_MARCA_LENTA"] = marca.string();
  // Con AddressSanitizer, la biblioteca precargada no es la primera que se carga.
  const char* asan = std::getenv("ASAN_OPTIONS");
  entorno["ASAN_OPTIONS"] = (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";

  Programa p(c_.casa.ruta(), {"--oculto"}, entorno);
  ASSERT_TRUE(esperar_que([&] { return !p.sigue() || fs::exists(marca); }, kPlazoPasada)) << p.errores();
  ASSERT_TRUE(p.sigue()) << p.errores();
  ASSERT_FALSE(c_.perfil_en(true));  // recién empieza a mover
  ::kill(p.pid(), SIGTERM);
  std::this_thread::sleep_for(300ms);
  ASSERT_FALSE(c_.perfil_en(true));  // cada renombrado tarda 700 ms: todavía aplica
  ::kill(p.pid(), SIGTERM);

  EXPECT_EQ(p.esperar_fin(60s), 0) << p.errores();
  EXPECT_TRUE(c_.perfil_en(true));
  EXPECT_EQ(leer_estado(c_.carpeta).version, c_.perfil.version);
  EXPECT_FALSE(fs::exists(c_.staging()));
}

// ── La salida de errores y los descriptores estándar ──

// El servidor propio de los ajustes: uno caído (nadie escucha en 127.0.0.1:1), que deja su línea en
// la salida de errores cada vez que se lo prueba, antes del integrado, que responde.
constexpr const char* kServidorCaido = "https://127.0.0.1:1/";
// Lo que la ventana pinta cuando las tarjetas cargaron: la del perfil.
constexpr const char* kTarjeta = "section.tarjeta[data-perfil=\"supervivencia\"]";
// Salir, una vez vista la pasada de fondo: con "Salir" o con SIGTERM, en unos segundos.
constexpr auto kPlazoSalida = 10s;

enum class Fin { Senal, Salir };

struct Escenario {
  const char* nombre;
  Salidas salidas;
  Fin fin;
};

// Un escenario en marcha, con su propia carpeta personal.
struct EnMarcha {
  EnMarcha(const Escenario& e, bool con_area) : escenario(e) {
    // Sin área de notificación, "Salir" es cerrar la ventana sin seguir en segundo plano.
    const bool cerrar_sale = e.fin == Fin::Salir && !con_area;
    fs::create_directories(casa.casa / "config" / "Pellicord");
    escribir_archivo(casa.casa / "config" / "Pellicord" / "ajustes.json",
                     fmt::format(R"({{"servidor": "{}", "segundoPlano": {}}})", kServidorCaido,
                                 cerrar_sale ? "false" : "true"));
    CambiosEntorno entorno = casa.entorno;
    entorno["PELLICORD_AVISAR_DIBUJO"] = kTarjeta;
    entorno["DISPLAY"] = propia.nombre();
    // Un mensaje de GTK en el hilo principal, al arrancar ("Failed to load module"): tampoco puede
    // esperar a la salida de errores.
    entorno["GTK_MODULES"] = "modulo-que-no-existe";
    programa =
        std::make_unique<Programa>(casa.casa.ruta(), Arranque{.cambios = entorno, .salidas = e.salidas});
  }
  bool salida_legible() const { return escenario.salidas != Salidas::TodasCerradas; }

  const Escenario& escenario;
  CasaConPerfil casa;
  // Cada uno en su pantalla: la espera del dibujo compara lo que la ventana muestra, y en una
  // pantalla compartida las ventanas, todas en el centro, se tapan.
  PantallaPropia propia;
  PantallaX pantalla{propia.nombre().c_str()};
  std::unique_ptr<Programa> programa;
};

// Cada escenario a la vez, con o sin área de notificación: la ventana aparece, las tarjetas cargan
// del servidor integrado (la línea "dibujada" en la salida estándar, donde se lee), el programa
// vive después de la pasada de fondo que actualiza el perfil y sale con 0 en unos segundos.
void correr(const std::vector<Escenario>& escenarios, const ServicioSimulado* area) {
  std::vector<std::unique_ptr<EnMarcha>> todos;
  for (const Escenario& e : escenarios) todos.push_back(std::make_unique<EnMarcha>(e, area != nullptr));

  // Un solo plazo para todos: corren a la vez.
  const auto limite = std::chrono::steady_clock::now() + kPlazoPasada + 60s;
  auto hasta_el_limite = [&](const std::function<bool()>& condicion) {
    const auto queda =
        std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
    return esperar_que(condicion, std::max(queda, 0ms));
  };
  for (auto& m : todos) {
    SCOPED_TRACE(m->escenario.nombre);
    Programa& p = *m->programa;
    EXPECT_TRUE(hasta_el_limite([&] { return !p.sigue() || m->pantalla.visible(p.pid()); }));
    if (area != nullptr) {
      EXPECT_TRUE(hasta_el_limite([&] { return !p.sigue() || icono_de(*area, p.pid()); }));
    }
    if (m->salida_legible()) {
      EXPECT_TRUE(hasta_el_limite([&] {
        return !p.sigue() || p.salida().find("dibujada\n") != std::string::npos;
      })) << p.salida();
    }
    EXPECT_TRUE(hasta_el_limite([&] { return !p.sigue() || m->casa.actualizado(); }));
    EXPECT_TRUE(p.sigue()) << "terminó con " << p.esperar_fin(0ms).value_or(-1);
  }
  // La pasada que actualizó el perfil termina con su aviso; el programa sigue.
  std::this_thread::sleep_for(1s);
  for (auto& m : todos) {
    SCOPED_TRACE(m->escenario.nombre);
    Programa& p = *m->programa;
    EXPECT_TRUE(p.sigue()) << "terminó con " << p.esperar_fin(0ms).value_or(-1);
    if (m->escenario.fin == Fin::Senal) {
      ::kill(p.pid(), SIGTERM);
    } else if (area != nullptr) {
      EXPECT_TRUE(elegir_en_menu(icono_de(*area, p.pid()).value_or(""), "Salir"));
    } else {
      EXPECT_TRUE(m->pantalla.pedir_cierre(p.pid()));
    }
  }
  for (auto& m : todos) {
    SCOPED_TRACE(m->escenario.nombre);
    EXPECT_EQ(m->programa->esperar_fin(kPlazoSalida), 0);
  }
}

// Una salida de errores que no acepta nada (un disco lleno, un lector que se fue), que nadie lee
// o que no existe no cambia lo que el programa hace.
const std::vector<Escenario> kSalidasRotas = {
    {"errores en /dev/full", Salidas::ErroresEnDispositivoLleno, Fin::Senal},
    {"errores sin lector", Salidas::ErroresSinLector, Fin::Senal},
    {"errores llenos, con SIGTERM", Salidas::ErroresLlenos, Fin::Senal},
    {"errores llenos, con Salir", Salidas::ErroresLlenos, Fin::Salir},
};

TEST(ProgramaConSalidasRotas, SinAreaDeNotificacion) {
  std::vector<Escenario> escenarios = kSalidasRotas;
  escenarios.push_back({"errores cerrada", Salidas::ErroresCerrada, Fin::Senal});
  escenarios.push_back({"0, 1 y 2 cerrados", Salidas::TodasCerradas, Fin::Senal});
  correr(escenarios, nullptr);
}

TEST(ProgramaConSalidasRotas, ConAreaDeNotificacion) {
  auto area = area_de_notificacion();
  correr(kSalidasRotas, &area);
}

}  // namespace
}  // namespace pellicord::prueba
