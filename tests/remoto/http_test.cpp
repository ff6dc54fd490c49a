#include "remoto/http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/entorno.hpp"
#include "fixtures/resultado.hpp"
#include "fixtures/servidor_http.hpp"
#include "fixtures/topes_proceso.hpp"

namespace pellicord {
namespace {

using namespace std::chrono_literals;
using prueba::RespuestaPrueba;
using prueba::ServidorHttp;

// Un puerto de la propia máquina en el que nadie escucha.
std::uint16_t puerto_libre() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// Bytes que cambian de uno al otro: un trozo perdido o repetido cambia el cuerpo.
std::string cuerpo_de(std::size_t bytes) {
  std::string s(bytes, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 % 251);
  return s;
}

class Http : public ::testing::Test {
 protected:
  void SetUp() override {
    entorno_.archivo_ca = ServidorHttp::archivo_ca();
    entorno_.espera_conexion = 2s;
    cliente_ = std::make_shared<ClienteHttp>(entorno_);
  }

  Resultado<std::string> bajar(const std::string& url, std::optional<std::chrono::milliseconds> total = 5s,
                               std::optional<std::chrono::milliseconds> sin_datos = std::nullopt) {
    auto r = descargar_en_memoria(cliente_, url, total, sin_datos);
    if (!r) return error(r.error());
    return std::string(r->begin(), r->end());
  }

  Entorno entorno_ = entorno_de_compilacion({});
  std::shared_ptr<ClienteHttp> cliente_;
  ServidorHttp servidor_;
};

TEST_F(Http, DescargaConAgenteYAcceptPorDefecto) {
  servidor_.servir("/catalogo.json?v=1", "hola");
  EXPECT_EQ(bajar(servidor_.url("/catalogo.json?v=1")).value(), "hola");
  auto vistas = servidor_.solicitudes();
  ASSERT_EQ(vistas.size(), 1u);
  EXPECT_EQ(vistas[0].metodo, "GET");
  EXPECT_EQ(vistas[0].ruta, "/catalogo.json?v=1");
  EXPECT_EQ(vistas[0].cabecera("User-Agent"), "Pellicord/0.1.3 (ostrel)");
  EXPECT_EQ(vistas[0].cabecera("Accept"), "*/*");
}

TEST_F(Http, CuerpoVacioYCuerpoGrande) {
  servidor_.servir("/vacio", "");
  EXPECT_EQ(bajar(servidor_.url("/vacio")).value(), "");
  const std::string grande = cuerpo_de(3'000'000);
  servidor_.servir("/grande", grande);
  EXPECT_EQ(bajar(servidor_.url("/grande")).value(), grande);
}

TEST_F(Http, EstadosDeError) {
  struct Caso {
    int estado;
    const char* texto;  // "" = éxito
  };
  const Caso casos[] = {
      {404, "HTTP status client error (404 Not Found) for url ({})"},
      {400, "HTTP status client error (400 Bad Request) for url ({})"},
      {413, "HTTP status client error (413 Content Too Large) for url ({})"},
      {418, "HTTP status client error (418) for url ({})"},  // sin uso en el registro
      {422, "HTTP status client error (422 Unprocessable Content) for url ({})"},
      {425, "HTTP status client error (425 Too Early) for url ({})"},
      {429, "HTTP status client error (429 Too Many Requests) for url ({})"},
      {431, "HTTP status client error (431 Request Header Fields Too Large) for url ({})"},
      {451, "HTTP status client error (451 Unavailable For Legal Reasons) for url ({})"},
      {499, "HTTP status client error (499) for url ({})"},
      {500, "HTTP status server error (500 Internal Server Error) for url ({})"},
      {503, "HTTP status server error (503 Service Unavailable) for url ({})"},
      {507, "HTTP status server error (507 Insufficient Storage) for url ({})"},
      {509, "HTTP status server error (509) for url ({})"},
      {510, "HTTP status server error (510 Not Extended) for url ({})"},
      {511, "HTTP status server error (511 Network Authentication Required) for url ({})"},
      {599, "HTTP status server error (599) for url ({})"},
      {200, ""},
      {203, ""},
      {299, ""},
      {300, ""},  // sin Location: no es una redirección
      {399, ""},
  };
  for (const auto& c : casos) {
    std::string ruta = "/estado" + std::to_string(c.estado);
    RespuestaPrueba r;
    r.estado = c.estado;
    r.cuerpo = "cuerpo";
    servidor_.responder(ruta, r);
    auto url = servidor_.url(ruta);
    auto res = bajar(url);
    if (std::string_view(c.texto).empty()) {
      EXPECT_EQ(res.value_or("?"), "cuerpo") << c.estado;
    } else {
      ASSERT_FALSE(res) << c.estado;
      EXPECT_EQ(prueba::fallo_de(res), Fallo::red(fmt::format(fmt::runtime(c.texto), url)));
    }
  }
}

TEST_F(Http, ConexionRechazada) {
  const std::uint16_t puerto = puerto_libre();
  std::string url = "http://127.0.0.1:" + std::to_string(puerto) + "/x";
  EXPECT_EQ(prueba::fallo_de(bajar(url)), Fallo::red("error sending request for url (" + url + ")"));
}

// Usuario y clave de una dirección nunca aparecen en un texto de error.
TEST_F(Http, ErroresSinUsuarioNiClave) {
  const std::uint16_t puerto = puerto_libre();
  const std::string rechaza = "127.0.0.1:" + std::to_string(puerto) + "/";
  EXPECT_EQ(prueba::fallo_de(bajar("https://ana:secreta@" + rechaza)),
            Fallo::red("error sending request for url (https://" + rechaza + ")"));
  const std::string falta = "127.0.0.1:" + std::to_string(servidor_.puerto()) + "/falta";
  EXPECT_EQ(prueba::fallo_de(bajar("http://ana:secreta@" + falta)),
            Fallo::red("HTTP status client error (404 Not Found) for url (http://" + falta + ")"));
  servidor_.redirigir("/local", 302, "http://ana:secreta@" + falta);
  EXPECT_EQ(prueba::fallo_de(bajar(servidor_.url("/local"))),
            Fallo::red("HTTP status client error (404 Not Found) for url (http://" + falta + ")"));
}

TEST_F(Http, EsquemaNoPermitido) {
  EXPECT_EQ(prueba::fallo_de(bajar("ftp://127.0.0.1:1/x")),
            Fallo::red("builder error for url (ftp://127.0.0.1:1/x)"));
  EXPECT_EQ(prueba::fallo_de(bajar("file:///etc/passwd")),
            Fallo::red("builder error for url (file:///etc/passwd)"));
}

// Una URL que curl no toma (más larga que lo que acepta, como la que podría traer un índice) es un
// fallo de esa descarga, no del programa.
TEST_F(Http, UrlQueCurlNoTomaFallaLaDescarga) {
  const std::string larga = servidor_.url("/") + std::string(8'000'001, 'a');
  const Fallo f = prueba::fallo_de(bajar(larga));
  EXPECT_EQ(f.tipo, TipoFallo::Red);
  EXPECT_TRUE(f.texto == "builder error for url (" + larga + ")") << f.texto.substr(0, 80);
}

TEST_F(Http, SigueRedireccionesHastaDiez) {
  servidor_.servir("/fin", "llegó");
  for (int i = 0; i < 10; ++i) {
    std::string destino = i == 9 ? "/fin" : "/r" + std::to_string(i + 1);
    servidor_.redirigir("/r" + std::to_string(i), i % 2 ? 301 : 307, destino);
  }
  EXPECT_EQ(bajar(servidor_.url("/r0")).value(), "llegó");  // diez redirecciones
  auto vistas = servidor_.solicitudes();
  ASSERT_EQ(vistas.size(), 11u);
  EXPECT_EQ(vistas.back().ruta, "/fin");

  servidor_.redirigir("/r-1", 302, "/r0");  // once
  EXPECT_EQ(prueba::fallo_de(bajar(servidor_.url("/r-1"))),
            Fallo::red("error following redirect for url (" + servidor_.url("/r9") + ")"));
}

// Cada estado de redirección se sigue con un GET, a la máquina local sí y afuera no; el cuerpo de
// la redirección nunca llega al que descarga. 300 no es una redirección aunque traiga Location.
TEST_F(Http, CadaEstadoDeRedireccion) {
  servidor_.servir("/fin", "llegó");
  const std::pair<int, bool> casos[] = {{301, true}, {302, true}, {303, true},
                                        {307, true}, {308, true}, {300, false}};
  for (const auto& [estado, sigue] : casos) {
    const std::string ruta = "/r" + std::to_string(estado);
    servidor_.redirigir(ruta, estado, "/fin");
    EXPECT_EQ(bajar(servidor_.url(ruta)).value_or("?"), sigue ? "llegó" : "redirigiendo") << estado;
    auto vistas = servidor_.solicitudes();
    EXPECT_EQ(vistas.back().metodo, "GET") << estado;
    EXPECT_EQ(vistas.back().ruta, sigue ? "/fin" : ruta) << estado;
    if (!sigue) continue;
    servidor_.redirigir(ruta + "/afuera", estado, "http://servidor.invalid/fin");
    EXPECT_EQ(prueba::fallo_de(bajar(servidor_.url(ruta + "/afuera"))),
              Fallo::red("error following redirect for url (" + servidor_.url(ruta + "/afuera") + ")"))
        << estado;
  }
}

TEST_F(Http, RedireccionesSoloAHttpsOALaMaquinaLocal) {
  servidor_.servir("/fin", "ok");
  servidor_.redirigir("/local", 303, "http://localhost:" + std::to_string(servidor_.puerto()) + "/fin");
  EXPECT_EQ(bajar(servidor_.url("/local")).value(), "ok");

  for (const char* destino :
       {"http://servidor.invalid/fin", "http://10.0.0.1/fin", "ftp://127.0.0.1/fin", "file:///etc/passwd"}) {
    servidor_.redirigir("/afuera", 302, destino);
    EXPECT_EQ(prueba::fallo_de(bajar(servidor_.url("/afuera"))),
              Fallo::red("error following redirect for url (" + servidor_.url("/afuera") + ")"))
        << destino;
  }
}

TEST_F(Http, UnaParadaTerminaUnLoteDetenidoEnSeguida) {
  RespuestaPrueba quieta;
  quieta.demora = 120s;
  servidor_.responder("/quieta", quieta);
  SolicitudParada parada;
  std::vector<unsigned char> cuerpo;
  LoteHttp lote(cliente_, 1, &parada);
  lote.agregar(transferencia_a_memoria(servidor_.url("/quieta"), cuerpo, std::nullopt));
  std::thread pide([&] {
    while (servidor_.solicitudes().empty()) std::this_thread::sleep_for(10ms);
    parada.pedir();
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(prueba::fallo_de(lote.ejecutar()), fallo_detenido());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  pide.join();

  // Pedida antes de empezar: ni una solicitud.
  LoteHttp otro(cliente_, 1, &parada);
  otro.agregar(transferencia_a_memoria(servidor_.url("/quieta"), cuerpo, std::nullopt));
  EXPECT_EQ(prueba::fallo_de(otro.ejecutar()), fallo_detenido());
  EXPECT_EQ(servidor_.solicitudes().size(), 1u);
}

TEST_F(Http, HttpsConAutoridadDeLaPrueba) {
  ServidorHttp tls(ServidorHttp::Modo::https);
  tls.servir("/a", "seguro");
  EXPECT_EQ(bajar(tls.url("/a")).value(), "seguro");
  // https a 127.0.0.1: el certificado también lo nombra
  EXPECT_EQ(bajar("https://127.0.0.1:" + std::to_string(tls.puerto()) + "/a").value(), "seguro");

  // Sin la autoridad de la prueba el certificado no se acepta.
  Entorno e = entorno_;
  e.archivo_ca.clear();
  auto sin_ca = std::make_shared<ClienteHttp>(e);
  EXPECT_EQ(prueba::fallo_de(descargar_en_memoria(sin_ca, tls.url("/a"), 5s)),
            Fallo::red("error sending request for url (" + tls.url("/a") + ")"));
}

// Un certificado válido de la autoridad de confianza, pero para otro nombre, no se acepta.
TEST_F(Http, HttpsConCertificadoDeOtroNombreRechazado) {
  ServidorHttp otro(ServidorHttp::Modo::https_otro_host);
  otro.servir("/a", "ajeno");
  for (const std::string& url :
       {otro.url("/a"), "https://127.0.0.1:" + std::to_string(otro.puerto()) + "/a"}) {
    EXPECT_EQ(prueba::fallo_de(bajar(url)), Fallo::red("error sending request for url (" + url + ")")) << url;
  }
  EXPECT_EQ(otro.solicitudes().size(), 0u);
}

TEST_F(Http, RedireccionDeHttpsAHttpPublicoRechazada) {
  ServidorHttp tls(ServidorHttp::Modo::https);
  tls.redirigir("/a", 302, "http://servidor.invalid/a");
  EXPECT_EQ(prueba::fallo_de(bajar(tls.url("/a"))),
            Fallo::red("error following redirect for url (" + tls.url("/a") + ")"));
}

TEST(RedireccionPermitida, HttpSoloDeLaPropiaMaquinaALaPropiaMaquina) {
  struct Caso {
    const char* actual;
    const char* destino;
    bool permitida;
  };
  const Caso casos[] = {
      {"https://servidor.example/a", "https://otro.example/b", true},
      {"http://127.0.0.1:8080/a", "https://otro.example/b", true},
      {"http://127.0.0.1:8080/a", "http://localhost:9/b", true},
      {"https://LOCALHOST:8443/a", "http://127.0.0.1/b", true},
      {"https://servidor.example/a", "http://127.0.0.1:8080/b", false},
      {"https://servidor.example/a", "http://localhost/b", false},
      {"http://localhost/a", "http://servidor.example/b", false},
      {"http://localhost/a", "ftp://localhost/b", false},
      {"http://localhost/a", "file:///etc/passwd", false},
  };
  for (const auto& c : casos)
    EXPECT_EQ(redireccion_permitida(c.actual, c.destino), c.permitida) << c.actual << " → " << c.destino;
}

// Los límites dejan tiempo de sobra para conectar en una máquina cargada; las pausas del
// servidor son mucho más largas que ellos.
TEST_F(Http, LimiteTotalAntesYDespuesDeLaCabecera) {
  RespuestaPrueba antes;
  antes.cuerpo = "x";
  antes.demora = 10s;
  servidor_.responder("/antes", antes);
  EXPECT_EQ(prueba::fallo_de(bajar(servidor_.url("/antes"), 1500ms)),
            Fallo::red("error sending request for url (" + servidor_.url("/antes") + ")"));

  RespuestaPrueba cuerpo;
  cuerpo.cuerpo = "0123456789";
  cuerpo.pausa_en = 3;
  cuerpo.pausa = 10s;
  servidor_.responder("/cuerpo", cuerpo);
  EXPECT_EQ(prueba::fallo_de(bajar(servidor_.url("/cuerpo"), 1500ms)),
            Fallo::red("request or response body error for url (" + servidor_.url("/cuerpo") + ")"));
}

TEST_F(Http, LimiteSinDatos) {
  RespuestaPrueba detenida;
  detenida.cuerpo = "0123456789";
  detenida.pausa_en = 3;
  detenida.pausa = 10s;
  servidor_.responder("/detenida", detenida);
  EXPECT_EQ(prueba::fallo_de(bajar(servidor_.url("/detenida"), std::nullopt, 1500ms)),
            Fallo::red("request or response body error for url (" + servidor_.url("/detenida") + ")"));

  RespuestaPrueba muda = detenida;
  muda.demora = 10s;
  servidor_.responder("/muda", muda);
  EXPECT_EQ(prueba::fallo_de(bajar(servidor_.url("/muda"), std::nullopt, 1500ms)),
            Fallo::red("error sending request for url (" + servidor_.url("/muda") + ")"));

  // Una pausa más corta que el límite no corta nada.
  RespuestaPrueba lenta = detenida;
  lenta.pausa = 100ms;
  servidor_.responder("/lenta", lenta);
  EXPECT_EQ(bajar(servidor_.url("/lenta"), std::nullopt, 2s).value(), "0123456789");

  // El límite cuenta desde el último byte, no desde el comienzo: una descarga lenta pero constante
  // que dura el doble del límite termina bien.
  RespuestaPrueba constante;
  constante.cuerpo = "0123456789";
  constante.goteo = 300ms;
  servidor_.responder("/constante", constante);
  EXPECT_EQ(bajar(servidor_.url("/constante"), std::nullopt, 1500ms).value_or("cortada"), "0123456789");
}

// Un cuerpo que pasa del límite del cliente falla como uno cortado, lo anuncie o no.
TEST_F(Http, CuerpoMasGrandeQueElLimite) {
  entorno_.limite_cuerpo = 1000;
  cliente_ = std::make_shared<ClienteHttp>(entorno_);
  servidor_.servir("/justo", std::string(1000, 'a'));
  servidor_.servir("/grande", std::string(1001, 'a'));
  RespuestaPrueba sin_largo;
  sin_largo.sin_largo = true;
  sin_largo.cuerpo = std::string(1000, 'b');
  servidor_.responder("/justo-sin-largo", sin_largo);
  sin_largo.cuerpo = std::string(300'000, 'b');
  servidor_.responder("/grande-sin-largo", sin_largo);
  EXPECT_EQ(bajar(servidor_.url("/justo")).value_or(""), std::string(1000, 'a'));
  EXPECT_EQ(bajar(servidor_.url("/justo-sin-largo")).value_or(""), std::string(1000, 'b'));
  for (const char* ruta : {"/grande", "/grande-sin-largo"}) {
    EXPECT_EQ(prueba::fallo_de(bajar(servidor_.url(ruta))),
              Fallo::red("request or response body error for url (" + servidor_.url(ruta) + ")"))
        << ruta;
  }
  // Por defecto, muy por encima de cualquier archivo de verdad.
  EXPECT_EQ(entorno_de_compilacion({}).limite_cuerpo, 64u << 20);
}

TEST_F(Http, CuerpoCortado) {
  RespuestaPrueba r;
  r.cuerpo = std::string(1000, 'a');
  r.cortar_en = 400;
  servidor_.responder("/corto", r);
  EXPECT_EQ(prueba::fallo_de(bajar(servidor_.url("/corto"))),
            Fallo::red("request or response body error for url (" + servidor_.url("/corto") + ")"));
}

// ---------------------------------------------------------------------------------------------
// Lotes

struct Registro {
  std::vector<std::string> eventos;
};

Transferencia registrada(Registro& reg, const std::string& url, const std::string& nombre) {
  Transferencia t;
  t.url = url;
  t.limite_total = 5s;
  auto cuerpo = std::make_shared<std::string>();
  t.al_comenzar = [&reg, nombre] {
    reg.eventos.push_back("comienza " + nombre);
    return Vacio{};
  };
  t.al_recibir = [cuerpo](std::span<const unsigned char> b) {
    cuerpo->append(b.begin(), b.end());
    return Vacio{};
  };
  t.al_terminar = [&reg, nombre, cuerpo] {
    reg.eventos.push_back("termina " + nombre + " " + *cuerpo);
    return Vacio{};
  };
  return t;
}

TEST_F(Http, LoteRespetaElMaximoYTerminaEnOrdenDeLlegada) {
  // Demoras decrecientes: terminan al revés de como se agregaron. Separadas por más de lo que
  // tardan en conectarse las tres en una máquina cargada.
  for (int i = 0; i < 3; ++i) {
    RespuestaPrueba r;
    r.cuerpo = "c" + std::to_string(i);
    r.demora = std::chrono::milliseconds(1500 - 600 * i);
    servidor_.responder("/" + std::to_string(i), r);
  }
  Registro reg;
  LoteHttp lote(cliente_, 3);
  for (int i = 0; i < 3; ++i)
    lote.agregar(registrada(reg, servidor_.url("/" + std::to_string(i)), std::to_string(i)));
  ASSERT_TRUE(lote.ejecutar());
  std::vector<std::string> terminados;
  for (const auto& e : reg.eventos)
    if (e.starts_with("termina")) terminados.push_back(e);
  EXPECT_EQ(terminados, (std::vector<std::string>{"termina 2 c2", "termina 1 c1", "termina 0 c0"}));
  EXPECT_EQ(servidor_.maximo_en_vuelo(), 3u);
}

TEST_F(Http, LoteNoPasaDelMaximoEnVuelo) {
  RespuestaPrueba r;
  r.cuerpo = "x";
  r.demora = 60ms;
  servidor_.responder("/x", r);
  Registro reg;
  LoteHttp lote(cliente_, 4);
  for (int i = 0; i < 12; ++i) lote.agregar(registrada(reg, servidor_.url("/x"), std::to_string(i)));
  ASSERT_TRUE(lote.ejecutar());
  EXPECT_EQ(servidor_.solicitudes().size(), 12u);
  EXPECT_EQ(servidor_.maximo_en_vuelo(), 4u);
  EXPECT_EQ(reg.eventos.size(), 24u);
}

TEST_F(Http, PrimerFalloCancelaElResto) {
  RespuestaPrueba lenta;
  lenta.cuerpo = "lenta";
  lenta.demora = 10s;
  servidor_.responder("/lenta", lenta);
  RespuestaPrueba falla;
  falla.estado = 503;
  falla.demora = 100ms;
  servidor_.responder("/falla", falla);

  Registro reg;
  LoteHttp lote(cliente_, 2);
  lote.agregar(registrada(reg, servidor_.url("/lenta"), "lenta"));
  lote.agregar(registrada(reg, servidor_.url("/falla"), "falla"));
  for (int i = 0; i < 5; ++i) lote.agregar(registrada(reg, servidor_.url("/lenta"), "nunca"));
  auto r = lote.ejecutar();
  ASSERT_FALSE(r);
  EXPECT_EQ(prueba::fallo_de(r), Fallo::red("HTTP status server error (503 Service Unavailable) for url (" +
                                            servidor_.url("/falla") + ")"));
  EXPECT_TRUE(reg.eventos.empty());
  EXPECT_EQ(servidor_.solicitudes().size(), 2u);  // las de la cola nunca empezaron
}

TEST_F(Http, FalloDelDuenoTerminaElLote) {
  servidor_.servir("/a", std::string(200'000, 'a'));
  LoteHttp lote(cliente_, 1);
  Transferencia t;
  t.url = servidor_.url("/a");
  int trozos = 0;
  t.al_recibir = [&](std::span<const unsigned char>) -> Vacio {
    if (++trozos == 1) return error(Fallo::archivos("disco lleno"));
    return {};
  };
  bool terminado = false;
  t.al_terminar = [&]() -> Vacio {
    terminado = true;
    return {};
  };
  lote.agregar(std::move(t));
  EXPECT_EQ(prueba::fallo_de(lote.ejecutar()), Fallo::archivos("disco lleno"));
  EXPECT_EQ(trozos, 1);
  EXPECT_FALSE(terminado);

  // Un fallo al terminar (por ejemplo, un hash distinto) también.
  LoteHttp otro(cliente_, 1);
  Transferencia u;
  u.url = servidor_.url("/a");
  u.al_terminar = [] { return Vacio(error(Fallo::hash_distinto("mods/a.jar"))); };
  otro.agregar(std::move(u));
  EXPECT_EQ(prueba::fallo_de(otro.ejecutar()), Fallo::hash_distinto("mods/a.jar"));
}

TEST_F(Http, ComienzoSoloConEstadoAceptadoYTambienSinCuerpo) {
  servidor_.servir("/vacio", "");
  Registro reg;
  {
    LoteHttp lote(cliente_, 2);
    lote.agregar(registrada(reg, servidor_.url("/vacio"), "vacio"));
    ASSERT_TRUE(lote.ejecutar());
  }
  EXPECT_EQ(reg.eventos, (std::vector<std::string>{"comienza vacio", "termina vacio "}));
  reg.eventos.clear();
  LoteHttp lote(cliente_, 2);
  lote.agregar(registrada(reg, servidor_.url("/no-existe"), "404"));
  EXPECT_FALSE(lote.ejecutar());
  EXPECT_TRUE(reg.eventos.empty());  // un 404 no crea nada
}

TEST_F(Http, AgregarDesdeUnaTransferenciaQueTermina) {
  servidor_.servir("/a", "a");
  servidor_.servir("/b", "b");
  Registro reg;
  LoteHttp lote(cliente_, 1);
  Transferencia t = registrada(reg, servidor_.url("/a"), "a");
  auto fin = t.al_terminar;
  t.al_terminar = [&, fin] {
    lote.agregar(registrada(reg, servidor_.url("/b"), "b"));
    return fin();
  };
  lote.agregar(std::move(t));
  ASSERT_TRUE(lote.ejecutar());
  EXPECT_EQ(reg.eventos,
            (std::vector<std::string>{"comienza a", "termina a a", "comienza b", "termina b b"}));
}

TEST_F(Http, UnClienteCompartidoEntreHilos) {
  ServidorHttp tls(ServidorHttp::Modo::https);
  tls.servir("/a", "compartido");
  std::vector<std::thread> hilos;
  std::atomic<int> bien = 0;
  for (int h = 0; h < 4; ++h) {
    hilos.emplace_back([&] {
      for (int i = 0; i < 5; ++i) bien += bajar(tls.url("/a")).value_or("") == "compartido";
    });
  }
  for (auto& h : hilos) h.join();
  EXPECT_EQ(bien, 20);
}

// Antes de 8.10 las sesiones TLS compartidas se leen y cambian desde varios hilos a la vez.
TEST(SesionesTls, SeCompartenDesdeCurl8_10) {
  const struct {
    unsigned int version;
    bool comparte;
  } casos[] = {
      {0x075801, false},  // 7.88.1, la de Debian 12
      {0x080900, false}, {0x0809ff, false}, {0x080a00, true}, {0x080b01, true}, {0x090000, true},
  };
  for (const auto& c : casos)
    EXPECT_EQ(comparte_sesiones_tls(c.version), c.comparte) << std::hex << c.version;
}

// Una transferencia cuyo dueño no tiene lugar para su primer trozo hasta que lo sueltan (un disco
// lento): se pausa ahí, y otro hilo la reanuda después de retenerla `cuanto`.
class Retenida {
 public:
  Transferencia transferencia(std::string url, std::optional<std::chrono::milliseconds> sin_datos) {
    Transferencia t = transferencia_a_memoria(std::move(url), cuerpo_, std::nullopt, sin_datos);
    t.hay_lugar = [this](std::size_t) {
      if (suelta_) return true;
      if (!pausada_.exchange(true)) aviso_pausa_.set_value();
      return false;
    };
    return t;
  }

  // Desde otro hilo.
  void soltar_tras(std::chrono::milliseconds cuanto, const LoteHttp::Reanudar& reanudar) {
    EXPECT_EQ(aviso_pausa_.get_future().wait_for(30s), std::future_status::ready) << "nunca se pausó";
    std::this_thread::sleep_for(cuanto);
    suelta_ = true;
    reanudar();
  }

  std::string cuerpo() const { return {cuerpo_.begin(), cuerpo_.end()}; }

 private:
  std::vector<unsigned char> cuerpo_;
  std::atomic<bool> suelta_{false};
  std::atomic<bool> pausada_{false};
  std::promise<void> aviso_pausa_;
};

// Retenida tres veces el límite sin datos, la transferencia pausada no se corta: sigue al soltarla.
TEST_F(Http, UnaPausadaNoCuentaComoSilencio) {
  const std::string grande = cuerpo_de(500'000);
  servidor_.servir("/grande", grande);
  Retenida retenida;
  LoteHttp lote(cliente_, 1);
  lote.agregar(retenida.transferencia(servidor_.url("/grande"), 1s));
  std::thread disco([&, r = lote.reanudador()] { retenida.soltar_tras(3s, r); });
  auto r = lote.ejecutar();
  disco.join();
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_TRUE(retenida.cuerpo() == grande);
}

// Sin un descriptor libre para el proceso mientras vive: lo que abre uno falla con EMFILE.
class SinDescriptoresLibres {
 public:
  SinDescriptoresLibres() : tope_(RLIMIT_NOFILE, mas_bajo_libre()) {}

 private:
  // Todos los de abajo están abiertos.
  static rlim_t mas_bajo_libre() {
    const int libre = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(libre);
    return static_cast<rlim_t>(libre);
  }
  prueba::TopeDelProceso tope_;
};

// Un lote creado sin un descriptor libre no tiene despertador (curl lo crea con el manejador
// multi): el pedido de parada, el trabajo de otro hilo que termina y la reanudación de una pausada
// no lo despiertan, pero el lote los ve en su próxima vuelta y termina como siempre.
TEST_F(Http, SinDespertadorElLoteTerminaIgual) {
  {
    SinDescriptoresLibres sin;
    CURLM* m = curl_multi_init();
    ASSERT_NE(m, nullptr);
    const CURLMcode despertar = curl_multi_wakeup(m);
    curl_multi_cleanup(m);
    ASSERT_EQ(despertar, CURLM_WAKEUP_FAILURE) << "este curl tiene despertador sin un descriptor libre";
  }
  RespuestaPrueba quieta;
  quieta.demora = 120s;
  servidor_.responder("/quieta", quieta);
  const std::string grande = cuerpo_de(500'000);
  servidor_.servir("/grande", grande);

  // Un lote creado antes con todos los descriptores: lo que UBSan revisa al crear uno ya queda en
  // su caché de tipos. Sin un descriptor libre no podría leer esa memoria (la prueba con un pipe) y
  // daría un vptr inválido que no es.
  {
    SolicitudParada parada;
    LoteHttp antes(cliente_, 1, &parada);
  }
  enum class Aviso { Parada, Pendiente, Reanudar };
  for (Aviso aviso : {Aviso::Parada, Aviso::Pendiente, Aviso::Reanudar}) {
    SCOPED_TRACE(aviso == Aviso::Parada ? "parada" : aviso == Aviso::Pendiente ? "pendiente" : "reanudar");
    SolicitudParada parada;
    std::vector<unsigned char> nada;
    Retenida retenida;
    std::optional<LoteHttp> lote;
    {
      SinDescriptoresLibres sin;
      lote.emplace(cliente_, 1, &parada);
    }
    LoteHttp::Pendiente pendiente;
    bool corrio = false;
    std::thread otro;
    switch (aviso) {
      case Aviso::Parada:
        lote->agregar(transferencia_a_memoria(servidor_.url("/quieta"), nada, std::nullopt));
        otro = std::thread([&, ya = servidor_.pedidas("/quieta")] {
          while (servidor_.pedidas("/quieta") == ya) std::this_thread::sleep_for(10ms);
          parada.pedir();
        });
        break;
      case Aviso::Pendiente:
        pendiente = lote->pendiente();
        otro = std::thread([&] {
          std::this_thread::sleep_for(100ms);
          pendiente.completar([&] {
            corrio = true;
            return Vacio{};
          });
        });
        break;
      case Aviso::Reanudar:
        lote->agregar(retenida.transferencia(servidor_.url("/grande"), std::nullopt));
        otro = std::thread([&, r = lote->reanudador()] { retenida.soltar_tras(100ms, r); });
        break;
    }
    auto r = lote->ejecutar();
    otro.join();
    switch (aviso) {
      case Aviso::Parada:
        EXPECT_EQ(prueba::fallo_de(r), fallo_detenido());
        break;
      case Aviso::Pendiente:
        EXPECT_TRUE(r && corrio);
        break;
      case Aviso::Reanudar:
        ASSERT_TRUE(r) << describir_fallo(r.error());
        EXPECT_TRUE(retenida.cuerpo() == grande);
        break;
    }
  }
}

// Otro proceso que baja el tope de descriptores del programa en marcha (prlimit) hace fallar la
// espera de curl: poll con más descriptores que el tope da EINVAL. El lote falla con el error de su
// transferencia en curso, antes o después de la cabecera, como cualquier otro fallo de la red; sin
// ninguna en curso, espera igual el trabajo de otro hilo y termina bien.
TEST_F(Http, UnaEsperaQueFallaTerminaElLoteConElErrorDeLaTransferencia) {
  RespuestaPrueba muda;
  muda.demora = 120s;
  servidor_.responder("/muda", muda);
  RespuestaPrueba detenida;
  detenida.cuerpo = "0123456789";
  detenida.pausa_en = 3;
  detenida.pausa = 120s;
  servidor_.responder("/detenida", detenida);
  enum class Espera { Cabecera, Cuerpo, Pendiente };
  for (Espera espera : {Espera::Cabecera, Espera::Cuerpo, Espera::Pendiente}) {
    const std::string ruta = espera == Espera::Cabecera ? "/muda" : "/detenida";
    SCOPED_TRACE(espera == Espera::Pendiente ? "pendiente" : ruta);
    const std::size_t ya = servidor_.pedidas(ruta);
    std::atomic<bool> con_cabecera = false, corrio = false;
    std::vector<unsigned char> cuerpo;
    LoteHttp lote(cliente_, 1);
    LoteHttp::Pendiente pendiente;
    if (espera == Espera::Pendiente) {
      pendiente = lote.pendiente();
    } else {
      Transferencia t = transferencia_a_memoria(servidor_.url(ruta), cuerpo, std::nullopt);
      t.al_comenzar = [&] {
        con_cabecera = true;
        return Vacio{};
      };
      lote.agregar(std::move(t));
    }
    auto esperando = [&] {
      if (espera == Espera::Cabecera) return servidor_.pedidas(ruta) > ya;
      return espera == Espera::Pendiente || con_cabecera;
    };
    std::promise<void> termino;
    std::thread bajar_tope([&, listo = termino.get_future()] {
      while (!esperando()) std::this_thread::sleep_for(10ms);
      // Bajo el despertador del lote, y también la conexión.
      prueba::TopeDelProceso tope(RLIMIT_NOFILE, espera == Espera::Pendiente ? 0 : 1);
      if (espera == Espera::Pendiente) {
        // Más de una vuelta del lote, que espera a lo más un segundo.
        std::this_thread::sleep_for(1500ms);
        pendiente.completar([&] {
          corrio = true;
          return Vacio{};
        });
      }
      listo.wait_for(30s);
    });
    auto r = lote.ejecutar();
    termino.set_value();
    bajar_tope.join();
    if (espera == Espera::Pendiente) {
      EXPECT_TRUE(r && corrio);
      continue;
    }
    const char* texto = espera == Espera::Cabecera ? "error sending request for url ({})"
                                                   : "request or response body error for url ({})";
    EXPECT_EQ(prueba::fallo_de(r), Fallo::red(fmt::format(fmt::runtime(texto), servidor_.url(ruta))));
  }
}

TEST_F(Http, LoteVacio) {
  LoteHttp lote(cliente_, 4);
  EXPECT_TRUE(lote.ejecutar());
}

}  // namespace
}  // namespace pellicord
