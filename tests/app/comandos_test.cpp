/*
 * Tests the command table that despachar_comando consults, using a test application over a
 * temporary home whose built-in servers point at loopback ports where nothing listens, so any
 * network step fails quickly. It checks which command names are accepted, the order and exact text
 * of argument rejections, and how guardar_ajustes writes the settings file and the XDG autostart
 * entry. It also covers abrir_carpeta through a fake xdg-open placed first in PATH, the order of
 * events in salir, and that commands waiting on the sync lock do not use up the task threads.
 */
#include "app/comandos.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "app/fallo_json.hpp"
#include "base/texto.hpp"
#include "fixtures/aplicacion_prueba.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/ordenes_prueba.hpp"
#include "fixtures/variable_entorno.hpp"
#include "plataforma/linux/sistema_linux.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prueba::fallo_json;
using prueba::orden;
using prueba::rechazo;
using prueba::valor;

// Un puerto de 127.0.0.1 que acepta y nunca contesta, y uno donde nadie escucha.
class Puerto {
 public:
  // Binds to port 0 on loopback, because `dir` is value-initialised and its sin_port is zero, so
  // the kernel picks a free port. With `escuchar` the socket listens with a backlog of 4 and never
  // calls accept, so clients connect and then wait for a reply that never comes. Without it the
  // socket is closed at once, so only the port number remains and connections to it are refused.
  explicit Puerto(bool escuchar) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof dir;
    // A failed bind throws, so no Puerto exists without a real port number.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&dir), largo) != 0) throw std::runtime_error("bind");
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&dir), &largo);
    numero_ = ntohs(dir.sin_port);
    if (escuchar) {
      ::listen(fd_, 4);
    } else {
      ::close(std::exchange(fd_, -1));
    }
  }
  ~Puerto() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string direccion() const { return "127.0.0.1:" + std::to_string(numero_); }

 private:
  int fd_ = -1;
  int numero_ = 0;
};

// Los servidores integrados de la prueba: en 127.0.0.1, donde nadie escucha (cargar y revisar
// fallan enseguida, sin salir a la red).
Entorno entorno_local(const prueba::CarpetaTemporal& raiz) {
  // The returned Entorno keeps only the address strings; both Puerto objects close when this
  // function returns, leaving ports with no listener.
  Entorno e = prueba::entorno_con_home(raiz.ruta().string());
  Puerto primario(false), respaldo(false);
  // Both addresses end in "/", which GuardarAjustesElServidorYLaMemoria asserts before it trims
  // the fallback address.
  e.servidor_primario = "http://" + primario.direccion() + "/pellicord/";
  e.servidor_respaldo = "http://" + respaldo.direccion() + "/";
  return e;
}

// Members initialise in declaration order: raiz_ first, then entorno_ built from it, then a_ built
// from entorno_. Reordering them would read an unbuilt member.
class Comandos : public ::testing::Test {
 protected:
  // The settings path comes from the application's own context, so it follows whatever home
  // entorno_ chose.
  const RutaAjustes& ruta_ajustes() const { return a_->contexto.entorno().ruta_ajustes; }
  Aplicacion& ap() { return a_->aplicacion(); }
  // Otra aplicación que lee los ajustes que haya ahora en el archivo, como al arrancar.
  void arrancar() { a_ = std::make_unique<prueba::AplicacionPrueba>(entorno_); }
  // An empty launcher_profiles.json is enough for the tests that need the launcher found;
  // SinElLauncherNoCreaNada shows the failure when it is absent.
  void con_launcher() { prueba::escribir_archivo(raiz_ / ".minecraft" / "launcher_profiles.json", "{}"); }

  prueba::CarpetaTemporal raiz_;
  Entorno entorno_ = entorno_local(raiz_);
  std::unique_ptr<prueba::AplicacionPrueba> a_ = std::make_unique<prueba::AplicacionPrueba>(entorno_);
};

// The first loop covers nine accepted names with empty arguments; salir is dispatched in its own
// test because it starts shutdown. A true `respuesta` means the responder ran within 10 s, whether
// with a value or a rejection.
TEST_F(Comandos, SoloLosDiezNombresExactos) {
  for (const char* nombre :
       {"cargar", "revisar", "sincronizar", "deshacer", "abrir_carpeta", "estado_servidor", "guardar_ajustes",
        "buscar_actualizacion", "instalar_actualizacion"}) {
    // Sin argumentos: responden (con su rechazo o su valor), no importa cuál.
    EXPECT_TRUE(prueba::llamar_orden(ap(), nombre, "{}", 10s).respuesta) << nombre;
  }
  // Near misses in case, surrounding whitespace, camelCase, hyphen, empty or plugin-style names
  // must all make despachar_comando return false without ever calling the responder.
  for (const char* nombre : {"Cargar", "CARGAR", " cargar", "cargar ", "cargar\n", "guardarAjustes",
                             "abrir-carpeta", "", "nope", "plugin:event|listen"}) {
    // Any call to this responder fails the test, which proves an unknown name gets no reply at
    // all.
    Responder nadie = [](RespuestaOrden) { ADD_FAILURE() << "respondió"; };
    EXPECT_FALSE(despachar_comando(ap(), nombre, "{}", nadie)) << "«" << nombre << "»";
  }
}

// Cada rechazo de los argumentos: el primero que falla en el orden de la tabla, con su clave y su
// orden; las claves que la orden no toma no se miran.
TEST_F(Comandos, RechazosDeLosArgumentos) {
  struct Caso {
    const char* orden;
    const char* argumentos;
    const char* texto;
  };
  // Each row expects only the first failing key, in table order. For example, guardar_ajustes with
  // {"ramMb": -1} reports ramMb even though segundoPlano is also missing. Keys that differ only in
  // case, such as "Perfil", count as missing.
  const Caso casos[] = {
      {"revisar", "{}", "invalid args `perfil` for command `revisar`: missing required key `perfil`"},
      {"revisar", R"({"Perfil": "p", "seleccion": {}})",
       "invalid args `perfil` for command `revisar`: missing required key `perfil`"},
      {"revisar", R"({"perfil": 1, "seleccion": 5})",
       "invalid args `perfil` for command `revisar`: expected a string, found integer `1`"},
      {"revisar", R"({"perfil": null, "seleccion": {}})",
       "invalid args `perfil` for command `revisar`: expected a string, found null"},
      {"revisar", R"({"perfil": "p"})",
       "invalid args `seleccion` for command `revisar`: missing required key `seleccion`"},
      {"revisar", R"({"perfil": "p", "seleccion": []})",
       "invalid args `seleccion` for command `revisar`: expected a map of booleans, found a sequence"},
      {"revisar", R"({"perfil": "p", "seleccion": {"mods/a.pw.toml": true, "b": 1}})",
       "invalid args `seleccion` for command `revisar`: expected a boolean for option \"b\", found integer "
       "`1`"},
      {"sincronizar", R"({"seleccion": {}})",
       "invalid args `perfil` for command `sincronizar`: missing required key `perfil`"},
      {"sincronizar", R"({"perfil": "p", "seleccion": null})",
       "invalid args `seleccion` for command `sincronizar`: expected a map of booleans, found null"},
      {"sincronizar", R"({"perfil": "p", "seleccion": "todo"})",
       "invalid args `seleccion` for command `sincronizar`: expected a map of booleans, found string "
       "\"todo\""},
      {"sincronizar", R"({"perfil": "p", "seleccion": {"a": null}})",
       "invalid args `seleccion` for command `sincronizar`: expected a boolean for option \"a\", found null"},
      {"deshacer", "{}", "invalid args `perfil` for command `deshacer`: missing required key `perfil`"},
      {"deshacer", R"({"perfil": true})",
       "invalid args `perfil` for command `deshacer`: expected a string, found boolean `true`"},
      {"abrir_carpeta", R"({"id": "p"})",
       "invalid args `perfil` for command `abrir_carpeta`: missing required key `perfil`"},
      {"abrir_carpeta", R"({"perfil": ["p"]})",
       "invalid args `perfil` for command `abrir_carpeta`: expected a string, found a sequence"},
      {"estado_servidor", "{}",
       "invalid args `direccion` for command `estado_servidor`: missing required key `direccion`"},
      {"estado_servidor", R"({"direccion": 25565})",
       "invalid args `direccion` for command `estado_servidor`: expected a string, found integer `25565`"},
      {"guardar_ajustes", "{}",
       "invalid args `segundoPlano` for command `guardar_ajustes`: missing required key `segundoPlano`"},
      {"guardar_ajustes", R"({"segundoPlano": true})",
       "invalid args `autoActualizar` for command `guardar_ajustes`: missing required key `autoActualizar`"},
      {"guardar_ajustes", R"({"servidor": 5, "segundoPlano": true, "autoActualizar": true})",
       "invalid args `servidor` for command `guardar_ajustes`: expected a string or null, found integer `5`"},
      {"guardar_ajustes", R"({"ramMb": -1, "segundoPlano": true, "autoActualizar": true})",
       "invalid args `ramMb` for command `guardar_ajustes`: expected a non-negative 64-bit integer or null, "
       "found "
       "integer `-1`"},
      {"guardar_ajustes", R"({"ramMb": 4.5, "segundoPlano": true, "autoActualizar": true})",
       "invalid args `ramMb` for command `guardar_ajustes`: expected a non-negative 64-bit integer or null, "
       "found "
       "floating point `4.5`"},
      {"guardar_ajustes", R"({"ramMb": "4096", "segundoPlano": true, "autoActualizar": true})",
       "invalid args `ramMb` for command `guardar_ajustes`: expected a non-negative 64-bit integer or null, "
       "found "
       "string \"4096\""},
      // ramMb va antes que segundoPlano en la tabla.
      {"guardar_ajustes", R"({"ramMb": -1})",
       "invalid args `ramMb` for command `guardar_ajustes`: expected a non-negative 64-bit integer or null, "
       "found "
       "integer `-1`"},
      {"guardar_ajustes", R"({"segundoPlano": "true", "autoActualizar": 1})",
       "invalid args `segundoPlano` for command `guardar_ajustes`: expected a boolean, found string "
       "\"true\""},
      {"guardar_ajustes", R"({"segundoPlano": true, "autoActualizar": null})",
       "invalid args `autoActualizar` for command `guardar_ajustes`: expected a boolean, found null"},
  };
  // También con el candado tomado (una sincronización en curso): un rechazo no lo espera.
  for (bool con_candado : {false, true}) {
    // Both passes use the same table, and the trace labels which pass a failure came from.
    SCOPED_TRACE(con_candado ? "con el candado tomado" : "con el candado libre");
    std::optional<CandadoSync::Guardia> candado;
    if (con_candado) {
      // intentar takes the sync lock without blocking. Holding the guard stands in for a sync in
      // progress, and the 5 s limit per call shows rejections never wait for it.
      candado = a_->app.candado_sync.intentar();
      ASSERT_TRUE(candado);
    }
    for (const Caso& c : casos) {
      EXPECT_EQ(orden(ap(), c.orden, c.argumentos, 5s), rechazo(c.texto)) << c.orden << " " << c.argumentos;
    }
  }
  // Ningún rechazo tocó los ajustes.
  EXPECT_FALSE(fs::exists(ruta_ajustes().archivo()));
  // The in-memory settings are still the defaults after every rejected guardar_ajustes.
  EXPECT_EQ(copiar_ajustes(a_->app), ajustes_por_defecto());
  // The fake system's autostart flag stays false, so no rejection reached the autostart step.
  EXPECT_FALSE(a_->sistema.inicio);
}

// Extra keys and keys differing only in case are ignored. revisar may still fail against the
// closed servers, but never with Rechazo, and guardar_ajustes ignores "ram" and returns null.
TEST_F(Comandos, LasClavesQueLaOrdenNoTomaNoSeMiran) {
  for (const char* args :
       {R"({"perfil": "p", "seleccion": {}, "extra": [1]})",
        R"({"perfil": "p", "seleccion": {"a": false}, "Perfil": 3, "seleccion2": null})"}) {
    EXPECT_NE(orden(ap(), "revisar", args).clase, RespuestaOrden::Clase::Rechazo) << args;
  }
  EXPECT_EQ(orden(ap(), "guardar_ajustes", R"({"segundoPlano": false, "autoActualizar": true, "ram": "x"})"),
            valor("null"));
}

// ── guardar_ajustes ─────────────────────────────────────────────────────────────────────────

TEST_F(Comandos, GuardarAjustesEscribeElRegistroEnteroYConservaLoDemas) {
  // The existing file holds fields that guardar_ajustes does not take, such as selecciones,
  // dirMinecraft and anuncioVisto, to show they survive the rewrite.
  prueba::escribir_archivo(ruta_ajustes().archivo(),
                           R"({"servidor": "https://viejo.cl/", "selecciones": {"p": {"a": true}},
    "ramMb": 2048, "dirMinecraft": "/juegos/mc", "anuncioVisto": " hola ", "avisoBandejaMostrado": true})");
  // Restarts so the application loads this file instead of the defaults it started with.
  arrancar();
  // The servidor value "  mc.ejemplo.cl/ " is stored trimmed as "mc.ejemplo.cl/".
  EXPECT_EQ(
      orden(
          ap(), "guardar_ajustes",
          R"({"servidor": "  mc.ejemplo.cl/ ", "ramMb": 6144, "segundoPlano": false, "autoActualizar": false})"),
      valor("null"));
  // The whole record is rewritten with two-space indentation, a fixed key order and no trailing
  // newline. segundoPlano and autoActualizar sit between dirMinecraft and anuncioVisto, and the
  // inner spaces of anuncioVisto are kept untouched.
  EXPECT_EQ(prueba::leer_archivo(ruta_ajustes().archivo()),
            "{\n"
            "  \"servidor\": \"mc.ejemplo.cl/\",\n"
            "  \"selecciones\": {\n"
            "    \"p\": {\n"
            "      \"a\": true\n"
            "    }\n"
            "  },\n"
            "  \"ramMb\": 6144,\n"
            "  \"dirMinecraft\": \"/juegos/mc\",\n"
            "  \"segundoPlano\": false,\n"
            "  \"autoActualizar\": false,\n"
            "  \"anuncioVisto\": \" hola \",\n"
            "  \"avisoBandejaMostrado\": true\n"
            "}");
  // What is in memory after the save equals what is read back from disk.
  EXPECT_EQ(copiar_ajustes(a_->app), leer_ajustes(ruta_ajustes()));
}

TEST_F(Comandos, GuardarAjustesElServidorYLaMemoria) {
  const std::string primario = entorno_.servidor_primario;
  const std::string respaldo = entorno_.servidor_respaldo;
  // Both cases below that trim "/" depend on these trailing slashes.
  ASSERT_TRUE(primario.ends_with("/") && respaldo.ends_with("/"));
  const std::string respaldo_sin_barra = respaldo.substr(0, respaldo.size() - 1);
  // El primario con otro puerto: mismo host, distinto texto.
  std::string otro_puerto = primario;
  otro_puerto.replace(otro_puerto.rfind(":"), 1, ":1");
  ASSERT_NE(otro_puerto, primario);
  struct Caso {
    std::string servidor;  // el fragmento JSON tal cual (vacío: la clave no va)
    std::string guardado;
  };
  // Absent, null or blank values store "". Unicode spaces (U+3000, U+00A0) and tabs are trimmed
  // too. The built-in primary or fallback address, in any ASCII case, with or without extra
  // trailing slashes, also stores "". Any other address is kept as written after trimming,
  // including its own trailing slashes.
  const Caso casos[] = {
      {"", ""},
      {"null", ""},
      {"\"   \"", ""},
      {"\"\\u3000\\t https://mc.ejemplo.cl/ \\u00a0\"", "https://mc.ejemplo.cl/"},
      {"\"https://mc.ejemplo.cl///\"", "https://mc.ejemplo.cl///"},
      {nlohmann::json(primario).dump(), ""},
      {nlohmann::json("  " + mayusculas_ascii(primario) + "//  ").dump(), ""},
      {nlohmann::json(respaldo_sin_barra).dump(), ""},
      {nlohmann::json(" " + respaldo + "/// ").dump(), ""},
      {nlohmann::json(otro_puerto + " ").dump(), otro_puerto},
      {nlohmann::json(respaldo + "x/").dump(), respaldo + "x/"},
      {nlohmann::json(respaldo_sin_barra + "x").dump(), respaldo_sin_barra + "x"},
  };
  for (const Caso& c : casos) {
    std::string args = R"({"segundoPlano": true, "autoActualizar": true)";
    // An empty `servidor` in a row means the key is left out of the arguments altogether.
    if (!c.servidor.empty()) args += R"(, "servidor": )" + c.servidor;
    args += "}";
    ASSERT_EQ(orden(ap(), "guardar_ajustes", args), valor("null")) << args;
    // The file is re-read after each call, so every row checks what was actually written, not just
    // memory.
    EXPECT_EQ(leer_ajustes(ruta_ajustes()).servidor, c.guardado) << args;
  }

  struct Memoria {
    const char* ram;  // nullptr: la clave no va
    std::optional<std::uint64_t> guardada;
  };
  // ramMb accepts the full uint64 range up to 18446744073709551615. Null and an absent key both
  // store nullopt, while 0 is stored as 0 rather than treated as absent.
  for (const Memoria& m :
       {Memoria{"4096", 4096}, Memoria{nullptr, std::nullopt}, Memoria{"18446744073709551615", UINT64_MAX},
        Memoria{"null", std::nullopt}, Memoria{"0", 0}}) {
    std::string args = R"({"segundoPlano": true, "autoActualizar": false)";
    if (m.ram) args += std::string(R"(, "ramMb": )") + m.ram;
    args += "}";
    ASSERT_EQ(orden(ap(), "guardar_ajustes", args), valor("null")) << args;
    EXPECT_EQ(leer_ajustes(ruta_ajustes()).ramMb, m.guardada) << args;
  }
}

TEST_F(Comandos, GuardarAjustesSinPoderEscribirQuedaEnMemoriaYNoTocaElInicio) {
  // La carpeta de los ajustes es un archivo: no se puede crear ni escribir nada allí.
  prueba::escribir_archivo(ruta_ajustes().archivo().parent_path(), "no soy una carpeta");
  // The fake autostart flag starts false; the request asks for segundoPlano true, so staying false
  // shows autostart is not touched after a failed write.
  a_->sistema.inicio = false;
  RespuestaOrden r =
      orden(ap(), "guardar_ajustes", R"({"ramMb": 8192, "segundoPlano": true, "autoActualizar": false})");
  ASSERT_EQ(r.clase, RespuestaOrden::Clase::Fallo);
  auto j = nlohmann::json::parse(r.texto);
  // The failure JSON carries codigo "otro", and its mensaje starts with "Error de archivos: ".
  EXPECT_EQ(j["codigo"], "otro");
  EXPECT_TRUE(j["mensaje"].get<std::string>().starts_with("Error de archivos: ")) << r.texto;
  // The reply is compact JSON with codigo serialized before mensaje.
  EXPECT_TRUE(r.texto.starts_with(R"({"codigo":"otro","mensaje":)")) << r.texto;
  // Los valores nuevos valen en memoria; el inicio con la sesión sigue como estaba.
  Ajustes ahora = copiar_ajustes(a_->app);
  // The new values still take effect in memory even though nothing reached disk.
  EXPECT_EQ(ahora.ramMb, 8192u);
  EXPECT_FALSE(ahora.autoActualizar);
  EXPECT_FALSE(a_->sistema.inicio);
}

// El inicio con la sesión sigue a segundoPlano, en la entrada XDG real.
TEST_F(Comandos, GuardarAjustesPoneYQuitaLaEntradaDeInicio) {
  // The space, "$" and "%" in this path check the quoting in the Exec line of the desktop entry.
  const fs::path programa = "/opt/Mis Juegos/pelli$cord%";
  SistemaLinux sistema(raiz_ / ".config", programa);
  // Same parts as the fixture's application, except the real SistemaLinux under raiz_/.config, so
  // the autostart entry is a real file.
  Aplicacion ap{a_->contexto, a_->app, sistema, a_->escritorio, a_->reloj, a_->actualizador, {"pellicord"}};
  const fs::path entrada = raiz_ / ".config" / "autostart" / "pellicord.desktop";

  ASSERT_EQ(orden(ap, "guardar_ajustes", R"({"segundoPlano": true, "autoActualizar": true})"), valor("null"));
  ASSERT_TRUE(fs::exists(entrada));
  // The entry holds the path in double quotes, with two backslashes before "$" and "%" doubled,
  // followed by --oculto.
  EXPECT_NE(prueba::leer_archivo(entrada).find("\nExec=\"/opt/Mis Juegos/pelli\\\\$cord%%\" --oculto\n"),
            std::string::npos)
      << prueba::leer_archivo(entrada);

  // Ya está como tiene que estar: no se vuelve a escribir.
  struct stat antes {};
  // A rewrite that replaces the file gives it a new inode, so equal st_ino values show the second
  // save left the entry alone.
  ASSERT_EQ(::stat(entrada.c_str(), &antes), 0);
  ASSERT_EQ(orden(ap, "guardar_ajustes", R"({"segundoPlano": true, "autoActualizar": false})"),
            valor("null"));
  struct stat despues {};
  ASSERT_EQ(::stat(entrada.c_str(), &despues), 0);
  EXPECT_EQ(antes.st_ino, despues.st_ino);

  // segundoPlano false removes the entry; the next save shows a missing entry with false is still
  // answered with null.
  ASSERT_EQ(orden(ap, "guardar_ajustes", R"({"segundoPlano": false, "autoActualizar": false})"),
            valor("null"));
  EXPECT_FALSE(fs::exists(entrada));
  ASSERT_EQ(orden(ap, "guardar_ajustes", R"({"segundoPlano": false, "autoActualizar": true})"),
            valor("null"));
  EXPECT_FALSE(fs::exists(entrada));
}

// ── abrir_carpeta ───────────────────────────────────────────────────────────────────────────

class AbrirCarpeta : public Comandos {
 protected:
  // Un xdg-open de mentira primero en PATH: anota cuántos argumentos recibió y cada uno en su línea.
  AbrirCarpeta() {
    // The script writes "$#" and then each argument on its own line to abierto.tmp, then renames
    // it to abierto. The rename means the poller never reads a half-written record.
    prueba::escribir_archivo(raiz_ / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" +
                                                             (raiz_ / "abierto.tmp").string() + "\"\nmv \"" +
                                                             (raiz_ / "abierto.tmp").string() + "\" \"" +
                                                             registro().string() + "\"\n");
    // owner_all sets the execute bit, without which PATH lookup would skip the script.
    fs::permissions(raiz_ / "bin" / "xdg-open", fs::perms::owner_all);
  }
  fs::path registro() const { return raiz_ / "abierto"; }
  // Lo que anotó el abridor, o nada si no se abrió a tiempo.
  std::optional<std::string> anotado_por_el_abridor() {
    // Polls up to 1000 × 10 ms = 10 s, because the opener runs as a separate process and may
    // finish after the command has already replied.
    for (int i = 0; i < 1000 && !fs::exists(registro()); ++i) std::this_thread::sleep_for(10ms);
    if (!fs::exists(registro())) return std::nullopt;
    std::string datos = prueba::leer_archivo(registro());
    // Removing the record makes the next call in a loop wait for its own run instead of reading
    // the previous one.
    fs::remove(registro());
    return datos;
  }

  // The fake bin directory goes first in PATH, so xdg-open resolves to the script.
  std::string path_ = (raiz_ / "bin").string() + ":" + std::getenv("PATH");
  // path_ is declared just above, so it is initialised first and its c_str() is valid for this
  // member.
  prueba::VariableEntorno path_variable_{"PATH", path_.c_str()};
  SistemaLinux sistema_{raiz_ / ".config"};
  // An application using the real Linux system, so abrir_carpeta actually starts xdg-open.
  Aplicacion linux_{a_->contexto, a_->app, sistema_, a_->escritorio, a_->reloj, a_->actualizador, {}};
};

// Each id is created as one directory under .minecraft/pellicord. The opener must see exactly one
// argument, "1\n<path>\n", even for ids with shell metacharacters, spaces, a leading dash or
// non-ASCII text.
TEST_F(AbrirCarpeta, CreaLaCarpetaYLaAbreComoUnSoloArgumento) {
  con_launcher();
  for (const char* id : {"survival", "a;b", "$(x)", "`x`", "a b", "-x", "ñandú"}) {
    std::string args = nlohmann::json({{"perfil", id}}).dump();
    ASSERT_EQ(orden(linux_, "abrir_carpeta", args), valor("null")) << id;
    const fs::path carpeta = raiz_ / ".minecraft" / "pellicord" / id;
    EXPECT_TRUE(fs::is_directory(carpeta)) << id;
    EXPECT_EQ(anotado_por_el_abridor(), "1\n" + carpeta.string() + "\n") << id;
  }
  // Ninguna línea pasó por un intérprete de órdenes: nada se corrió ni se creó fuera de su lugar.
  EXPECT_FALSE(fs::exists(raiz_ / "x"));
}

// Ids that are not a single plain path component fail with codigo "seguridad". Neither the
// pellicord directory nor anything outside it is created, and the opener never runs.
TEST_F(AbrirCarpeta, UnIdQueNoEsUnaSolaCarpetaNoCreaNada) {
  con_launcher();
  for (const char* id : {"../x", "a/b", "..", ".", "", "/tmp/x"}) {
    RespuestaOrden r = orden(linux_, "abrir_carpeta", nlohmann::json({{"perfil", id}}).dump());
    ASSERT_EQ(r.clase, RespuestaOrden::Clase::Fallo) << id;
    EXPECT_EQ(nlohmann::json::parse(r.texto)["codigo"], "seguridad") << id;
    EXPECT_TRUE(nlohmann::json::parse(r.texto)["mensaje"].get<std::string>().starts_with(
        "Ruta no permitida en el perfil"))
        << r.texto;
  }
  EXPECT_FALSE(fs::exists(raiz_ / ".minecraft" / "pellicord"));
  EXPECT_FALSE(fs::exists(raiz_ / ".minecraft" / "x"));
  EXPECT_FALSE(fs::exists(registro()));
}

// Without launcher_profiles.json the reply is sin_launcher with this exact text, and not even
// .minecraft is created.
TEST_F(AbrirCarpeta, SinElLauncherNoCreaNada) {
  EXPECT_EQ(
      orden(linux_, "abrir_carpeta", R"({"perfil": "survival"})"),
      fallo_json(R"({"codigo":"sin_launcher","mensaje":"No se encontró el launcher oficial de Minecraft. )"
                 R"(Ábrelo una vez y vuelve a intentar."})"));
  EXPECT_FALSE(fs::exists(raiz_ / ".minecraft"));
  EXPECT_FALSE(fs::exists(registro()));
}

// ── salir y las tareas ──────────────────────────────────────────────────────────────────────

// La respuesta llega a la página antes de que empiece la salida: con la ventana aún a la vista y
// sin parada pedida; después se oculta y termina con cero.
TEST_F(Comandos, SalirRespondeAntesDeEmpezarASalir) {
  // A snapshot of window, stop and exit state taken inside the responder, so it shows what was
  // true when the reply was sent.
  struct AlResponder {
    RespuestaOrden respuesta;
    bool visible;
    bool parada;
    std::vector<int> salidas;
  };
  // The window is shown first so that hiding it later can be observed.
  a_->escritorio.mostrar_ventana();
  std::promise<AlResponder> respondida;
  auto futuro = respondida.get_future();
  Responder responder = [&](RespuestaOrden r) {
    respondida.set_value(
        {std::move(r), a_->escritorio.ventana_visible(), a_->parada.pedida(), a_->escritorio.salidas()});
  };
  // salir accepts any arguments, including an unknown key.
  ASSERT_TRUE(despachar_comando(ap(), "salir", R"({"lo que sea": 1})", responder));
  ASSERT_EQ(futuro.wait_for(10s), std::future_status::ready);
  AlResponder al_responder = futuro.get();
  // At reply time the window is still visible, no stop has been requested and there are no exits
  // yet.
  EXPECT_EQ(al_responder.respuesta, valor("null"));
  EXPECT_TRUE(al_responder.visible);
  EXPECT_FALSE(al_responder.parada);
  EXPECT_EQ(al_responder.salidas, std::vector<int>{});

  // After the reply the window is hidden and a stop has been requested.
  EXPECT_FALSE(a_->escritorio.ventana_visible());
  EXPECT_TRUE(a_->parada.pedida());
  // Waits up to 500 × 10 ms for the exit, then expects exactly one exit with code 0.
  for (int i = 0; i < 500 && a_->escritorio.salidas().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(a_->escritorio.salidas(), std::vector<int>{0});
}

TEST_F(Comandos, LasTareasRespondenEnElOrdenEnQueTerminan) {
  // "mudo" listens but never replies, while "cerrado" refuses connections at once.
  Puerto mudo(true), cerrado(false);
  std::mutex mutex;
  std::condition_variable llego;
  std::vector<std::string> orden_llegada;
  auto anotar = [&](std::string quien) {
    // `quien` is captured by value, and the rest by reference, which stays valid because the test
    // waits for both replies before returning.
    return Responder([&, quien](RespuestaOrden r) {
      // Both probes report the same offline, all-zero status.
      EXPECT_EQ(r, valor(R"({"enLinea":false,"jugadores":0,"maximo":0,"version":"","nombres":[]})"));
      std::lock_guard l(mutex);
      orden_llegada.push_back(quien);
      llego.notify_all();
    });
  };
  Responder lento = anotar("mudo"), rapido = anotar("cerrado");
  // La tabla no espera a la tarea: vuelve enseguida y la otra llamada sale antes.
  ASSERT_TRUE(despachar_comando(ap(), "estado_servidor",
                                nlohmann::json({{"direccion", mudo.direccion()}}).dump(), lento));
  ASSERT_TRUE(despachar_comando(ap(), "estado_servidor",
                                nlohmann::json({{"direccion", cerrado.direccion()}}).dump(), rapido));
  std::unique_lock l(mutex);
  // Both must reply within 30 s, so the probe to the silent port gives up well before that.
  ASSERT_TRUE(llego.wait_for(l, 30s, [&] { return orden_llegada.size() == 2; }));
  // The second call answers first, which shows the table hands each call to a task instead of
  // running it inline.
  EXPECT_EQ(orden_llegada, (std::vector<std::string>{"cerrado", "mudo"}));
}

// Con el candado tomado (una sincronización que no termina), cientos de órdenes que lo esperan no
// ocupan los hilos de las tareas: las demás órdenes responden enseguida y los hilos no crecen. Al
// soltarse, las que esperaban corren de a una y cada una responde.
TEST_F(Comandos, LasOrdenesQueEsperanElCandadoNoDejanSinHiloALasDemas) {
  // With the launcher present, deshacer reaches the game listing under the lock and then reports
  // sin_respaldo.
  con_launcher();
  Puerto cerrado(false);
  std::atomic<int> adentro = 0, maximo_adentro = 0;
  // The hook counts how many deshacer calls are inside the listing at once; the 1 ms sleep widens
  // any overlap.
  a_->sistema.al_listar = [&] {  // deshacer mira el juego con el candado en la mano
    int ahora = ++adentro;
    // compare_exchange_weak reloads m on failure, so the loop stops once the stored maximum is at
    // least `ahora`.
    for (int m = maximo_adentro; ahora > m && !maximo_adentro.compare_exchange_weak(m, ahora);) {
    }
    std::this_thread::sleep_for(1ms);
    --adentro;
  };
  std::mutex mutex;
  std::condition_variable llego;
  std::vector<RespuestaOrden> deshechas, sincronizadas;
  auto anotar = [&](std::vector<RespuestaOrden>& donde) {
    return Responder([&](RespuestaOrden r) {
      std::lock_guard l(mutex);
      donde.push_back(std::move(r));
      llego.notify_all();
    });
  };

  // Blocks until the lock is held; every deshacer and sincronizar below must wait until soltar.
  auto sincronizando = a_->app.candado_sync.esperar();
  constexpr std::size_t n_deshacer = 300, n_sincronizar = 20;
  for (std::size_t i = 0; i < n_deshacer + n_sincronizar; ++i) {
    // i runs from 0 to 319, so i / 16 is at most 19 and the second test never holds here. Exactly
    // 20 calls (i = 0, 16, …, 304) are sincronizar and the other 300 are deshacer.
    const bool deshace = i % 16 != 0 || i / 16 >= n_sincronizar;
    Responder r = anotar(deshace ? deshechas : sincronizadas);
    ASSERT_TRUE(
        deshace ? despachar_comando(ap(), "deshacer", R"({"perfil": "survival"})", r)
                : despachar_comando(ap(), "sincronizar", R"({"perfil": "survival", "seleccion": {}})", r));
  }
  // Holgado: sin hilo libre no responderían nunca.
  EXPECT_EQ(orden(ap(), "estado_servidor", nlohmann::json({{"direccion", cerrado.direccion()}}).dump(), 10s),
            valor(R"({"enLinea":false,"jugadores":0,"maximo":0,"version":"","nombres":[]})"));
  // cargar fails against the closed servers, but it must still reply, which needs a free thread.
  EXPECT_EQ(orden(ap(), "cargar", "{}", 10s).clase, RespuestaOrden::Clase::Fallo);
  // The pool stays at 8 threads or fewer even with 320 calls waiting on the lock.
  EXPECT_LE(a_->contexto.tareas().hilos(), 8u);
  {
    std::lock_guard l(mutex);
    // Nothing that waits for the lock has replied while it is held.
    EXPECT_TRUE(deshechas.empty() && sincronizadas.empty());
  }

  sincronizando.soltar();
  std::unique_lock l(mutex);
  ASSERT_TRUE(llego.wait_for(
      l, 120s, [&] { return deshechas.size() == n_deshacer && sincronizadas.size() == n_sincronizar; }))
      << deshechas.size() << " deshacer y " << sincronizadas.size() << " sincronizar respondieron";
  // With no backup to undo, every deshacer must reply with the serialized sin_respaldo failure.
  const RespuestaOrden sin_respaldo = fallo_json(serializar_fallo(Fallo::sin_respaldo()).dump());
  for (const auto& r : deshechas) EXPECT_EQ(r, sin_respaldo);
  for (const auto& r : sincronizadas) EXPECT_EQ(r.clase, RespuestaOrden::Clase::Fallo) << r.texto;
  // A peak of 1 shows the waiting calls ran one at a time once the lock was released.
  EXPECT_EQ(maximo_adentro, 1);
  EXPECT_LE(a_->contexto.tareas().hilos(), 8u);
}

}  // namespace
}  // namespace pellicord
