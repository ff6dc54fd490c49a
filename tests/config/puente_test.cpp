#include "config/puente.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/permisos.hpp"
#include "fixtures/resultado.hpp"

namespace pellicord {
namespace {

using nlohmann::json;

TEST(Puente, LeerMensaje) {
  struct Caso {
    const char* texto;
    const char* nombre;  // nulo: rechazado con `error`
    const char* args;
    const char* error;
  } casos[] = {
      {R"({"nombre":"cargar","args":{}})", "cargar", "{}", nullptr},
      {R"({"nombre":"cargar"})", "cargar", "{}", nullptr},
      {R"({"nombre":"cargar","args":null})", "cargar", "{}", nullptr},
      {R"({"nombre":"revisar","args":{"perfil":"a","seleccion":{"b":true}}})", "revisar",
       R"({"perfil":"a","seleccion":{"b":true}})", nullptr},
      {R"({"nombre":"x","args":[1]})", nullptr, nullptr, "Los argumentos de x deben ser un objeto"},
      {R"({"nombre":"x","args":"{}"})", nullptr, nullptr, "Los argumentos de x deben ser un objeto"},
      {R"({"nombre":5})", nullptr, nullptr, "Mensaje inválido de la página: falta el nombre"},
      {R"({"args":{}})", nullptr, nullptr, "Mensaje inválido de la página: falta el nombre"},
      {R"(["cargar"])", nullptr, nullptr, "Mensaje inválido de la página: no es un objeto JSON"},
      {R"({"nombre":"cargar")", nullptr, nullptr, "Mensaje inválido de la página: no es un objeto JSON"},
      {"", nullptr, nullptr, "Mensaje inválido de la página: no es un objeto JSON"},
  };
  for (const auto& c : casos) {
    auto m = leer_mensaje(c.texto);
    if (c.nombre) {
      ASSERT_TRUE(m) << c.texto << ": " << m.error();
      EXPECT_EQ(m->nombre, c.nombre);
      EXPECT_EQ(json::parse(m->args), json::parse(c.args)) << c.texto;
    } else {
      ASSERT_FALSE(m) << c.texto;
      EXPECT_EQ(prueba::fallo_de(m), c.error) << c.texto;
    }
  }
}

TEST(Puente, Sobres) {
  EXPECT_EQ(json::parse(sobre_valor(R"({"a":[1,"ñ"]})")), json::parse(R"({"ok":{"a":[1,"ñ"]}})"));
  EXPECT_EQ(json::parse(sobre_valor("null")), json::parse(R"({"ok":null})"));
  EXPECT_EQ(json::parse(sobre_fallo(R"({"codigo":"red","mensaje":"m"})")),
            json::parse(R"({"fallo":{"codigo":"red","mensaje":"m"}})"));
  EXPECT_EQ(json::parse(sobre_rechazo("Command x not found")), json::parse(R"({"rechazo":"Command x not found"})"));
  // Un valor que no es JSON no se empalma en el sobre: se rechaza.
  EXPECT_EQ(json::parse(sobre_valor(R"({"a":1}}, "ok": 2)")),
            json::parse(R"({"rechazo":"Respuesta inválida del núcleo: no es JSON"})"));
  EXPECT_EQ(json::parse(sobre_fallo(R"("texto")")),
            json::parse(R"({"rechazo":"Respuesta inválida del núcleo: el fallo no es {codigo, mensaje}"})"));
}

TEST(Puente, MensajeDeEvento) {
  auto m = mensaje_evento("progreso", R"({"fase":"descargando","hecho":0})", {3, 7});
  ASSERT_TRUE(m);
  EXPECT_EQ(json::parse(*m), json::parse(R"({"event":"progreso","ids":[3,7],"payload":{"fase":"descargando","hecho":0}})"));
  EXPECT_FALSE(mensaje_evento("progreso", "{", {1}));
  EXPECT_FALSE(mensaje_evento("progreso", R"(1}, "ids": [9])", {1}));
}

TEST(Puente, SuscribirYDesuscribir) {
  Suscripciones s;
  auto op = [&](std::string_view nombre, const char* args) {
    return json::parse(atender_operacion(s, {std::string(nombre), args}));
  };
  EXPECT_EQ(op(operacion_suscribir, R"({"evento":"progreso","id":1})"), json::parse(R"({"ok":null})"));
  op(operacion_suscribir, R"({"evento":"progreso","id":2})");
  op(operacion_suscribir, R"({"evento":"anuncio","id":3})");
  EXPECT_EQ(s.oyentes("progreso"), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(op(operacion_desuscribir, R"({"evento":"progreso","id":1})"), json::parse(R"({"ok":null})"));
  op(operacion_desuscribir, R"({"evento":"progreso","id":99})");
  EXPECT_EQ(s.oyentes("progreso"), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(s.oyentes("anuncio"), (std::vector<std::uint64_t>{3}));
  s.limpiar();
  EXPECT_TRUE(s.oyentes("anuncio").empty());

  struct Caso {
    const char* args;
    const char* rechazo;
  } malos[] = {
      {R"({"id":1})", "Argumento 'evento' inválido para eventos|suscribir: se esperaba un texto"},
      {R"({"evento":3,"id":1})", "Argumento 'evento' inválido para eventos|suscribir: se esperaba un texto"},
      {R"({"evento":"x"})", "Argumento 'id' inválido para eventos|suscribir: se esperaba un entero positivo"},
      {R"({"evento":"x","id":-1})", "Argumento 'id' inválido para eventos|suscribir: se esperaba un entero positivo"},
      {R"({"evento":"x","id":1.5})", "Argumento 'id' inválido para eventos|suscribir: se esperaba un entero positivo"},
      {R"({"evento":"x","id":"1"})", "Argumento 'id' inválido para eventos|suscribir: se esperaba un entero positivo"},
  };
  for (const auto& c : malos) {
    EXPECT_EQ(op(operacion_suscribir, c.args), json({{"rechazo", c.rechazo}})) << c.args;
  }
  EXPECT_TRUE(s.oyentes("x").empty());
  // Las demás operaciones concedidas no existen en este shell.
  EXPECT_EQ(op("ventana|titulo", "{}"), json({{"rechazo", "Command ventana|titulo not found"}}));
}

}  // namespace
}  // namespace pellicord
