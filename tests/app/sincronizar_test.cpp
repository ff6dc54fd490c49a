#include "app/sincronizar.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <source_location>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/constructor_pack.hpp"
#include "fixtures/contexto.hpp"
#include "fixtures/entorno_json.hpp"
#include "fixtures/fifo.hpp"
#include "fixtures/imprimir.hpp"
#include "fixtures/proceso_ayudante.hpp"
#include "fixtures/respaldos.hpp"
#include "fixtures/resultado.hpp"
#include "fixtures/servidor_http.hpp"
#include "fixtures/sistema_falso.hpp"
#include "launcher/launcher_perfil.hpp"
#include "plataforma/linux/sistema_linux.hpp"
#include "sync/carpetas.hpp"
#include "sync/estado.hpp"

extern char** environ;

namespace pellicord {

inline void PrintTo(const Progreso& p, std::ostream* os) { *os << serializar_progreso(p); }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prueba::arbol;
using prueba::ArchivoPrueba;
using prueba::CarpetaTemporal;
using prueba::ConstructorPack;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::PerfilPrueba;
using prueba::RespuestaPrueba;
using prueba::ServidorHttp;
using prueba::SistemaFalso;

constexpr std::uint64_t GiB = 1ull << 30;

// Otros perfiles, claves desconocidas y claves fuera de orden: solo nuestra entrada puede cambiar.
constexpr const char* launcher_original = R"({
  "version": 3,
  "profiles": {
    "vanilla": {"type": "latest-release", "name": "Vanilla", "zz": [1, 2], "aa": null}
  },
  "settings": {"zeta": 1, "alfa": true},
  "claveDesconocida": {"b": 1, "a": {"y": 2, "x": 1}}
})";

const std::string ruta_fabric = "/v2/versions/loader/1.21.1/0.16.5/profile/json";
constexpr const char* json_fabric = R"({"id": "fabric-loader-0.16.5-1.21.1", "mainClass": "x"})";

ArchivoPrueba arch(std::string ruta, std::string bytes, bool metadatos = false,
                   std::string formato = "sha256") {
  ArchivoPrueba a;
  a.ruta = std::move(ruta);
  a.bytes = std::move(bytes);
  a.metadatos = metadatos;
  a.formato_hash = std::move(formato);
  return a;
}

Progreso descargando(std::uint64_t hecho, std::uint64_t total, std::string detalle = {}) {
  return {FaseProgreso::Descargando, hecho, total, std::move(detalle)};
}
const Progreso aplicando{FaseProgreso::Aplicando, 0, 1, ""};
const Progreso listo{FaseProgreso::Listo, 1, 1, ""};

ProcesoSistema juego(const fs::path& carpeta) {
  return {"java", {"/usr/bin/java", "--gameDir", carpeta.string(), "net.fabricmc.loader.Main"}};
}
const ProcesoSistema launcher{"minecraft-launcher", {"/opt/minecraft-launcher/minecraft-launcher"}};

// Un sistema cuya lista de procesos cambia de una foto a la siguiente (la última se repite).
class SistemaCambiante : public SistemaFalso {
 public:
  std::vector<std::vector<ProcesoSistema>> fotos;
  int pedidas = 0;
  std::vector<ProcesoSistema> listar_procesos() override {
    std::size_t i = std::min<std::size_t>(pedidas++, fotos.size() - 1);
    return fotos[i];
  }
  std::uint64_t memoria_total() override { return 16 * GiB; }
};

class Sincronizar : public ::testing::Test {
 protected:
  void SetUp() override {
    Entorno e = constructor_.entorno();
    e.base_fabric = servidor_.url("");
    // Holgado: una máquina cargada puede tardar en la conexión TLS; los servidores detenidos
    // de las pruebas callan bastante más que esto.
    e.limite_sin_datos = 2s;
    contexto_ = std::make_unique<prueba::ContextoPrueba>(e);
    servidor_.servir(ruta_fabric, json_fabric);
    escribir_archivo(mc() / "launcher_profiles.json", launcher_original);
    ajustes_.dirMinecraft = mc().string();
    sistema_.memoria = 16 * GiB;
    perfil_.id = "survival";
    perfil_.nombre = "Survival";
    perfil_.archivos = {
        arch("mods/a.jar", "a v1"),
        arch("mods/b.jar", "b v1", true),
    };
  }

  fs::path mc() const { return raiz_ / ".minecraft"; }
  fs::path carpeta() const { return mc() / "pellicord" / "survival"; }

  Resultado<Sincronizacion> sincronizar(bool automatico = false, Sistema* sistema = nullptr,
                                        const FuncionRenombrar& renombrar = renombrar_sistema) {
    eventos_.clear();
    return sincronizar_perfil(
        *contexto_, ajustes_, seleccion_, "survival", automatico, sistema ? *sistema : sistema_,
        [this](Progreso p) { eventos_.push_back(std::move(p)); }, renombrar);
  }

  // Publica el perfil y lo instala; deja los eventos y las consultas en cero.
  void instalar(const PerfilPrueba& p) {
    constructor_.publicar(p);
    auto r = sincronizar();
    ASSERT_TRUE(r) << describir_fallo(r.error());
    eventos_.clear();
    sistema_.fotos = 0;
  }

  std::size_t pedidos_de(const std::string& ruta_relativa) const {
    std::size_t n = 0;
    for (const auto& s : servidor_.solicitudes())
      n += s.ruta == constructor_.ruta_en_perfil(perfil_, ruta_relativa) ||
           s.ruta == "/cdn/" + perfil_.id + "/" + ruta_relativa;
    return n;
  }

  // El registro del respaldo más nuevo. Sin él, la prueba falla en la línea que lo pidió.
  Respaldo registro_mas_nuevo(std::source_location donde = std::source_location::current()) const {
    const fs::path respaldo = prueba::respaldo_mas_nuevo(carpeta_respaldos(carpeta()), donde);
    return prueba::valor_de(respaldo_desde_texto(leer_archivo(ruta_registro_respaldo(respaldo))), donde);
  }

  CarpetaTemporal raiz_;
  ServidorHttp servidor_{ServidorHttp::Modo::https};
  ConstructorPack constructor_{servidor_};
  Ajustes ajustes_;
  Seleccion seleccion_;
  SistemaFalso sistema_;
  PerfilPrueba perfil_;
  std::vector<Progreso> eventos_;
  std::unique_ptr<prueba::ContextoPrueba> contexto_;
};

TEST_F(Sincronizar, InstalaDesdeCero) {
  perfil_.archivos = {
      arch("mods/a.jar", "a v1", true),
      arch("config/x/b.toml", "b = 1"),
      arch("c.txt", "", false, "sha512"),
  };
  constructor_.publicar(perfil_);
  auto r = sincronizar();
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(r->cambios, 3u);
  EXPECT_EQ(r->vista.estado, "al_dia");
  EXPECT_EQ(r->vista.carpeta, carpeta().string());

  // Los archivos, el estado, el respaldo y nada de staging.
  EXPECT_EQ(arbol(carpeta(), {".pellicord"}),
            (std::map<std::string, std::string>{{"c.txt", ""},
                                                {"config", "<carpeta>"},
                                                {"config/x", "<carpeta>"},
                                                {"config/x/b.toml", "b = 1"},
                                                {"mods", "<carpeta>"},
                                                {"mods/a.jar", "a v1"}}));
  EXPECT_FALSE(fs::exists(carpeta_staging(carpeta())));
  Estado estado = estado_desde_texto(leer_archivo(ruta_estado(carpeta()))).value();
  EXPECT_EQ(estado.perfil, "survival");
  EXPECT_EQ(estado.version, "1.0.0");
  EXPECT_EQ(estado.archivos.size(), 3u);
  EXPECT_EQ(estado.archivos["config/x/b.toml"], "sha256:" + prueba::resumen_hex("sha256", "b = 1"));
  Respaldo respaldo = registro_mas_nuevo();
  EXPECT_TRUE(respaldo.guardados.empty());
  EXPECT_EQ(respaldo.agregados, (std::vector<std::string>{"c.txt", "config/x/b.toml", "mods/a.jar"}));
  EXPECT_EQ(respaldo.estadoAnterior, Estado{});

  // Los archivos de Fabric.
  fs::path version = mc() / "versions" / "fabric-loader-0.16.5-1.21.1";
  EXPECT_EQ(leer_archivo(version / "fabric-loader-0.16.5-1.21.1.json"), json_fabric);
  EXPECT_EQ(leer_archivo(version / "fabric-loader-0.16.5-1.21.1.jar"), "");

  // Los eventos: 0 de 3, uno por archivo en orden de llegada, aplicando y listo.
  ASSERT_EQ(eventos_.size(), 6u);
  EXPECT_EQ(eventos_[0], descargando(0, 3));
  std::set<std::string> detalles;
  for (std::uint64_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(eventos_[i].fase, FaseProgreso::Descargando);
    EXPECT_EQ(eventos_[i].hecho, i);
    EXPECT_EQ(eventos_[i].total, 3u);
    detalles.insert(eventos_[i].detalle);
  }
  EXPECT_EQ(detalles, (std::set<std::string>{"a.jar", "b.toml", "c.txt"}));
  EXPECT_EQ(eventos_[4], aplicando);
  EXPECT_EQ(eventos_[5], listo);

  // El launcher: solo nuestra entrada es nueva; lo demás queda igual (ya ordenado).
  auto antes = nlohmann::json::parse(launcher_original);
  auto despues = nlohmann::json::parse(leer_archivo(mc() / "launcher_profiles.json"));
  auto entrada = despues["profiles"]["pellicord-survival"];
  EXPECT_EQ(entrada["name"], "Ostrel – Survival");
  EXPECT_EQ(entrada["lastVersionId"], "fabric-loader-0.16.5-1.21.1");
  EXPECT_EQ(entrada["gameDir"], carpeta().string());
  despues["profiles"].erase("pellicord-survival");
  EXPECT_EQ(despues, antes);
  // Reescrito con las claves en orden de bytes.
  std::string texto = leer_archivo(mc() / "launcher_profiles.json");
  EXPECT_LT(texto.find("\"claveDesconocida\""), texto.find("\"profiles\""));
  EXPECT_LT(texto.find("\"profiles\""), texto.find("\"settings\""));
  EXPECT_LT(texto.find("\"alfa\""), texto.find("\"zeta\""));
  EXPECT_LT(texto.find("\"settings\""), texto.find("\"version\""));
}

TEST_F(Sincronizar, CuatroDescargasALaVezYNingunaMas) {
  perfil_.archivos.clear();
  for (int i = 0; i < 9; ++i)
    perfil_.archivos.push_back(arch("mods/" + std::to_string(i) + ".jar", std::string(1000 + i, 'x')));
  constructor_.fijar_demora(150ms);
  constructor_.publicar(perfil_);
  auto r = sincronizar();
  ASSERT_TRUE(r) << describir_fallo(r.error());
  // Pack e índice van de a uno, los metadatos no existen: el máximo es el de las descargas.
  EXPECT_EQ(servidor_.maximo_en_vuelo(), descargas_en_vuelo);
  EXPECT_EQ(r->cambios, 9u);
  ASSERT_EQ(eventos_.size(), 12u);
  for (std::uint64_t i = 1; i <= 9; ++i) EXPECT_EQ(eventos_[i].hecho, i);
}

TEST_F(Sincronizar, ActualizaGuardandoLoQueReemplazaYQuita) {
  perfil_.archivos.push_back(arch("config/viejo.txt", "viejo"));
  instalar(perfil_);
  PerfilPrueba v2 = perfil_;
  v2.version = "2.0.0";
  v2.archivos = {
      arch("mods/a.jar", "a v2"),
      arch("mods/b.jar", "b v1", true),  // igual: ni se baja
      arch("mods/c.jar", "c nuevo"),
  };
  constructor_.publicar(v2);
  auto r = sincronizar();
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(r->cambios, 3u);  // dos descargas y un borrado
  EXPECT_EQ(r->vista.estado, "al_dia");
  EXPECT_EQ(pedidos_de("mods/b.jar"), 1u);

  Respaldo respaldo = registro_mas_nuevo();
  EXPECT_EQ(respaldo.guardados, (std::vector<std::string>{"config/viejo.txt", "mods/a.jar"}));
  EXPECT_EQ(respaldo.agregados, (std::vector<std::string>{"mods/c.jar"}));
  EXPECT_EQ(respaldo.estadoAnterior.version, "1.0.0");
  fs::path copias = carpeta_copias_respaldo(prueba::respaldo_mas_nuevo(carpeta_respaldos(carpeta())));
  EXPECT_EQ(leer_archivo(copias / "mods/a.jar"), "a v1");
  EXPECT_EQ(leer_archivo(copias / "config/viejo.txt"), "viejo");
  EXPECT_EQ(leer_archivo(carpeta() / "mods/a.jar"), "a v2");
  EXPECT_EQ(leer_archivo(carpeta() / "mods/c.jar"), "c nuevo");
  EXPECT_FALSE(fs::exists(carpeta() / "config/viejo.txt"));
  EXPECT_EQ(respaldo.fecha, r->vista.respaldo);
}

// Un FIFO en lugar de un archivo instalado se reemplaza como un archivo cambiado: va al respaldo
// (sin leerlo) y el archivo vuelve a su sitio.
TEST_F(Sincronizar, UnFifoSeReemplazaYVaAlRespaldo) {
  instalar(perfil_);
  const fs::path tubo = carpeta() / "mods/a.jar";
  fs::remove(tubo);
  prueba::crear_fifo(tubo);
  auto r =
      prueba::esperar_sin_colgarse(std::async(std::launch::async, [&] { return sincronizar(); }), {tubo});
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(r->cambios, 1u);
  EXPECT_EQ(leer_archivo(tubo), "a v1");
  Respaldo respaldo = registro_mas_nuevo();
  EXPECT_EQ(respaldo.guardados, (std::vector<std::string>{"mods/a.jar"}));
  fs::path copias = carpeta_copias_respaldo(prueba::respaldo_mas_nuevo(carpeta_respaldos(carpeta())));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(copias / "mods/a.jar")));
}

TEST_F(Sincronizar, SoloBorrados) {
  perfil_.archivos.push_back(arch("mods/z.jar", "z"));
  instalar(perfil_);
  perfil_.archivos.pop_back();
  perfil_.archivos.erase(perfil_.archivos.begin());
  constructor_.publicar(perfil_);
  auto r = sincronizar();
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(r->cambios, 2u);
  EXPECT_EQ(eventos_, (std::vector<Progreso>{descargando(0, 0), aplicando, listo}));
  Respaldo respaldo = registro_mas_nuevo();
  EXPECT_EQ(respaldo.guardados, (std::vector<std::string>{"mods/a.jar", "mods/z.jar"}));
  EXPECT_TRUE(respaldo.agregados.empty());
  EXPECT_EQ(listar_respaldos(carpeta_respaldos(carpeta())).size(), 2u);
}

TEST_F(Sincronizar, AutomaticoSinNadaQueHacerNoMiraNiTocaNada) {
  instalar(perfil_);
  sistema_.procesos = {juego(carpeta()), launcher};
  auto antes = arbol(raiz_.ruta());
  auto r = sincronizar(true);
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(r->cambios, 0u);
  EXPECT_EQ(r->vista.estado, "al_dia");
  EXPECT_TRUE(eventos_.empty());
  EXPECT_EQ(sistema_.fotos, 0);
  EXPECT_EQ(arbol(raiz_.ruta()), antes);
}

// El atajo de la corrida automática es solo para un perfil sin nada que cambiar: uno con archivos
// pendientes, o con la entrada del launcher vieja, se sincroniza como siempre.
TEST_F(Sincronizar, AutomaticoConAlgoQueCambiarNoSeSalta) {
  instalar(perfil_);
  perfil_.archivos[0].bytes = "a v2";
  constructor_.publicar(perfil_);
  auto r = sincronizar(true);
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(r->cambios, 1u);
  EXPECT_EQ(leer_archivo(carpeta() / "mods/a.jar"), "a v2");
  EXPECT_EQ(eventos_.back(), listo);

  // Sin archivos que cambiar, pero con otra memoria: la entrada ya no está al día.
  ajustes_.ramMb = 6144;
  auto entrada = armar_perfil_launcher(sistema_, constructor_.registro(perfil_), "Ostrel – Survival",
                                       "fabric-loader-0.16.5-1.21.1", carpeta(), ajustes_.ramMb);
  ASSERT_FALSE(perfil_launcher_al_dia(mc(), entrada));
  sistema_.procesos = {launcher};
  EXPECT_EQ(prueba::fallo_de(sincronizar(true)), Fallo::launcher_abierto());
  sistema_.procesos.clear();
  auto otra = sincronizar(true);
  ASSERT_TRUE(otra) << describir_fallo(otra.error());
  EXPECT_EQ(otra->cambios, 0u);
  EXPECT_TRUE(perfil_launcher_al_dia(mc(), entrada));
}

TEST_F(Sincronizar, ManualSinNadaQueHacer) {
  instalar(perfil_);
  std::size_t respaldos = listar_respaldos(carpeta_respaldos(carpeta())).size();
  // Los archivos de Fabric que falten se reponen.
  fs::remove_all(mc() / "versions");
  escribir_archivo(ruta_estado(carpeta()), "basura");  // se reescribe con el estado nuevo
  sistema_.procesos = {launcher};                      // la entrada está al día: no importa
  auto r = sincronizar();
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(r->cambios, 0u);
  EXPECT_EQ(eventos_, (std::vector<Progreso>{descargando(0, 0)}));
  EXPECT_TRUE(fs::is_directory(carpeta_staging(carpeta())));
  EXPECT_TRUE(fs::is_empty(carpeta_staging(carpeta())));
  EXPECT_EQ(prueba::valor_de(estado_desde_texto(leer_archivo(ruta_estado(carpeta())))).archivos.size(), 2u);
  EXPECT_EQ(listar_respaldos(carpeta_respaldos(carpeta())).size(), respaldos);
  EXPECT_TRUE(fs::exists(mc() / "versions/fabric-loader-0.16.5-1.21.1/fabric-loader-0.16.5-1.21.1.jar"));

  // Con el juego abierto, aun sin cambios, se niega.
  sistema_.procesos = {juego(carpeta())};
  auto antes = arbol(raiz_.ruta());
  EXPECT_EQ(prueba::fallo_de(sincronizar()), Fallo::juego_abierto());
  EXPECT_EQ(arbol(raiz_.ruta()), antes);
}

TEST_F(Sincronizar, ProcesosAbiertosAntesDeEmpezar) {
  instalar(perfil_);
  perfil_.archivos[0].bytes = "a v2";
  constructor_.publicar(perfil_);
  struct Caso {
    const char* nombre;
    std::vector<ProcesoSistema> procesos;
    bool entrada_cambia;
    std::optional<Fallo> esperado;
  };
  const Caso casos[] = {
      {"juego", {juego(carpeta())}, false, Fallo::juego_abierto()},
      {"juego y launcher", {launcher, juego(carpeta())}, true, Fallo::juego_abierto()},
      {"launcher con la entrada por cambiar", {launcher}, true, Fallo::launcher_abierto()},
      {"juego de otro perfil", {juego(mc() / "pellicord" / "otro")}, false, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ajustes_.ramMb = c.entrada_cambia ? std::optional<std::uint64_t>(6144) : std::nullopt;
    sistema_.procesos = c.procesos;
    auto antes = arbol(raiz_.ruta());
    std::size_t pedidos = pedidos_de("mods/a.jar");
    auto r = sincronizar();
    if (c.esperado) {
      ASSERT_FALSE(r);
      EXPECT_EQ(prueba::fallo_de(r), *c.esperado);
      EXPECT_EQ(arbol(raiz_.ruta()), antes);
      EXPECT_TRUE(eventos_.empty());
      // Ningún archivo del juego se pidió.
      EXPECT_EQ(pedidos_de("mods/a.jar"), pedidos);
    } else {
      ASSERT_TRUE(r) << describir_fallo(r.error());
      EXPECT_EQ(r->cambios, 1u);
    }
  }
}

TEST_F(Sincronizar, LoaderQueNoEsFabric) {
  perfil_.loader.tipo = "Fabric";
  constructor_.publicar(perfil_);
  auto antes = arbol(raiz_.ruta());
  EXPECT_EQ(prueba::fallo_de(sincronizar()), Fallo::otro("Loader no soportado todavía: Fabric"));
  EXPECT_EQ(arbol(raiz_.ruta()), antes);
}

TEST_F(Sincronizar, SinLauncherOPerfilQueYaNoEsta) {
  constructor_.publicar(perfil_);
  auto antes = arbol(raiz_.ruta());
  {
    auto r = sincronizar_perfil(*contexto_, ajustes_, {}, "Survival", false, sistema_, {});
    EXPECT_EQ(prueba::fallo_de(r), Fallo::otro("El perfil Survival ya no está en el servidor."));
  }
  fs::remove(mc() / "launcher_profiles.json");
  EXPECT_EQ(prueba::fallo_de(sincronizar()), Fallo::sin_launcher());
  escribir_archivo(mc() / "launcher_profiles.json", launcher_original);
  EXPECT_EQ(arbol(raiz_.ruta()), antes);
}

// Con un HOME cuyo nombre no es UTF-8 (Latin-1) la entrada del launcher no se puede anotar: la
// sincronización, manual o de fondo, falla nombrando la carpeta antes de bajar o mover nada, y el
// archivo del launcher queda igual byte a byte.
TEST_F(Sincronizar, UnaCarpetaQueNoEsUtf8NoSeDaPorInstalada) {
  const fs::path minecraft = raiz_ / "mu\xF1oz" / ".minecraft";
  Entorno e = contexto_->entorno();
  e.carpetas_minecraft_por_defecto = {minecraft};
  contexto_ = std::make_unique<prueba::ContextoPrueba>(e);
  ajustes_.dirMinecraft.reset();
  escribir_archivo(minecraft / "launcher_profiles.json", launcher_original);
  constructor_.publicar(perfil_);
  const Fallo esperado = Fallo::archivos("la carpeta " + (minecraft / "pellicord/survival").string() +
                                         " no se puede anotar en el launcher: su ruta no es UTF-8");
  auto antes = arbol(raiz_.ruta());
  for (bool automatico : {false, true}) {
    SCOPED_TRACE(automatico ? "de fondo" : "manual");
    auto r = sincronizar(automatico);
    ASSERT_FALSE(r) << "cambios: " << r->cambios;
    EXPECT_EQ(prueba::fallo_de(r), esperado);
    EXPECT_TRUE(eventos_.empty());
    EXPECT_EQ(arbol(raiz_.ruta()), antes);
  }
}

TEST_F(Sincronizar, UnaDescargaQueFallaNoTocaNingunArchivoDelJuego) {
  instalar(perfil_);
  PerfilPrueba v2 = perfil_;
  v2.archivos = {
      arch("mods/a.jar", "a v2"),
      arch("mods/b.jar", "b v2", true),
      arch("mods/c.jar", std::string(200'000, 'c')),
      arch("mods/d.jar", "d"),
      arch("mods/e.jar", "e"),
      arch("mods/f.jar", "f"),
  };
  const ArchivoPrueba& roto = v2.archivos[2];
  const std::string url = constructor_.url_archivo(v2, roto);
  const std::string ruta = constructor_.ruta_en_perfil(v2, roto.ruta);

  RespuestaPrueba cortada;
  cortada.cuerpo = roto.bytes;
  cortada.cortar_en = 100'000;
  RespuestaPrueba otra;
  otra.cuerpo = std::string(200'000, 'C');
  RespuestaPrueba falta;
  falta.estado = 404;
  falta.cuerpo = "no";
  RespuestaPrueba detenida;
  detenida.cuerpo = roto.bytes;
  detenida.pausa_en = 10;
  detenida.pausa = 5s;
  struct Caso {
    const char* nombre;
    RespuestaPrueba respuesta;
    Fallo esperado;
  };
  const Caso casos[] = {
      {"cuerpo cortado", cortada, Fallo::red("request or response body error for url (" + url + ")")},
      {"hash distinto", otra, Fallo::hash_distinto("mods/c.jar")},
      {"404", falta, Fallo::red("HTTP status client error (404 Not Found) for url (" + url + ")")},
      {"servidor detenido", detenida, Fallo::red("request or response body error for url (" + url + ")")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    constructor_.publicar(v2);
    servidor_.responder(ruta, c.respuesta);
    auto antes = arbol(raiz_.ruta());
    auto r = sincronizar();
    ASSERT_FALSE(r);
    EXPECT_EQ(prueba::fallo_de(r), c.esperado);
    EXPECT_EQ(arbol(raiz_.ruta()), antes);
    for (const auto& e : eventos_) EXPECT_EQ(e.fase, FaseProgreso::Descargando);
  }
}

TEST_F(Sincronizar, UnFalloAlAplicarLoDevuelveTodo) {
  instalar(perfil_);
  PerfilPrueba v2 = perfil_;
  v2.archivos = {
      arch("mods/a.jar", "a v2"),
      arch("mods/c.jar", "c"),
      arch("mods/d.jar", "d"),
  };
  constructor_.publicar(v2);
  for (int k : {1, 2, 3, 5}) {
    SCOPED_TRACE(k);
    auto antes = arbol(raiz_.ruta());
    int n = 0;
    FuncionRenombrar falla_una_vez = [&](const fs::path& de, const fs::path& a) {
      if (++n == k) return std::error_code(EIO, std::system_category());
      return renombrar_sistema(de, a);
    };
    auto r = sincronizar(false, nullptr, falla_una_vez);
    ASSERT_FALSE(r);
    EXPECT_EQ(prueba::fallo_de(r), Fallo::archivos("Input/output error (os error 5)"));
    EXPECT_EQ(arbol(raiz_.ruta()), antes);
  }
}

TEST_F(Sincronizar, UnaParadaCortaUnaDescargaDetenidaEnSeguida) {
  instalar(perfil_);
  PerfilPrueba v2 = perfil_;
  v2.archivos = {arch("mods/a.jar", "a v2"), arch("mods/c.jar", std::string(100'000, 'c'))};
  constructor_.publicar(v2);
  // El servidor se detiene tras diez bytes, mucho más de lo que la prueba espera.
  RespuestaPrueba detenida;
  detenida.cuerpo = v2.archivos[1].bytes;
  detenida.pausa_en = 10;
  detenida.pausa = 120s;
  servidor_.responder(constructor_.ruta_en_perfil(v2, "mods/c.jar"), detenida);
  Entorno e = contexto_->entorno();
  e.limite_sin_datos = 600s;  // el límite sin datos no llega a contar
  prueba::ContextoPrueba paciente(e);
  auto antes = arbol(raiz_.ruta());

  auto corrida = std::async(std::launch::async, [&] {
    return sincronizar_perfil(paciente, ajustes_, seleccion_, "survival", false, sistema_, {});
  });
  while (pedidos_de("mods/c.jar") == 0) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(corrida.wait_for(0s), std::future_status::timeout);
  paciente.parada().pedir();
  ASSERT_EQ(corrida.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(prueba::fallo_de(corrida.get()), fallo_detenido());
  // Como una descarga fallida: staging borrado, nada movido.
  EXPECT_EQ(arbol(raiz_.ruta()), antes);
}

TEST_F(Sincronizar, ElJuegoSeAbreMientrasSeDescarga) {
  instalar(perfil_);
  perfil_.archivos[0].bytes = "a v2";
  constructor_.publicar(perfil_);
  SistemaCambiante cambiante;
  cambiante.fotos = {{}, {juego(carpeta())}};
  auto antes = arbol(raiz_.ruta());
  auto r = sincronizar(false, &cambiante);
  EXPECT_EQ(prueba::fallo_de(r), Fallo::juego_abierto());
  EXPECT_EQ(cambiante.pedidas, 2);
  EXPECT_EQ(pedidos_de("mods/a.jar"), 2u);  // la instalación y esta descarga
  EXPECT_EQ(arbol(raiz_.ruta()), antes);
}

TEST_F(Sincronizar, UnJuegoDeVerdadAntesYDuranteLaDescarga) {
  instalar(perfil_);
  perfil_.archivos[0].bytes = "a v2";
  constructor_.publicar(perfil_);
  // Procesos de verdad, pero la memoria de la instalación: así la entrada sigue al día y no se
  // busca el launcher (otra prueba en paralelo puede tener uno de mentira abierto).
  struct ProcesosReales : SistemaLinux {
    std::uint64_t memoria = 0;
    std::uint64_t memoria_total() override { return memoria; }
  } sistema;
  sistema.memoria = sistema_.memoria;
  auto antes = arbol(raiz_.ruta());
  {
    prueba::ProcesoAyudante java("java", {"--gameDir", carpeta().string()});
    EXPECT_EQ(prueba::fallo_de(sincronizar(false, &sistema)), Fallo::juego_abierto());
    EXPECT_EQ(pedidos_de("mods/a.jar"), 1u);  // solo la de la instalación
    EXPECT_EQ(arbol(raiz_.ruta()), antes);
  }
  // El juego arranca cuando llega el primer archivo.
  std::unique_ptr<prueba::ProcesoAyudante> java;
  auto r = sincronizar_perfil(*contexto_, ajustes_, seleccion_, "survival", false, sistema, [&](Progreso p) {
    if (p.hecho == 1 && !java)
      java = std::make_unique<prueba::ProcesoAyudante>(
          "java", std::vector<std::string>{"--gameDir", carpeta().string()});
  });
  EXPECT_TRUE(java);
  EXPECT_EQ(prueba::fallo_de(r), Fallo::juego_abierto());
  EXPECT_EQ(arbol(raiz_.ruta()), antes);
}

TEST_F(Sincronizar, ElLauncherSeAbreAntesDeEscribirSuEntrada) {
  constructor_.publicar(perfil_);
  // Fotos: juego, launcher, juego antes de aplicar, launcher antes de la entrada.
  SistemaCambiante cambiante;
  cambiante.fotos = {{}, {}, {}, {launcher}};
  auto r = sincronizar(false, &cambiante);
  EXPECT_EQ(prueba::fallo_de(r), Fallo::launcher_abierto());
  EXPECT_EQ(cambiante.pedidas, 4);
  // Los archivos quedaron; el launcher no se tocó.
  EXPECT_EQ(leer_archivo(carpeta() / "mods/a.jar"), "a v1");
  EXPECT_EQ(prueba::valor_de(estado_desde_texto(leer_archivo(ruta_estado(carpeta())))).archivos.size(), 2u);
  EXPECT_EQ(leer_archivo(mc() / "launcher_profiles.json"), launcher_original);

  // La próxima vez solo falta la entrada.
  auto otra = sincronizar();
  ASSERT_TRUE(otra) << describir_fallo(otra.error());
  EXPECT_EQ(otra->cambios, 0u);
  EXPECT_EQ(otra->vista.estado, "al_dia");
  EXPECT_TRUE(perfil_launcher_al_dia(
      mc(), armar_perfil_launcher(sistema_, constructor_.registro(perfil_), "Ostrel – Survival",
                                  "fabric-loader-0.16.5-1.21.1", carpeta(), std::nullopt)));
}

// ---------------------------------------------------------------------------------------------
// Un proceso que se mata a sí mismo en medio de la aplicación (tests/app/hija/).

// El estado de espera del hijo, que sincroniza con `configuracion` (y se mata en un renombrado, si
// lo pide), con el entorno `envp`.
int correr_hija(const fs::path& configuracion, char** envp = environ) {
  std::vector<std::string> args = {PELLICORD_SINCRONIZACION_HIJA, configuracion.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp) != 0) return -1;
  int estado = 0;
  if (::waitpid(pid, &estado, 0) < 0) return -1;
  return estado;
}

// El perfil de cuatro archivos y su v2, que cambia tres, quita d.txt y agrega dos: cuatro van al
// respaldo y luego cinco a su sitio.
PerfilPrueba cuatro_archivos_y_su_v2(PerfilPrueba& perfil) {
  perfil.archivos = {
      arch("mods/a.jar", "a v1"),
      arch("mods/b.jar", "b v1", true),
      arch("config/c.txt", "c v1"),
      arch("d.txt", "d v1"),
  };
  PerfilPrueba v2 = perfil;
  v2.version = "2.0.0";
  v2.archivos.pop_back();
  for (auto& a : v2.archivos) a.bytes.replace(a.bytes.size() - 2, 2, "v2");
  v2.archivos.push_back(arch("mods/e.jar", "e v2"));
  v2.archivos.push_back(arch("mods/f.jar", "f v2"));
  return v2;
}

TEST_F(Sincronizar, TrasMorirAMitadDeAplicarLaSiguienteConverge) {
  // Muere antes del movimiento k.
  const PerfilPrueba v2 = cuatro_archivos_y_su_v2(perfil_);
  for (int k : {1, 3, 5, 7, 9}) {
    SCOPED_TRACE(k);
    fs::remove_all(mc() / "pellicord");
    instalar(perfil_);
    constructor_.publicar(v2);
    fs::path configuracion = raiz_ / "hija.json";
    auto datos = prueba::entorno_a_json(contexto_->entorno());
    datos["minecraft"] = mc().string();
    datos["id"] = "survival";
    datos["matar_en"] = k;
    escribir_archivo(configuracion, datos.dump());
    int estado = correr_hija(configuracion);
    ASSERT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL) << estado;

    auto r = sincronizar();
    ASSERT_TRUE(r) << describir_fallo(r.error());
    EXPECT_EQ(r->vista.estado, "al_dia");
    for (const auto& a : v2.archivos) EXPECT_EQ(leer_archivo(carpeta() / a.ruta), a.bytes) << a.ruta;
    // El estado de v1 sigue hasta que v2 está en su sitio: la corrida siguiente sabe que d.txt era
    // suyo y lo quita.
    EXPECT_FALSE(fs::exists(carpeta() / "d.txt"));
    EXPECT_EQ(prueba::valor_de(estado_desde_texto(leer_archivo(ruta_estado(carpeta())))).version, "2.0.0");
    // Cada archivo reemplazado sigue en algún respaldo.
    auto respaldos = listar_respaldos(carpeta_respaldos(carpeta()));
    EXPECT_LE(respaldos.size(), 3u);
    for (const auto& a : perfil_.archivos) {
      bool guardado = false;
      for (const auto& respaldo : respaldos) {
        fs::path copia = carpeta_copias_respaldo(respaldo) / a.ruta;
        guardado = guardado || (fs::exists(copia) && leer_archivo(copia) == a.bytes);
      }
      EXPECT_TRUE(guardado) << a.ruta;
    }
    constructor_.publicar(perfil_);
  }
}

// ---------------------------------------------------------------------------------------------
// El orden en que las escrituras llegan al disco, visto desde afuera: el hijo corre con
// tests/fixtures/registro_disco.c, que anota cada fsync, syncfs, close y renombrado.

struct LlamadaDisco {
  std::string que;
  fs::path ruta;
  fs::path destino;  // el de un renombrado
};

// El estado de espera del hijo con `configuracion`, con registro_disco.c cargado y `variables`
// (las suyas) en su entorno.
int correr_hija_con_el_registro(const fs::path& configuracion, const std::vector<std::string>& variables) {
  std::vector<std::string> entorno;
  for (char** v = environ; *v; ++v) {
    if (!std::string_view(*v).starts_with("ASAN_OPTIONS=")) entorno.emplace_back(*v);
  }
  entorno.push_back(std::string("LD_PRELOAD=") + PELLICORD_REGISTRO_DISCO);
  entorno.insert(entorno.end(), variables.begin(), variables.end());
  // Con AddressSanitizer, su biblioteca no es la primera que se carga.
  const char* asan = std::getenv("ASAN_OPTIONS");
  entorno.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                    "verify_asan_link_order=0");
  std::vector<char*> envp;
  for (auto& e : entorno) envp.push_back(e.data());
  envp.push_back(nullptr);
  return correr_hija(configuracion, envp.data());
}

// Corre el hijo con `configuracion` bajo el registro y da sus llamadas en orden.
std::vector<LlamadaDisco> correr_hija_registrada(const fs::path& configuracion, const fs::path& registro) {
  const int estado =
      correr_hija_con_el_registro(configuracion, {"PELLICORD_REGISTRO_DISCO=" + registro.string()});
  EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;

  std::vector<LlamadaDisco> salida;
  std::istringstream lineas(leer_archivo(registro));
  for (std::string linea; std::getline(lineas, linea);) {
    std::vector<std::string> campos;
    std::istringstream partes(linea);
    for (std::string c; std::getline(partes, c, '\t');) campos.push_back(c);
    LlamadaDisco l{campos.at(0), fs::weakly_canonical(campos.at(1)), {}};
    if (campos.size() > 2) l.destino = fs::weakly_canonical(campos[2]);
    salida.push_back(std::move(l));
  }
  return salida;
}

bool dentro_de(const fs::path& ruta, const fs::path& carpeta) {
  auto [fin_carpeta, fin_ruta] = std::mismatch(carpeta.begin(), carpeta.end(), ruta.begin(), ruta.end());
  return fin_carpeta == carpeta.end();
}
// "….tmp", "…-tmp": los temporales hermanos de los archivos que se reescriben.
bool es_temporal(const fs::path& ruta) { return ruta.native().ends_with("tmp"); }

// El orden que pide la durabilidad: cada archivo de staging en el disco antes de moverlo (su fsync,
// o un syncfs después de cerrarlo); cada carpeta que cambió, antes del estado nuevo; cada archivo
// reescrito (temporal y renombrado), antes de su renombrado, y su carpeta después. Da los destinos
// de los temporales.
std::set<fs::path> revisar_orden(const std::vector<LlamadaDisco>& r, const fs::path& perfil) {
  const fs::path staging = fs::weakly_canonical(carpeta_staging(perfil));
  const fs::path estado = fs::weakly_canonical(ruta_estado(perfil));
  auto es = [&](std::size_t i, std::string_view que, const fs::path& ruta) {
    return r[i].que == que && r[i].ruta == ruta;
  };
  // El primer movimiento de la aplicación y el estado que la cierra.
  std::size_t primero = r.size(), con_estado = r.size();
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i].que != "rename") continue;
    if (primero == r.size() && !es_temporal(r[i].ruta) && dentro_de(r[i].ruta, perfil)) primero = i;
    if (primero < i && con_estado == r.size() && r[i].destino == estado) con_estado = i;
  }
  EXPECT_LT(primero, con_estado) << "sin aplicación o sin estado";

  std::set<fs::path> staged;
  for (const auto& l : r)
    if (l.ruta.parent_path() == staging) staged.insert(l.ruta);
  EXPECT_FALSE(staged.empty());
  for (const auto& s : staged) {
    std::size_t cerrado = 0;
    bool llevado = false;
    for (std::size_t i = 0; i < primero; ++i) {
      if (es(i, "close", s)) cerrado = i;
      llevado = llevado || es(i, "fsync", s) ||
                (r[i].que == "syncfs" && dentro_de(r[i].ruta, perfil) && i > cerrado);
    }
    EXPECT_TRUE(llevado) << s << " no llegó al disco antes de aplicar";
  }

  for (std::size_t i = primero; i < con_estado; ++i) {
    if (r[i].que != "rename" || es_temporal(r[i].ruta)) continue;
    std::vector<fs::path> carpetas = {r[i].destino.parent_path()};
    if (r[i].ruta.parent_path() != staging) carpetas.push_back(r[i].ruta.parent_path());
    for (const auto& c : carpetas) {
      bool llevada = false;
      for (std::size_t j = i + 1; j < con_estado; ++j) llevada = llevada || es(j, "fsync", c);
      EXPECT_TRUE(llevada) << c << " cambió y no llegó al disco antes de " << estado;
    }
  }

  std::set<fs::path> reescritos;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i].que != "rename" || !es_temporal(r[i].ruta)) continue;
    reescritos.insert(r[i].destino);
    bool antes = false, despues = false;
    for (std::size_t j = i; j-- > 0 && !(r[j].que == "rename" && r[j].ruta == r[i].ruta);)
      antes = antes || es(j, "fsync", r[i].ruta);
    for (std::size_t j = i + 1; j < r.size() && !(r[j].que == "rename" && r[j].ruta == r[i].ruta); ++j)
      despues = despues || es(j, "fsync", r[i].destino.parent_path());
    EXPECT_TRUE(antes) << r[i].ruta << " no llegó al disco antes de renombrarse";
    EXPECT_TRUE(despues) << r[i].destino.parent_path() << " no llegó al disco tras el renombrado";
  }
  return reescritos;
}

TEST_F(Sincronizar, CadaEscrituraLlegaAlDiscoAntesDeLoQueLaNombra) {
  const PerfilPrueba v2 = cuatro_archivos_y_su_v2(perfil_);
  constructor_.publicar(perfil_);
  auto datos = prueba::entorno_a_json(contexto_->entorno());
  datos["minecraft"] = mc().string();
  datos["id"] = "survival";
  const fs::path ajustes = raiz_ / "config" / "ajustes.json";
  const fs::path perfil = fs::weakly_canonical(carpeta());

  // La instalación (archivos nuevos, estado, entrada del launcher, Fabric) y después los ajustes.
  datos["ajustes"] = ajustes.string();
  escribir_archivo(raiz_ / "instalar.json", datos.dump());
  auto primera = correr_hija_registrada(raiz_ / "instalar.json", raiz_ / "instalar.log");
  auto reescritos = revisar_orden(primera, perfil);
  for (const auto& f : {fs::weakly_canonical(ajustes), fs::weakly_canonical(ruta_estado(carpeta())),
                        fs::weakly_canonical(mc() / "launcher_profiles.json")})
    EXPECT_TRUE(reescritos.contains(f)) << f << " no se reescribió";

  // La actualización: tres archivos cambian (al respaldo), uno se va y dos llegan.
  constructor_.publicar(v2);
  datos.erase("ajustes");
  escribir_archivo(raiz_ / "actualizar.json", datos.dump());
  revisar_orden(correr_hija_registrada(raiz_ / "actualizar.json", raiz_ / "actualizar.log"), perfil);
  for (const auto& a : v2.archivos) EXPECT_EQ(leer_archivo(carpeta() / a.ruta), a.bytes) << a.ruta;
}

// Un archivo de más de 64 MiB se lleva al disco también mientras llega. Si ese fsync falla, el kernel da el
// fallo una sola vez: la sincronización falla entonces y nada se mueve, aunque lo que venga después
// (el fsync o el syncfs del final) salga bien.
TEST_F(Sincronizar, UnFsyncFallidoAMitadDeLaDescargaLaHaceFallarSinMoverNada) {
  instalar(perfil_);
  PerfilPrueba v2 = perfil_;
  v2.version = "2.0.0";
  std::string grande(72u << 20, '\0');
  for (std::size_t i = 0; i < grande.size(); i += 4096) grande[i] = static_cast<char>(i >> 12);
  v2.archivos.push_back(arch("mods/grande.jar", std::move(grande)));
  constructor_.publicar(v2);
  auto datos = prueba::entorno_a_json(contexto_->entorno());
  datos["minecraft"] = mc().string();
  datos["id"] = "survival";
  escribir_archivo(raiz_ / "hija.json", datos.dump());
  const auto antes = arbol(raiz_.ruta());

  const fs::path staging = fs::weakly_canonical(carpeta_staging(carpeta()));
  const int estado =
      correr_hija_con_el_registro(raiz_ / "hija.json", {"PELLICORD_FALLAR_FSYNC=" + staging.string()});
  EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 1) << estado;
  // Antes de comparar el árbol entero, que imprimiría los 72 MiB.
  ASSERT_FALSE(fs::exists(carpeta() / "mods/grande.jar"));
  ASSERT_FALSE(fs::exists(staging));
  EXPECT_EQ(arbol(raiz_.ruta()), antes);

  // Sin el fallo, el mismo hijo sí lo instala (con sus límites de siempre: el de esta prueba, sin
  // datos por 2 s, es poco para 72 MiB en una máquina cargada).
  const int sin_fallo = correr_hija(raiz_ / "hija.json");
  EXPECT_TRUE(WIFEXITED(sin_fallo) && WEXITSTATUS(sin_fallo) == 0) << sin_fallo;
  EXPECT_TRUE(leer_archivo(carpeta() / "mods/grande.jar") == v2.archivos.back().bytes);
}

// Un fsync que falla al reescribir un archivo (aquí los ajustes, tras sincronizar): la escritura
// falla, su temporal no queda y el archivo de antes sigue igual.
TEST_F(Sincronizar, UnFsyncFallidoAlReescribirNoDejaElTemporal) {
  constructor_.publicar(perfil_);
  const fs::path config = raiz_ / "config";
  escribir_archivo(config / "ajustes.json", "{}");
  auto datos = prueba::entorno_a_json(contexto_->entorno());
  datos["minecraft"] = mc().string();
  datos["id"] = "survival";
  datos["ajustes"] = (config / "ajustes.json").string();
  escribir_archivo(raiz_ / "hija.json", datos.dump());
  const int estado = correr_hija_con_el_registro(
      raiz_ / "hija.json", {"PELLICORD_FALLAR_FSYNC=" + fs::weakly_canonical(config).string()});
  EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 1) << estado;
  EXPECT_EQ(arbol(config), (std::map<std::string, std::string>{{"ajustes.json", "{}"}}));
}

}  // namespace
}  // namespace pellicord
