#include "app/actualizacion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/salida.hpp"
#include "fixtures/aplicacion_prueba.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/imprimir.hpp"
#include "fixtures/resultado.hpp"
#include "fixtures/servidor_http.hpp"
#include "fixtures/sistema.hpp"
#include "pellicord/valores.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prueba::arbol;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::ServidorHttp;
using Busqueda = Resultado<std::optional<std::string>>;

TEST(Versiones, OrdenSemantico) {
  struct Caso {
    const char* a;
    const char* b;
    std::strong_ordering orden;
  };
  const auto mayor = std::strong_ordering::greater, igual = std::strong_ordering::equal,
             menor = std::strong_ordering::less;
  const Caso casos[] = {
      {"0.1.10", "0.1.3", mayor},  // por número, no por texto
      {"0.2.0", "0.1.3", mayor},
      {"0.1.3", "0.1.3", igual},
      {"0.1.2", "0.1.3", menor},
      {"1.0.0", "0.1.3", mayor},
      {"10.0.0", "9.99.99", mayor},
      {"0.1.3-rc.1", "0.1.3", menor},  // la previa va antes que la versión
      {"0.1.4-rc.1", "0.1.3", mayor},
      {"1.0.0-alpha", "1.0.0-alpha.1", menor},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", menor},  // número antes que texto
      {"1.0.0-beta.2", "1.0.0-beta.11", menor},
      {"0.1.3+compilacion.7", "0.1.3", igual},  // la compilación no cuenta
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(comparar_versiones(c.a, c.b), c.orden) << c.a << " frente a " << c.b;
    EXPECT_EQ(comparar_versiones(c.b, c.a), 0 <=> c.orden) << c.b << " frente a " << c.a;
  }
  for (const char* mala : {"", "v0.2.0", "0.2", "0.2.0.1", "01.2.3", " 0.2.0", "0.2.0-", "0.2.0-01",
                           "0.2.0-rc..1", "0.2.0+", "0.2.x"}) {
    EXPECT_EQ(comparar_versiones(mala, "0.1.3"), std::nullopt) << mala;
  }
}

// Un par de llaves hecho con la herramienta minisign, sin contraseña.
struct LlavesHerramienta {
  fs::path publica;
  fs::path secreta;
};

LlavesHerramienta crear_llaves(const fs::path& carpeta) {
  fs::create_directories(carpeta);
  LlavesHerramienta l{carpeta / "llave.pub", carpeta / "llave.key"};
  EXPECT_EQ(
      prueba::ejecutar_programa({"minisign", "-G", "-W", "-p", l.publica.string(), "-s", l.secreta.string()}),
      0);
  return l;
}

// La aplicación de prueba con el actualizador real en lugar del falso.
struct AplicacionConActualizador {
  AplicacionConActualizador(const Entorno& entorno, const fs::path& programa)
      : prueba(entorno),
        actualizador(crear_actualizador(prueba.contexto, programa)),
        aplicacion{prueba.contexto, prueba.app,    prueba.sistema,           prueba.escritorio,
                   prueba.reloj,    *actualizador, {"pellicord", "--oculto"}} {}
  prueba::AplicacionPrueba prueba;
  std::unique_ptr<Actualizador> actualizador;
  Aplicacion aplicacion;
};

class Actualizacion : public ::testing::Test {
 protected:
  Actualizacion() {
    escribir_archivo(programa_, "programa viejo");
    fs::permissions(programa_, fs::perms::owner_all);
  }

  Entorno entorno(std::vector<std::string> direcciones) const {
    Entorno e = prueba::entorno_con_home((raiz_ / "home").string());
    e.archivo_ca = ServidorHttp::archivo_ca();
    e.actualizacion = std::move(direcciones);
    e.llave_actualizacion = leer_archivo(llaves_.publica);
    return e;
  }
  Entorno entorno() const { return entorno({servidor_.url("/app/latest.json")}); }

  // El .minisig del ejecutable nuevo (o de `datos`) con esas opciones de la herramienta.
  std::string firmar(std::vector<std::string> opciones, const LlavesHerramienta* llaves = nullptr,
                     const std::string* datos = nullptr) const {
    fs::path archivo = raiz_ / "firmado";
    escribir_archivo(archivo, datos ? *datos : nuevo_);
    std::vector<std::string> orden = {
        "minisign", "-S", "-s", (llaves ? *llaves : llaves_).secreta.string(), "-m", archivo.string()};
    orden.insert(orden.end(), opciones.begin(), opciones.end());
    EXPECT_EQ(prueba::ejecutar_programa(orden), 0);
    return leer_archivo(raiz_ / "firmado.minisig");
  }
  std::string firma_buena() const { return firmar({"-t", "pellicord 999.0.0"}); }

  void publicar(const std::string& version, const std::string& firma,
                const std::string& ruta = "/descargas/pellicord") {
    nlohmann::json m = {
        {"version", version},
        {"plataformas", {{"linux-x86_64", {{"url", servidor_.url(ruta)}, {"firma", firma}}}}}};
    servidor_.servir("/app/latest.json", m.dump());
    servidor_.servir("/descargas/pellicord", nuevo_);
  }

  std::vector<std::string> rutas_pedidas() const {
    std::vector<std::string> rutas;
    for (const auto& s : servidor_.solicitudes()) rutas.push_back(s.ruta);
    return rutas;
  }

  // El programa sigue como estaba y no quedó ningún temporal a su lado.
  void programa_intacto() const {
    EXPECT_EQ(arbol(programa_.parent_path()),
              (std::map<std::string, std::string>{{"pellicord", "programa viejo"}}));
    EXPECT_EQ(fs::status(programa_).permissions(), fs::perms::owner_all);
  }

  static void esperar_reinicio(const prueba::EscritorioFalso& escritorio) {
    for (int i = 0; i < 500 && escritorio.reinicios() == 0; ++i) std::this_thread::sleep_for(10ms);
  }

  prueba::CarpetaTemporal raiz_;
  ServidorHttp servidor_{ServidorHttp::Modo::https};
  LlavesHerramienta llaves_ = crear_llaves(raiz_ / "llaves");
  fs::path programa_ = raiz_ / "bin" / "pellicord";
  const std::string nuevo_ = std::string(
                                 "\x7f"
                                 "ELF\0\1nuevo",
                                 11) +
                             std::string(100'000, 'x');
};

TEST_F(Actualizacion, SinVersionMasNuevaNoHayNadaQueInstalar) {
  // La misma versión, una más vieja y la previa de la misma: ninguna es más nueva.
  for (std::string version :
       {std::string(valores::version), std::string("0.0.1"), std::string(valores::version) + "-rc.1"}) {
    publicar(version, firma_buena());
    AplicacionConActualizador a(entorno(), programa_);
    EXPECT_EQ(buscar_actualizacion(a.aplicacion), Busqueda(std::nullopt)) << version;
    EXPECT_EQ(instalar_actualizacion(a.aplicacion), false) << version;
  }
  EXPECT_THAT(rutas_pedidas(), ::testing::Each(std::string("/app/latest.json")));
  programa_intacto();
}

TEST_F(Actualizacion, LasDireccionesSeProbanEnOrden) {
  publicar("999.0.0", firma_buena());
  servidor_.servir("/malo.json", R"({"version": "999.0.0"})");
  // La primera no responde, la segunda no da un manifiesto válido, la tercera sí.
  std::vector<std::string> direcciones = {"https://localhost:1/app/latest.json", servidor_.url("/malo.json"),
                                          servidor_.url("/app/latest.json")};
  AplicacionConActualizador a(entorno(direcciones), programa_);
  EXPECT_EQ(buscar_actualizacion(a.aplicacion), Busqueda("999.0.0"));
  EXPECT_EQ(rutas_pedidas(), (std::vector<std::string>{"/malo.json", "/app/latest.json"}));

  // Si ninguna sirve, el fallo es el de la última.
  direcciones.pop_back();
  AplicacionConActualizador b(entorno(direcciones), programa_);
  auto r = buscar_actualizacion(b.aplicacion);
  ASSERT_FALSE(r);
  EXPECT_EQ(prueba::fallo_de(r).tipo, TipoFallo::Otro);
  EXPECT_THAT(prueba::fallo_de(r).texto, ::testing::StartsWith("Formato inválido: missing field `plataformas`"));
}

TEST_F(Actualizacion, SinDireccionesYSinEntradaParaLaPlataforma) {
  AplicacionConActualizador sin(entorno({}), programa_);
  EXPECT_EQ(buscar_actualizacion(sin.aplicacion),
            error(Fallo::otro("Updater does not have any endpoints set.")));
  EXPECT_EQ(instalar_actualizacion(sin.aplicacion),
            error(Fallo::otro("Updater does not have any endpoints set.")));

  servidor_.servir(
      "/app/latest.json",
      R"({"version": "999.0.0", "plataformas": {"windows-x86_64": {"url": "https://localhost/a", "firma": ""}}})");
  AplicacionConActualizador a(entorno(), programa_);
  EXPECT_EQ(buscar_actualizacion(a.aplicacion),
            error(Fallo::otro("La versión 999.0.0 no trae un ejecutable para linux-x86_64.")));
}

TEST_F(Actualizacion, UnaDescargaRechazadaDaElEstadoConSuFrase) {
  publicar("999.0.0", firma_buena(), "/descargas/no-esta");
  AplicacionConActualizador a(entorno(), programa_);
  EXPECT_EQ(instalar_actualizacion(a.aplicacion),
            error(Fallo::otro("Download request failed with status: 404 Not Found")));
  programa_intacto();
  EXPECT_EQ(a.prueba.escritorio.reinicios(), 0);
  EXPECT_FALSE(a.prueba.parada.pedida());
}

TEST_F(Actualizacion, UnaFirmaQueNoSirveNoTocaElPrograma) {
  auto otras = crear_llaves(raiz_ / "otras");
  const std::string alterado = nuevo_ + "!";
  struct Caso {
    const char* nombre;
    std::string firma;
    std::string motivo;
  };
  const Caso casos[] = {
      {"de otros bytes", firmar({"-t", "pellicord 999.0.0"}, nullptr, &alterado),
       "The signature verification failed"},
      {"antigua", firmar({"-l", "-t", "pellicord 999.0.0"}), "Unexpected signature algorithm"},
      {"de otra llave", firmar({"-t", "pellicord 999.0.0"}, &otras),
       "The signature was created with a different key than the one provided"},
      {"de otra versión", firmar({"-t", "pellicord 998.0.0"}),
       "el comentario de confianza no nombra la versión 999.0.0"},
      {"con la versión dentro de otra palabra", firmar({"-t", "pellicord-999.0.0"}),
       "el comentario de confianza no nombra la versión 999.0.0"},
  };
  for (const Caso& c : casos) {
    publicar("999.0.0", c.firma);
    AplicacionConActualizador a(entorno(), programa_);
    EXPECT_EQ(instalar_actualizacion(a.aplicacion),
              error(Fallo::otro(describir_fallo(Fallo::firma_invalida(c.motivo)))))
        << c.nombre;
    programa_intacto();
    EXPECT_EQ(a.prueba.escritorio.reinicios(), 0) << c.nombre;
    // Lo que se avisa al verificar nunca corre con una firma que no sirve.
    auto nueva = a.actualizador->comprobar();
    ASSERT_TRUE(nueva && *nueva) << c.nombre;
    bool verificada = false;
    EXPECT_FALSE(a.actualizador->descargar_e_instalar(**nueva, [&] { verificada = true; })) << c.nombre;
    EXPECT_FALSE(verificada) << c.nombre;
  }
}

// El aviso de la instalación va cuando la firma ya se verificó y el programa todavía no cambió.
TEST_F(Actualizacion, LoDeDespuesDeVerificarCorreAntesDeEscribir) {
  publicar("999.0.0", firma_buena());
  AplicacionConActualizador a(entorno(), programa_);
  auto nueva = a.actualizador->comprobar();
  ASSERT_TRUE(nueva && *nueva);
  std::optional<std::string> visto;
  ASSERT_TRUE(a.actualizador->descargar_e_instalar(**nueva, [&] { visto = leer_archivo(programa_); }));
  EXPECT_EQ(visto, "programa viejo");
  EXPECT_EQ(leer_archivo(programa_), nuevo_);
}

TEST_F(Actualizacion, UnaFirmaBuenaReemplazaElProgramaYReinicia) {
  publicar("999.0.0", firma_buena());
  AplicacionConActualizador a(entorno(), programa_);
  a.prueba.escritorio.mostrar_ventana();
  EXPECT_EQ(instalar_actualizacion(a.aplicacion), true);
  esperar_reinicio(a.prueba.escritorio);
  EXPECT_EQ(a.prueba.escritorio.reinicios(), 1);
  EXPECT_TRUE(a.prueba.escritorio.salidas().empty());
  // La salida de siempre: ventana oculta y descargas en curso cortadas.
  EXPECT_FALSE(a.prueba.escritorio.ventana_visible());
  EXPECT_TRUE(a.prueba.parada.pedida());

  EXPECT_EQ(arbol(programa_.parent_path()), (std::map<std::string, std::string>{{"pellicord", nuevo_}}));
  EXPECT_EQ(fs::status(programa_).permissions(), static_cast<fs::perms>(0755));

  // Solo la descarga del ejecutable pide application/octet-stream.
  std::vector<std::pair<std::string, std::string>> accept;
  for (const auto& s : servidor_.solicitudes()) accept.emplace_back(s.ruta, s.cabecera("Accept"));
  EXPECT_EQ(accept, (std::vector<std::pair<std::string, std::string>>{
                        {"/app/latest.json", "*/*"}, {"/descargas/pellicord", "application/octet-stream"}}));
}

// El manifiesto o el ejecutable, con el servidor callado tras las cabeceras: pedida la salida, la
// instalación termina enseguida como detenida, sin probar la otra dirección, sin tocar el programa
// ni reiniciar.
TEST_F(Actualizacion, LaSalidaCortaElManifiestoOElEjecutableDetenidos) {
  struct Caso {
    const char* fase;
    std::string ruta;
  };
  const Caso casos[] = {{"manifiesto", "/app/latest.json"}, {"ejecutable", "/descargas/pellicord"}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.fase);
    publicar("999.0.0", firma_buena());
    // Calla bastante más que los segundos que la prueba le da a la salida.
    servidor_.responder(c.ruta, {.cuerpo = std::string(4096, 'x'), .pausa_en = 0, .pausa = 40s});
    Entorno e = entorno({servidor_.url("/app/latest.json"), servidor_.url("/app/otra.json")});
    e.limite_solicitud = 600s;
    e.limite_sin_datos = 600s;
    AplicacionConActualizador a(e, programa_);
    const std::size_t ya = servidor_.pedidas(c.ruta);
    auto instalacion = std::async(std::launch::async, [&] { return instalar_actualizacion(a.aplicacion); });
    while (servidor_.pedidas(c.ruta) == ya && instalacion.wait_for(0s) != std::future_status::ready)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    if (instalacion.wait_for(0s) == std::future_status::ready) {
      ADD_FAILURE() << "la instalación no se detuvo ahí";
      continue;
    }
    terminar(a.aplicacion, FormaSalida::Salir);
    if (instalacion.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "la instalación siguió después de la salida";
      continue;  // el futuro la espera
    }
    EXPECT_EQ(prueba::fallo_de(instalacion.get()), fallo_detenido());
    EXPECT_EQ(servidor_.pedidas("/app/otra.json"), 0u);
    programa_intacto();
    EXPECT_EQ(a.prueba.escritorio.reinicios(), 0);
  }
}

}  // namespace
}  // namespace pellicord
