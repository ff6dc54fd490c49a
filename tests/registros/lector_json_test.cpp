#include "registros/registro.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/resultado.hpp"

namespace pellicord {
namespace {

struct Sub {
  std::string x;
  bool y = false;
  bool operator==(const Sub&) const = default;
};

struct Prueba {
  std::string a;
  std::optional<std::string> b;
  std::uint32_t n = 7;
  std::vector<Sub> subs;
  std::map<std::string, std::string> m;
  std::optional<Sub> sub;
  bool operator==(const Prueba&) const = default;
};

}  // namespace

template <>
struct lector::Esquema<Sub> {
  static const Registro& registro() {
    static const Registro r{"Sub", {campo("x", &Sub::x), campo("y", &Sub::y, Presencia::PorDefecto)}};
    return r;
  }
};

template <>
struct lector::Esquema<Prueba> {
  static const Registro& registro() {
    using P = Presencia;
    static const Registro r{"Prueba",
                            {campo("a", &Prueba::a), campo("b", &Prueba::b, P::Opcional),
                             campo("n", &Prueba::n, P::PorDefecto), campo("subs", &Prueba::subs, P::PorDefecto),
                             campo("m", &Prueba::m, P::PorDefecto), campo("sub", &Prueba::sub, P::PorDefecto)}};
    return r;
  }
};

namespace {

std::string mensaje(std::string_view texto) {
  auto r = leer_json<Prueba>(texto);
  if (r) return "ok";
  EXPECT_EQ(prueba::fallo_de(r).tipo, TipoFallo::FormatoInvalido);
  return prueba::fallo_de(r).texto;
}

TEST(LectorJson, MensajesConPosicion) {
  struct Caso {
    std::string texto;
    std::string esperado;
  };
  const Caso casos[] = {
      {R"({"a":"x"})", "ok"},
      {R"({"a":"x","a":"y"})", "duplicate field `a` at line 1 column 12"},
      {R"({})", "missing field `a` at line 1 column 2"},
      {R"({"a":1})", "invalid type: integer `1`, expected a string at line 1 column 6"},
      {R"({"a":null})", "invalid type: null, expected a string at line 1 column 9"},
      {R"({"a":true})", "invalid type: boolean `true`, expected a string at line 1 column 9"},
      {R"({"a":[1]})", "invalid type: sequence, expected a string at line 1 column 6"},
      {R"({"a":{}})", "invalid type: map, expected a string at line 1 column 6"},
      {R"({"a":"x"} x)", "trailing characters at line 1 column 11"},
      {R"({"a":"x"}{"a":"x"})", "trailing characters at line 1 column 10"},
      {"{\"a\":\"x\"}\n\n \t\r\n", "ok"},
      {"\xEF\xBB\xBF{\"a\":\"x\"}", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"a":"x","n":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 15"},
      {R"({"a":"x","n":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 16"},
      {R"({"a":"x","n":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 16"},
      {R"({"a":"x","n":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 23"},
      {R"({"a":"x","n":4294967295})", "ok"},
      {R"({"a":"x","n":-0})", "ok"},
      {R"({"a":"x","n":01})", "invalid number at line 1 column 15"},
      {R"({"a":"x","n":1.})", "invalid number at line 1 column 16"},
      {R"({"a":"x","n":+1})", "expected value at line 1 column 14"},
      {R"([])", "invalid length 0, expected struct Prueba with 6 elements at line 1 column 2"},
      {R"(["x"])", "invalid length 1, expected struct Prueba with 6 elements at line 1 column 5"},
      {R"(["x",null])", "ok"},
      {R"(["x",null,1,[],{},null,1])", "trailing characters at line 1 column 24"},
      {R"("x")", "invalid type: string \"x\", expected struct Prueba at line 1 column 3"},
      {"{\n  \"a\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 8"},
      {R"({"ñandú":1, "a": 2})", "invalid type: integer `2`, expected a string at line 1 column 18"},
      {R"({"a":"x",})", "trailing comma at line 1 column 10"},
      {R"({"a":"x" "b":"y"})", "expected `,` or `}` at line 1 column 10"},
      {R"({"a" "x"})", "expected `:` at line 1 column 6"},
      {R"({a:"x"})", "key must be a string at line 1 column 2"},
      {R"({"a":"x", "zz": [1, {"q": tru}]})", "expected ident at line 1 column 30"},
      {R"({"a":"x", "zz": [1 2]})", "expected `,` or `]` at line 1 column 20"},
      {R"({"a":"x", "zz": [1, 2,]})", "trailing comma at line 1 column 23"},
      {R"({"a":"x", "zz": [1, {"q": [true, {}, "ok", -2.5e3]}]})", "ok"},
      {R"({"a":"x", "zz": )", "EOF while parsing a value at line 1 column 16"},
      {R"({"a":"x)", "EOF while parsing a string at line 1 column 7"},
      {R"({"a":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"a":"\ud800"})", "unexpected end of hex escape at line 1 column 13"},
      {R"({"a":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 12"},
      {R"({"a":"\ud83d\ude00\u00f1\/"})", "ok"},
      {"{\"a\":\"x\ty\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {"{\"a\":\"x\xFFy\"}", "invalid unicode code point at line 1 column 8"},
      {"{\"a\":\"x\xC0\xAF\"}", "invalid unicode code point at line 1 column 8"},
      {"{\"a\":\"x\"}\x0C", "trailing characters at line 1 column 10"},
      {R"({"a":"x","b":null,"sub":null})", "ok"},
      {R"({"a":"x","subs":[{"x":"1"},["2",true],{"y":true}]})",
       "missing field `x` at line 1 column 48"},
      {R"({"a":"x","subs":[[]]})", "invalid length 0, expected struct Sub with 2 elements at line 1 column 19"},
      {R"({"a":"x","subs":{}})", "invalid type: map, expected a sequence at line 1 column 17"},
      {R"({"a":"x","m":{"k":1}})", "invalid type: integer `1`, expected a string at line 1 column 19"},
      {R"({"a":"x","m":[]})", "invalid type: sequence, expected a map at line 1 column 14"},
      {R"({"a":"x","sub":"s"})", "invalid type: string \"s\", expected struct Sub at line 1 column 18"},
      {R"({"a":"x","n":1e400})", "number out of range at line 1 column 18"},
  };
  for (const auto& c : casos) EXPECT_EQ(mensaje(c.texto), c.esperado) << c.texto;
}

TEST(LectorJson, ValoresLeidos) {
  auto r = leer_json<Prueba>(
      R"({"zz": {"a": [1, 2]}, "a": "á\n", "n": 42, "subs": [{"x": "1"}, ["2", true]],
          "m": {"k": "v", "k": "w", "j": "u"}, "sub": {"x": "s", "y": true}})");
  ASSERT_TRUE(r) << r.error().texto;
  Prueba esperado;
  esperado.a = "á\n";
  esperado.n = 42;
  esperado.subs = {{"1", false}, {"2", true}};
  esperado.m = {{"k", "w"}, {"j", "u"}};
  esperado.sub = Sub{"s", true};
  EXPECT_EQ(*r, esperado);
}

TEST(LectorJson, NumerosYAnidamiento) {
  // Entero de 64 bits justo en el límite y uno más allá (flotante).
  auto u = leer_json<std::uint64_t>("18446744073709551615");
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, 18446744073709551615ull);
  auto grande = leer_json<std::uint64_t>("18446744073709551616");
  ASSERT_FALSE(grande);
  EXPECT_EQ(prueba::fallo_de(grande).texto,
            "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 20");
  EXPECT_TRUE(prueba::fallo_de(leer_json<std::uint64_t>("1e-400"))
                  .texto.starts_with("invalid type: floating point `0.0`"));

  // Profundidad acotada: un valor ajeno muy anidado no agota la pila.
  std::string hondo = R"({"a":"x","z":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_EQ(mensaje(hondo), "recursion limit exceeded at line 1 column 141");
  std::string justo = R"({"a":"x","z":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(mensaje(justo), "ok");
}

TEST(LectorJson, FalloSinPosicion) {
  EXPECT_EQ(fallo_desde_json("invalid unicode", 0, 0).texto, "invalid unicode");
  EXPECT_EQ(fallo_desde_json("x", 3, 4), Fallo::formato_invalido("x at line 3 column 4"));
}

}  // namespace
}  // namespace pellicord
