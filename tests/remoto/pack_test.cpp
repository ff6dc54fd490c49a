#include "remoto/pack.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/resultado.hpp"
#include "registros/registro.hpp"

namespace pellicord {
namespace {

// La línea del mensaje del informe: la quinta si hubo posición, si no la primera.
template <class T>
std::string mensaje(const Resultado<T>& r) {
  if (r) return "ok";
  EXPECT_EQ(prueba::fallo_de(r).tipo, TipoFallo::FormatoInvalido);
  const std::string& t = prueba::fallo_de(r).texto;
  EXPECT_TRUE(t.ends_with('\n')) << t;
  std::size_t desde = 0;
  if (t.starts_with("TOML parse error"))
    for (int i = 0; i < 4; ++i) desde = t.find('\n', desde) + 1;
  return t.substr(desde, t.find('\n', desde) - desde);
}

constexpr std::string_view kPack = R"(name = "Pack"
version = "1.2.0"

[index]
file = "index.toml"
hash-format = "sha256"
hash = "ABCDEF"

[versions]
minecraft = "1.21.1"
fabric = "0.16.5"
)";

TEST(Pack, FormasEquivalentes) {
  Pack esperado{"Pack", "1.2.0", {"index.toml", "sha256", "ABCDEF"}, {{"minecraft", "1.21.1"}, {"fabric", "0.16.5"}}};
  const std::string textos[] = {
      std::string(kPack),
      R"(name = "Pack"
version = "1.2.0"
index = { file = "index.toml", hash-format = "sha256", hash = "ABCDEF" }
versions = { minecraft = "1.21.1", fabric = "0.16.5" })",
      R"(name = "Pack"
version = "1.2.0"
index.file = "index.toml"
index.hash-format = "sha256"
index.hash = "ABCDEF"
versions.minecraft = "1.21.1"
versions.fabric = "0.16.5")",
      R"(name = 'Pack'
version = """1.2.0"""
index = ["index.toml", 'sha256', "ABCDEF"]
otra = [1, { a = 2021-01-01 }]
[versions]
minecraft = "1.21.1"
fabric = "0.16.5"
[extra.tabla]
x = 1)",
      "\xEF\xBB\xBF" + std::string(kPack),
  };
  for (const auto& t : textos) {
    auto p = leer_pack(t);
    ASSERT_TRUE(p) << t << "\n" << p.error().texto;
    EXPECT_EQ(*p, esperado) << t;
  }
}

TEST(Pack, AusentesYErrores) {
  auto sin = leer_pack(R"(name = "P"
index = ["i", "sha1", "h"])");
  ASSERT_TRUE(sin);
  EXPECT_FALSE(sin->version);
  EXPECT_TRUE(sin->versions.empty());

  struct Caso {
    std::string texto;
    std::string mensaje;
  };
  const Caso casos[] = {
      {"version = \"1\"\n", "missing field `name`"},
      {"name = \"P\"\n", "missing field `index`"},
      {"name = \"P\"\nindex = \"i\"\n", "invalid type: string \"i\", expected struct IndexRef"},
      {"name = \"P\"\nindex = 5\n", "invalid type: integer `5`, expected struct IndexRef"},
      {"name = \"P\"\nindex = [\"i\", \"sha1\"]\n", "invalid length 2, expected struct IndexRef with 3 elements"},
      {"name = \"P\"\nindex = [\"i\", \"sha1\", \"h\", 4, true]\n", "ok"},
      {"name = \"P\"\nindex = [\"i\", 1, \"h\"]\n", "invalid type: integer `1`, expected a string"},
      {"name = \"P\"\n[index]\nfile = \"i\"\nhash = \"h\"\n", "missing field `hash-format`"},
      {"name = \"P\"\n[index]\nfile = \"i\"\nhash_format = \"sha1\"\nhash = \"h\"\n", "missing field `hash-format`"},
      {"name = \"P\"\nindex = [\"i\", \"s\", \"h\"]\nversions = [\"1\"]\n", "invalid type: sequence, expected a map"},
      {"name = \"P\"\nindex = [\"i\", \"s\", \"h\"]\nversions = \"1\"\n", "invalid type: string \"1\", expected a map"},
      {"name = \"P\"\nindex = [\"i\", \"s\", \"h\"]\nversions.minecraft = 1.5\n",
       "invalid type: floating point `1.5`, expected a string"},
      {"name = \"P\"\nindex = [\"i\", \"s\", \"h\"]\nversions.minecraft = 1\n",
       "invalid type: integer `1`, expected a string"},
      {"name = true\n", "invalid type: boolean `true`, expected a string"},
      {"Name = \"P\"\nindex = [\"i\", \"s\", \"h\"]\n", "missing field `name`"},
      // los valores se leen antes de buscar los requeridos
      {"version = 3\n", "invalid type: integer `3`, expected a string"},
      // en el orden del documento: el primero que falla
      {"index = 1\nname = 2\n", "invalid type: integer `1`, expected struct IndexRef"},
      {"name = 2\nindex = 1\n", "invalid type: integer `2`, expected a string"},
      {"[index]\nfile = 1\n[versions]\nminecraft = 2\n", "invalid type: integer `1`, expected a string"},
      {"name = \"P\"\nindex = 1979-05-27\n", "invalid type: map, expected struct IndexRef"},
  };
  for (const auto& c : casos) EXPECT_EQ(mensaje(leer_pack(c.texto)), c.mensaje) << c.texto;
}

TEST(Pack, ClaveRepetidaEsErrorDeSintaxis) {
  auto p = leer_pack("name = \"a\"\nname = \"b\"\nindex = [\"i\", \"s\", \"h\"]\n");
  ASSERT_FALSE(p);
  EXPECT_TRUE(prueba::fallo_de(p).texto.starts_with("TOML parse error at line 2, column "))
      << prueba::fallo_de(p).texto;
  EXPECT_EQ(prueba::fallo_de(p).texto.find("missing field"), std::string::npos);
}

TEST(Index, TablasYArregloEnLineaIguales) {
  const std::string tablas = R"(hash-format = "sha512"

[[files]]
file = "mods/a.pw.toml"
hash = "AA"
metafile = true

[[files]]
file = "config/b.json"
hash = "bb"
hash-format = "sha1"
preserve = true
desconocida = { x = [1, 2] }

[[files]]
file = "c.txt"
hash = "cc"
)";
  const std::string en_linea = R"(hash-format = "sha512"
files = [
  { file = "mods/a.pw.toml", hash = "AA", metafile = true },
  { file = "config/b.json", hash = "bb", hash-format = "sha1", preserve = true, desconocida = { x = [1, 2] } },
  ["c.txt", "cc", "sha256"],
]
)";
  auto a = leer_index(tablas);
  auto b = leer_index(en_linea);
  ASSERT_TRUE(a) << a.error().texto;
  ASSERT_TRUE(b) << b.error().texto;
  ASSERT_EQ(a->files.size(), 3u);
  EXPECT_EQ(a->hash_format, "sha512");
  EXPECT_EQ(a->files[0], (EntradaIndex{"mods/a.pw.toml", "AA", std::nullopt, true, false}));
  EXPECT_EQ(a->files[1], (EntradaIndex{"config/b.json", "bb", "sha1", false, true}));
  EXPECT_EQ(a->files[2], (EntradaIndex{"c.txt", "cc", std::nullopt, false, false}));
  b->files[2].hash_format.reset();
  EXPECT_EQ(*a, *b);
}

TEST(Index, Casos) {
  auto vacio = leer_index("hash-format = \"sha1\"\n");
  ASSERT_TRUE(vacio);
  EXPECT_TRUE(vacio->files.empty());

  auto largo = leer_index("hash-format = \"s\"\nfiles = [[\"f\", \"h\", \"x\", true, true, 6, \"z\"]]\n");
  ASSERT_TRUE(largo) << largo.error().texto;
  EXPECT_EQ(largo->files[0], (EntradaIndex{"f", "h", "x", true, true}));
  auto tres = leer_index("hash-format = \"s\"\nfiles = [[\"f\", \"h\", \"x\"]]\n");
  ASSERT_TRUE(tres);
  EXPECT_EQ(tres->files[0], (EntradaIndex{"f", "h", "x", false, false}));

  struct Caso {
    std::string texto;
    std::string mensaje;
  };
  const Caso casos[] = {
      {"files = []\n", "missing field `hash-format`"},
      {"hash_format = \"sha1\"\n", "missing field `hash-format`"},
      {"hash-format = 1\n", "invalid type: integer `1`, expected a string"},
      {"hash-format = \"s\"\nfiles = [[\"f\", \"h\"]]\n", "invalid length 2, expected struct EntradaIndex with 5 elements"},
      {"hash-format = \"s\"\nfiles = []\n", "ok"},
      {"hash-format = \"s\"\n[files]\nfile = \"a\"\n", "invalid type: map, expected a sequence"},
      {"hash-format = \"s\"\nfiles = \"a\"\n", "invalid type: string \"a\", expected a sequence"},
      {"hash-format = \"s\"\nfiles = [\"a\"]\n", "invalid type: string \"a\", expected struct EntradaIndex"},
      {"hash-format = \"s\"\n[[files]]\nfile = \"a\"\nhash = \"h\"\nmetafile = \"true\"\n",
       "invalid type: string \"true\", expected a boolean"},
      {"hash-format = \"s\"\n[[files]]\nfile = \"a\"\nhash = \"h\"\nmetafile = 1\n",
       "invalid type: integer `1`, expected a boolean"},
      {"hash-format = \"s\"\n[[files]]\nfile = 3\nhash = \"h\"\n", "invalid type: integer `3`, expected a string"},
      {"hash-format = \"s\"\n[[files]]\nfile = \"a\"\n", "missing field `hash`"},
      {"hash-format = \"s\"\n[[files]]\nhash = \"h\"\npreserve = 0\n", "invalid type: integer `0`, expected a boolean"},
  };
  for (const auto& c : casos) EXPECT_EQ(mensaje(leer_index(c.texto)), c.mensaje) << c.texto;
}

TEST(MetaArchivo, FormasYValores) {
  const std::string tablas = R"(name = "Sodium"
filename = "sodium.jar"
side = "client"

[download]
url = "https://cdn.ejemplo/data/x/sodium.jar"
hash-format = "sha512"
hash = "ff"

[option]
optional = true
default = true
description = "Más rápido"
)";
  const std::string arreglos = R"(name = "Sodium"
filename = "sodium.jar"
side = "client"
download = ["https://cdn.ejemplo/data/x/sodium.jar", "sha512", "ff", "de más"]
option = [true, true, "Más rápido"]
)";
  MetaArchivo esperado{"Sodium", "sodium.jar", "client", {"https://cdn.ejemplo/data/x/sodium.jar", "sha512", "ff"},
                       Opcion{true, true, "Más rápido"}};
  for (const auto& t : {tablas, arreglos}) {
    auto m = leer_meta_archivo(t);
    ASSERT_TRUE(m) << m.error().texto;
    EXPECT_EQ(*m, esperado);
  }

  auto sin = leer_meta_archivo(R"(name = "a"
filename = "a.jar"
download.url = "u"
download.hash-format = "sha1"
download.hash = "h"
option = {}
)");
  ASSERT_TRUE(sin) << sin.error().texto;
  EXPECT_FALSE(sin->side);
  EXPECT_EQ(sin->option, Opcion{});

  auto solo = leer_meta_archivo("name = \"a\"\nfilename = \"b\"\ndownload = [\"u\", \"s\", \"h\"]\noption.optional = true\n");
  ASSERT_TRUE(solo);
  EXPECT_EQ(solo->option, (Opcion{true, false, std::nullopt}));
}

TEST(MetaArchivo, Errores) {
  const std::string base = "name = \"a\"\nfilename = \"b\"\n";
  struct Caso {
    std::string texto;
    std::string mensaje;
  };
  const Caso casos[] = {
      {"side = \"client\"\n", "missing field `name`"},
      {base, "missing field `download`"},
      {base + "[download]\nhash-format = \"s\"\nhash = \"h\"\n", "missing field `url`"},
      {base + "download = \"u\"\n", "invalid type: string \"u\", expected struct Descarga"},
      {base + "download = [\"u\", \"s\"]\n", "invalid length 2, expected struct Descarga with 3 elements"},
      {base + "download = [\"u\", \"s\", \"h\"]\noption = [true, false]\n",
       "invalid length 2, expected struct Opcion with 3 elements"},
      {base + "download = [\"u\", \"s\", \"h\"]\noption = []\n", "invalid length 2, expected struct Opcion with 3 elements"},
      {base + "download = [\"u\", \"s\", \"h\"]\noption = true\n", "invalid type: boolean `true`, expected struct Opcion"},
      {base + "download = [\"u\", \"s\", \"h\"]\noption.default = 1\n", "invalid type: integer `1`, expected a boolean"},
      {base + "download = [\"u\", \"s\", \"h\"]\noption.default = \"true\"\n",
       "invalid type: string \"true\", expected a boolean"},
      {base + "download = [\"u\", \"s\", \"h\"]\nside = 1\n", "invalid type: integer `1`, expected a string"},
      {base + "download = [\"u\", \"s\", \"h\"]\n[option]\nx = 1\n[download2]\n", "ok"},
  };
  for (const auto& c : casos) EXPECT_EQ(mensaje(leer_meta_archivo(c.texto)), c.mensaje) << c.texto;
}

TEST(InformeToml, ErrorDeSintaxisEnLaLineaTres) {
  auto r = leer_index("hash-format = \"sha1\"\n[[files]]\nfile = \"a\" x\n");
  ASSERT_FALSE(r);
  const std::string t = describir_fallo(prueba::fallo_de(r));
  EXPECT_EQ(t,
            "Formato inválido: TOML parse error at line 3, column 12\n"
            "  |\n"
            "3 | file = \"a\" x\n"
            "  |            ^\n"
            "Error while parsing key-value pair: expected a comment or whitespace, saw 'x'\n");
  EXPECT_EQ(codigo_fallo(prueba::fallo_de(r)), "otro");
}

TEST(InformeToml, MarcoDelInforme) {
  struct Caso {
    std::string texto;
    std::string informe;
  };
  const Caso casos[] = {
      // La columna cuenta caracteres; las marcas, bytes del valor.
      {"name = \"ñ\"\nindex = \"añ\"\n",
       "TOML parse error at line 2, column 9\n"
       "  |\n"
       "2 | index = \"añ\"\n"
       "  |         ^^^^^\n"
       "invalid type: string \"añ\", expected struct IndexRef\n"},
      // Una ñ antes del error: la columna (y el margen de la marca) es 27, no 28.
      {"name = \"P\"\nindex = [\"i\", \"s\", \"h\"]\nversions = { a = \"ñ\", b = 1 }\n",
       "TOML parse error at line 3, column 27\n"
       "  |\n"
       "3 | versions = { a = \"ñ\", b = 1 }\n"
       "  |                           ^\n"
       "invalid type: integer `1`, expected a string\n"},
      // Falta una clave en la tabla principal: se marca su primera línea.
      {"name = \"P\"\r\n",
       "TOML parse error at line 1, column 1\n"
       "  |\n"
       "1 | name = \"P\"\n"
       "  | ^^^^^^^^^^\n"
       "missing field `index`\n"},
      // Un texto vacío: una marca al menos.
      {"",
       "TOML parse error at line 1, column 1\n"
       "  |\n"
       "1 | \n"
       "  | ^\n"
       "missing field `name`\n"},
      // Con diez líneas o más el margen crece.
      {std::string(9, '\n') + "name = 1\n",
       "TOML parse error at line 10, column 8\n"
       "   |\n"
       "10 | name = 1\n"
       "   |        ^\n"
       "invalid type: integer `1`, expected a string\n"},
  };
  for (const auto& c : casos) EXPECT_EQ(prueba::fallo_de(leer_pack(c.texto)).texto, c.informe);
}

TEST(InformeToml, SinPosicionDaLaRuta) {
  lector::ErrorLector e{"missing field `url`", {}, {}, {"download"}};
  EXPECT_EQ(fallo_desde_toml(e, "x"), Fallo::formato_invalido("missing field `url`\nin `download`\n"));
  lector::ErrorLector raiz{"missing field `name`", {}, {}, {}};
  EXPECT_EQ(fallo_desde_toml(raiz, ""), Fallo::formato_invalido("missing field `name`\n"));
}

}  // namespace
}  // namespace pellicord
