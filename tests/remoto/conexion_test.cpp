#include "remoto/conexion.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "base/entorno.hpp"
#include "fixtures/firmas.hpp"
#include "fixtures/resultado.hpp"
#include "fixtures/servidor_http.hpp"

namespace pellicord {
namespace {

using namespace std::chrono_literals;
using prueba::RespuestaPrueba;
using prueba::ServidorHttp;

class Conexion : public ::testing::Test {
 protected:
  void SetUp() override {
    entorno_.archivo_ca = ServidorHttp::archivo_ca();
    entorno_.limite_solicitud = 3s;
    conexion_.base = parsear_url(servidor_.url("/")).value();
    conexion_.llave = prueba::texto_llave_publica(llaves_);
    conexion_.cliente = std::make_shared<ClienteHttp>(entorno_);
  }

  // El límite es del cliente: uno nuevo con el límite dado.
  void acortar_limite(std::chrono::milliseconds t) {
    entorno_.limite_solicitud = t;
    conexion_.cliente = std::make_shared<ClienteHttp>(entorno_);
  }

  // Publica `datos` y su firma en `ruta` y `ruta`.minisig.
  void publicar(const std::string& ruta, const std::string& datos, std::chrono::milliseconds demora = 0ms) {
    RespuestaPrueba d, f;
    d.cuerpo = datos;
    d.demora = demora;
    f.cuerpo = prueba::firmar(llaves_, datos);
    f.demora = demora;
    servidor_.responder(ruta, d);
    servidor_.responder(ruta + ".minisig", f);
  }

  Url url(const std::string& ruta) { return parsear_url(servidor_.url(ruta)).value(); }

  // Las dos solicitudes empiezan a la vez: su orden de llegada no está fijo.
  std::set<std::string> rutas_vistas() {
    std::set<std::string> r;
    for (const auto& v : servidor_.solicitudes()) r.insert(v.ruta);
    EXPECT_EQ(r.size(), servidor_.solicitudes().size());
    return r;
  }

  static std::string texto(const std::vector<unsigned char>& v) { return {v.begin(), v.end()}; }

  Entorno entorno_ = entorno_de_compilacion({});
  ServidorHttp servidor_;
  prueba::ParLlaves llaves_ = prueba::crear_llaves();
  ConexionServidor conexion_;
};

TEST_F(Conexion, DescargarBytes) {
  servidor_.servir("/index.toml", "indice");
  EXPECT_EQ(texto(descargar_bytes(conexion_, url("/index.toml")).value()), "indice");
  EXPECT_EQ(prueba::fallo_de(descargar_bytes(conexion_, url("/falta"))),
            Fallo::red("HTTP status client error (404 Not Found) for url (" + servidor_.url("/falta") + ")"));
}

TEST_F(Conexion, LimiteDeLaSolicitudCompleta) {
  acortar_limite(300ms);
  RespuestaPrueba lenta;
  lenta.cuerpo = "0123456789";
  lenta.pausa_en = 2;
  lenta.pausa = 10s;
  servidor_.responder("/lenta", lenta);
  EXPECT_EQ(prueba::fallo_de(descargar_bytes(conexion_, url("/lenta"))),
            Fallo::red("request or response body error for url (" + servidor_.url("/lenta") + ")"));
  RespuestaPrueba muda = lenta;
  muda.demora = 10s;
  servidor_.responder("/muda", muda);
  EXPECT_EQ(prueba::fallo_de(descargar_bytes(conexion_, url("/muda"))),
            Fallo::red("error sending request for url (" + servidor_.url("/muda") + ")"));
}

// El límite de cuerpo del cliente vale para lo que se lee entero: el archivo y también su firma.
TEST_F(Conexion, CuerposMasGrandesQueElLimite) {
  entorno_.limite_cuerpo = 200;
  conexion_.cliente = std::make_shared<ClienteHttp>(entorno_);
  servidor_.servir("/grande", std::string(201, 'x'));
  EXPECT_EQ(prueba::fallo_de(descargar_bytes(conexion_, url("/grande"))),
            Fallo::red("request or response body error for url (" + servidor_.url("/grande") + ")"));
  publicar("/d", "datos");
  servidor_.servir("/d.minisig", std::string(201, 'f'));
  EXPECT_EQ(prueba::fallo_de(descargar_firmado(conexion_, url("/d"))),
            Fallo::red("request or response body error for url (" + servidor_.url("/d.minisig") + ")"));
  publicar("/grande", std::string(201, 'x'));
  servidor_.servir("/grande.minisig", "");
  EXPECT_EQ(prueba::fallo_de(descargar_firmado(conexion_, url("/grande"))),
            Fallo::red("request or response body error for url (" + servidor_.url("/grande") + ")"));
}

TEST_F(Conexion, FirmadoValidoConLasDosDescargasALaVez) {
  publicar("/catalogo.json", "{\"perfiles\":[]}", 200ms);
  EXPECT_EQ(texto(descargar_firmado(conexion_, url("/catalogo.json")).value()), "{\"perfiles\":[]}");
  EXPECT_EQ(servidor_.maximo_en_vuelo(), 2u);
  EXPECT_EQ(rutas_vistas(), (std::set<std::string>{"/catalogo.json", "/catalogo.json.minisig"}));
}

TEST_F(Conexion, FirmaDeUnaUrlConConsulta) {
  publicar("/packs/pack.toml?v=3", "pack");
  EXPECT_EQ(texto(descargar_firmado(conexion_, url("/packs/pack.toml?v=3")).value()), "pack");
  EXPECT_EQ(rutas_vistas(), (std::set<std::string>{"/packs/pack.toml?v=3", "/packs/pack.toml?v=3.minisig"}));
}

TEST_F(Conexion, ArchivoVacioFirmado) {
  publicar("/vacio", "");
  EXPECT_TRUE(descargar_firmado(conexion_, url("/vacio")).value().empty());
}

TEST_F(Conexion, FirmaQueFaltaNombraSuUrl) {
  servidor_.servir("/catalogo.json", "datos");
  EXPECT_EQ(prueba::fallo_de(descargar_firmado(conexion_, url("/catalogo.json"))),
            Fallo::red("HTTP status client error (404 Not Found) for url (" +
                       servidor_.url("/catalogo.json.minisig") + ")"));
}

TEST_F(Conexion, ElPrimerFalloTerminaAmbas) {
  RespuestaPrueba lenta;
  lenta.cuerpo = "datos";
  lenta.demora = 10s;
  servidor_.responder("/catalogo.json", lenta);
  RespuestaPrueba falla;
  falla.estado = 500;
  servidor_.responder("/catalogo.json.minisig", falla);
  auto inicio = std::chrono::steady_clock::now();
  EXPECT_EQ(prueba::fallo_de(descargar_firmado(conexion_, url("/catalogo.json"))),
            Fallo::red("HTTP status server error (500 Internal Server Error) for url (" +
                       servidor_.url("/catalogo.json.minisig") + ")"));
  // No espera al archivo (que tardaría diez segundos, más que el límite de tres).
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 2s);
}

TEST_F(Conexion, FirmasRechazadas) {
  const std::string datos = "contenido";
  auto otra = prueba::crear_llaves();
  prueba::OpcionesFirma antigua;
  antigua.prehash = false;
  struct Caso {
    std::string firma;
    Fallo fallo;
  };
  const Caso casos[] = {
      {prueba::firmar(otra, datos),
       Fallo::firma_invalida("The signature was created with a different key than the one provided")},
      {prueba::firmar(llaves_, datos, antigua), Fallo::firma_invalida("Unexpected signature algorithm")},
      {prueba::firmar(llaves_, "otro contenido"), Fallo::firma_invalida("The signature verification failed")},
      {"\xfe\xff", Fallo::firma_invalida("firma no es texto")},
      {"untrusted comment: x\n", Fallo::firma_invalida("Invalid encoding in minisign data")},
  };
  servidor_.servir("/d", datos);
  for (const auto& c : casos) {
    servidor_.servir("/d.minisig", c.firma);
    EXPECT_EQ(prueba::fallo_de(descargar_firmado(conexion_, url("/d"))), c.fallo) << c.firma;
  }
  // Una llave de la conexión que no se puede leer.
  servidor_.servir("/d.minisig", prueba::firmar(llaves_, datos));
  conexion_.llave = "untrusted comment: nada\n";
  EXPECT_EQ(prueba::fallo_de(descargar_firmado(conexion_, url("/d"))),
            Fallo::firma_invalida("llave pública inválida: Invalid encoding in minisign data"));
}

TEST_F(Conexion, FirmaConCrLfPorHttps) {
  ServidorHttp tls(ServidorHttp::Modo::https);
  prueba::OpcionesFirma crlf;
  crlf.crlf = true;
  tls.servir("/catalogo.json", "seguro");
  tls.servir("/catalogo.json.minisig", prueba::firmar(llaves_, "seguro", crlf));
  conexion_.base = parsear_url(tls.url("/")).value();
  auto u = parsear_url("catalogo.json", &conexion_.base).value();
  EXPECT_EQ(texto(descargar_firmado(conexion_, u).value()), "seguro");
}

}  // namespace
}  // namespace pellicord
