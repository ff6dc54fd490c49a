#include "app/fallo_json.hpp"

#include <gtest/gtest.h>

namespace pellicord {
namespace {

TEST(FalloJson, CodigoYMensajeEnEseOrden) {
  EXPECT_EQ(serializar_fallo(Fallo::hash_distinto("mods/a.jar")).dump(),
            R"({"codigo":"seguridad","mensaje":"El archivo mods/a.jar no coincide con su hash. )"
            R"(Por seguridad no se instaló nada."})");
  EXPECT_EQ(serializar_fallo(Fallo::sin_respaldo()).dump(),
            R"({"codigo":"otro","mensaje":"No hay ninguna versión anterior a la cual volver."})");
}

// Un texto de afuera (un error del lector JSON, una dirección, una ruta) puede traer bytes que no
// son UTF-8: el objeto de la página se escribe igual, con U+FFFD en su lugar.
TEST(FalloJson, BytesQueNoSonUtf8SeEscribenConReemplazo) {
  const struct {
    Fallo fallo;
    const char* json;
  } casos[] = {
      {Fallo::formato_invalido("last read: '\"profiles\": \xff' at line 1 column 14"),
       R"j({"codigo":"otro","mensaje":"Formato inválido: last read: '\"profiles\": \uFFFD' at line 1 column 14"})j"},
      {Fallo::red("for url (https://a/\xc3)"),
       R"j({"codigo":"red","mensaje":"No se pudo conectar con el servidor: for url (https://a/\uFFFD)"})j"},
      {Fallo::otro("\xed\xa0\x80x\xf0\x9f"), R"j({"codigo":"otro","mensaje":"\uFFFD\uFFFD\uFFFDx\uFFFD"})j"},
  };
  for (const auto& c : casos) {
    std::string texto;
    ASSERT_NO_THROW(texto = serializar_fallo(c.fallo).dump()) << c.json;
    EXPECT_EQ(nlohmann::ordered_json::parse(texto), nlohmann::ordered_json::parse(c.json));
  }
}

}  // namespace
}  // namespace pellicord
