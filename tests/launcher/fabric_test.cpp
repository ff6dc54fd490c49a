#include "launcher/fabric.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/entorno.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/imprimir.hpp"
#include "fixtures/resultado.hpp"
#include "fixtures/servidor_http.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prueba::arbol;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::RespuestaPrueba;
using prueba::ServidorHttp;

constexpr const char* id = "fabric-loader-0.16.10-1.21.1";
constexpr const char* ruta_pedida = "/v2/versions/loader/1.21.1/0.16.10/profile/json";
// Con su propio espaciado y orden de claves: se guarda tal cual.
constexpr const char* respuesta =
    "{ \"inheritsFrom\":\"1.21.1\",\n  \"id\" : \"fabric-loader-0.16.10-1.21.1\" }\n";

class Fabric : public ::testing::Test {
 protected:
  void SetUp() override {
    entorno_.archivo_ca = ServidorHttp::archivo_ca();
    entorno_.base_fabric = servidor_.url("");
    // Holgado: una máquina cargada puede tardar en la conexión TLS; los servidores detenidos
    // de las pruebas callan bastante más que esto.
    entorno_.limite_sin_datos = 1500ms;
  }

  Resultado<std::string> instalar(std::string_view minecraft = "1.21.1",
                                  std::string_view loader = "0.16.10") {
    return instalar_version_fabric(entorno_, mc_.ruta(), minecraft, loader,
                                   Red{std::make_shared<ClienteHttp>(entorno_)});
  }
  fs::path carpeta() const { return mc_ / "versions" / id; }
  fs::path json() const { return carpeta() / (std::string(id) + ".json"); }
  fs::path jar() const { return carpeta() / (std::string(id) + ".jar"); }

  Entorno entorno_ = entorno_de_compilacion({});
  ServidorHttp servidor_{ServidorHttp::Modo::https};
  CarpetaTemporal mc_;
};

TEST_F(Fabric, PideUnaVezYGuardaLaRespuestaTalCual) {
  servidor_.servir(ruta_pedida, respuesta);
  EXPECT_EQ(instalar().value(), id);
  ASSERT_EQ(servidor_.solicitudes().size(), 1u);
  EXPECT_EQ(servidor_.solicitudes()[0].ruta, ruta_pedida);
  EXPECT_EQ(leer_archivo(json()), respuesta);
  EXPECT_EQ(leer_archivo(jar()), "");
  // Sin temporales sueltos.
  EXPECT_EQ(arbol(mc_.ruta()).size(), 4u);

  // Ya instalada: ni solicitud ni escritura.
  auto antes = arbol(mc_.ruta());
  EXPECT_EQ(instalar().value(), id);
  EXPECT_EQ(servidor_.solicitudes().size(), 1u);
  EXPECT_EQ(arbol(mc_.ruta()), antes);
}

TEST_F(Fabric, LoQueYaEstaNoSeToca) {
  struct Caso {
    const char* nombre;
    std::optional<std::string> json, jar;
    bool pide;
  };
  const Caso casos[] = {
      // Un JSON vacío o de otra versión tampoco se vuelve a pedir.
      {"json vacío y jar", "", "x", false},
      {"json de otra versión sin jar", "{\"id\":\"otra\"}", std::nullopt, false},
      {"jar con datos sin json", std::nullopt, "datos del jar", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaTemporal mc;
    ServidorHttp servidor(ServidorHttp::Modo::https);
    Entorno e = entorno_;
    e.base_fabric = servidor.url("");
    servidor.servir(ruta_pedida, respuesta);
    fs::path carpeta = mc / "versions" / id;
    if (c.json) escribir_archivo(carpeta / (std::string(id) + ".json"), *c.json);
    if (c.jar) escribir_archivo(carpeta / (std::string(id) + ".jar"), *c.jar);
    ASSERT_EQ(
        instalar_version_fabric(e, mc.ruta(), "1.21.1", "0.16.10", Red{std::make_shared<ClienteHttp>(e)})
            .value(),
        id);
    EXPECT_EQ(servidor.solicitudes().size(), c.pide ? 1u : 0u);
    EXPECT_EQ(leer_archivo(carpeta / (std::string(id) + ".json")), c.json.value_or(respuesta));
    EXPECT_EQ(leer_archivo(carpeta / (std::string(id) + ".jar")), c.jar.value_or(""));
  }
}

TEST_F(Fabric, IdRechazadoSinPedirNada) {
  struct Caso {
    std::string minecraft, loader;
  };
  const Caso casos[] = {
      {"1.21/1", "0.16.10"},
      {"1.21.1", "0..1"},
      {"1.21.1", "0.16\\1"},
      {"1.21:1", "0.16.10"},
      {"1.21.1", "0.16 1"},
      {"1.21.1", "0.16ñ"},
      {"1.21.1", std::string(80, '1')},
  };
  for (const auto& c : casos) {
    auto r = instalar(c.minecraft, c.loader);
    ASSERT_FALSE(r);
    EXPECT_EQ(prueba::fallo_de(r),
              Fallo::formato_invalido("versión inválida: fabric-loader-" + c.loader + "-" + c.minecraft));
  }
  EXPECT_TRUE(servidor_.solicitudes().empty());
  EXPECT_TRUE(arbol(mc_.ruta()).empty());
  // El límite exacto: 99 bytes pasan, 100 no.
  EXPECT_TRUE(id_version_valido(std::string(99, 'a')));
  EXPECT_FALSE(id_version_valido(std::string(100, 'a')));
  EXPECT_FALSE(id_version_valido(""));
  EXPECT_TRUE(id_version_valido("fabric-loader-0.16.10+build_1-1.21.1"));
}

TEST_F(Fabric, RespuestasMalasNoDejanNada) {
  struct Caso {
    const char* nombre;
    RespuestaPrueba r;
    Fallo esperado;
  };
  RespuestaPrueba estancada;
  estancada.cuerpo = respuesta;
  estancada.pausa_en = 3;
  estancada.pausa = 5s;
  RespuestaPrueba cortada;
  cortada.cuerpo = respuesta;
  cortada.cortar_en = 5;
  const std::string url = servidor_.url(ruta_pedida);
  auto con = [](int estado, std::string cuerpo) {
    RespuestaPrueba r;
    r.estado = estado;
    r.cuerpo = std::move(cuerpo);
    return r;
  };
  const Caso casos[] = {
      {"otro id", con(200, R"({"id":"fabric-loader-0.16.9-1.21.1"})"),
       Fallo::formato_invalido("respuesta inesperada de Fabric")},
      {"id no es texto", con(200, R"({"id":5})"), Fallo::formato_invalido("respuesta inesperada de Fabric")},
      {"sin id", con(200, R"({"inheritsFrom":"1.21.1"})"),
       Fallo::formato_invalido("respuesta inesperada de Fabric")},
      {"no es objeto", con(200, R"(["fabric-loader-0.16.10-1.21.1"])"),
       Fallo::formato_invalido("respuesta inesperada de Fabric")},
      {"no es JSON", con(200, "{\"id\":"),
       Fallo::formato_invalido("syntax error while parsing value - unexpected end of input; expected '[', "
                               "'{', or a literal at line 1 column 7")},
      {"no es UTF-8", con(200, "\xff\xfe{\"id\":1}"),
       Fallo::formato_invalido(
           "syntax error while parsing value - invalid literal; last read: '\uFFFD' at line 1 "
           "column 1")},
      {"404", con(404, "no"), Fallo::red("HTTP status client error (404 Not Found) for url (" + url + ")")},
      {"503", con(503, "no"),
       Fallo::red("HTTP status server error (503 Service Unavailable) for url (" + url + ")")},
      {"cuerpo cortado", cortada, Fallo::red("request or response body error for url (" + url + ")")},
      {"servidor detenido", estancada, Fallo::red("request or response body error for url (" + url + ")")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    servidor_.responder(ruta_pedida, c.r);
    auto r = instalar();
    ASSERT_FALSE(r);
    EXPECT_EQ(prueba::fallo_de(r), c.esperado);
    EXPECT_TRUE(arbol(mc_.ruta()).empty());
  }
}

}  // namespace
}  // namespace pellicord
