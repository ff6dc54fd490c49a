// Cada JSON que llega de afuera, con un valor de 100 000 niveles adentro: se rechaza por el camino
// que su lector ya tiene para lo ilegible, sin agotar la pila ni la memoria y sin tocar archivos; a
// una profundidad real se lee como siempre.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ajustes/ajustes.hpp"
#include "app/actualizacion.hpp"
#include "base/contexto.hpp"
#include "base/entorno.hpp"
#include "config/puente.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/resultado.hpp"
#include "fixtures/servidor_http.hpp"
#include "fixtures/sistema_falso.hpp"
#include "launcher/fabric.hpp"
#include "launcher/launcher_perfil.hpp"
#include "remoto/catalogo.hpp"
#include "remoto/http.hpp"
#include "sync/carpetas.hpp"
#include "sync/estado.hpp"
#include "sync/respaldos.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::ServidorHttp;

// [[[…]]], n arreglos uno dentro de otro.
std::string anidado(std::size_t n) { return std::string(n, '[') + std::string(n, ']'); }

// Reduces a failure to one comparable string: a FormatoInvalido failure gets the prefix "formato
// inválido: " and every other kind gets "otro fallo: ". The manifest row shows the second case,
// because its expected rejection reads "otro fallo: Formato inválido: …".
std::string describir(const Fallo& f) {
  return (f.tipo == TipoFallo::FormatoInvalido ? "formato inválido: " : "otro fallo: ") + f.texto;
}

// Turns any Resultado into the fixed word `bien` on success, or into the described failure, so
// rows with different value types all return plain text.
template <class T>
std::string resultado(const Resultado<T>& r, std::string_view bien) {
  return r ? std::string(bien) : describir(r.error());
}

// Puts the value under "settings" in a launcher file and then tries to write a profile entry. On
// success it reports whether the entry reads back as current; on failure it also checks the file
// is untouched.
std::string escribir_en_el_launcher(const std::string& valor) {
  CarpetaTemporal mc;
  const std::string archivo = "{\n  \"profiles\": {},\n  \"settings\": " + valor + "\n}\n";
  escribir_archivo(mc / "launcher_profiles.json", archivo);
  prueba::SistemaFalso sistema;
  PerfilCatalogo catalogo;
  catalogo.id = "survival";
  auto perfil = armar_perfil_launcher(sistema, catalogo, "Survival", "fabric-loader-0.16.10-1.21.1",
                                      mc / "pellicord" / "survival", std::nullopt);
  auto r = escribir_perfil_launcher(mc.ruta(), perfil);
  if (r) return perfil_launcher_al_dia(mc.ruta(), perfil) ? "escrito" : "escrito sin la entrada";
  // Como cualquier archivo ilegible: ni la copia de una vez ni un cambio.
  EXPECT_EQ(leer_archivo(mc / "launcher_profiles.json"), archivo);
  // No backup copy may appear either, since a rejected file is treated like any unreadable one.
  EXPECT_FALSE(fs::exists(mc / "launcher_profiles.json.pellicord-respaldo"));
  return describir(r.error());
}

// Serves a Fabric profile whose "libraries" holds the value and installs that version into an
// empty Minecraft folder.
std::string instalar_fabric(const std::string& valor) {
  constexpr const char* id = "fabric-loader-0.16.10-1.21.1";
  ServidorHttp servidor(ServidorHttp::Modo::https);
  servidor.servir("/v2/versions/loader/1.21.1/0.16.10/profile/json",
                  std::string(R"({"id": ")") + id + R"(", "libraries": )" + valor + "}");
  Entorno entorno = entorno_de_compilacion({});
  entorno.archivo_ca = ServidorHttp::archivo_ca();
  entorno.base_fabric = servidor.url("");
  // A short no-data limit keeps a stalled response from holding this helper for long.
  entorno.limite_sin_datos = 1500ms;
  CarpetaTemporal mc;
  auto r = instalar_version_fabric(entorno, mc.ruta(), "1.21.1", "0.16.10",
                                   Red{std::make_shared<ClienteHttp>(entorno)});
  // A rejected profile must leave no "versions" folder behind.
  if (!r) {
    EXPECT_FALSE(fs::exists(mc / "versions")) << "un perfil rechazado no se guarda";
  }
  return resultado(r, "instalado");
}

// Serves an update manifest for version "0.0.1" with no platforms and the value under "otro". A
// readable manifest therefore yields "sin versión nueva".
std::string comprobar_manifiesto(const std::string& valor) {
  ServidorHttp servidor(ServidorHttp::Modo::https);
  servidor.servir("/app/latest.json", R"({"version": "0.0.1", "plataformas": {}, "otro": )" + valor + "}");
  Entorno entorno = entorno_de_compilacion({});
  entorno.archivo_ca = ServidorHttp::archivo_ca();
  entorno.actualizacion = {servidor.url("/app/latest.json")};
  Contexto contexto(entorno, std::make_shared<ClienteHttp>(entorno));
  auto r = crear_actualizador(contexto, "/nada/pellicord")->comprobar();
  if (!r) return describir(r.error());
  return *r ? "versión nueva" : "sin versión nueva";
}

// The settings reader returns settings rather than a failure. A rejected file shows up as the
// defaults, not as the 6144 written beside the deep value.
std::string leer_ajustes_con(const std::string& valor) {
  CarpetaTemporal home;
  escribir_archivo(home / "ajustes.json", R"({"ramMb": 6144, "otro": )" + valor + "}");
  auto a = leer_ajustes(RutaAjustes(home / "ajustes.json", false));
  return a.ramMb ? "ramMb " + std::to_string(*a.ramMb) : (a == ajustes_por_defecto() ? "por defecto" : "?");
}

// The state reader also returns a value, so a rejected file reads as an empty Estado ("vacío")
// instead of "perfil survival".
std::string leer_estado_con(const std::string& valor) {
  CarpetaTemporal perfil;
  escribir_archivo(ruta_estado(perfil.ruta()),
                   R"({"perfil": "survival", "archivos": {}, "otra": )" + valor + "}");
  auto e = leer_estado(perfil.ruta());
  return e == Estado{} ? "vacío" : "perfil " + e.perfil;
}

// Each row pairs a reader with the text it should give for a 20-level value and for a 100
// 000-level one. The column numbers grow with the length of each document's prefix.
TEST(JsonProfundo, CadaLectorRechazaLoMuyAnidadoYLeeLoReal) {
  struct Fila {
    const char* nombre;
    // Lee un documento con `valor` adentro y dice lo que se ve.
    std::function<std::string(const std::string& valor)> leer;
    std::string leido;    // con un valor de profundidad real
    std::string rechazo;  // con uno de 100 000 niveles
  };
  const Fila filas[] = {
      {"mensaje de la página",
       [](const std::string& v) {
         // This reader's failure is already a string, so it is returned as is; an over-deep
         // message is reported as not being a JSON object.
         auto m = leer_mensaje(R"({"nombre":"cargar","args":{"a":)" + v + "}}");
         return m ? m->nombre + " " + m->args : m.error();
       },
       R"(cargar {"a":)" + anidado(20) + "}", "Mensaje inválido de la página: no es un objeto JSON"},
      {"archivo del launcher", escribir_en_el_launcher, "escrito",
       "formato inválido: recursion limit exceeded at line 3 column 142"},
      {"perfil de Fabric", instalar_fabric, "instalado",
       "formato inválido: recursion limit exceeded at line 1 column 180"},
      {"manifiesto de actualización", comprobar_manifiesto, "sin versión nueva",
       "otro fallo: Formato inválido: recursion limit exceeded at line 1 column 176"},
      {"ajustes", leer_ajustes_con, "ramMb 6144", "por defecto"},
      {"catálogo",
       [](const std::string& v) {
         // The catalog reader gets the deep value as an extra field next to an empty profile list.
         return resultado(
             leer_catalogo(R"({"formato": 1, "nombre": "S", "perfiles": [], "otro": )" + v + "}"), "leído");
       },
       "leído", "formato inválido: recursion limit exceeded at line 1 column 182"},
      {"estado instalado", leer_estado_con, "perfil survival", "vacío"},
      {"registro de respaldo",
       [](const std::string& v) {
         // The backup record carries the deep value beside an otherwise complete record.
         return resultado(
             respaldo_desde_texto(R"({"fecha": "x", "estadoAnterior": {"perfil": "", "archivos": {}},)"
                                  R"( "agregados": [], "guardados": [], "otro": )" +
                                  v + "}"),
             "leído");
       },
       "leído", "formato inválido: recursion limit exceeded at line 1 column 235"},
  };
  // SCOPED_TRACE names the row, so a mismatch shows which reader failed.
  for (const auto& f : filas) {
    SCOPED_TRACE(f.nombre);
    EXPECT_EQ(f.leer(anidado(20)), f.leido);
    // 100 000 brackets on each side give a nesting far deeper than any real document.
    EXPECT_EQ(f.leer(anidado(100'000)), f.rechazo);
  }
}

}  // namespace
}  // namespace pellicord
