#include "app/ciclo.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/sincronizar.hpp"
#include "app/vista_perfil.hpp"
#include "fixtures/aplicacion_prueba.hpp"
#include "fixtures/captura_errores.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/constructor_pack.hpp"
#include "fixtures/imprimir.hpp"
#include "fixtures/servidor_http.hpp"
#include "sync/carpetas.hpp"
#include "sync/estado.hpp"

namespace pellicord::prueba {

inline void PrintTo(const EscritorioFalso::Aviso& a, std::ostream* os) {
  *os << "{\"" << a.titulo << "\", \"" << a.cuerpo << "\"}";
}
inline void PrintTo(const EscritorioFalso::Evento& e, std::ostream* os) {
  *os << "{\"" << e.nombre << "\", " << e.carga << "}";
}

}  // namespace pellicord::prueba

namespace pellicord {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prueba::ArchivoPrueba;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::PerfilPrueba;
using Aviso = prueba::EscritorioFalso::Aviso;
using Evento = prueba::EscritorioFalso::Evento;

constexpr std::uint64_t GiB = 1ull << 30;
const std::string ruta_fabric = "/v2/versions/loader/1.21.1/0.16.5/profile/json";
constexpr const char* json_fabric = R"({"id": "fabric-loader-0.16.5-1.21.1", "mainClass": "x"})";
const ProcesoSistema launcher{"minecraft-launcher", {"/opt/minecraft-launcher/minecraft-launcher"}};

ProcesoSistema juego(const fs::path& carpeta) {
  return {"java", {"/usr/bin/java", "--gameDir", carpeta.string(), "net.fabricmc.loader.Main"}};
}

ArchivoPrueba arch(std::string ruta, std::string bytes) {
  ArchivoPrueba a;
  a.ruta = std::move(ruta);
  a.bytes = std::move(bytes);
  return a;
}

// Un sistema que, la primera vez que le piden los procesos (ya dentro de una sincronización), corre
// lo que la prueba quiera: lo que el usuario hace mientras la pasada avanza.
class SistemaConGancho : public prueba::SistemaFalso {
 public:
  std::function<void()> al_listar;
  std::vector<ProcesoSistema> listar_procesos() override {
    if (al_listar) std::exchange(al_listar, nullptr)();
    return SistemaFalso::listar_procesos();
  }
};

// Un reloj falso que antes de la espera n (contando desde 1) corre lo que la prueba quiera.
class RelojConGancho : public prueba::RelojFalso {
 public:
  std::function<void(std::size_t)> al_dormir;
  bool dormir(std::chrono::milliseconds duracion, const SolicitudParada* parada = nullptr) override {
    if (al_dormir) al_dormir(esperas().size() + 1);
    return RelojFalso::dormir(duracion, parada);
  }
};

class Ciclo : public ::testing::Test {
 protected:
  Ciclo() {
    servidor_.servir(ruta_fabric, json_fabric);
    escribir_archivo(mc() / "launcher_profiles.json", R"({"profiles": {}})");
    sistema_.memoria = 16 * GiB;
  }

  Entorno entorno() {
    Entorno e = constructor_.entorno(prueba::entorno_con_home(raiz_.ruta().string()));
    e.base_fabric = servidor_.url("");
    e.limite_sin_datos = 2s;
    return e;
  }

  fs::path mc() const { return raiz_ / ".minecraft"; }
  fs::path carpeta(const std::string& id) const { return mc() / "pellicord" / id; }

  static PerfilPrueba perfil(std::string id, std::string nombre, std::vector<ArchivoPrueba> archivos) {
    PerfilPrueba p;
    p.id = std::move(id);
    p.nombre = std::move(nombre);
    p.archivos = std::move(archivos);
    return p;
  }

  // Lo publica y lo instala como lo haría el usuario desde la página.
  void instalar(const PerfilPrueba& p) {
    constructor_.publicar(p);
    const Ajustes ajustes = copiar_ajustes(a_.app);
    auto r = sincronizar_perfil(a_.contexto, ajustes, seleccion_de(ajustes, p.id), p.id, false, sistema_,
                                [](Progreso) {});
    ASSERT_TRUE(r) << describir_fallo(r.error());
  }

  // "survival" instalado, una versión nueva que también cambia su entrada del launcher (otros
  // argumentos de Java) y el launcher abierto.
  void pospuesto_por_el_launcher() {
    instalar(perfil("survival", "Survival", {arch("mods/a.jar", "a v1")}));
    PerfilPrueba v2 = perfil("survival", "Survival", {arch("mods/a.jar", "a v2")});
    v2.java_args = "-XX:+UseG1GC";
    constructor_.publicar(v2);
    sistema_.procesos = {launcher};
  }

  bool pasada() { return revisar_automaticamente(aplicacion_); }

  std::vector<Aviso> avisos() const { return a_.escritorio.avisos(); }
  // Los eventos sin los de progreso de las sincronizaciones.
  std::vector<Evento> eventos() const {
    std::vector<Evento> v;
    for (auto& e : a_.escritorio.eventos())
      if (e.nombre != "progreso") v.push_back(e);
    return v;
  }

  prueba::CarpetaTemporal raiz_;
  prueba::ServidorHttp servidor_{prueba::ServidorHttp::Modo::https};
  prueba::ConstructorPack constructor_{servidor_};
  prueba::AplicacionPrueba a_{entorno()};
  SistemaConGancho sistema_;
  RelojConGancho reloj_;
  Aplicacion aplicacion_{a_.contexto, a_.app,          sistema_,     a_.escritorio,
                         reloj_,      a_.actualizador, {"pellicord"}};
};

TEST_F(Ciclo, UnPerfilInstaladoQueCambioSeActualizaConUnAviso) {
  instalar(perfil("survival", "Survival", {arch("mods/a.jar", "a v1"), arch("mods/b.jar", "b v1")}));
  constructor_.publicar(
      perfil("survival", "Survival", {arch("mods/a.jar", "a v2"), arch("mods/b.jar", "b v1")}));

  EXPECT_FALSE(pasada());
  EXPECT_EQ(leer_archivo(carpeta("survival") / "mods/a.jar"), "a v2");
  EXPECT_EQ(avisos(),
            (std::vector<Aviso>{
                {"Perfil actualizado", "«Ostrel – Survival» quedó al día (1 cambio). Ya puedes jugar."}}));
  EXPECT_EQ(eventos(), (std::vector<Evento>{{"perfil-actualizado", "\"survival\""}}));

  // Ya al día: ni aviso ni evento.
  EXPECT_FALSE(pasada());
  EXPECT_EQ(avisos().size(), 1u);
  EXPECT_EQ(eventos().size(), 1u);
}

// Con el launcher abierto dos pasadas seguidas: un solo aviso y las dos piden volver pronto. Al
// cerrarlo se actualiza, sale del conjunto de avisados y la próxima postergación se avisa de nuevo.
TEST_F(Ciclo, UnaActualizacionPospuestaSeAvisaUnaVezPorPostergacion) {
  instalar(perfil("survival", "Survival", {arch("mods/a.jar", "a v1"), arch("mods/b.jar", "b v1")}));
  // Otros argumentos de Java: la entrada del launcher tiene que cambiar.
  PerfilPrueba v2 = perfil("survival", "Survival", {arch("mods/a.jar", "a v2"), arch("mods/c.jar", "c")});
  v2.java_args = "-XX:+UseG1GC";
  constructor_.publicar(v2);
  sistema_.procesos = {launcher};

  EXPECT_TRUE(pasada());
  EXPECT_TRUE(pasada());
  const Aviso pospuesta{"Hay una actualización",
                        "«Ostrel – Survival» se actualizará solo cuando cierres el launcher."};
  EXPECT_EQ(avisos(), std::vector<Aviso>{pospuesta});
  EXPECT_EQ(leer_archivo(carpeta("survival") / "mods/a.jar"), "a v1");
  EXPECT_TRUE(a_.app.avisado("survival"));

  sistema_.procesos.clear();
  EXPECT_FALSE(pasada());
  EXPECT_EQ(avisos().back(),
            (Aviso{"Perfil actualizado", "«Ostrel – Survival» quedó al día (3 cambios). Ya puedes jugar."}));
  EXPECT_FALSE(fs::exists(carpeta("survival") / "mods/b.jar"));
  EXPECT_FALSE(a_.app.avisado("survival"));

  PerfilPrueba v3 = v2;
  v3.archivos[0].bytes = "a v3";
  constructor_.publicar(v3);
  sistema_.procesos = {juego(carpeta("survival"))};
  EXPECT_TRUE(pasada());
  EXPECT_EQ(avisos().size(), 3u);
  EXPECT_EQ(avisos().back(), (Aviso{"Hay una actualización",
                                    "«Ostrel – Survival» se actualizará solo cuando cierres Minecraft."}));
}

// 15 s, la pasada que pospone pide 120 s, la que actualiza 1800 s; el pedido de parada termina el
// ciclo en la espera siguiente.
TEST_F(Ciclo, LasEsperasDelCicloCuentanDesdeElFinalDeCadaPasada) {
  pospuesto_por_el_launcher();
  reloj_.al_dormir = [&](std::size_t n) {
    EXPECT_EQ(a_.actualizador.comprobaciones(), static_cast<int>(n) - 1);  // una pasada entre esperas
    if (n == 2) sistema_.procesos.clear();
    if (n == 3) a_.parada.pedir();
  };

  revisar_periodicamente(aplicacion_);
  EXPECT_EQ(reloj_.esperas(), (std::vector<std::chrono::milliseconds>{15s, 120s, 1800s}));
  EXPECT_EQ(a_.actualizador.comprobaciones(), 2);
  ASSERT_EQ(avisos().size(), 2u);
  EXPECT_EQ(avisos()[0].titulo, "Hay una actualización");
  EXPECT_EQ(avisos()[1].titulo, "Perfil actualizado");
}

TEST_F(Ciclo, LaParadaDuranteLaPrimeraEsperaNoHaceNingunaPasada) {
  a_.parada.pedir();
  revisar_periodicamente(aplicacion_);
  EXPECT_EQ(reloj_.esperas(), std::vector<std::chrono::milliseconds>{15s});
  EXPECT_EQ(a_.actualizador.comprobaciones(), 0);
}

// El anuncio va tal cual (con sus espacios) al aviso, a los ajustes y a la página, y una sola vez;
// difiere del visto solo por los espacios y cuenta como nuevo.
TEST_F(Ciclo, ElAnuncioSeMuestraSinRecortarYUnaSolaVez) {
  constructor_.fijar_catalogo("Comunidad", "  Hola  ");
  a_.app.con_ajustes([](Ajustes& a) { a.anuncioVisto = "Hola"; });

  EXPECT_FALSE(pasada());
  EXPECT_EQ(avisos(), (std::vector<Aviso>{{"Aviso de Comunidad", "  Hola  "}}));
  EXPECT_EQ(eventos(), (std::vector<Evento>{{"anuncio", "\"  Hola  \""}}));
  EXPECT_EQ(copiar_ajustes(a_.app).anuncioVisto, "  Hola  ");
  EXPECT_EQ(leer_ajustes(a_.contexto.entorno().ruta_ajustes).anuncioVisto, "  Hola  ");

  EXPECT_FALSE(pasada());
  EXPECT_EQ(avisos().size(), 1u);
  EXPECT_EQ(eventos().size(), 1u);
}

TEST_F(Ciclo, UnAnuncioEnBlancoNuncaSeMuestra) {
  constructor_.fijar_catalogo("Comunidad", " \t\n ");
  EXPECT_FALSE(pasada());
  EXPECT_TRUE(avisos().empty());
  EXPECT_TRUE(eventos().empty());
  EXPECT_EQ(copiar_ajustes(a_.app).anuncioVisto, std::nullopt);
  EXPECT_FALSE(fs::exists(a_.contexto.entorno().ruta_ajustes.archivo()));
}

// Si los ajustes no se pueden guardar, el anuncio queda visto en memoria y no se repite.
TEST_F(Ciclo, UnAnuncioVistoQueNoSePuedeGuardarNoSeRepite) {
  fs::create_directories(a_.contexto.entorno().ruta_ajustes.archivo());  // una carpeta donde va el archivo
  constructor_.fijar_catalogo("Comunidad", "Evento el sábado");
  EXPECT_FALSE(pasada());
  EXPECT_FALSE(pasada());
  EXPECT_EQ(avisos(), (std::vector<Aviso>{{"Aviso de Comunidad", "Evento el sábado"}}));
  EXPECT_EQ(eventos(), (std::vector<Evento>{{"anuncio", "\"Evento el sábado\""}}));
  EXPECT_EQ(copiar_ajustes(a_.app).anuncioVisto, "Evento el sábado");
}

// Sin catálogo no hay perfiles que revisar ni vuelta temprana, aunque el launcher esté abierto.
TEST_F(Ciclo, SinCatalogoLaPasadaTerminaSinVolverPronto) {
  pospuesto_por_el_launcher();
  servidor_.responder(constructor_.ruta_catalogo(), {.estado = 503});

  prueba::capturar_errores();
  EXPECT_FALSE(pasada());
  const std::string errores = prueba::errores_capturados();
  EXPECT_NE(errores.find("no disponible"), std::string::npos) << errores;
  EXPECT_TRUE(avisos().empty());
  EXPECT_FALSE(a_.app.avisado("survival"));
}

// Con la actualización automática apagada los perfiles no se tocan; el anuncio sí llega.
TEST_F(Ciclo, SinActualizacionAutomaticaSoloLlegaElAnuncio) {
  instalar(perfil("survival", "Survival", {arch("mods/a.jar", "a v1")}));
  constructor_.publicar(perfil("survival", "Survival", {arch("mods/a.jar", "a v2")}));
  constructor_.fijar_catalogo("Comunidad", "Hola");
  a_.app.con_ajustes([](Ajustes& a) { a.autoActualizar = false; });
  sistema_.procesos = {launcher};

  EXPECT_FALSE(pasada());
  EXPECT_EQ(avisos(), (std::vector<Aviso>{{"Aviso de Comunidad", "Hola"}}));
  EXPECT_EQ(leer_archivo(carpeta("survival") / "mods/a.jar"), "a v1");
}

// Un perfil sin carpeta, o con un estado ilegible o sin archivos, no está instalado: la pasada no
// lo busca en el servidor ni crea nada, y no pide volver pronto aunque el launcher esté abierto.
TEST_F(Ciclo, UnPerfilSinArchivosInstaladosNoSeToca) {
  const PerfilPrueba nuevo = perfil("nuevo", "Nuevo", {arch("mods/a.jar", "a")});
  const PerfilPrueba roto = perfil("roto", "Roto", {arch("mods/a.jar", "a")});
  const PerfilPrueba vacio = perfil("vacio", "Vacío", {arch("mods/a.jar", "a")});
  for (const auto& p : {nuevo, roto, vacio}) constructor_.publicar(p);
  escribir_archivo(ruta_estado(carpeta("roto")), "{no es json");
  ASSERT_TRUE(escribir_estado(ruta_estado(carpeta("vacio")), Estado{"vacio", "1.0.0", {}}));
  sistema_.procesos = {launcher};

  EXPECT_FALSE(pasada());
  EXPECT_FALSE(fs::exists(carpeta("nuevo")));
  EXPECT_EQ(prueba::arbol(carpeta("roto")),
            (std::map<std::string, std::string>{{".pellicord", "<carpeta>"},
                                                {".pellicord/estado.json", "{no es json"}}));
  EXPECT_FALSE(fs::exists(carpeta("vacio") / "mods"));
  for (const auto& p : {nuevo, roto, vacio})
    EXPECT_EQ(servidor_.pedidas(constructor_.ruta_pack(p)), 0u) << p.id;
  EXPECT_TRUE(avisos().empty());
  EXPECT_EQ(sistema_.fotos, 0);
}

// Un fallo que no es el launcher ni el juego va a la salida de errores y la pasada sigue.
TEST_F(Ciclo, OtroFalloDeUnPerfilVaALaSalidaDeErroresYSigueConElSiguiente) {
  instalar(perfil("uno", "Uno", {arch("mods/a.jar", "a v1")}));
  instalar(perfil("dos", "Dos", {arch("mods/a.jar", "a v1")}));
  const PerfilPrueba uno = perfil("uno", "Uno", {arch("mods/a.jar", "a v2")});
  constructor_.publicar(uno);
  constructor_.publicar(perfil("dos", "Dos", {arch("mods/a.jar", "a v2")}));
  servidor_.servir(constructor_.ruta_en_perfil(uno, "mods/a.jar"), "otra cosa");

  prueba::capturar_errores();
  EXPECT_FALSE(pasada());
  const std::string errores = prueba::errores_capturados();
  EXPECT_EQ(errores,
            "revisión automática de uno: " + describir_fallo(Fallo::hash_distinto("mods/a.jar")) + "\n");
  EXPECT_EQ(leer_archivo(carpeta("uno") / "mods/a.jar"), "a v1");
  EXPECT_EQ(avisos(), (std::vector<Aviso>{{"Perfil actualizado",
                                           "«Ostrel – Dos» quedó al día (1 cambio). Ya puedes jugar."}}));
}

// Lo que el usuario guarda mientras la pasada avanza (una selección, la memoria) vale para los
// perfiles que todavía no le tocaron; la carpeta de Minecraft y el servidor siguen siendo los de la
// pasada (el otro servidor responde: si la pasada lo tomara, no volvería al integrado sin pedirle).
TEST_F(Ciclo, LosAjustesGuardadosDuranteLaPasadaNoSeRevierten) {
  ArchivoPrueba extra = arch("mods/extra.jar", "extra");
  extra.metadatos = true;
  extra.opcional = true;
  instalar(perfil("uno", "Uno", {arch("mods/a.jar", "a v1")}));
  instalar(perfil("dos", "Dos", {arch("mods/a.jar", "a"), extra}));
  ASSERT_FALSE(fs::exists(carpeta("dos") / "mods/extra.jar"));
  constructor_.publicar(perfil("uno", "Uno", {arch("mods/a.jar", "a v2")}));
  const fs::path otra = raiz_ / "otra";
  escribir_archivo(otra / "launcher_profiles.json", R"({"profiles": {}})");
  prueba::ServidorHttp otro_servidor{prueba::ServidorHttp::Modo::https};
  sistema_.al_listar = [&] {  // en medio de la sincronización de "uno"
    a_.app.con_ajustes([&](Ajustes& a) {
      a.selecciones["dos"]["mods/extra.jar.pw.toml"] = true;
      a.ramMb = 6144;
      a.dirMinecraft = otra.string();
      a.servidor = otro_servidor.url("/");
    });
  };

  EXPECT_FALSE(pasada());
  EXPECT_EQ(leer_archivo(carpeta("dos") / "mods/extra.jar"), "extra");
  EXPECT_NE(leer_archivo(mc() / "launcher_profiles.json").find("-Xmx6144M"), std::string::npos);
  EXPECT_FALSE(fs::exists(otra / "pellicord"));
  EXPECT_TRUE(otro_servidor.solicitudes().empty());
  EXPECT_EQ(avisos().size(), 2u);
  EXPECT_EQ(copiar_ajustes(a_.app).selecciones.at("dos").at("mods/extra.jar.pw.toml"), true);
}

// El usuario empieza una sincronización mientras la pasada actualiza "uno": al turno de "dos" el
// candado está ocupado, la pasada termina ahí pidiendo volver pronto, y "tres" no se visita.
// Con una sincronización del usuario en curso, la pasada se detiene en el primer perfil instalado
// que le toca: ni ese ni los siguientes se revisan, y pide volver pronto.
TEST_F(Ciclo, ElCandadoOcupadoTerminaLaPasadaEnElPerfilQueLeToca) {
  constructor_.publicar(perfil("cero", "cero", {arch("mods/a.jar", "a v1")}));  // no instalado
  for (const char* id : {"uno", "dos"}) instalar(perfil(id, id, {arch("mods/a.jar", "a v1")}));
  for (const char* id : {"uno", "dos"}) constructor_.publicar(perfil(id, id, {arch("mods/a.jar", "a v2")}));
  std::size_t pedidos_antes = 0;
  for (const char* id : {"cero", "uno", "dos"})
    pedidos_antes += servidor_.pedidas(constructor_.ruta_pack(perfil(id, id, {})));

  auto del_usuario = a_.app.candado_sync.esperar();
  EXPECT_TRUE(pasada());
  del_usuario.soltar();

  std::size_t pedidos_despues = 0;
  for (const char* id : {"cero", "uno", "dos"})
    pedidos_despues += servidor_.pedidas(constructor_.ruta_pack(perfil(id, id, {})));
  EXPECT_EQ(pedidos_despues, pedidos_antes);
  EXPECT_EQ(leer_archivo(carpeta("uno") / "mods/a.jar"), "a v1");
  EXPECT_EQ(leer_archivo(carpeta("dos") / "mods/a.jar"), "a v1");
  EXPECT_TRUE(avisos().empty());
  // Libre otra vez, la pasada siguiente los pone al día.
  EXPECT_FALSE(pasada());
  EXPECT_EQ(leer_archivo(carpeta("uno") / "mods/a.jar"), "a v2");
  EXPECT_EQ(leer_archivo(carpeta("dos") / "mods/a.jar"), "a v2");
}

TEST_F(Ciclo, LaPasadaDeLaBandejaTerminaConElEventoNulo) {
  instalar(perfil("survival", "Survival", {arch("mods/a.jar", "a v1")}));
  constructor_.publicar(perfil("survival", "Survival", {arch("mods/a.jar", "a v2")}));
  revisar_desde_bandeja(aplicacion_);
  revisar_desde_bandeja(aplicacion_);
  EXPECT_EQ(eventos(), (std::vector<Evento>{{"perfil-actualizado", "\"survival\""},
                                            {"perfil-actualizado", "null"},
                                            {"perfil-actualizado", "null"}}));
  EXPECT_TRUE(reloj_.esperas().empty());
}

// La versión nueva del programa según la ventana y el candado. El catálogo trae un anuncio para ver
// si la pasada siguió.
struct CasoPrograma {
  const char* nombre;
  bool visible;
  bool candado_ocupado;
  bool instala_bien;
  // Lo esperado tras dos pasadas.
  std::vector<Evento> eventos;
  std::vector<Aviso> avisos;
  std::size_t instaladas;
  int reinicios;
};

const Evento ofrecida{"actualizacion-app", "\"9.9.9\""};
const Evento anunciado{"anuncio", "\"Hola\""};
const Aviso actualizando{"Actualizando Pellicord", "Se está instalando la versión 9.9.9."};
const Aviso anuncio{"Aviso de Comunidad", "Hola"};

class CicloPrograma : public Ciclo, public ::testing::WithParamInterface<CasoPrograma> {};

TEST_P(CicloPrograma, LaVersionNuevaSeOfreceOSeInstala) {
  const CasoPrograma& c = GetParam();
  constructor_.fijar_catalogo("Comunidad", "Hola");
  a_.actualizador.responder(ActualizacionDisponible{"9.9.9", "https://localhost/p", "firma"});
  if (!c.instala_bien)
    a_.actualizador.al_instalar(error(Fallo::otro("Download request failed with status: 404 Not Found")));
  if (c.visible) a_.escritorio.mostrar_ventana();
  std::optional<CandadoSync::Guardia> ocupado;
  if (c.candado_ocupado) ocupado = a_.app.candado_sync.intentar();

  EXPECT_FALSE(pasada());
  if (c.reinicios == 0) {
    EXPECT_FALSE(pasada());
  }
  ocupado.reset();
  // El reinicio corre en su propio hilo cuando el candado queda libre.
  for (int i = 0; i < 500 && a_.escritorio.reinicios() < c.reinicios; ++i) std::this_thread::sleep_for(10ms);
  while (c.reinicios > 0 && !a_.app.candado_sync.intentar()) std::this_thread::sleep_for(1ms);

  EXPECT_EQ(eventos(), c.eventos);
  EXPECT_EQ(avisos(), c.avisos);
  EXPECT_EQ(a_.actualizador.instaladas().size(), c.instaladas);
  EXPECT_EQ(a_.escritorio.reinicios(), c.reinicios);
  EXPECT_EQ(a_.parada.pedida(), c.reinicios > 0);
  EXPECT_EQ(servidor_.pedidas(constructor_.ruta_catalogo()), c.reinicios > 0 ? 0u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, CicloPrograma,
    ::testing::Values(
        // Con la ventana a la vista se ofrece en cada pasada y no se instala.
        CasoPrograma{"Visible", true, false, true, {ofrecida, anunciado, ofrecida}, {anuncio}, 0, 0},
        // Oculta: se avisa, se instala y se reinicia; la pasada no sigue.
        CasoPrograma{"Oculta", false, false, true, {}, {actualizando}, 1, 1},
        // Oculta con una sincronización en curso: queda para otra pasada.
        CasoPrograma{"OcultaConCandadoOcupado", false, true, true, {anunciado}, {anuncio}, 0, 0},
        // Una instalación que falla se calla y la pasada sigue.
        CasoPrograma{"FallaLaInstalacion", false, false, false, {anunciado}, {anuncio}, 2, 0}),
    [](const auto& info) { return std::string(info.param.nombre); });

}  // namespace
}  // namespace pellicord
