/*
 * Tests the state file at ruta_estado. leer_estado never fails: any unreadable content yields the
 * empty Estado. It accepts an object with perfil and archivos in any order, ignores extra keys,
 * and also accepts a three-element array. escribir_estado writes one fixed indented layout with
 * keys in byte order, goes through estado.tmp and a rename, and refuses non-UTF-8 text.
 */
#include "sync/estado.hpp"

#include <gtest/gtest.h>

#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/imprimir.hpp"
#include "fixtures/resultado.hpp"
#include "sync/carpetas.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;

// A missing file yields the empty state. So do empty text, null, a missing archivos, a second
// trailing value, duplicate keys, wrong value types, null inside the array, a leading BOM and
// invalid UTF-8.
TEST(LeerEstado, LoIlegibleEsElEstadoVacio) {
  CarpetaTemporal t;
  EXPECT_EQ(leer_estado(t.ruta()), Estado{});
  for (const char* texto :
       {"", "null", "{\"perfil\": \"x\"}", "{\"perfil\": \"x\", \"archivos\": {}} {}",
        "{\"perfil\": \"x\", \"perfil\": \"y\", \"archivos\": {}}", "{\"perfil\": 1, \"archivos\": {}}",
        "{\"perfil\": \"x\", \"archivos\": {\"a\": 1}}", "[\"x\", null]",
        "\xEF\xBB\xBF{\"perfil\": \"x\", \"archivos\": {}}", "{\"perfil\": \"\xFF\", \"archivos\": {}}"}) {
    escribir_archivo(ruta_estado(t.ruta()), texto);
    EXPECT_EQ(leer_estado(t.ruta()), Estado{}) << texto;
  }
  // A directory at the path makes the read itself fail, and that too yields the empty state.
  fs::remove(ruta_estado(t.ruta()));
  fs::create_directories(ruta_estado(t.ruta()));
  EXPECT_EQ(leer_estado(t.ruta()), Estado{});
}

TEST(LeerEstado, FormasAceptadas) {
  CarpetaTemporal t;
  struct Caso {
    const char* texto;
    Estado esperado;
  };
  // Expected values are perfil, version, archivos; a null or absent version becomes nullopt.
  const Caso casos[] = {
      {R"({"perfil": "x", "archivos": {}})", {"x", std::nullopt, {}}},
      {R"( {"otra": [1, {"a": 2}], "archivos": {"m/a": "sha1:ab"}, "version": null, "perfil": "x"} )",
       {"x", std::nullopt, {{"m/a", "sha1:ab"}}}},
      {R"({"perfil": "x", "version": "1.2", "archivos": {"b": "sha256:1", "a": "sha512:2"}})",
       {"x", "1.2", {{"a", "sha512:2"}, {"b", "sha256:1"}}}},
      {"[\"x\", \"2\", {\"a\": \"sha1:0\"}]\n", {"x", "2", {{"a", "sha1:0"}}}},
  };
  for (const auto& c : casos) {
    escribir_archivo(ruta_estado(t.ruta()), c.texto);
    EXPECT_EQ(leer_estado(t.ruta()), c.esperado) << c.texto;
  }
}

// Byte order puts "Z" (0x5A) before lowercase names and "ñ" (lead byte 0xC3) after all ASCII. The
// write succeeds although the work folder is missing, so it creates the parents.
TEST(EscribirEstado, FormaExactaYOrdenDeBytes) {
  CarpetaTemporal t;
  fs::path ruta = ruta_estado(t / "perfil");
  // La carpeta de trabajo aún no existe.
  Estado e{"survival",
           std::nullopt,
           {{"mods/b.jar", "sha1:bb"}, {"config/a.json", "sha512:aa"}, {"Z", "sha1:z"}, {"ñ", "sha1:n"}}};
  escribir_estado(ruta, e).value();
  EXPECT_EQ(leer_archivo(ruta),
            "{\n"
            "  \"perfil\": \"survival\",\n"
            "  \"version\": null,\n"
            "  \"archivos\": {\n"
            "    \"Z\": \"sha1:z\",\n"
            "    \"config/a.json\": \"sha512:aa\",\n"
            "    \"mods/b.jar\": \"sha1:bb\",\n"
            "    \"ñ\": \"sha1:n\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(leer_estado(t / "perfil"), e);
  // Quotes inside values are escaped in the output.
  escribir_estado(ruta, Estado{"p", "1.0 \"beta\"", {}}).value();
  EXPECT_EQ(leer_archivo(ruta),
            "{\n  \"perfil\": \"p\",\n  \"version\": \"1.0 \\\"beta\\\"\",\n  \"archivos\": {}\n}");
}

// A leftover estado.tmp, even a longer one, is overwritten and then renamed away, so no stale tail
// survives.
TEST(EscribirEstado, UnTemporalViejoSeReemplazaYUnRenameFallidoNoDejaElSuyo) {
  CarpetaTemporal t;
  fs::path ruta = ruta_estado(t.ruta());
  fs::path temporal = ruta.parent_path() / "estado.tmp";
  escribir_archivo(temporal, "restos de un fallo anterior, más largos que el estado nuevo ...........");
  escribir_estado(ruta, Estado{"a", "1", {}}).value();
  EXPECT_FALSE(fs::exists(temporal));
  EXPECT_EQ(leer_estado(t.ruta()), (Estado{"a", "1", {}}));

  // Una carpeta (no vacía) en lugar del destino: el rename falla y el temporal no queda.
  fs::remove(ruta);
  // A non-empty directory makes the rename fail with an Archivos failure. The temporary file is
  // removed and the directory is left untouched.
  fs::create_directories(ruta / "x");
  auto r = escribir_estado(ruta, Estado{"b", "2", {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(prueba::fallo_de(r).tipo, TipoFallo::Archivos);
  EXPECT_FALSE(fs::exists(temporal));
  EXPECT_TRUE(fs::is_directory(ruta / "x"));
}

TEST(EscribirEstado, TextoQueNoEsUtf8EsFormatoInvalido) {
  CarpetaTemporal t;
  // The encoding check happens before anything is written, so no file appears.
  auto r = escribir_estado(ruta_estado(t.ruta()), Estado{"\xFF", std::nullopt, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(prueba::fallo_de(r).tipo, TipoFallo::FormatoInvalido);
  EXPECT_FALSE(fs::exists(ruta_estado(t.ruta())));
}

}  // namespace
}  // namespace pellicord
