// La consulta de punta a punta contra un servidor de prueba en 127.0.0.1.
#include "estado_mc/consulta.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "estado_mc/protocolo.hpp"
#include "fixtures/imprimir.hpp"
#include "fixtures/resultado.hpp"
#include "imprimir_estado.hpp"
#include "nombre_mudo.hpp"
#include "servidor_guion.hpp"

namespace pellicord {
namespace {

using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;
using prueba::Guion;
using prueba::PuertoCerrado;
using prueba::ServidorGuion;

DireccionSocket local(std::uint16_t puerto) {
  DireccionSocket d;
  auto* a = reinterpret_cast<sockaddr_in*>(&d.datos);
  a->sin_family = AF_INET;
  a->sin_port = htons(puerto);
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  d.largo = sizeof(sockaddr_in);
  return d;
}

// Todo host va a estas direcciones, en este orden.
Resolutor hacia(Direcciones direcciones) {
  return [direcciones](const std::string&, std::uint16_t, PlazoMc) -> Resultado<Direcciones> {
    return direcciones;
  };
}

// Una respuesta de estado bien formada con este JSON.
std::string respuesta(std::string_view json) {
  EXPECT_LE(json.size(), 125u);  // los dos largos caben en un byte
  std::string cola;
  cola += static_cast<char>(json.size());  // JSON corto: largo de un byte
  cola += json;
  std::string r;
  r += static_cast<char>(cola.size() + 1);
  r += '\0';
  return r + cola;
}

// Lo que el cliente debe enviar para un host corto: saludo y solicitud de estado.
std::string envio_esperado(std::string_view host, std::uint16_t puerto) {
  std::string s;
  s += static_cast<char>(host.size() + 10);
  s += std::string("\x00\xFF\xFF\xFF\xFF\x0F", 6);
  s += static_cast<char>(host.size());
  s += host;
  s += static_cast<char>(puerto >> 8);
  s += static_cast<char>(puerto & 0xFF);
  s += std::string("\x01\x01\x00", 3);
  return s;
}

const EstadoServidor kCaido{};
const char* const kJsonCompleto =
    R"({"version":{"name":"1.20.1"},"players":{"max":20,"online":2,"sample":[{"name":"Ana"},{"name":"Beto"}]}})";
const EstadoServidor kArriba{true, 2, 20, "1.20.1", {"Ana", "Beto"}};

TEST(ConsultaEstado, SaludoExactoParaCadaDireccion) {
  struct Caso {
    std::string direccion;
    std::string host;
    std::uint16_t puerto;
  };
  const Caso casos[] = {
      {"mc.ejemplo.net", "mc.ejemplo.net", 25565},
      {"mc.ejemplo.net:25570", "mc.ejemplo.net", 25570},
      {"host:+25565", "host", 25565},
      {"host:+25566", "host", 25566},
      {"host:00080", "host", 80},
      {"host:0", "host", 0},
      {"host:65535", "host", 65535},
      {"host:65536", "host", 25565},
      {"host:70000", "host", 25565},
      {"host:99999999999999999999", "host", 25565},
      {"host:-1", "host", 25565},
      {"host:abc", "host", 25565},
      {"host:+", "host", 25565},
      {"host:++1", "host", 25565},
      {"host:", "host", 25565},
      {":25570", "", 25570},
      {"a:b:c:25570", "a:b:c", 25570},
      {"[::1]:25570", "[::1]", 25570},
      {"[::1]", "[:", 25565},
      {" mc.ejemplo.net:25570 ", " mc.ejemplo.net", 25565},
      {"servidor-ñ.net", "servidor-ñ.net", 25565},
  };
  for (const Caso& c : casos) {
    ServidorGuion servidor(Guion{respuesta("{}")});
    EXPECT_EQ(estado_servidor(c.direccion, hacia({local(servidor.puerto())})),
              (EstadoServidor{true, 0, 0, "", {}}))
        << c.direccion;
    ASSERT_TRUE(servidor.esperar_cierres(1, 5s)) << c.direccion;
    EXPECT_EQ(servidor.recibido().at(0), envio_esperado(c.host, c.puerto)) << c.direccion;
  }
  // Los bytes enteros de un caso, sin la ayuda de arriba.
  ServidorGuion servidor(Guion{respuesta("{}")});
  estado_servidor("ab", hacia({local(servidor.puerto())}));
  ASSERT_TRUE(servidor.esperar_cierres(1, 5s));
  EXPECT_EQ(servidor.recibido().at(0), std::string("\x0C\x00\xFF\xFF\xFF\xFF\x0F\x02"
                                                   "ab\x63\xDD\x01\x01\x00",
                                                   15));
}

TEST(ConsultaEstado, LiteralYNombreDelSistema) {
  for (std::string host : {"127.0.0.1", "localhost"}) {
    ServidorGuion servidor(Guion{respuesta(kJsonCompleto)});
    std::string direccion = host + ":+" + std::to_string(servidor.puerto());
    EXPECT_EQ(estado_servidor(direccion), kArriba) << direccion;
    EXPECT_EQ(serializar_estado(estado_servidor(direccion)),
              R"({"enLinea":true,"jugadores":2,"maximo":20,"version":"1.20.1","nombres":["Ana","Beto"]})");
    ASSERT_TRUE(servidor.esperar_cierres(2, 5s));
    EXPECT_EQ(servidor.recibido().at(0), envio_esperado(host, servidor.puerto()));
  }
}

TEST(ConsultaEstado, PruebaLasDireccionesEnOrden) {
  PuertoCerrado cerrado;
  ServidorGuion servidor(Guion{respuesta(kJsonCompleto)});
  EXPECT_EQ(estado_servidor("mc", hacia({local(cerrado.puerto()), local(servidor.puerto())})), kArriba);
  // Si ninguna acepta, el error es el de la última.
  auto r = consultar_estado("mc", 1, Reloj::now() + 4s, hacia({local(cerrado.puerto())}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(prueba::fallo_de(r).tipo, TipoFallo::Red);
  EXPECT_NE(prueba::fallo_de(r).texto.find("(os error 111)"), std::string::npos) << prueba::fallo_de(r).texto;
  EXPECT_EQ(estado_servidor("mc", hacia({})), kCaido);
}

TEST(ConsultaEstado, SinServidorCaido) {
  PuertoCerrado cerrado;
  ServidorGuion vivo(Guion{respuesta("{}")});
  const std::string direcciones[] = {
      "127.0.0.1:" + std::to_string(cerrado.puerto()),
      "servidor.invalid:" + std::to_string(cerrado.puerto()),
      "[::1]:" + std::to_string(vivo.puerto()),
      // Un NUL no corta el nombre: no es "localhost"
      std::string("localhost\0x:", 12) + std::to_string(vivo.puerto()),
  };
  for (const std::string& d : direcciones) {
    auto inicio = Reloj::now();
    EXPECT_EQ(estado_servidor(d), kCaido) << d;
    EXPECT_LT(Reloj::now() - inicio, 10s) << d;
  }
  EXPECT_TRUE(vivo.recibido().empty());
}

TEST(ConsultaEstado, RespuestasMalasDanCaido) {
  struct Caso {
    const char* nombre;
    Guion guion;
    std::optional<std::string_view> texto;  // el del fallo, cuando es uno propio
  };
  const std::string mib_y_uno("\x81\x80\x40", 3);  // 1 MiB + 1
  const Caso casos[] = {
      {"largo 0", {std::string("\x00\x00\x02{}", 5)}, kTextoRespuestaInvalida},
      {"largo negativo", {std::string("\xFF\xFF\xFF\xFF\x0F\x00\x02{}", 9)}, kTextoRespuestaInvalida},
      {"largo sobre 1 MiB", {mib_y_uno}, kTextoRespuestaInvalida},
      {"VarInt sin fin", {std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 7)}, kTextoVarintLargo},
      {"media respuesta", {respuesta(kJsonCompleto).substr(0, 40), true}, kTextoFinConexion},
      {"cierra sin responder", {"", true}, kTextoFinConexion},
      {"cierra tras el largo", {"\x05", true}, kTextoFinConexion},
      {"JSON no válido", {respuesta("{\"players\":}")}, std::nullopt},
      {"JSON con texto después", {respuesta("{} {}")}, std::nullopt},
  };
  for (const Caso& c : casos) {
    ServidorGuion servidor(c.guion);
    auto inicio = Reloj::now();
    auto r = consultar_estado("127.0.0.1", servidor.puerto());
    ASSERT_FALSE(r.has_value()) << c.nombre;
    if (c.texto) {
      EXPECT_EQ(prueba::fallo_de(r), Fallo::red(std::string(*c.texto))) << c.nombre;
    }
    EXPECT_EQ(estado_servidor("127.0.0.1:" + std::to_string(servidor.puerto())), kCaido) << c.nombre;
    EXPECT_LT(Reloj::now() - inicio, 10s) << c.nombre;
    // La conexión se cierra en cada camino.
    EXPECT_TRUE(servidor.esperar_cierres(2, 5s)) << c.nombre;
  }
}

// Un servidor que calla y un nombre que nunca se resuelve: "caído" al límite de 4 s, ni antes ni
// mucho después.
TEST(ConsultaEstado, MudosDanCaidoAlLimite) {
  ServidorGuion servidor(Guion{});
  const std::string direcciones[] = {
      "127.0.0.1:" + std::to_string(servidor.puerto()),
      std::string(prueba::kNombreMudo) + ":25565",
  };
  for (const std::string& d : direcciones) {
    auto inicio = Reloj::now();
    EXPECT_EQ(estado_servidor(d), kCaido) << d;
    auto tardo = Reloj::now() - inicio;
    EXPECT_GE(tardo, 3500ms) << d;
    EXPECT_LT(tardo, 6500ms) << d;
  }
  EXPECT_EQ(prueba::busquedas_nombre_mudo(), 1);
  prueba::soltar_nombre_mudo();                  // la búsqueda abandonada termina en su hilo
  EXPECT_TRUE(servidor.esperar_cierres(1, 5s));  // abandonada, pero cerrada

  auto r = consultar_estado("127.0.0.1", servidor.puerto(), Reloj::now() + 300ms);
  EXPECT_EQ(r, error(Fallo::red(std::string(kTextoTiempoAgotado))));
}

// Un servidor que corta con un RST mientras la consulta escribe: "caído", y el programa sigue vivo
// (sin MSG_NOSIGNAL el SIGPIPE lo terminaría).
TEST(ConsultaEstado, ReinicioMientrasEscribeDaCaido) {
  // La acción por defecto (terminar) aunque quien corre la prueba ignore SIGPIPE.
  struct SigpipePorDefecto {
    struct sigaction antes {};
    SigpipePorDefecto() {
      struct sigaction por_defecto {};
      por_defecto.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &por_defecto, &antes);
    }
    ~SigpipePorDefecto() { ::sigaction(SIGPIPE, &antes, nullptr); }
  } sigpipe;
  Guion guion;
  guion.reiniciar = true;
  ServidorGuion servidor(guion);
  // Un saludo mucho más grande que los búferes del núcleo: sigue escribiendo cuando llega el RST.
  const std::string host(16u << 20, 'h');
  // Un límite holgado: armar un saludo así lleva su tiempo en una máquina cargada.
  auto r = consultar_estado(host, 25565, Reloj::now() + 60s, hacia({local(servidor.puerto())}));
  ASSERT_FALSE(r.has_value());
  // EPIPE: la escritura vino después del RST, como la que daría la señal.
  EXPECT_NE(prueba::fallo_de(r).texto.find("(os error 32)"), std::string::npos) << prueba::fallo_de(r).texto;
  EXPECT_EQ(estado_servidor(host + ":25565", hacia({local(servidor.puerto())})), kCaido);
  EXPECT_TRUE(servidor.esperar_cierres(2, 5s));
}

TEST(ConsultaEstado, UnSoloLimiteParaTodoElIntercambio) {
  // Cada byte llega a tiempo, pero la respuesta entera no.
  std::string json = R"({"players":{"online":1}})";
  ServidorGuion servidor(Guion{respuesta(json), false, 100ms});
  auto r = consultar_estado("127.0.0.1", servidor.puerto(), Reloj::now() + 1s);
  EXPECT_EQ(r, error(Fallo::red(std::string(kTextoTiempoAgotado))));
}

TEST(ConsultaEstado, BusquedaDeNombreColgadaSeAbandona) {
  std::promise<void> soltar;
  auto soltada = soltar.get_future().share();
  auto inicio = Reloj::now();
  auto r = buscar_con_limite(
      [soltada]() -> Resultado<Direcciones> {
        soltada.wait();
        return Direcciones{local(1)};
      },
      Reloj::now() + 300ms);
  EXPECT_EQ(r, error(Fallo::red(std::string(kTextoTiempoAgotado))));
  EXPECT_LT(Reloj::now() - inicio, 10s);
  soltar.set_value();  // termina en su hilo sin efecto
}

}  // namespace
}  // namespace pellicord
