#include "app/ordenes_perfil.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ciclo.hpp"
#include "app/fallo_json.hpp"
#include "app/salida.hpp"
#include "fixtures/aplicacion_prueba.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/constructor_pack.hpp"
#include "fixtures/imprimir.hpp"
#include "fixtures/ordenes_prueba.hpp"
#include "fixtures/respaldos.hpp"
#include "fixtures/resultado.hpp"
#include "fixtures/servidor_http.hpp"
#include "launcher/launcher_perfil.hpp"
#include "pellicord/valores.hpp"
#include "sync/carpetas.hpp"
#include "sync/estado.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using prueba::arbol;
using prueba::ArchivoPrueba;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::PerfilPrueba;

constexpr std::uint64_t GiB = 1ull << 30;
const std::string ruta_fabric = "/v2/versions/loader/1.21.1/0.16.5/profile/json";
constexpr const char* json_fabric = R"({"id": "fabric-loader-0.16.5-1.21.1", "mainClass": "x"})";
constexpr const char* clave_sombras = "shaderpacks/sombras.zip.pw.toml";

ArchivoPrueba arch(std::string ruta, std::string bytes, bool metadatos = false) {
  ArchivoPrueba a;
  a.ruta = std::move(ruta);
  a.bytes = std::move(bytes);
  a.metadatos = metadatos;
  return a;
}

const ProcesoSistema launcher{"minecraft-launcher", {"/opt/minecraft-launcher/minecraft-launcher"}};
ProcesoSistema juego(const fs::path& carpeta) {
  return {"java", {"/usr/bin/java", "--gameDir", carpeta.string(), "net.fabricmc.loader.Main"}};
}

// Un renombrar que detiene el primer movimiento de la aplicación hasta que se suelta.
class AplicacionRetenida {
 public:
  FuncionRenombrar renombrar() {
    return [this](const fs::path& de, const fs::path& a) {
      if (primera_.exchange(false)) {
        adentro_.set_value();
        seguir_f_.wait();
      }
      return renombrar_sistema(de, a);
    };
  }
  // Hasta que la aplicación llega al primer movimiento.
  void esperar_adentro() { adentro_.get_future().wait(); }
  void soltar() { seguir_.set_value(); }

 private:
  std::promise<void> adentro_, seguir_;
  std::shared_future<void> seguir_f_ = seguir_.get_future().share();
  std::atomic<bool> primera_{true};
};

class OrdenesPerfil : public ::testing::Test {
 protected:
  void SetUp() override {
    servidor_.servir(ruta_fabric, json_fabric);
    escribir_archivo(mc() / "launcher_profiles.json", R"({"profiles": {}})");
    nueva_aplicacion(entorno());

    survival_.id = "survival";
    survival_.nombre = "Survival";
    survival_.descripcion = "Mundo \"principal\"";
    survival_.servidor = ServidorMc{"Ostrel", "mc.ostrel.cl"};
    ArchivoPrueba sombras = arch("shaderpacks/sombras.zip", "sombras", true);
    sombras.opcional = true;
    sombras.nombre = "Sombras suaves";
    sombras.descripcion = "Más lindo, más lento";
    survival_.archivos = {arch("mods/a.jar", "a v1"), arch("mods/b.jar", "b v1", true), sombras};
    creativo_.id = "creativo";
    creativo_.nombre = "Creativo";
    creativo_.archivos = {arch("d.txt", "d")};
  }

  // HOME en la carpeta de la prueba: ahí quedan la carpeta de Minecraft y el archivo de ajustes.
  Entorno entorno() const {
    Entorno e = constructor_.entorno(prueba::entorno_con_home(raiz_.ruta().string()));
    e.base_fabric = servidor_.url("");
    e.limite_sin_datos = 2s;
    return e;
  }
  void nueva_aplicacion(const Entorno& e) {
    a_ = std::make_unique<prueba::AplicacionPrueba>(e);
    a_->sistema.memoria = 16 * GiB;
  }
  Aplicacion& aplicacion() { return a_->aplicacion(); }
  // El candado tomado, como la tabla se lo da a sincronizar y a deshacer.
  CandadoSync::Guardia candado() { return a_->app.candado_sync.esperar(); }
  // Las órdenes como las llama la página, por la tabla (que pide el candado).
  prueba::Llamada llamar_sincronizar(const std::string& perfil, const Seleccion& seleccion = {}) {
    return prueba::llamar_orden(aplicacion(), "sincronizar",
                                json({{"perfil", perfil}, {"seleccion", seleccion}}).dump());
  }
  prueba::Llamada llamar_deshacer(const std::string& perfil) {
    return prueba::llamar_orden(aplicacion(), "deshacer", json({{"perfil", perfil}}).dump());
  }
  // Las salidas pedidas, una vez que el hilo de la salida soltó el candado (y no vuelve a la App).
  std::vector<int> salidas_al_terminar() {
    for (int i = 0; i < 500 && a_->escritorio.salidas().empty(); ++i) std::this_thread::sleep_for(10ms);
    for (int i = 0; i < 5000 && !a_->app.candado_sync.intentar(); ++i) std::this_thread::sleep_for(1ms);
    return a_->escritorio.salidas();
  }

  fs::path mc() const { return raiz_ / ".minecraft"; }
  fs::path carpeta(const std::string& id = "survival") const { return mc() / "pellicord" / id; }
  Ajustes ajustes_en_disco() const { return leer_ajustes(entorno().ruta_ajustes); }

  // Instala (o actualiza) con la orden y devuelve la vista que respondió.
  json instalar(const PerfilPrueba& p, const Seleccion& seleccion = {}) {
    constructor_.publicar(p);
    auto r = sincronizar(aplicacion(), candado(), p.id, seleccion);
    EXPECT_TRUE(r) << describir_fallo(prueba::fallo_de(r));
    return r ? json::parse(*r) : json();
  }

  // Survival instalado y una versión que cambia a.jar, ya aplicándose: retenida en su primer
  // movimiento hasta que la prueba la suelte.
  std::future<Resultado<std::string>> aplicar_retenido(AplicacionRetenida& retenida) {
    instalar(survival_);
    survival_.archivos[0].bytes = "a v2";
    constructor_.publicar(survival_);
    auto corrida = std::async(std::launch::async, [this, &retenida] {
      return sincronizar(aplicacion(), candado(), "survival", {}, retenida.renombrar());
    });
    retenida.esperar_adentro();
    return corrida;
  }

  // Los "progreso" desde el evento `desde`: fase, hecho y total de cada uno.
  std::vector<std::string> progresos(std::size_t desde = 0) const {
    std::vector<std::string> r;
    auto eventos = a_->escritorio.eventos();
    for (std::size_t i = desde; i < eventos.size(); ++i) {
      EXPECT_EQ(eventos[i].nombre, "progreso");
      auto j = json::parse(eventos[i].carga);
      r.push_back(fmt::format("{} {}/{}", j["fase"].get<std::string>(), j["hecho"].get<int>(),
                              j["total"].get<int>()));
    }
    return r;
  }

  prueba::CarpetaTemporal raiz_;
  prueba::ServidorHttp servidor_{prueba::ServidorHttp::Modo::https};
  prueba::ConstructorPack constructor_{servidor_};
  std::unique_ptr<prueba::AplicacionPrueba> a_;
  PerfilPrueba survival_;
  PerfilPrueba creativo_;
};

TEST_F(OrdenesPerfil, CargarRespondeLaVistaEnteraEnOrden) {
  instalar(survival_);
  constructor_.publicar(creativo_);
  const std::string respaldo = prueba::respaldo_mas_nuevo(carpeta_respaldos(carpeta())).filename().string();
  const std::string vistas = fmt::format(
      R"([{{"id":"survival","nombre":"Survival","nombreLauncher":"Ostrel – Survival",)"
      R"("descripcion":"Mundo \"principal\"","minecraft":"1.21.1","loader":"Fabric 0.16.5",)"
      R"("estado":"al_dia","descargar":0,"quitar":0,"opciones":[{{"clave":"{}","nombre":"Sombras suaves",)"
      R"("descripcion":"Más lindo, más lento","categoria":"shaderpacks","marcado":false}}],)"
      R"("carpeta":"{}","respaldo":"{}","ramMb":4096,"ramMinimaMb":4096,)"
      R"("servidor":{{"nombre":"Ostrel","ip":"mc.ostrel.cl"}}}},)"
      R"({{"id":"creativo","nombre":"Creativo","nombreLauncher":"Ostrel – Creativo","descripcion":"",)"
      R"("minecraft":"1.21.1","loader":"Fabric 0.16.5","estado":"no_instalado","descargar":1,"quitar":0,)"
      R"("opciones":[],"carpeta":"{}","respaldo":null,"ramMb":4096,"ramMinimaMb":4096,"servidor":null}}])",
      clave_sombras, carpeta().string(), respaldo, carpeta("creativo").string());

  struct Caso {
    std::optional<std::string> anuncio;
    std::string esperado;
  };
  const Caso casos[] = {
      {std::nullopt, "null"},
      {" \n\t\u00a0\u3000\u2028", "null"},                            // solo espacio Unicode
      {"  Mañana se reinicia  \n", R"("  Mañana se reinicia  \n")"},  // tal cual, sin recortar
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.esperado);
    constructor_.fijar_catalogo("Comunidad de prueba", c.anuncio);
    auto r = cargar(aplicacion());
    ASSERT_TRUE(r) << describir_fallo(prueba::fallo_de(r));
    EXPECT_EQ(*r, fmt::format(R"({{"versionApp":"{}","servidor":"{}","nombreServidor":"Comunidad de prueba",)"
                              R"("anuncio":{},"perfiles":{},"ramTotalMb":16384,"ramElegidaMb":null,)"
                              R"("avisoMinecraft":null,"segundoPlano":true,"autoActualizar":true}})",
                              valores::version, constructor_.base(), c.esperado, vistas));
  }

  // Los valores de los ajustes salen de la copia del comienzo.
  a_->app.con_ajustes([](Ajustes& a) {
    a.ramMb = 6144;
    a.segundoPlano = false;
  });
  auto j = json::parse(cargar(aplicacion()).value());
  EXPECT_EQ(j["ramElegidaMb"], 6144);
  EXPECT_EQ(j["perfiles"][0]["ramMb"], 6144);
  EXPECT_EQ(j["perfiles"][0]["estado"], "actualizar");  // la entrada del launcher pide otra memoria
  EXPECT_EQ(j["segundoPlano"], false);
  EXPECT_EQ(j["autoActualizar"], true);
}

TEST_F(OrdenesPerfil, CargarSinLauncherAvisaYNingunoEstaAlDia) {
  instalar(survival_);
  constructor_.publicar(creativo_);
  fs::remove(mc() / "launcher_profiles.json");
  auto r = cargar(aplicacion());
  ASSERT_TRUE(r) << describir_fallo(prueba::fallo_de(r));
  auto j = json::parse(*r);
  EXPECT_EQ(j["avisoMinecraft"],
            "No se encontró el launcher oficial de Minecraft. Ábrelo una vez y vuelve a intentar.");
  ASSERT_EQ(j["perfiles"].size(), 2u);
  EXPECT_EQ(j["perfiles"][0]["estado"], "actualizar");
  EXPECT_EQ(j["perfiles"][1]["estado"], "no_instalado");
}

TEST_F(OrdenesPerfil, UnPackConOtraFirmaHaceFallarCargar) {
  constructor_.publicar(survival_);
  constructor_.publicar(creativo_);
  prueba::ConstructorPack otro(servidor_);
  otro.servir_firmado(constructor_.ruta_pack(creativo_), constructor_.texto_pack(creativo_));
  EXPECT_EQ(prueba::fallo_de(cargar(aplicacion())),
            Fallo::firma_invalida("The signature was created with a different key than the one provided"));
}

// Bytes que no son UTF-8 en la respuesta de Fabric o en el archivo del launcher: la página recibe
// el fallo de formato como {codigo, mensaje}, con U+FFFD en lugar de esos bytes.
TEST_F(OrdenesPerfil, BytesQueNoSonUtf8LleganALaPaginaComoFormatoInvalido) {
  const struct {
    const char* caso;
    std::string fabric, launcher;
  } casos[] = {
      {"respuesta de Fabric", "\xff\xfe{\"id\":1}", R"({"profiles": {}})"},
      {"archivo del launcher", json_fabric, "{\"profiles\": \xff\xfe}"},
  };
  constructor_.publicar(survival_);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    servidor_.servir(ruta_fabric, c.fabric);
    escribir_archivo(mc() / "launcher_profiles.json", c.launcher);
    auto r = prueba::orden(aplicacion(), "sincronizar", R"({"perfil": "survival", "seleccion": {}})");
    ASSERT_EQ(r.clase, RespuestaOrden::Clase::Fallo) << r.texto;
    auto j = json::parse(r.texto);
    EXPECT_EQ(j["codigo"], "otro");
    const std::string mensaje = j["mensaje"];
    EXPECT_TRUE(mensaje.starts_with("Formato inválido: syntax error while parsing value")) << mensaje;
    EXPECT_NE(mensaje.find("\uFFFD"), std::string::npos) << mensaje;
    EXPECT_EQ(leer_archivo(mc() / "launcher_profiles.json"), c.launcher);
  }
}

TEST_F(OrdenesPerfil, RevisarNoGuardaNiTocaNada) {
  instalar(survival_, {{clave_sombras, true}});
  const Ajustes antes_ajustes = copiar_ajustes(a_->app);
  const auto antes = arbol(raiz_.ruta());

  struct Caso {
    Seleccion seleccion;
    bool marcado;
    std::uint64_t descargar, quitar;
  };
  const Caso casos[] = {
      {{}, false, 0, 1},  // vacía: cada opción con su valor por defecto
      {{{clave_sombras, false}}, false, 0, 1},
      {{{clave_sombras, true}}, true, 0, 0},
  };
  for (const auto& c : casos) {
    auto r = revisar(aplicacion(), "survival", c.seleccion);
    ASSERT_TRUE(r) << describir_fallo(prueba::fallo_de(r));
    auto v = json::parse(*r);
    EXPECT_EQ(v["opciones"][0]["marcado"], c.marcado);
    EXPECT_EQ(v["descargar"], c.descargar);
    EXPECT_EQ(v["quitar"], c.quitar);
    EXPECT_EQ(v["estado"], c.quitar == 0 ? "al_dia" : "actualizar");
    EXPECT_EQ(arbol(raiz_.ruta()), antes);
    EXPECT_EQ(copiar_ajustes(a_->app), antes_ajustes);
  }

  EXPECT_EQ(prueba::fallo_de(revisar(aplicacion(), "Survival", {})),
            Fallo::otro("El perfil Survival ya no está en el servidor."));
  // Sin carpeta de Minecraft no es un fallo: la vista nunca está al día.
  fs::remove(mc() / "launcher_profiles.json");
  auto r = revisar(aplicacion(), "survival", {{clave_sombras, true}});
  ASSERT_TRUE(r) << describir_fallo(prueba::fallo_de(r));
  EXPECT_EQ(json::parse(*r)["estado"], "actualizar");
}

TEST_F(OrdenesPerfil, SincronizarGuardaInstalaYEscribeLaEntrada) {
  a_->app.agregar_avisado("survival");
  auto vista = instalar(survival_, {{clave_sombras, true}});
  EXPECT_EQ(vista["estado"], "al_dia");
  EXPECT_EQ(vista["opciones"][0]["marcado"], true);
  EXPECT_EQ(progresos(), (std::vector<std::string>{"descargando 0/3", "descargando 1/3", "descargando 2/3",
                                                   "descargando 3/3", "aplicando 0/1", "listo 1/1"}));
  EXPECT_EQ(leer_archivo(carpeta() / "shaderpacks/sombras.zip"), "sombras");
  EXPECT_TRUE(perfil_launcher_al_dia(
      mc(), armar_perfil_launcher(a_->sistema, constructor_.registro(survival_), "Ostrel – Survival",
                                  "fabric-loader-0.16.5-1.21.1", carpeta(), std::nullopt)));
  EXPECT_EQ(ajustes_en_disco().selecciones["survival"], (Seleccion{{clave_sombras, true}}));
  EXPECT_FALSE(a_->app.avisado("survival"));
  // La carga siguiente ve lo mismo.
  EXPECT_EQ(json::parse(cargar(aplicacion()).value())["perfiles"][0], vista);
}

TEST_F(OrdenesPerfil, ConElLauncherAbiertoNoTocaNadaPeroGuardaLaSeleccion) {
  constructor_.publicar(survival_);
  a_->app.agregar_avisado("survival");
  a_->sistema.procesos = {launcher};
  const auto antes = arbol(mc());
  auto r = sincronizar(aplicacion(), candado(), "survival", {{clave_sombras, true}});
  ASSERT_FALSE(r);
  EXPECT_EQ(codigo_fallo(prueba::fallo_de(r)), "launcher_abierto");
  EXPECT_EQ(arbol(mc()), antes);
  EXPECT_TRUE(progresos().empty());
  EXPECT_EQ(ajustes_en_disco().selecciones["survival"], (Seleccion{{clave_sombras, true}}));
  EXPECT_TRUE(a_->app.avisado("survival"));  // solo una corrida buena lo quita
  // El candado quedó libre.
  EXPECT_TRUE(a_->app.candado_sync.intentar());
}

TEST_F(OrdenesPerfil, SiLosAjustesNoSePuedenGuardarNoSincroniza) {
  constructor_.publicar(survival_);
  // Un archivo donde va la carpeta de los ajustes.
  escribir_archivo(entorno().ruta_ajustes.archivo().parent_path(), "no soy una carpeta");
  const auto antes = arbol(raiz_.ruta());
  auto r = sincronizar(aplicacion(), candado(), "survival", {{clave_sombras, true}});
  ASSERT_FALSE(r);
  EXPECT_EQ(prueba::fallo_de(r).tipo, TipoFallo::Archivos);
  EXPECT_TRUE(describir_fallo(prueba::fallo_de(r)).starts_with("Error de archivos: "))
      << describir_fallo(prueba::fallo_de(r));
  EXPECT_EQ(arbol(raiz_.ruta()), antes);
  EXPECT_TRUE(progresos().empty());
  // La selección se queda en memoria: la escribe el próximo guardado.
  EXPECT_EQ(copiar_ajustes(a_->app).selecciones["survival"], (Seleccion{{clave_sombras, true}}));
  EXPECT_TRUE(a_->app.candado_sync.intentar());
}

TEST_F(OrdenesPerfil, DosSincronizacionesALaVezVanUnaTrasOtra) {
  creativo_.archivos = {arch("d.txt", "d"), arch("e.txt", "e"), arch("f.txt", "f")};
  constructor_.publicar(survival_);
  constructor_.publicar(creativo_);
  // Un archivo de la primera tarda: sin el candado, la segunda avanzaría mientras tanto.
  prueba::RespuestaPrueba lenta;
  lenta.cuerpo = survival_.archivos[0].bytes;
  lenta.demora = 400ms;
  servidor_.responder(constructor_.ruta_en_perfil(survival_, survival_.archivos[0].ruta), lenta);
  std::atomic<int> orden{0};
  int fin_primera = 0, fin_segunda = 0;
  auto primera = std::async(std::launch::async, [&] {
    auto r = llamar_sincronizar("survival");
    fin_primera = ++orden;
    return r;
  });
  while (a_->escritorio.eventos().empty()) std::this_thread::sleep_for(5ms);
  auto segunda = std::async(std::launch::async, [&] {
    auto r = llamar_sincronizar("creativo");
    fin_segunda = ++orden;
    return r;
  });
  auto r1 = primera.get().respuesta;
  auto r2 = segunda.get().respuesta;
  ASSERT_TRUE(r1 && r1->clase == RespuestaOrden::Clase::Valor) << testing::PrintToString(r1);
  ASSERT_TRUE(r2 && r2->clase == RespuestaOrden::Clase::Valor) << testing::PrintToString(r2);
  EXPECT_EQ(fin_primera, 1);
  EXPECT_EQ(fin_segunda, 2);
  EXPECT_EQ(progresos(),
            (std::vector<std::string>{"descargando 0/2", "descargando 1/2", "descargando 2/2",
                                      "aplicando 0/1", "listo 1/1", "descargando 0/3", "descargando 1/3",
                                      "descargando 2/3", "descargando 3/3", "aplicando 0/1", "listo 1/1"}));
}

TEST_F(OrdenesPerfil, DeshacerVuelveUnaActualizacionPorVez) {
  for (const char* v : {"v1", "v2", "v3"}) {
    survival_.version = std::string("1.0.") + v;
    survival_.archivos[0].bytes = std::string("a ") + v;
    instalar(survival_);
  }
  ASSERT_EQ(listar_respaldos(carpeta_respaldos(carpeta())).size(), 3u);
  a_->sistema.procesos = {launcher};  // el launcher abierto no impide deshacer
  const std::string launcher_antes = leer_archivo(mc() / "launcher_profiles.json");
  const std::size_t eventos = a_->escritorio.eventos().size();
  for (const char* v : {"v2", "v1"}) {
    SCOPED_TRACE(v);
    auto r = deshacer(aplicacion(), candado(), "survival");
    ASSERT_TRUE(r) << describir_fallo(prueba::fallo_de(r));
    EXPECT_EQ(leer_archivo(carpeta() / "mods/a.jar"), std::string("a ") + v);
    EXPECT_EQ(prueba::valor_de(estado_desde_texto(leer_archivo(ruta_estado(carpeta())))).version,
              std::string("1.0.") + v);
  }
  // La primera instalación: se van los archivos que agregó.
  ASSERT_TRUE(deshacer(aplicacion(), candado(), "survival"));
  EXPECT_FALSE(fs::exists(carpeta() / "mods/a.jar"));
  auto r = deshacer(aplicacion(), candado(), "survival");
  ASSERT_FALSE(r);
  EXPECT_EQ(prueba::fallo_de(r), Fallo::sin_respaldo());
  EXPECT_EQ(describir_fallo(prueba::fallo_de(r)), "No hay ninguna versión anterior a la cual volver.");
  EXPECT_EQ(leer_archivo(mc() / "launcher_profiles.json"), launcher_antes);
  EXPECT_EQ(a_->escritorio.eventos().size(), eventos);  // deshacer no avisa progreso
}

TEST_F(OrdenesPerfil, DeshacerSeNiegaSinTocarNada) {
  instalar(survival_);
  survival_.archivos[0].bytes = "a v2";
  instalar(survival_);
  const auto antes = arbol(raiz_.ruta());
  struct Caso {
    const char* perfil;
    std::vector<ProcesoSistema> procesos;
    Fallo esperado;
  };
  const Caso casos[] = {
      {"survival", {juego(carpeta())}, Fallo::juego_abierto()},
      {"../x", {}, Fallo::ruta_no_permitida("../x")},
      {"a/b", {juego(carpeta())}, Fallo::ruta_no_permitida("a/b")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.perfil);
    a_->sistema.procesos = c.procesos;
    EXPECT_EQ(prueba::fallo_de(deshacer(aplicacion(), candado(), c.perfil)), c.esperado);
    EXPECT_EQ(arbol(raiz_.ruta()), antes);
  }
  EXPECT_EQ(codigo_fallo(Fallo::juego_abierto()), "juego_abierto");
  fs::remove(mc() / "launcher_profiles.json");
  EXPECT_EQ(prueba::fallo_de(deshacer(aplicacion(), candado(), "survival")), Fallo::sin_launcher());
  EXPECT_TRUE(a_->app.candado_sync.intentar());
}

// La salida corta una sincronización que todavía descarga y espera a la que ya aplica.
TEST_F(OrdenesPerfil, SalirDuranteUnaDescargaDetenida) {
  Entorno e = entorno();
  e.limite_sin_datos = 600s;  // solo la parada la corta
  nueva_aplicacion(e);
  instalar(survival_);
  PerfilPrueba v2 = survival_;
  v2.archivos.push_back(arch("mods/c.jar", std::string(100'000, 'c')));
  constructor_.publicar(v2);
  prueba::RespuestaPrueba detenida;
  detenida.cuerpo = v2.archivos.back().bytes;
  detenida.pausa_en = 10;
  detenida.pausa = 120s;
  const std::string ruta_c = constructor_.ruta_en_perfil(v2, "mods/c.jar");
  servidor_.responder(ruta_c, detenida);
  const auto antes = arbol(mc());
  a_->escritorio.mostrar_ventana();

  auto corrida =
      std::async(std::launch::async, [&] { return sincronizar(aplicacion(), candado(), "survival", {}); });
  while (servidor_.pedidas(ruta_c) == 0) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(corrida.wait_for(0s), std::future_status::timeout);
  terminar(aplicacion(), FormaSalida::Salir);
  EXPECT_FALSE(a_->escritorio.ventana_visible());
  ASSERT_EQ(corrida.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(prueba::fallo_de(corrida.get()), fallo_detenido());
  EXPECT_EQ(arbol(mc()), antes);  // staging borrado, nada movido
  EXPECT_EQ(salidas_al_terminar(), std::vector<int>{0});
}

// Cada espera de una sincronización, con el servidor callado tras las cabeceras de esa respuesta:
// pedida la salida, el programa sale en segundos (muy por debajo de los 30 s de una solicitud), la
// corrida se da por detenida sin probar otro servidor y la carpeta de Minecraft queda como estaba,
// sin staging.
TEST_F(OrdenesPerfil, SalirEnCadaFaseDetenida) {
  Entorno e = entorno();
  // Sin la parada, una respuesta detenida retendría la salida minutos.
  e.limite_solicitud = 600s;
  e.limite_sin_datos = 600s;
  prueba::ServidorHttp elegido;  // el de los ajustes: se prueba antes que el integrado
  PerfilPrueba v2 = survival_;
  v2.archivos.push_back(arch("mods/c.jar", std::string(100'000, 'c')));
  const std::string catalogo = constructor_.ruta_catalogo();
  const std::string pack = constructor_.ruta_pack(survival_);
  const std::string meta_b = constructor_.ruta_en_perfil(survival_, "mods/b.jar.pw.toml");
  const std::string meta_sombras = constructor_.ruta_en_perfil(survival_, std::string(clave_sombras));
  const std::string jar_c = constructor_.ruta_en_perfil(v2, "mods/c.jar");
  // Calla bastante más que los segundos que la prueba le da a la salida.
  const prueba::RespuestaPrueba muda{.cuerpo = std::string(4096, 'x'), .pausa_en = 0, .pausa = 40s};
  const prueba::RespuestaPrueba falta{.estado = 404, .cuerpo = "no"};
  const fs::path grande = carpeta() / "mods/a.jar";

  enum class Corrida { Orden, Pasada };
  struct Caso {
    const char* fase;
    prueba::ServidorHttp* donde;     // el que calla
    std::vector<std::string> rutas;  // lo que calla; con la primera pedida se pide la salida
    bool elegido = false;            // los ajustes eligen `elegido`, que no da el catálogo
    bool instalado = false;          // survival ya instalado: la corrida trae c.jar
    Corrida corrida = Corrida::Orden;
    bool carpeta_grande = false;  // un a.jar enorme (disperso) que resumir antes del plan
  };
  const Caso casos[] = {
      {"catálogo", &servidor_, {catalogo}},
      {"firma del catálogo", &servidor_, {catalogo + ".minisig"}},
      {"catálogo del servidor elegido", &elegido, {catalogo, catalogo + ".minisig"}, true},
      {"firma del catálogo en el segundo servidor", &servidor_, {catalogo + ".minisig"}, true},
      {"pack", &servidor_, {pack}},
      {"firma del pack", &servidor_, {pack + ".minisig"}},
      {"índice", &servidor_, {constructor_.ruta_indice(survival_)}},
      {"metadatos", &servidor_, {meta_b}},
      {"archivos de versión de Fabric", &servidor_, {ruta_fabric}},
      {"archivo del juego", &servidor_, {jar_c}, false, true},
      {"archivo del juego en una pasada de fondo", &servidor_, {jar_c}, false, true, Corrida::Pasada},
      {"resumen de la carpeta", &servidor_, {meta_b, meta_sombras}, false, false, Corrida::Orden, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.fase);
    fs::remove_all(mc());
    fs::remove(e.ruta_ajustes.archivo());
    escribir_archivo(mc() / "launcher_profiles.json", R"({"profiles": {}})");
    servidor_.servir(ruta_fabric, json_fabric);
    constructor_.publicar(survival_);
    elegido.responder(catalogo, falta);
    nueva_aplicacion(e);
    if (c.instalado) {
      instalar(survival_);
      constructor_.publicar(v2);
    }
    if (c.elegido) a_->app.con_ajustes([&](Ajustes& a) { a.servidor = elegido.url("/"); });
    if (c.carpeta_grande) {
      escribir_archivo(grande, "");
      fs::resize_file(grande, 64ull * GiB);  // sin bloques: no ocupa el disco
    } else {
      for (const auto& r : c.rutas) c.donde->responder(r, muda);
    }
    auto foto = [&] {
      if (!c.carpeta_grande) return arbol(mc());
      auto t = arbol(mc(), {"pellicord/survival/mods/a.jar"});
      t["pellicord/survival/mods/a.jar"] = std::to_string(fs::file_size(grande));
      return t;
    };
    const auto antes = foto();
    const std::size_t catalogos_integrado = servidor_.pedidas(catalogo);
    const std::size_t ya_pedidas = c.donde->pedidas(c.rutas.back());

    auto corrida = std::async(std::launch::async, [&]() -> std::optional<Fallo> {
      if (c.corrida == Corrida::Pasada) {
        (void)revisar_automaticamente(aplicacion());
        return std::nullopt;
      }
      auto r = sincronizar(aplicacion(), candado(), "survival", {});
      return r ? std::nullopt : std::optional<Fallo>(r.error());
    });
    // La salida se pide con la corrida detenida en esa fase.
    while (c.donde->pedidas(c.rutas.back()) == ya_pedidas &&
           corrida.wait_for(0s) != std::future_status::ready)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(c.carpeta_grande ? 500ms : 100ms);
    if (corrida.wait_for(0s) == std::future_status::ready) {
      ADD_FAILURE() << "la corrida no se detuvo ahí";
      continue;
    }
    terminar(aplicacion(), FormaSalida::Salir);
    const auto limite = std::chrono::steady_clock::now() + 10s;
    while (a_->escritorio.salidas().empty() && std::chrono::steady_clock::now() < limite)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(a_->escritorio.salidas(), std::vector<int>{0}) << "la salida no llegó en 10 s";
    if (corrida.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "la corrida siguió después de la salida";
      continue;  // el futuro la espera
    }
    if (c.corrida == Corrida::Orden) {
      EXPECT_EQ(corrida.get(), fallo_detenido());
    }
    EXPECT_EQ(foto(), antes);
    EXPECT_FALSE(fs::exists(carpeta_staging(carpeta())));
    if (c.elegido && c.donde == &elegido) {
      EXPECT_EQ(servidor_.pedidas(catalogo), catalogos_integrado);  // no se probó el integrado
    }
  }
}

// Una sincronización y un deshacer que esperan el candado detrás de la que aplica: pedida la
// salida se rinden enseguida, sin tocar nada (ni guardar la selección); la salida espera solo a la
// que aplica.
TEST_F(OrdenesPerfil, LasOrdenesEnColaSeRindenAlPedirseLaSalida) {
  instalar(creativo_);
  creativo_.archivos[0].bytes = "d v2";
  constructor_.publicar(creativo_);
  AplicacionRetenida retenida;
  auto aplica = aplicar_retenido(retenida);
  const auto creativo_antes = arbol(carpeta("creativo"));
  const std::string ajustes_antes = leer_archivo(entorno().ruta_ajustes.archivo());
  auto sincroniza = std::async(std::launch::async, [&] {
    return llamar_sincronizar("creativo", {{"otra", true}});
  });
  auto deshace = std::async(std::launch::async, [&] { return llamar_deshacer("creativo"); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sincroniza.wait_for(0s), std::future_status::timeout);  // esperan el candado
  EXPECT_EQ(deshace.wait_for(0s), std::future_status::timeout);

  terminar(aplicacion(), FormaSalida::Salir);
  // Sin soltar todavía la que aplica: ni la que sigue ni la salida la pasan.
  const bool se_rindieron = sincroniza.wait_for(10s) == std::future_status::ready &&
                            deshace.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(se_rindieron);
  EXPECT_TRUE(a_->escritorio.salidas().empty());
  retenida.soltar();

  auto r = aplica.get();
  ASSERT_TRUE(r) << describir_fallo(prueba::fallo_de(r));
  EXPECT_EQ(leer_archivo(carpeta() / "mods/a.jar"), "a v2");
  const auto detenido = prueba::fallo_json(serializar_fallo(fallo_detenido()).dump());
  EXPECT_EQ(sincroniza.get().respuesta, detenido);
  EXPECT_EQ(deshace.get().respuesta, detenido);
  EXPECT_EQ(arbol(carpeta("creativo")), creativo_antes);
  EXPECT_EQ(leer_archivo(entorno().ruta_ajustes.archivo()), ajustes_antes);
  EXPECT_EQ(salidas_al_terminar(), std::vector<int>{0});
}

TEST_F(OrdenesPerfil, SalirDuranteUnaAplicacionLaDejaTerminar) {
  AplicacionRetenida retenida;
  auto corrida = aplicar_retenido(retenida);
  terminar(aplicacion(), FormaSalida::Salir);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(a_->escritorio.salidas().empty());  // espera a que la aplicación termine
  retenida.soltar();
  auto r = corrida.get();
  ASSERT_TRUE(r) << describir_fallo(prueba::fallo_de(r));
  EXPECT_EQ(json::parse(*r)["estado"], "al_dia");
  EXPECT_EQ(leer_archivo(carpeta() / "mods/a.jar"), "a v2");
  EXPECT_EQ(salidas_al_terminar(), std::vector<int>{0});
}

}  // namespace
}  // namespace pellicord
