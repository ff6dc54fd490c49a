#include "registros/profundidad_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "registros/registro.hpp"

namespace pellicord {
namespace {

std::string abrir(int n, char c = '[') { return std::string(static_cast<std::size_t>(n), c); }
std::string cerrar(int n, char c = ']') { return std::string(static_cast<std::size_t>(n), c); }

// El rechazo antes de leer con nlohmann-json es el del lector estricto: el mismo límite, el mismo
// texto y la misma posición.
TEST(ProfundidadJson, ComoElLectorEstricto) {
  struct Caso {
    const char* descripcion;
    std::string json;
    std::optional<std::string> rechazo;
  } casos[] = {
      {"justo en el límite", abrir(128) + cerrar(128), std::nullopt},
      {"uno más", abrir(129) + cerrar(129), "recursion limit exceeded at line 1 column 129"},
      {"objetos y arreglos",
       R"({"a":)" + abrir(64, '[') + abrir(1, '{') + R"("b":)" + abrir(63) + cerrar(63) + "}" + cerrar(64) +
           "}",
       "recursion limit exceeded at line 1 column 137"},
      {"cerrados no suman", "[" + abrir(127) + cerrar(127) + "," + abrir(127) + cerrar(127) + "]",
       std::nullopt},
      {"corchetes en un texto", R"([")" + abrir(300) + R"("])", std::nullopt},
      {"comilla escapada", R"(["\")" + abrir(300) + R"("])", std::nullopt},
      {"barra escapada cierra el texto", R"(["\\",)" + abrir(200) + cerrar(200) + "]",
       "recursion limit exceeded at line 1 column 134"},
      {"línea y columna en caracteres", "{\n \"ñandú\": " + abrir(200) + cerrar(200) + "}",
       "recursion limit exceeded at line 2 column 138"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descripcion);
    auto exceso = exceso_de_profundidad_json(c.json);
    auto estricto = lector::parsear_json(c.json);
    if (c.rechazo) {
      ASSERT_TRUE(exceso);
      EXPECT_EQ(*exceso, Fallo::formato_invalido(*c.rechazo));
      ASSERT_FALSE(estricto);
      EXPECT_EQ(fallo_desde_json(estricto.error()), *exceso);
    } else {
      EXPECT_EQ(exceso, std::nullopt);
      EXPECT_TRUE(estricto) << estricto.error().mensaje;
    }
  }
}

}  // namespace
}  // namespace pellicord
