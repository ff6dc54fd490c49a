#include "remoto/catalogo_remoto.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/entorno.hpp"
#include "fixtures/captura_errores.hpp"
#include "fixtures/constructor_pack.hpp"
#include "fixtures/resultado.hpp"
#include "fixtures/servidor_http.hpp"

namespace pellicord {
namespace {

using namespace std::chrono_literals;
using prueba::ConstructorPack;
using prueba::PerfilPrueba;
using prueba::RespuestaPrueba;
using prueba::ServidorHttp;

// Nadie escucha en estos puertos de la propia máquina.
const std::string kRechaza = "http://127.0.0.1:2";
const std::string kRespaldo = "http://127.0.0.1:1/";

std::string sin_conexion(const std::string& url) {
  return "No se pudo conectar con el servidor: error sending request for url (" + url + ")";
}

class CatalogoRemotoPrueba : public ::testing::Test {
 protected:
  void SetUp() override {
    entorno_.limite_solicitud = 2s;
    constructor_.publicar(perfil_);
  }

  // descargar_catalogo con la salida de errores capturada. Cuando el catálogo y su firma fallan
  // igual (conexión rechazada), cualquiera de los dos puede ser el primero: se nombra el catálogo.
  Resultado<CatalogoRemoto> descargar(const std::vector<std::string>& servidores) {
    prueba::capturar_errores();
    auto r = descargar_catalogo(entorno_, Red{std::make_shared<ClienteHttp>(entorno_), nullptr, servidores});
    errores_ = sin_firma(prueba::errores_capturados());
    if (!r && r.error().tipo == TipoFallo::Red) r.error().texto = sin_firma(r.error().texto);
    return r;
  }
  static std::string sin_firma(std::string s) {
    for (std::size_t i; (i = s.find("catalogo.json.minisig)")) != std::string::npos;)
      s.erase(i + std::string_view("catalogo.json").size(), std::string_view(".minisig").size());
    return s;
  }

  ServidorHttp servidor_;
  ConstructorPack constructor_{servidor_};
  Entorno entorno_ = constructor_.entorno();
  PerfilPrueba perfil_;
  std::string errores_;
};

TEST_F(CatalogoRemotoPrueba, ElConfiguradoFallaYRespondeElPrimario) {
  auto r = descargar({kRechaza, entorno_.servidor_primario, kRespaldo});
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(errores_,
            "servidor " + kRechaza + " no disponible: " + sin_conexion(kRechaza + "/catalogo.json") + "\n");
  EXPECT_EQ(r->conexion.base.href(), constructor_.base());
  EXPECT_EQ(r->conexion.llave, entorno_.llave_catalogo);
  ASSERT_EQ(r->catalogo.perfiles.size(), 1u);
  EXPECT_EQ(r->catalogo.perfiles[0], constructor_.registro(perfil_));
  EXPECT_EQ(r->catalogo.nombre, "Comunidad de prueba");
  // El agente del programa y el Accept por defecto llegan al servidor.
  auto vistas = servidor_.solicitudes();
  ASSERT_FALSE(vistas.empty());
  EXPECT_EQ(vistas[0].cabecera("User-Agent"), "Pellicord/0.1.3 (ostrel)");
  EXPECT_EQ(vistas[0].cabecera("Accept"), "*/*");
}

TEST_F(CatalogoRemotoPrueba, ConHttpsYUnaRutaBase) {
  ServidorHttp seguro(ServidorHttp::Modo::https);
  ConstructorPack c(seguro, nullptr, "/pellicord/");
  Entorno e = c.entorno(entorno_);
  entorno_ = e;
  c.publicar(perfil_);
  auto r = descargar({e.servidor_primario, e.servidor_respaldo});
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(r->conexion.base.href(), "https://localhost:" + std::to_string(seguro.puerto()) + "/pellicord/");
  EXPECT_EQ(errores_, "");
}

TEST_F(CatalogoRemotoPrueba, NingunServidorResponde) {
  ServidorHttp vacio;  // sin catálogo: 404 (la firma existe)
  vacio.servir("/catalogo.json.minisig", "x");
  auto r = descargar({kRechaza, vacio.url("/"), kRespaldo});
  ASSERT_FALSE(r);
  EXPECT_EQ(prueba::fallo_de(r),
            Fallo::red("error sending request for url (" + kRespaldo + "catalogo.json)"));
  EXPECT_EQ(errores_, "servidor " + kRechaza + " no disponible: " +
                          sin_conexion(kRechaza + "/catalogo.json") + "\nservidor " + vacio.url("/") +
                          " no disponible: No se pudo conectar con el servidor: HTTP status client error "
                          "(404 Not Found) for url (" +
                          vacio.url("/catalogo.json") + ")\nservidor " + kRespaldo +
                          " no disponible: " + sin_conexion(kRespaldo + "catalogo.json") + "\n");
}

// Un servidor escrito con usuario y clave: ni el fallo ni la línea de errores los muestran.
TEST_F(CatalogoRemotoPrueba, SinUsuarioNiClaveEnLosMensajes) {
  auto r = descargar({"https://ana:secreta@127.0.0.1:1/"});
  EXPECT_EQ(prueba::fallo_de(r),
            Fallo::red("error sending request for url (https://127.0.0.1:1/catalogo.json)"));
  EXPECT_EQ(errores_, "servidor https://127.0.0.1:1/ no disponible: " +
                          sin_conexion("https://127.0.0.1:1/catalogo.json") + "\n");
  EXPECT_EQ(errores_.find("secreta"), std::string::npos);
}

TEST_F(CatalogoRemotoPrueba, ListaVacia) {
  auto r = descargar({});
  EXPECT_EQ(prueba::fallo_de(r), Fallo::otro("no hay servidores configurados"));
  EXPECT_EQ(errores_, "");
}

TEST_F(CatalogoRemotoPrueba, DireccionesQueNoSirven) {
  struct Caso {
    std::string servidor;
    std::string texto;
  };
  const Caso casos[] = {
      {"servidor.example", "URL del servidor: relative URL without a base"},
      {"https://servidor.example:99999/", "URL del servidor: invalid port number"},
      {"https://", "URL del servidor: empty host"},
      {"http://servidor.example/", "el servidor tiene que usar https://"},
      {"http://192.168.1.10:8080/p/", "el servidor tiene que usar https://"},
      {"http://10.0.0.1", "el servidor tiene que usar https://"},
      // La excepción de la propia máquina vale solo para http.
      {"ftp://localhost/", "el servidor tiene que usar https://"},
      {"ws://127.0.0.1:" + std::to_string(servidor_.puerto()) + "/", "el servidor tiene que usar https://"},
      {"file:///tmp/", "el servidor tiene que usar https://"},
  };
  for (const auto& c : casos) {
    auto r = descargar({c.servidor});
    ASSERT_FALSE(r) << c.servidor;
    EXPECT_EQ(prueba::fallo_de(r), Fallo::formato_invalido(c.texto)) << c.servidor;
    EXPECT_EQ(errores_, "servidor " + c.servidor + " no disponible: Formato inválido: " + c.texto + "\n");
  }
  EXPECT_TRUE(servidor_.solicitudes().empty());
}

TEST_F(CatalogoRemotoPrueba, HttpEnLaPropiaMaquina) {
  const std::string puerto = std::to_string(servidor_.puerto());
  for (const std::string& s :
       {"http://localhost:" + puerto, "http://LOCALHOST:" + puerto + "/", "http://127.0.0.1:" + puerto}) {
    auto r = descargar({s});
    ASSERT_TRUE(r) << s << ": " << describir_fallo(r.error());
    EXPECT_EQ(errores_, "");
  }
}

TEST_F(CatalogoRemotoPrueba, SeAgregaLaBarraALaRutaBase) {
  ConstructorPack c(servidor_, nullptr, "/base/");
  c.publicar(perfil_);
  Entorno& e = entorno_;
  e.llave_catalogo = prueba::texto_llave_publica(c.llaves());
  auto r = descargar({servidor_.url("/base")});
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(r->conexion.base.href(), servidor_.url("/base/"));

  // Si falla, la línea nombra la dirección como se escribió. Solo falta el catálogo (su firma
  // existe), así que el primer fallo es siempre el de catalogo.json.
  servidor_.servir("/otra/catalogo.json.minisig", "x");
  auto f = descargar({servidor_.url("/otra")});
  ASSERT_FALSE(f);
  EXPECT_EQ(errores_,
            "servidor " + servidor_.url("/otra") +
                " no disponible: No se pudo conectar con el servidor: HTTP status client error (404 "
                "Not Found) for url (" +
                servidor_.url("/otra/catalogo.json") + ")\n");
}

TEST_F(CatalogoRemotoPrueba, CatalogoInvalidoPasaAlSiguiente) {
  ServidorHttp malo;
  const std::string bueno = R"({"formato": 1, "nombre": "S", "perfiles": []})";
  struct Caso {
    std::string cuerpo;
    std::string texto;
  };
  // La firma vale (la llave del catálogo), pero el contenido no es un Catalogo.
  const Caso casos[] = {
      {bueno + " {}", "trailing characters at line 1 column 47"},
      {R"({"formato": 1, "nombre": "S"})", "missing field `perfiles` at line 1 column 29"},
  };
  for (const auto& c : casos) {
    RespuestaPrueba d, s;
    d.cuerpo = c.cuerpo;
    s.cuerpo = prueba::firmar(constructor_.llaves(), c.cuerpo);
    malo.responder("/catalogo.json", d);
    malo.responder("/catalogo.json.minisig", s);
    auto r = descargar({malo.url("/"), entorno_.servidor_primario});
    ASSERT_TRUE(r) << describir_fallo(r.error());
    EXPECT_EQ(r->conexion.base.href(), constructor_.base());
    EXPECT_EQ(errores_, "servidor " + malo.url("/") + " no disponible: Formato inválido: " + c.texto + "\n");
  }
  // Firmado con otra llave: FirmaInvalida, y también se pasa al siguiente.
  ConstructorPack otro(malo);
  otro.servir_firmado("/catalogo.json", bueno);
  auto r = descargar({malo.url("/"), entorno_.servidor_primario});
  ASSERT_TRUE(r);
  EXPECT_EQ(errores_, "servidor " + malo.url("/") +
                          " no disponible: La firma no es válida (The signature was created with a different "
                          "key than the one provided). Por seguridad no se instaló nada.\n");
}

TEST_F(CatalogoRemotoPrueba, UnServidorQueSeDetieneSeCortaPorTiempo) {
  Entorno& e = entorno_;
  e.limite_solicitud = 300ms;
  ServidorHttp lento;
  RespuestaPrueba quieto;
  quieto.demora = 10s;
  lento.responder("/catalogo.json", quieto);
  lento.servir("/catalogo.json.minisig", "firma");
  auto inicio = std::chrono::steady_clock::now();
  auto r = descargar({lento.url("/"), entorno_.servidor_primario});
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 5s);
  EXPECT_EQ(errores_, "servidor " + lento.url("/") +
                          " no disponible: " + sin_conexion(lento.url("/catalogo.json")) + "\n");
}

TEST_F(CatalogoRemotoPrueba, CadaLlamadaUsaUnClienteNuevo) {
  auto a = descargar({entorno_.servidor_primario});
  auto b = descargar({entorno_.servidor_primario});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->conexion.cliente, b->conexion.cliente);
}

}  // namespace
}  // namespace pellicord
