#include "remoto/catalogo.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/resultado.hpp"

namespace pellicord {
namespace {

// Un catálogo con un perfil; `perfil` reemplaza el perfil entero.
std::string catalogo(std::string_view perfil, std::string_view resto = "") {
  return std::string(R"({"formato": 1, "nombre": "S", )") + std::string(resto) + R"("perfiles": [)" +
         std::string(perfil) + "]}";
}

constexpr std::string_view kMinimo =
    R"({"id": "p", "nombre": "P", "pack": "packs/p.toml", "minecraft": "1.21.1", "loader": {"tipo": "fabric", "version": "0.16.5"}})";

PerfilCatalogo perfil_minimo() {
  PerfilCatalogo p;
  p.id = "p";
  p.nombre = "P";
  p.pack = "packs/p.toml";
  p.minecraft = "1.21.1";
  p.loader = {"fabric", "0.16.5"};
  return p;
}

TEST(Catalogo, CatalogoMinimoSinPerfiles) {
  auto c = leer_catalogo(R"({"formato": 1, "nombre": "S", "perfiles": []})");
  ASSERT_TRUE(c) << c.error().texto;
  EXPECT_EQ(*c, (Catalogo{1, "S", std::nullopt, {}}));
}

TEST(Catalogo, PerfilConValoresPorDefecto) {
  auto c = leer_catalogo(catalogo(kMinimo));
  ASSERT_TRUE(c) << c.error().texto;
  ASSERT_EQ(c->perfiles.size(), 1u);
  const auto& p = c->perfiles[0];
  EXPECT_EQ(p, perfil_minimo());
  EXPECT_EQ(p.descripcion, "");
  EXPECT_EQ(p.ramMinimaMB, 4096u);
  EXPECT_EQ(p.javaArgs, "");
  EXPECT_FALSE(p.servidor);
}

TEST(Catalogo, CatalogoCompletoYFormasDeArreglo) {
  auto c = leer_catalogo(R"({
  "formato": 99,
  "nombre": "Servidor",
  "anuncio": "",
  "extra": {"a": [1, {"b": null}], "c": 2.5},
  "perfiles": [
    {"id": "p", "nombre": "P", "descripcion": "d", "pack": "x.toml", "minecraft": "1.20",
     "loader": ["fabric", "0.15"], "ramMinimaMB": 6144, "javaArgs": "-XX:+G",
     "servidor": {"nombre": "Mc", "ip": "mc.ejemplo.cl", "puerto": 1}, "ramMinimaMb": 1},
    ["q", "Q", "", "y.toml", "1.19", {"tipo": "fabric", "version": "0.14"}],
    {"id": "p", "nombre": "Otro", "pack": "z", "minecraft": "1", "loader": {"tipo": "t", "version": "v"},
     "servidor": null, "ramMinimaMb": 1}
  ]
}
)");
  ASSERT_TRUE(c) << c.error().texto;
  EXPECT_EQ(c->formato, 99u);
  EXPECT_EQ(c->nombre, "Servidor");
  EXPECT_EQ(c->anuncio, std::optional<std::string>(""));
  ASSERT_EQ(c->perfiles.size(), 3u);
  PerfilCatalogo p{"p", "P", "d", "x.toml", "1.20", {"fabric", "0.15"}, 6144, "-XX:+G",
                   ServidorMc{"Mc", "mc.ejemplo.cl"}};
  EXPECT_EQ(c->perfiles[0], p);
  PerfilCatalogo q{"q", "Q", "", "y.toml", "1.19", {"fabric", "0.14"}, 4096, "", std::nullopt};
  EXPECT_EQ(c->perfiles[1], q);
  // mismo id: los dos, en el orden del archivo; "ramMinimaMb" no es el campo
  EXPECT_EQ(c->perfiles[2].id, "p");
  EXPECT_EQ(c->perfiles[2].ramMinimaMB, 4096u);
  EXPECT_FALSE(c->perfiles[2].servidor);

  // El catálogo entero como arreglo.
  auto a = leer_catalogo(R"([7, "S", null, []])");
  ASSERT_TRUE(a) << a.error().texto;
  EXPECT_EQ(*a, (Catalogo{7, "S", std::nullopt, {}}));
}

TEST(Catalogo, AnuncioNuloOAusente) {
  EXPECT_EQ(leer_catalogo(catalogo(kMinimo, R"("anuncio": null, )"))->anuncio, std::nullopt);
  EXPECT_EQ(leer_catalogo(catalogo(kMinimo))->anuncio, std::nullopt);
  EXPECT_EQ(leer_catalogo(catalogo(kMinimo, R"("anuncio": "Hola", )"))->anuncio,
            std::optional<std::string>("Hola"));
}

TEST(Catalogo, Errores) {
  struct Caso {
    std::string texto;
    std::string mensaje;
  };
  const Caso casos[] = {
      {R"({"nombre": "S", "perfiles": []})", "missing field `formato` at line 1 column 31"},
      {R"({"formato": 1, "perfiles": []})", "missing field `nombre` at line 1 column 30"},
      {R"({"formato": 1, "nombre": "S"})", "missing field `perfiles` at line 1 column 29"},
      {R"({"formato": -1, "nombre": "S", "perfiles": []})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {R"({"formato": 1.5, "nombre": "S", "perfiles": []})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 15"},
      {R"({"formato": "1", "nombre": "S", "perfiles": []})",
       "invalid type: string \"1\", expected u32 at line 1 column 15"},
      {R"({"formato": 4294967296, "nombre": "S", "perfiles": []})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {R"({"formato": 1, "formato": 1, "nombre": "S", "perfiles": []})", "duplicate field `formato` at line 1 column 24"},
      {R"({"formato": 1, "nombre": "S", "perfiles": {}})", "invalid type: map, expected a sequence at line 1 column 43"},
      {R"({"formato": 1, "nombre": "S", "perfiles": [], "x": [1, }})", "expected value at line 1 column 56"},
      {R"({"formato": 1, "nombre": "S", "perfiles": []} {})", "trailing characters at line 1 column 47"},
      {"\xEF\xBB\xBF{\"formato\": 1, \"nombre\": \"S\", \"perfiles\": []}", "expected value at line 1 column 1"},
      {R"({"formato": 1, "nombre": null, "perfiles": []})", "invalid type: null, expected a string at line 1 column 29"},
      {R"({"formato": 1, "nombre": "S", "anuncio": 5, "perfiles": []})",
       "invalid type: integer `5`, expected a string at line 1 column 42"},
      {R"("catalogo")", "invalid type: string \"catalogo\", expected struct Catalogo at line 1 column 10"},
      {R"([1, "S"])", "invalid length 3, expected struct Catalogo with 4 elements at line 1 column 8"},
      {catalogo(R"({"id": "p", "nombre": "P", "pack": "x", "minecraft": "1", "loader": {"tipo": "f", "version": "v"}, "servidor": {"nombre": "x"}})"),
       "missing field `ip` at line 1 column 169"},
      {catalogo(R"({"id": "p", "nombre": "P", "pack": "x", "minecraft": "1"})"),
       "missing field `loader` at line 1 column 100"},
      {catalogo(R"({"id": "p", "nombre": "P", "pack": "x", "minecraft": "1", "loader": "fabric"})"),
       "invalid type: string \"fabric\", expected struct Loader at line 1 column 119"},
      {catalogo(R"({"id": "p", "nombre": "P", "pack": "x", "minecraft": "1", "loader": ["fabric"]})"),
       "invalid length 1, expected struct Loader with 2 elements at line 1 column 121"},
      {catalogo(R"({"id": "p", "nombre": "P", "pack": "x", "minecraft": "1", "loader": ["f", "v"], "ramMinimaMB": "4096"})"),
       "invalid type: string \"4096\", expected u64 at line 1 column 144"},
      {catalogo(R"({"id": "p", "nombre": "P", "pack": "x", "minecraft": "1", "loader": ["f", "v"], "ramMinimaMB": 4096.0})"),
       "invalid type: floating point `4096.0`, expected u64 at line 1 column 144"},
      {catalogo(R"({"id": "p", "nombre": "P", "pack": "x", "minecraft": "1", "loader": ["f", "v"], "servidor": "mc"})"),
       "invalid type: string \"mc\", expected struct ServidorMc at line 1 column 139"},
      {catalogo(R"(["p", "P", "", "x", "1"])"), "invalid length 5, expected struct PerfilCatalogo with 9 elements at line 1 column 67"},
      {catalogo(R"(["p", "P", "", "x", "1", ["f", "v"], 1, "", null, 0])"), "trailing characters at line 1 column 94"},
      {catalogo(R"(5)"), "invalid type: integer `5`, expected struct PerfilCatalogo at line 1 column 44"},
      {catalogo(kMinimo, R"("otro": [1, 2, {"a": tru}], )"), "expected ident at line 1 column 55"},
  };
  for (const auto& c : casos) {
    auto r = leer_catalogo(c.texto);
    ASSERT_FALSE(r) << c.texto;
    EXPECT_EQ(prueba::fallo_de(r).tipo, TipoFallo::FormatoInvalido);
    EXPECT_EQ(prueba::fallo_de(r).texto, c.mensaje) << c.texto;
  }
}

TEST(Catalogo, PerfilDeNueveElementosEnArreglo) {
  auto c = leer_catalogo(catalogo(R"(["p", "P", "d", "x", "1", ["f", "v"], 1, "-X", ["s", "ip"]])"));
  ASSERT_TRUE(c) << c.error().texto;
  EXPECT_EQ(c->perfiles[0], (PerfilCatalogo{"p", "P", "d", "x", "1", {"f", "v"}, 1, "-X", ServidorMc{"s", "ip"}}));
}

TEST(Catalogo, MensajeCompletoParaElUsuario) {
  auto r = leer_catalogo(R"({"formato": 1, "perfiles": []})");
  ASSERT_FALSE(r);
  EXPECT_EQ(describir_fallo(prueba::fallo_de(r)),
            "Formato inválido: missing field `nombre` at line 1 column 30");
}

}  // namespace
}  // namespace pellicord
