// La página en la ventana real: el puente con el núcleo, los eventos, la política y los archivos.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "config/configuracion.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/hash_politica.hpp"
#include "fixtures/servidor_http.hpp"
#include "ventana/ventana_prueba.hpp"

namespace pellicord::prueba {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::filesystem::path raiz = PELLICORD_RAIZ;

TEST(Pagina, ElGuionDeLaPaginaCorreYPideLaVista) {
  VentanaPrueba v;
  EXPECT_EQ(v.evaluar("location.href"), "\"pellicord://localhost/index.html\"");
  // app.js corrió bajo la política y llegó al núcleo por el puente: lo primero es cargar.
  ASSERT_FALSE(v.llamadas().empty());
  EXPECT_EQ(v.llamadas().front(), "cargar");
  // El objeto global no se puede reemplazar.
  EXPECT_EQ(v.evaluar("window.__PELLICORD__ = null; typeof window.__PELLICORD__.listen"), "\"function\"");
}

TEST(Pagina, OrdenesDeIdaYVuelta) {
  VentanaPrueba v;
  std::vector<std::thread> hilos;
  std::string args_eco;
  v.ordenes([&](const std::string& nombre, const std::string& args, Respuesta r) {
    if (nombre == "eco") {
      args_eco = args;
      r.resolver(args);
    } else if (nombre == "nulo") {
      r.resolver("null");
    } else if (nombre == "falla") {
      r.rechazar(Fallo::sin_respaldo());
    } else if (nombre == "falla_json") {
      r.rechazar_fallo(R"({"codigo":"red","mensaje":"No se pudo conectar con el servidor: x"})");
    } else if (nombre == "rechazo") {
      r.rechazar(std::string("Falta el argumento perfil de revisar"));
    } else if (nombre == "otro_hilo") {
      hilos.emplace_back([r]() mutable {
        std::this_thread::sleep_for(50ms);
        r.resolver(R"("desde otro hilo")");
      });
    } else if (nombre == "dos_veces") {
      r.resolver("1");
      r.rechazar(std::string("tarde"));
      r.resolver("2");
    } else if (nombre == "json_malo") {
      r.resolver("{");
    } else if (nombre == "sin_respuesta") {
      // La respuesta se suelta sin usar.
    } else {
      return false;
    }
    return true;
  });

  const json texto = {{"perfil", "ostrel"}, {"seleccion", {{"mods/a.pw.toml", true}}}, {"raro", "ñ \u2028 </script> '\"\\"}};
  struct Caso {
    std::string nombre;
    std::string args;
    json esperado;
  } casos[] = {
      {"eco", texto.dump(), resuelta(texto)},
      {"eco", "undefined", resuelta(json::object())},
      {"nulo", "undefined", resuelta(nullptr)},
      {"falla", "{}", rechazada({{"codigo", "otro"}, {"mensaje", "No hay ninguna versión anterior a la cual volver."}})},
      {"falla_json", "{}", rechazada({{"codigo", "red"}, {"mensaje", "No se pudo conectar con el servidor: x"}})},
      {"rechazo", "{}", rechazada("Falta el argumento perfil de revisar")},
      {"otro_hilo", "{}", resuelta("desde otro hilo")},
      {"dos_veces", "{}", resuelta(1)},
      {"json_malo", "{}", rechazada("Respuesta inválida del núcleo: no es JSON")},
      {"sin_respuesta", "{}", rechazada("Command sin_respuesta returned no reply")},
      {"no_existe", "{}", rechazada("Command no_existe not found")},
      {"eco", "[1]", rechazada("Los argumentos de eco deben ser un objeto")},
      // Las operaciones del shell: lo que no está concedido no llega a nadie.
      {"ventana|fijar_titulo", R"({"titulo": "x"})", rechazada("Command ventana|fijar_titulo not allowed by ACL")},
      {"ventana|fijar_tamano", "{}", rechazada("Command ventana|fijar_tamano not allowed by ACL")},
      {"ventana|ocultar", "{}", rechazada("Command ventana|ocultar not allowed by ACL")},
      {"avisos|notificar", "{}", rechazada("Command avisos|notificar not allowed by ACL")},
      {"actualizador|instalar", "{}", rechazada("Command actualizador|instalar not allowed by ACL")},
      {"inicio_sesion|activar", "{}", rechazada("Command inicio_sesion|activar not allowed by ACL")},
      // Concedida, pero este shell solo tiene la suscripción a eventos.
      {"ventana|es_visible", "{}", rechazada("Command ventana|es_visible not found")},
      {"eventos|suscribir", R"({"evento": 3, "id": 1})",
       rechazada("Argumento 'evento' inválido para eventos|suscribir: se esperaba un texto")},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(json::parse(v.correr(invocar_js(c.nombre, c.args))), c.esperado) << c.nombre << " " << c.args;
  }
  for (auto& h : hilos) h.join();
  EXPECT_EQ(json::parse(args_eco), json::object());
  // Nada de lo rechazado llegó a la tabla de órdenes ni cambió la ventana.
  for (const auto& nombre : v.llamadas()) EXPECT_EQ(nombre.find('|'), std::string::npos) << nombre;
  EXPECT_STREQ(gtk_window_get_title(v.ventana().ventana_gtk()), "Pellicord");
  EXPECT_FALSE(v.ventana().es_visible());
}

TEST(Pagina, LosEventosLleganACadaOyente) {
  VentanaPrueba v;
  ASSERT_EQ(v.correr("window.recibidos = [];"
                     "const { listen } = window.__PELLICORD__;"
                     "window.fin = await listen('progreso', (e) => recibidos.push(['a', e]));"
                     "await listen('progreso', (e) => recibidos.push(['b', e]));"
                     "await listen('anuncio', (e) => recibidos.push(['c', e]));"
                     "return typeof window.fin;"),
            "\"function\"");
  auto recibidos = [&] { return json::parse(v.evaluar("recibidos")); };

  const json progreso = {{"fase", "descargando"}, {"hecho", 0}, {"total", 2}, {"detalle", ""}};
  std::thread([&] {
    v.ventana().emitir("progreso", progreso.dump());
    v.ventana().emitir("perfil-actualizado", "null");  // nadie escucha este
    v.ventana().emitir("anuncio", R"("Mañana </script> mantención")");
  }).join();
  ASSERT_TRUE(esperar([&] { return recibidos().size() == 3; })) << recibidos();
  EXPECT_EQ(recibidos(), json::parse(R"([
    ["a", {"event": "progreso", "payload": {"fase": "descargando", "hecho": 0, "total": 2, "detalle": ""}}],
    ["b", {"event": "progreso", "payload": {"fase": "descargando", "hecho": 0, "total": 2, "detalle": ""}}],
    ["c", {"event": "anuncio", "payload": "Mañana </script> mantención"}]
  ])"));

  // Sin el primer oyente, el segundo sigue recibiendo.
  ASSERT_EQ(v.correr("await window.fin(); await window.fin(); return recibidos.length;"), "3");
  v.ventana().emitir("progreso", R"({"fase":"listo","hecho":1,"total":1,"detalle":""})");
  v.ventana().emitir("anuncio", "{");  // no es JSON: no se entrega
  v.ventana().emitir("anuncio", R"("otro")");
  ASSERT_TRUE(esperar([&] { return recibidos().size() == 5; })) << recibidos();
  auto r = recibidos();
  EXPECT_EQ(r[3][0], "b");
  EXPECT_EQ(r[3][1]["payload"]["fase"], "listo");
  EXPECT_EQ(r[4], json::parse(R"(["c", {"event": "anuncio", "payload": "otro"}])"));
}

constexpr const char* cargar_imagen =
    "const imagen = (src) => new Promise((listo) => {"
    "  const i = new Image();"
    "  i.onload = () => listo(i.naturalWidth);"
    "  i.onerror = () => listo('error');"
    "  i.src = src;"
    "});";

TEST(Pagina, LaPoliticaRechazaOtrosOrigenes) {
  ServidorHttp servidor;
  servidor.servir("/datos", "{}");
  servidor.servir("/logo.gif", "GIF89a");
  VentanaPrueba v;
  const std::string ajeno = servidor.url("");
  auto r = json::parse(v.correr(
      std::string(cargar_imagen) +
      "const violaciones = [];"
      "let avisar = null;"
      "document.addEventListener('securitypolicyviolation', (e) => {"
      "  violaciones.push([e.violatedDirective, e.originalPolicy]);"
      "  if (avisar && e.violatedDirective.startsWith('script-src')) avisar();"
      "});"
      "const guionRechazado = new Promise((listo) => { avisar = listo; });"
      "let fetchAjeno = 'permitido';"
      "try { await fetch('" + ajeno + "/datos'); } catch (e) { fetchAjeno = 'rechazado'; }"
      "const ajena = await imagen('" + ajeno + "/logo.gif');"
      "const datos = await imagen('data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7');"
      "const s = document.createElement('script');"
      "s.textContent = 'window.enLinea = true;';"
      "document.body.appendChild(s);"
      "await guionRechazado;"
      "return { fetchAjeno, ajena, datos, enLinea: window.enLinea === true, violaciones };"));
  EXPECT_EQ(r["fetchAjeno"], "rechazado");
  EXPECT_EQ(r["ajena"], "error");
  EXPECT_EQ(r["datos"], 1);
  EXPECT_EQ(r["enLinea"], false);
  std::set<std::string> directivas;
  for (const auto& violacion : r["violaciones"]) {
    directivas.insert(violacion[0].get<std::string>());
    // La política que llegó en el encabezado de la página: la de la configuración con el hash de app.js.
    EXPECT_EQ(violacion[1], configuracion().seguridad.politica + "; script-src 'self' " + hash_politica(leer_archivo(raiz / "ui/app.js")));
  }
  EXPECT_EQ(directivas, (std::set<std::string>{"connect-src", "img-src", "script-src-elem"})) << r["violaciones"];
  // Nada llegó al servidor ajeno: lo paró la política, no la red.
  EXPECT_TRUE(servidor.solicitudes().empty());
}

TEST(Pagina, NoSaleDelOrigenPropio) {
  ServidorHttp servidor;
  servidor.servir("/", "<p>ajena</p>");
  VentanaPrueba v;
  const std::string ajena = servidor.url("/");
  EXPECT_EQ(v.evaluar("window.open('" + ajena + "') === null"), "true");
  v.evaluar("location.href = '" + ajena + "'; 1");
  v.evaluar("const a = document.createElement('a'); a.href = '" + ajena +
            "'; a.target = '_blank'; document.body.appendChild(a); a.click(); 1");
  dejar_correr(500ms);
  EXPECT_STREQ(webkit_web_view_get_uri(v.ventana().vista_web()), "pellicord://localhost/index.html");
  EXPECT_TRUE(servidor.solicitudes().empty());
  // La página sigue viva y atendiendo.
  EXPECT_EQ(v.evaluar("typeof window.__PELLICORD__.invoke"), "\"function\"");
}

TEST(Pagina, SirveLosArchivosPorElEsquemaPropio) {
  VentanaPrueba v;
  auto r = json::parse(v.correr(std::string(cargar_imagen) +
                                "return {"
                                "  logo: await imagen('icono.png'),"
                                "  absoluta: await imagen('pellicord://localhost/icono.png'),"
                                "  mayusculas: await imagen('/ICONO.PNG'),"
                                "  inexistente: await imagen('/nope.png'),"
                                "  otroHost: await imagen('pellicord://otro/icono.png'),"
                                "  tipo: document.contentType,"
                                "  juego: document.characterSet,"
                                "  reglas: document.styleSheets.length === 1 && document.styleSheets[0].cssRules.length > 0,"
                                "  titulo: document.title,"
                                "};"));
  EXPECT_EQ(r, json::parse(R"({"logo": 128, "absoluta": 128, "mayusculas": "error", "inexistente": "error",
                               "otroHost": "error", "tipo": "text/html", "juego": "UTF-8", "reglas": true,
                               "titulo": "Pellicord"})"));
}

}  // namespace
}  // namespace pellicord::prueba
