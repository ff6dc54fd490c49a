// VarInt, paquetes, reglas de los campos y lectura de la respuesta desde un búfer.
#include "estado_mc/protocolo.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/imprimir.hpp"
#include "fixtures/resultado.hpp"
#include "imprimir_estado.hpp"

namespace pellicord {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_de(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(VarInt, EscribeYLeeCadaValor) {
  struct Caso {
    std::int32_t valor;
    Bytes bytes;
  };
  const Caso casos[] = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {255, {0xFF, 0x01}},
      {25565, {0xDD, 0xC7, 0x01}},
      {2097151, {0xFF, 0xFF, 0x7F}},
      {2147483647, {0xFF, 0xFF, 0xFF, 0xFF, 0x07}},
      {-1, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {-2147483647 - 1, {0x80, 0x80, 0x80, 0x80, 0x08}},
  };
  for (const Caso& c : casos) {
    Bytes escrito = {0xAA};  // agrega, no reemplaza
    escribir_varint(c.valor, escrito);
    Bytes esperado = {0xAA};
    esperado.insert(esperado.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(escrito, esperado) << c.valor;

    Bytes con_resto = c.bytes;
    con_resto.push_back(0x55);
    FuenteMemoria fuente(con_resto);
    EXPECT_EQ(leer_varint(fuente), c.valor);
    EXPECT_EQ(leer_varint(fuente), 0x55);  // leyó justo sus bytes
  }
}

TEST(VarInt, LecturaDescartaBitsAltosYFallaSinFin) {
  struct Caso {
    Bytes bytes;
    Resultado<std::int32_t> esperado;
  };
  const Fallo largo = Fallo::red("varint demasiado largo");
  const Fallo fin = Fallo::red(std::string(kTextoFinConexion));
  const Caso casos[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, -1},
      {{0x80, 0x80, 0x80, 0x80, 0x10}, 0},
      {{0x81, 0x80, 0x80, 0x80, 0x70}, 1},
      {{0x80, 0x80, 0x80, 0x80, 0x80}, error(largo)},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, error(largo)},
      {{}, error(fin)},
      {{0x80}, error(fin)},
      {{0xFF, 0xFF, 0xFF, 0xFF}, error(fin)},
  };
  for (const Caso& c : casos) {
    FuenteMemoria fuente(c.bytes);
    EXPECT_EQ(leer_varint(fuente), c.esperado) << ::testing::PrintToString(c.bytes);
  }
}

TEST(Paquetes, EnmarcaConIdCero) {
  EXPECT_EQ(armar_paquete({}), (Bytes{0x01, 0x00}));
  Bytes carga(200, 0x41);
  Bytes esperado = {0xC9, 0x01, 0x00};  // 201 = id + carga
  esperado.insert(esperado.end(), carga.begin(), carga.end());
  EXPECT_EQ(armar_paquete(carga), esperado);
}

TEST(Paquetes, SaludoDeUnHostLargo) {
  std::string host(200, 'h');
  // 211 bytes tras el largo: id, versión (5), largo del host (2), host (200), puerto 80, estado
  std::string esperado =
      std::string("\xD3\x01\x00\xFF\xFF\xFF\xFF\x0F\xC8\x01", 10) + host + std::string("\x00\x50\x01", 3);
  EXPECT_EQ(armar_saludo(host, 80), bytes_de(esperado));
}

EstadoServidor arriba(std::uint32_t jugadores, std::uint32_t maximo, std::string version,
                      std::vector<std::string> nombres) {
  return {true, jugadores, maximo, std::move(version), std::move(nombres)};
}

TEST(CamposEstado, ReglasDeCadaCampo) {
  struct Caso {
    std::string json;
    EstadoServidor esperado;
  };
  const Caso casos[] = {
      {R"({})", arriba(0, 0, "", {})},
      {R"({"players":{"online":3,"max":20},"version":{"name":"1.20.1"}})", arriba(3, 20, "1.20.1", {})},
      {R"({"players":{"online":-3,"max":2.5}})", arriba(0, 0, "", {})},
      {R"({"players":{"online":"7","max":1e2}})", arriba(0, 0, "", {})},
      {R"({"players":{"online":4294967301,"max":18446744073709551615}})", arriba(5, 4294967295u, "", {})},
      {R"({"players":{"online":18446744073709551616,"max":-0}})", arriba(0, 0, "", {})},
      {R"({"players":{"online":null,"max":true}})", arriba(0, 0, "", {})},
      {R"({"players":{"sample":[{"name":"A"},{},7,{"name":3},{"name":"B","id":"x"}]}})",
       arriba(0, 0, "", {"A", "B"})},
      {R"({"players":{"sample":{"name":"A"}}})", arriba(0, 0, "", {})},
      {R"({"players":[1,2],"version":"1.20"})", arriba(0, 0, "", {})},
      {R"({"version":{"name":7}})", arriba(0, 0, "", {})},
      {R"({"version":{"name":"ñandú ✓"}})", arriba(0, 0, "ñandú ✓", {})},
      // Con claves repetidas vale la última, como en un mapa.
      {R"({"players":{"online":1,"online":2}})", arriba(2, 0, "", {})},
      // Cualquier valor JSON cuenta como respuesta, y los espacios al final no importan.
      {"[]", arriba(0, 0, "", {})},
      {"7 \n\t", arriba(0, 0, "", {})},
      {R"("hola")", arriba(0, 0, "", {})},
  };
  for (const Caso& c : casos) EXPECT_EQ(estado_desde_json(c.json), c.esperado) << c.json;
}

TEST(CamposEstado, NombreDeJugador) {
  auto nombre = [](std::string_view json) {
    auto v = lector::parsear_json(json);
    EXPECT_TRUE(v.has_value()) << json;
    return leer_nombre_jugador(*v);
  };
  EXPECT_EQ(nombre(R"({"name":"Ana","id":"1"})"), "Ana");
  EXPECT_EQ(nombre(R"({"name":""})"), "");
  EXPECT_EQ(nombre(R"({"name":null})"), std::nullopt);
  EXPECT_EQ(nombre(R"(["name","Ana"])"), std::nullopt);
  EXPECT_EQ(nombre(R"("Ana")"), std::nullopt);
}

TEST(CamposEstado, JsonNoValidoEsUnFallo) {
  for (std::string_view json :
       {"", " ", "{", "{} x", "{}{}", "{\"a\":1,}", "\xEF\xBB\xBF{}", "{\"v\":\"\xFF\"}"})
    EXPECT_FALSE(estado_desde_json(json).has_value()) << ::testing::PrintToString(std::string(json));
}

// Largo del paquete, id 0, largo del JSON y el JSON.
Bytes respuesta(std::string_view json, std::optional<std::int32_t> largo_json = {},
                std::optional<std::int32_t> largo_paquete = {}) {
  Bytes cola;
  escribir_varint(largo_json.value_or(static_cast<std::int32_t>(json.size())), cola);
  cola.insert(cola.end(), json.begin(), json.end());
  Bytes r;
  escribir_varint(largo_paquete.value_or(static_cast<std::int32_t>(cola.size() + 1)), r);
  r.push_back(0x00);
  r.insert(r.end(), cola.begin(), cola.end());
  return r;
}

TEST(LeerRespuesta, LargosDelJsonRecortadosYSinCompararConElPaquete) {
  const std::int32_t mib = 1 << 20;
  std::string relleno = R"({"players":{"online":9}})";
  relleno.resize(mib, ' ');
  struct Caso {
    const char* nombre;
    Bytes bytes;
  };
  const Caso casos[] = {
      {"largo negativo: lee 1 MiB", respuesta(relleno + "basura", -1, 100)},
      {"largo mayor que 1 MiB: lee 1 MiB", respuesta(relleno + "basura", mib + 5, 100)},
      {"largo del JSON mayor que el del paquete", respuesta(R"({"players":{"online":9}})", {}, 3)},
      {"el resto del paquete no se lee", respuesta(R"({"players":{"online":9}})"
                                                   "xyz",
                                                   24, 100)},
      {"id cualquiera",
       [] {
         Bytes b = respuesta(R"({"players":{"online":9}})");
         b[1] = 0x7F;
         return b;
       }()},
  };
  for (const Caso& c : casos) {
    FuenteMemoria fuente(c.bytes);
    EXPECT_EQ(leer_respuesta(fuente), arriba(9, 0, "", {})) << c.nombre;
  }
}

TEST(LeerRespuesta, RespuestasMalas) {
  const Fallo invalida = Fallo::red("respuesta inválida");
  const Fallo larga = Fallo::red("varint demasiado largo");
  const Fallo fin = Fallo::red(std::string(kTextoFinConexion));
  struct Caso {
    const char* nombre;
    Bytes bytes;
    std::optional<Fallo> esperado;  // sin valor: el fallo del JSON
  };
  const Caso casos[] = {
      {"largo 0", respuesta("{}", {}, 0), invalida},
      {"largo negativo", respuesta("{}", {}, -1), invalida},
      {"largo sobre 1 MiB", respuesta("{}", {}, (1 << 20) + 1), invalida},
      {"largo que no termina", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, larga},
      {"id que no termina", {0x05, 0x80, 0x80, 0x80, 0x80, 0x80}, larga},
      {"nada", {}, fin},
      {"solo el largo", {0x05}, fin},
      {"medio JSON",
       [] {
         Bytes b = respuesta(R"({"players":{"online":9}})");
         b.resize(b.size() / 2);
         return b;
       }(),
       fin},
      {"JSON cortado por su largo", respuesta(R"({"players":{"online":9}})", 10), std::nullopt},
      {"JSON no válido", respuesta("{no}"), std::nullopt},
  };
  for (const Caso& c : casos) {
    FuenteMemoria fuente(c.bytes);
    auto r = leer_respuesta(fuente);
    ASSERT_FALSE(r.has_value()) << c.nombre;
    if (c.esperado)
      EXPECT_EQ(prueba::fallo_de(r), *c.esperado) << c.nombre;
    else
      EXPECT_EQ(prueba::fallo_de(r).tipo, TipoFallo::FormatoInvalido) << c.nombre;
  }
}

TEST(EstadoJson, ClavesEnOrdenYCompacto) {
  EXPECT_EQ(serializar_estado(EstadoServidor{}),
            R"({"enLinea":false,"jugadores":0,"maximo":0,"version":"","nombres":[]})");
  EXPECT_EQ(serializar_estado(arriba(3, 4294967295u, "1.20 ñ", {"A", "B\""})),
            R"({"enLinea":true,"jugadores":3,"maximo":4294967295,"version":"1.20 ñ","nombres":["A","B\""]})");
}

}  // namespace
}  // namespace pellicord
