// El programa real, desde afuera: su salida, su ventana en la pantalla X, su ícono y sus avisos en
// el bus de sesión (con los servicios simulados de python3-dbusmock).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "ajustes/ajustes.hpp"
#include "fixtures/bus_prueba.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "programa/programa_prueba.hpp"

namespace pellicord::prueba {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRutaAvisos = "/org/freedesktop/Notifications";
constexpr const char* kSinArea =
    "sin bandeja: nadie ofrece org.kde.StatusNotifierWatcher en el bus de sesión\n";

// Las líneas propias del programa en su salida de errores, sin las de los servidores del catálogo
// (la página pide el catálogo al cargar y los servidores integrados no responden en la prueba, así
// que cada uno deja la suya) ni los avisos que los procesos web de WebKit escriben por su cuenta
// (el bus de accesibilidad de la prueba aparece y desaparece con ella).
std::string sin_servidores(const std::string& errores) {
  std::string salida;
  std::size_t inicio = 0;
  while (inicio < errores.size()) {
    std::size_t fin = errores.find('\n', inicio);
    fin = fin == std::string::npos ? errores.size() : fin + 1;
    std::string_view linea(errores.data() + inicio, fin - inicio);
    const bool de_servidor =
        linea.starts_with("servidor ") && linea.find(" no disponible: ") != std::string_view::npos;
    const bool de_webkit = linea == "\n" || linea.starts_with("** (WebKit");
    if (!de_servidor && !de_webkit) salida.append(linea);
    inicio = fin;
  }
  return salida;
}

ServicioSimulado servidor_de_avisos() {
  return ServicioSimulado({"-t", "notification_daemon"}, "org.freedesktop.Notifications");
}

std::vector<std::pair<std::string, std::string>> avisos(const ServicioSimulado& s) {
  std::vector<std::pair<std::string, std::string>> r;
  for (const auto& l : s.llamadas(kRutaAvisos))
    if (l.metodo == "Notify") r.emplace_back(ServicioSimulado::texto(l, 3), ServicioSimulado::texto(l, 4));
  return r;
}

std::string propiedad_texto(const std::string& icono, const char* nombre) {
  auto v = llamar(icono, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", nombre));
  if (!v) return "<sin respuesta>";
  Variante dentro(g_variant_get_child_value(v.get(), 0));
  Variante valor(g_variant_get_variant(dentro.get()));
  return g_variant_get_string(valor.get(), nullptr);
}

class ProgramaReal : public ::testing::Test {
 protected:
  fs::path ajustes() const { return casa_ / "config" / "Pellicord" / "ajustes.json"; }

  CarpetaTemporal casa_;
  CambiosEntorno entorno_ = entorno_en(casa_.ruta());
  PantallaX pantalla_;
};

// Un descriptor abierto de un proceso: adónde lleva y cómo se abrió (O_RDONLY, O_WRONLY u O_RDWR).
struct Abierto {
  std::string destino;
  int acceso = -1;
  bool operator==(const Abierto&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Abierto& a) {
  return o << a.destino << " (" << a.acceso << ")";
}

// Los descriptores abiertos del proceso, de /proc/<pid>/fd y /proc/<pid>/fdinfo.
std::map<int, Abierto> abiertos_de(pid_t pid) {
  const fs::path proceso = fs::path("/proc") / std::to_string(pid);
  std::map<int, Abierto> abiertos;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(proceso / "fd", ec)) {
    const std::string fd = e.path().filename().string();
    Abierto a;
    a.destino = fs::read_symlink(e.path(), ec).string();
    if (ec) continue;  // se cerró entretanto
    std::ifstream info(proceso / "fdinfo" / fd);
    for (std::string linea; std::getline(info, linea);)
      if (linea.starts_with("flags:")) a.acceso = std::stoi(linea.substr(6), nullptr, 8) & O_ACCMODE;
    if (a.acceso >= 0) abiertos[std::stoi(fd)] = a;
  }
  return abiertos;
}

// Sin el relleno con que la prueba llenó el tubo.
std::string sin_relleno(std::string texto) { return texto.erase(0, texto.find_first_not_of('x')); }

// Sin pantalla no arranca: 101 y su línea, que sale aunque la salida de errores esté llena al
// arrancar y su lector tarde en empezar a leer.
TEST_F(ProgramaReal, SinPantallaTerminaConCientoUnoYLoDice) {
  CambiosEntorno sin_pantalla = entorno_;
  sin_pantalla["DISPLAY"] = std::nullopt;
  sin_pantalla["WAYLAND_DISPLAY"] = std::nullopt;
  const std::string linea = "error al iniciar Pellicord: no se pudo abrir la pantalla\n";
  for (Salidas salidas : {Salidas::Leidas, Salidas::ErroresLeidosTarde}) {
    SCOPED_TRACE(salidas == Salidas::Leidas ? "leída" : "llena, leída tarde");
    Programa p(casa_.ruta(), Arranque{.cambios = sin_pantalla, .salidas = salidas});
    EXPECT_EQ(p.esperar_fin(), 101);
    // Lo último del tubo puede tardar un poco en pasar a su archivo.
    esperar_que([&] { return sin_relleno(p.errores()) == linea; }, 5s);
    EXPECT_EQ(sin_relleno(p.errores()), linea);
    // No llegó a escribir nada: ni ajustes ni inicio con la sesión.
    EXPECT_FALSE(fs::exists(casa_ / "config"));
  }
}

// Arrancado con 0, 1 y 2 cerrados, los abre en /dev/null antes que ningún otro archivo: 0 para
// leer, 1 para escribir, y el 2 pasa a ser el tubo que el programa vacía en la salida de errores de
// siempre, también /dev/null para escribir. El candado de la instancia, un socket o una carpeta
// nunca quedan en 0, 1 o 2, y nada de lo que escribe va a parar al candado.
TEST_F(ProgramaReal, ConLosDescriptoresEstandarCerradosLosAbreEnDevNull) {
  CambiosEntorno entorno = entorno_;
  // Una línea para la salida de errores al arrancar, después de abrir el candado.
  entorno["GTK_MODULES"] = "modulo-que-no-existe";
  Programa p(casa_.ruta(), Arranque{.cambios = entorno, .salidas = Salidas::TodasCerradas});
  ASSERT_TRUE(esperar_que([&] { return pantalla_.visible(p.pid()); }, 60s));
  const auto abiertos = abiertos_de(p.pid());
  auto en = [&](int fd) { return abiertos.contains(fd) ? abiertos.at(fd) : Abierto{"<cerrado>"}; };
  auto hay_otro = [&](const Abierto& a) {
    return std::any_of(abiertos.begin(), abiertos.end(),
                       [&](const auto& d) { return d.first > 2 && d.second == a; });
  };
  EXPECT_EQ(en(0), (Abierto{"/dev/null", O_RDONLY}));
  EXPECT_EQ(en(1), (Abierto{"/dev/null", O_WRONLY}));
  const Abierto tubo = en(2);
  EXPECT_TRUE(tubo.destino.starts_with("pipe:[")) << tubo;
  EXPECT_EQ(tubo.acceso, O_WRONLY);
  EXPECT_TRUE(hay_otro({tubo.destino, O_RDONLY})) << "el programa no lee el tubo de su descriptor 2";
  EXPECT_TRUE(hay_otro({"/dev/null", O_WRONLY})) << "sin la salida de errores de siempre";
  fs::path candado;
  for (const auto& [fd, a] : abiertos)
    if (a.destino.ends_with("/pellicord.lock")) candado = a.destino;
  ASSERT_FALSE(candado.empty());
  ::kill(p.pid(), SIGTERM);
  EXPECT_EQ(p.esperar_fin(5s), 0);
  EXPECT_EQ(leer_archivo(candado), "");
}

// Muerto por una señal de un fallo, lo que esperaba para la salida de errores (aquí una salida llena
// que nadie lee hasta después de la señal) sale antes, y el programa termina por esa señal.
TEST_F(ProgramaReal, AlMorirPorUnFalloLoQueEsperabaLaSalidaDeErroresSale) {
  // Dos que los sanitizadores no toman para sí: en esas compilaciones también termina por la señal.
  for (int senal : {SIGABRT, SIGILL}) {
    SCOPED_TRACE(sigabbrev_np(senal));
    CambiosEntorno entorno = entorno_;
    entorno["PELLICORD_AVISAR_CARGA"] = "1";
    Programa p(casa_.ruta(), Arranque{.argumentos = {"--oculto"},
                                      .cambios = entorno,
                                      .salidas = Salidas::ErroresLlenos,
                                      .sin_core = true});
    // Preparado: la página cargó, y su línea de sin bandeja espera en la cola.
    ASSERT_TRUE(esperar_que([&] { return p.salida().find("cargada\n") != std::string::npos; }, 60s));
    ::kill(p.pid(), senal);
    p.leer_errores_llenos();
    EXPECT_EQ(p.esperar_fin(10s), 128 + senal);
    EXPECT_TRUE(esperar_que([&] { return sin_relleno(p.errores()).find(kSinArea) != std::string::npos; }, 5s))
        << sin_relleno(p.errores());
  }
}

// Lo que manda un cierre de sesión, un apagado, un kill o Ctrl+C: el programa sale como con
// "Salir", con 0 y enseguida si no sincroniza nada.
TEST_F(ProgramaReal, UnaSenalDeTerminoSaleComoSalir) {
  for (int senal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sigabbrev_np(senal));
    Programa p(casa_.ruta(), {"--oculto"}, entorno_);
    // La línea sale cuando el programa ya se preparó.
    ASSERT_TRUE(esperar_que([&] { return sin_servidores(p.errores()) == kSinArea; }, 60s)) << p.errores();
    ::kill(p.pid(), senal);
    EXPECT_EQ(p.esperar_fin(5s), 0) << p.errores();
    EXPECT_EQ(sin_servidores(p.errores()), kSinArea);
  }
}

// Arrancado con SIGHUP ignorada (nohup, un gestor de servicios) o con SIGINT ignorada (un trabajo
// con & de un shell sin terminal), esa señal no lo termina; SIGTERM sí, con 0.
TEST_F(ProgramaReal, ConUnaSenalIgnoradaAlArrancarSigueDespuesDeEsaSenal) {
  for (int senal : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(sigabbrev_np(senal));
    Programa p(casa_.ruta(), Arranque{.argumentos = {"--oculto"},
                                      .cambios = entorno_,
                                      .sighup_ignorada = senal == SIGHUP,
                                      .sigint_ignorada = senal == SIGINT});
    ASSERT_TRUE(esperar_que([&] { return sin_servidores(p.errores()) == kSinArea; }, 60s)) << p.errores();
    ::kill(p.pid(), senal);
    EXPECT_EQ(p.esperar_fin(2s), std::nullopt) << p.errores();
    ::kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.esperar_fin(5s), 0) << p.errores();
  }
}

// Los mensajes de GLib y GTK del proceso salen por el escritor del programa con su texto de siempre:
// los de depuración a la salida estándar y solo con G_MESSAGES_DEBUG, los demás a la de errores.
TEST_F(ProgramaReal, LosMensajesDeGlibSalenConSuTexto) {
  for (bool depuracion : {true, false}) {
    SCOPED_TRACE(depuracion ? "con G_MESSAGES_DEBUG=all" : "sin G_MESSAGES_DEBUG");
    CambiosEntorno entorno = entorno_;
    entorno["G_MESSAGES_DEBUG"] = depuracion ? std::optional<std::string>("all") : std::nullopt;
    entorno["GTK_MODULES"] = "modulo-que-no-existe";
    Programa p(casa_.ruta(), {"--oculto"}, entorno);
    ASSERT_TRUE(esperar_que([&] { return p.errores().find(kSinArea) != std::string::npos; }, 60s))
        << p.errores();
    const std::string errores = "\n" + p.errores();  // cada línea empieza después de un salto
    const std::size_t gtk = errores.find("\nGtk-Message: ");
    ASSERT_NE(gtk, std::string::npos) << errores;
    EXPECT_NE(errores.substr(gtk, errores.find('\n', gtk + 1) - gtk).find("\"modulo-que-no-existe\""),
              std::string::npos)
        << errores;
    if (depuracion) {
      EXPECT_NE(p.salida().find("(pellicord:" + std::to_string(p.pid()) + "): GLib-GIO-DEBUG: "),
                std::string::npos)
          << p.salida();
    }
    ::kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.esperar_fin(5s), 0) << p.errores();
    // Ni del programa ni de sus procesos web.
    if (!depuracion) {
      EXPECT_EQ(p.salida().find("-DEBUG: "), std::string::npos) << p.salida();
    }
  }
}

// Con G_MESSAGES_DEBUG=all y una salida estándar llena que nadie lee, los mensajes de depuración
// (también los del hilo principal) no traban el programa: arranca y sale con SIGTERM.
TEST_F(ProgramaReal, LosMensajesDeDepuracionNoEsperanAUnaSalidaEstandarLlena) {
  CambiosEntorno entorno = entorno_;
  entorno["G_MESSAGES_DEBUG"] = "all";
  Programa p(casa_.ruta(),
             Arranque{.argumentos = {"--oculto"}, .cambios = entorno, .salidas = Salidas::EstandarLlena});
  ASSERT_TRUE(esperar_que([&] { return sin_servidores(p.errores()) == kSinArea; }, 60s)) << p.errores();
  ::kill(p.pid(), SIGTERM);
  EXPECT_EQ(p.esperar_fin(5s), 0) << p.errores();
}

// Con G_DEBUG=fatal-warnings, un aviso de GLib (un módulo de GIO que no existe) termina el programa
// como lo haría GLib, por una señal, y su texto sale antes.
TEST_F(ProgramaReal, ConFatalWarningsUnAvisoDeGlibLoTerminaYSeLee) {
  CambiosEntorno entorno = entorno_;
  entorno["G_DEBUG"] = "fatal-warnings";
  entorno["GIO_USE_VFS"] = "modulo-que-no-existe";
  Programa p(casa_.ruta(), {"--oculto"}, entorno);
  const std::optional<int> codigo = p.esperar_fin(60s);
  // SIGTRAP: GLib termina así un aviso de su API de siempre; SIGABRT, el escritor uno estructurado.
  EXPECT_TRUE(codigo == 128 + SIGTRAP || codigo == 128 + SIGABRT) << codigo.value_or(-1);
  const std::string aviso = "GLib-GIO-WARNING **: ";
  const std::string texto = ": Can't find module 'modulo-que-no-existe' specified in GIO_USE_VFS\n";
  EXPECT_TRUE(esperar_que(
      [&] {
        const std::string e = p.errores();
        const std::size_t i = e.find(aviso);
        return i != std::string::npos && e.find(texto, i) != std::string::npos;
      },
      5s))
      << p.errores();
}

// Una segunda instancia con la misma casa le entrega a la primera, que muestra su ventana, aunque
// su carpeta de ejecución sea otra o no tenga ninguna, o aunque entre las dos se borre la caché.
TEST_F(ProgramaReal, UnaSegundaInstanciaMuestraLaVentanaDeLaPrimera) {
  const fs::path otra_ejecucion = casa_ / "otra-ejecucion";
  fs::create_directories(otra_ejecucion);
  fs::permissions(otra_ejecucion, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(casa_ / "tmp");
  struct Caso {
    const char* descripcion;
    std::optional<std::string> ejecucion;  // XDG_RUNTIME_DIR de la segunda
    bool borrar_cache = false;             // rm -rf de $XDG_CACHE_HOME antes de la segunda
  } casos[] = {
      {"la misma carpeta de ejecución", *entorno_.at("XDG_RUNTIME_DIR")},
      {"otra carpeta de ejecución", otra_ejecucion.string()},
      {"sin carpeta de ejecución", std::nullopt},
      {"la caché borrada entre las dos", *entorno_.at("XDG_RUNTIME_DIR"), true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descripcion);
    Programa primera(casa_.ruta(), {"--oculto"}, entorno_);
    // Sin área de notificación, la línea sale cuando la ventana ya existe y el programa se preparó.
    ASSERT_TRUE(esperar_que([&] { return sin_servidores(primera.errores()) == kSinArea; }, 60s))
        << primera.errores();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(pantalla_.visible(primera.pid()));

    if (c.borrar_cache) fs::remove_all(*entorno_.at("XDG_CACHE_HOME"));
    CambiosEntorno de_la_segunda = entorno_;
    de_la_segunda["XDG_RUNTIME_DIR"] = c.ejecucion;
    de_la_segunda["TMPDIR"] = (casa_ / "tmp").string();
    Programa segunda(casa_.ruta(), {"otra", "cosa"}, de_la_segunda);
    EXPECT_EQ(segunda.esperar_fin(), 0);
    EXPECT_EQ(segunda.errores(), "");
    EXPECT_TRUE(esperar_que([&] { return pantalla_.visible(primera.pid()); }, 30s));
    EXPECT_TRUE(primera.sigue());
  }
}

TEST_F(ProgramaReal, SinAreaDeNotificacionSigueSinIcono) {
  Programa p(casa_.ruta(), {}, entorno_);
  ASSERT_TRUE(esperar_que([&] { return pantalla_.visible(p.pid()); }, 60s)) << p.errores();
  // Lo que vería una persona, como artefacto de la prueba.
  EXPECT_TRUE(pantalla_.capturar(fs::path(PELLICORD_CAPTURAS) / "programa.png"));
  EXPECT_TRUE(p.sigue());
  EXPECT_EQ(sin_servidores(p.errores()), kSinArea);
  // segundoPlano está puesto por defecto: la entrada de inicio arranca este programa, oculto.
  const std::string entrada = leer_archivo(casa_ / "config" / "autostart" / "pellicord.desktop");
  EXPECT_NE(entrada.find(std::string("\nExec=\"") + PELLICORD_PROGRAMA + "\" --oculto\n"), std::string::npos)
      << entrada;
}

TEST_F(ProgramaReal, ElIconoSuMenuElCierreALaBandejaYSalir) {
  auto a = area_de_notificacion();
  auto servidor = servidor_de_avisos();
  Programa p(casa_.ruta(), {"--oculto"}, entorno_);
  ASSERT_TRUE(esperar_que([&] { return !iconos_registrados(a).empty(); }, 60s)) << p.errores();
  const std::string icono = iconos_registrados(a).at(0);
  EXPECT_EQ(propiedad_texto(icono, "Id"), "principal");

  auto disposicion = llamar(icono, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(disposicion);
  auto menu = hijos(disposicion.get());
  std::vector<std::string> etiquetas;
  for (const auto& e : menu) etiquetas.push_back(e.etiqueta);
  EXPECT_EQ(etiquetas,
            (std::vector<std::string>{"Abrir Pellicord", "Buscar actualizaciones ahora", "Salir"}));

  // Oculta hasta el clic izquierdo sobre el ícono.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(pantalla_.visible(p.pid()));
  llamar(icono, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
  ASSERT_TRUE(esperar_que([&] { return pantalla_.visible(p.pid()); }, 30s));

  // Cerrar la oculta, con el aviso la primera vez.
  const std::pair<std::string, std::string> aviso = {
      "Pellicord sigue en la bandeja",
      "Revisa actualizaciones cada 30 minutos. Para cerrarlo del todo: clic derecho en el ícono → Salir."};
  ASSERT_TRUE(pantalla_.pedir_cierre(p.pid()));
  ASSERT_TRUE(esperar_que([&] { return !pantalla_.visible(p.pid()); }, 30s));
  ASSERT_TRUE(esperar_que([&] { return !avisos(servidor).empty(); }, 30s));
  EXPECT_EQ(avisos(servidor), (std::vector{aviso}));
  EXPECT_TRUE(leer_ajustes(RutaAjustes(ajustes(), false)).avisoBandejaMostrado);

  // La segunda vez, sin aviso.
  llamar(icono, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
  ASSERT_TRUE(esperar_que([&] { return pantalla_.visible(p.pid()); }, 30s));
  ASSERT_TRUE(pantalla_.pedir_cierre(p.pid()));
  ASSERT_TRUE(esperar_que([&] { return !pantalla_.visible(p.pid()); }, 30s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(avisos(servidor), (std::vector{aviso}));
  EXPECT_TRUE(p.sigue());

  // "Salir" del menú: el programa termina con 0.
  ASSERT_EQ(menu.size(), 3u);
  llamar(icono, "/MenuBar", "com.canonical.dbusmenu", "Event",
         g_variant_new("(isvu)", menu[2].id, "clicked", g_variant_new_int32(0), 0u));
  EXPECT_EQ(p.esperar_fin(), 0);
  EXPECT_EQ(sin_servidores(p.errores()), "");
}

}  // namespace
}  // namespace pellicord::prueba
