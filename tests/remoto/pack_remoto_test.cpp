#include "remoto/pack_remoto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "base/entorno.hpp"
#include "fixtures/constructor_pack.hpp"
#include "fixtures/resultado.hpp"
#include "fixtures/servidor_http.hpp"

namespace pellicord {
namespace {

using namespace std::chrono_literals;
using prueba::ArchivoPrueba;
using prueba::ConstructorPack;
using prueba::PerfilPrueba;
using prueba::RespuestaPrueba;
using prueba::resumen_hex;
using prueba::ServidorHttp;

// El servidor de la comunidad en http://127.0.0.1 y la red de contenidos en https://localhost.
class PackRemoto : public ::testing::Test {
 protected:
  void SetUp() override { entorno_.limite_solicitud = 3s; }

  Resultado<ContenidoPack> cargar(const PerfilPrueba& p) {
    constructor_.publicar(p);
    return leer_pack_remoto(constructor_.conexion(entorno_), constructor_.registro(p));
  }

  std::vector<std::string> rutas(const ContenidoPack& c) {
    std::vector<std::string> r;
    for (const auto& a : c.archivos) r.push_back(a.ruta);
    return r;
  }

  std::set<std::string> rutas_pedidas() {
    std::set<std::string> r;
    for (const auto& v : servidor_.solicitudes()) r.insert(v.ruta);
    return r;
  }

  // Un archivo de metadatos escrito a mano.
  static std::string meta(const std::string& nombre, const std::string& url, const std::string& extra = "") {
    return "name = \"" + nombre + "\"\nfilename = \"" + nombre + ".jar\"\n" + extra +
           "\n[download]\nurl = \"" + url + "\"\nhash-format = \"sha1\"\nhash = \"ABC\"\n";
  }

  ServidorHttp servidor_;
  ServidorHttp cdn_{ServidorHttp::Modo::https};
  ConstructorPack constructor_{servidor_, &cdn_};
  Entorno entorno_ = constructor_.entorno();
};

TEST_F(PackRemoto, ArchivosDirectosYPorMetadatos) {
  PerfilPrueba p;
  p.version = "2.3.0";
  ArchivoPrueba directo{.ruta = "config/opciones.txt", .bytes = "directo", .preservar = true};
  ArchivoPrueba sha512{.ruta = "config/otro.txt", .bytes = "x", .formato_hash = "sha512"};
  ArchivoPrueba mod{.ruta = "mods/sodium.jar", .bytes = "SODIUM", .metadatos = true, .lado = "client"};
  ArchivoPrueba extra{.ruta = "shaderpacks/luz.zip",
                      .bytes = "LUZ",
                      .metadatos = true,
                      .preservar = true,
                      .opcional = true,
                      .por_defecto = true,
                      .descripcion = "Sombras suaves",
                      .nombre = "Luz",
                      .formato_hash = "sha1"};
  ArchivoPrueba sin_desc{.ruta = "mods/mapa.jar", .bytes = "MAPA", .metadatos = true, .opcional = true};
  p.archivos = {mod, directo, extra, sha512, sin_desc};
  auto r = cargar(p);
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(r->version, "2.3.0");
  ASSERT_EQ(rutas(*r), (std::vector<std::string>{"config/opciones.txt", "config/otro.txt", "mods/mapa.jar",
                                                 "mods/sodium.jar", "shaderpacks/luz.zip"}));
  const auto& a = r->archivos;
  EXPECT_EQ(a[0].url.href(), servidor_.url("/perfiles/perfil/config/opciones.txt"));
  EXPECT_EQ(a[0].formato_hash, "sha256");
  EXPECT_EQ(a[0].hash, resumen_hex("sha256", "directo"));
  EXPECT_TRUE(a[0].preservar);
  EXPECT_FALSE(a[0].opcion);
  EXPECT_EQ(a[1].formato_hash, "sha512");
  EXPECT_EQ(a[1].hash, resumen_hex("sha512", "x"));
  EXPECT_EQ(a[2].opcion, (OpcionArchivo{"mods/mapa.jar.pw.toml", "mapa.jar", "", "mods", false}));
  EXPECT_EQ(a[3].url.href(), cdn_.url("/cdn/perfil/mods/sodium.jar"));
  EXPECT_EQ(a[3].formato_hash, "sha256");
  EXPECT_EQ(a[3].hash, resumen_hex("sha256", "SODIUM"));
  EXPECT_FALSE(a[3].opcion);
  EXPECT_FALSE(a[3].preservar);
  EXPECT_EQ(a[4].formato_hash, "sha1");
  EXPECT_EQ(a[4].hash, resumen_hex("sha1", "LUZ"));
  EXPECT_EQ(a[4].opcion,
            (OpcionArchivo{"shaderpacks/luz.zip.pw.toml", "Luz", "Sombras suaves", "shaderpacks", true}));
  EXPECT_TRUE(a[4].preservar);
}

TEST_F(PackRemoto, SoloDirectosNoPideNadaMas) {
  PerfilPrueba p;
  p.version.reset();
  for (int i = 0; i < 20; ++i)
    p.archivos.push_back({.ruta = "mods/" + std::to_string(i) + ".jar", .bytes = "b"});
  auto r = cargar(p);
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(r->archivos.size(), 20u);
  EXPECT_EQ(r->version, std::nullopt);
  EXPECT_EQ(rutas_pedidas(),
            (std::set<std::string>{"/perfiles/perfil/pack.toml", "/perfiles/perfil/pack.toml.minisig",
                                   "/perfiles/perfil/index.toml"}));
  EXPECT_EQ(servidor_.solicitudes().size(), 3u);
}

TEST_F(PackRemoto, IndiceVacio) {
  PerfilPrueba p;
  auto r = cargar(p);
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_TRUE(r->archivos.empty());
  EXPECT_EQ(r->version, "1.0.0");
}

TEST_F(PackRemoto, LugarYCategoriaDeLosMetadatos) {
  struct Caso {
    std::string archivo_meta;
    std::string ruta;
    std::string categoria;
  };
  const Caso casos[] = {
      {"mods/opt/extra", "mods/opt/F.jar", "mods"},
      {"extra", "F.jar", ""},
      {"/extra", "F.jar", ""},
      {"mods/extra.pw.toml", "mods/F.jar", "mods"},
  };
  for (const auto& c : casos) {
    PerfilPrueba p;
    p.archivos = {{.ruta = "x/F.jar",
                   .bytes = "F",
                   .metadatos = true,
                   .opcional = true,
                   .archivo_meta = c.archivo_meta}};
    auto r = cargar(p);
    ASSERT_TRUE(r) << c.archivo_meta << ": " << describir_fallo(r.error());
    ASSERT_EQ(r->archivos.size(), 1u);
    EXPECT_EQ(r->archivos[0].ruta, c.ruta) << c.archivo_meta;
    ASSERT_TRUE(r->archivos[0].opcion);
    EXPECT_EQ(r->archivos[0].opcion->clave, c.archivo_meta);
    EXPECT_EQ(r->archivos[0].opcion->categoria, c.categoria) << c.archivo_meta;
  }
}

TEST_F(PackRemoto, LadoYOpcionDeLosMetadatos) {
  const std::string fuera = "https://otro.example/a.jar";
  const std::string cdn = cdn_.url("/a.jar");
  PerfilPrueba p;
  auto m = [](std::string ruta, std::string texto) {
    return ArchivoPrueba{
        .ruta = ruta, .metadatos = true, .archivo_meta = ruta + ".pw.toml", .meta_texto = texto};
  };
  p.archivos = {
      m("mods/servidor", meta("servidor", fuera, "side = \"server\"\n")),
      m("mods/ambos", meta("ambos", cdn, "side = \"both\"\n")),
      m("mods/mayus", meta("mayus", cdn, "side = \"Server\"\n")),
      m("mods/nada", meta("nada", cdn)),
      m("mods/fijo", meta("fijo", cdn) + "\n[option]\noptional = false\ndefault = true\n"),
  };
  auto r = cargar(p);
  ASSERT_TRUE(r) << describir_fallo(r.error());
  ASSERT_EQ(rutas(*r),
            (std::vector<std::string>{"mods/ambos.jar", "mods/fijo.jar", "mods/mayus.jar", "mods/nada.jar"}));
  for (const auto& a : r->archivos) {
    EXPECT_FALSE(a.opcion) << a.ruta;
    EXPECT_EQ(a.hash, "abc");  // en minúsculas
    EXPECT_EQ(a.url.href(), cdn);
  }
}

TEST_F(PackRemoto, UrlDeDescargaDeLosMetadatos) {
  const std::string puerto = std::to_string(cdn_.puerto());
  struct Caso {
    std::string url;
    Fallo fallo;
  };
  const Caso casos[] = {
      {"http://localhost:" + puerto + "/a.jar",
       Fallo::sitio_no_permitido("http://localhost:" + puerto + "/a.jar")},
      {"https://otro.example/a.jar", Fallo::sitio_no_permitido("https://otro.example/a.jar")},
      {"https://ana:secreta@otro.example/a.jar", Fallo::sitio_no_permitido("https://otro.example/a.jar")},
      {"https://127.0.0.1:" + puerto + "/a.jar",
       Fallo::sitio_no_permitido("https://127.0.0.1:" + puerto + "/a.jar")},
      {"https://LOCALHOST:" + puerto + "/a.jar", Fallo::formato_invalido("ok")},
      {"https://localhost/a.jar", Fallo::formato_invalido("ok")},
      {"https://localhost:99999/a.jar", Fallo::formato_invalido("Mod: invalid port number")},
      {"a.jar", Fallo::formato_invalido("Mod: relative URL without a base")},
  };
  for (const auto& c : casos) {
    PerfilPrueba p;
    std::string texto = "name = \"Mod\"\nfilename = \"a.jar\"\n[download]\nurl = \"" + c.url +
                        "\"\nhash-format = \"sha1\"\nhash = \"00\"\n";
    p.archivos = {{.ruta = "mods/a.jar", .metadatos = true, .meta_texto = texto}};
    auto r = cargar(p);
    if (c.fallo.texto == "ok") {
      ASSERT_TRUE(r) << c.url << ": " << describir_fallo(r.error());
      EXPECT_EQ(r->archivos.at(0).url.href(), parsear_url(c.url)->href());
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(prueba::fallo_de(r), c.fallo) << c.url;
    }
  }
}

TEST_F(PackRemoto, ReferenciasFueraDelServidor) {
  const std::string otro = "http://127.0.0.1:" + std::to_string(cdn_.puerto()) + "/x.jar";
  struct Caso {
    ArchivoPrueba archivo;
    Fallo fallo;
  };
  const Caso casos[] = {
      {{.ruta = "https://otro.example/a.jar", .bytes = "a"},
       Fallo::sitio_no_permitido("https://otro.example/a.jar")},
      {{.ruta = otro, .bytes = "a"}, Fallo::sitio_no_permitido(otro)},
      {{.ruta = "https://ana:secreta@otro.example/a.jar", .bytes = "a"},
       Fallo::sitio_no_permitido("https://otro.example/a.jar")},
      {{.ruta = "a.jar", .metadatos = true, .archivo_meta = "https://otro.example/a.pw.toml"},
       Fallo::sitio_no_permitido("https://otro.example/a.pw.toml")},
      {{.ruta = "//127.0.0.1:99999/a.jar", .bytes = "a"},
       Fallo::formato_invalido("//127.0.0.1:99999/a.jar: invalid port number")},
      {{.ruta = "//ana:secreta@127.0.0.1:99999/a.jar", .bytes = "a"},
       Fallo::formato_invalido("//127.0.0.1:99999/a.jar: invalid port number")},
  };
  for (const auto& c : casos) {
    PerfilPrueba p;
    p.archivos = {c.archivo};
    auto r = cargar(p);
    ASSERT_FALSE(r) << c.archivo.ruta;
    EXPECT_EQ(prueba::fallo_de(r), c.fallo);
  }
  // Nada se pidió fuera del pack y el índice.
  for (const auto& v : servidor_.solicitudes())
    EXPECT_TRUE(v.ruta.starts_with("/perfiles/perfil/")) << v.ruta;
  EXPECT_TRUE(cdn_.solicitudes().empty());

  // El pack del catálogo en otro sitio.
  PerfilPrueba p;
  constructor_.publicar(p);
  PerfilCatalogo registro = constructor_.registro(p);
  registro.pack = "https://otro.example/pack.toml";
  EXPECT_EQ(prueba::fallo_de(leer_pack_remoto(constructor_.conexion(entorno_), registro)),
            Fallo::sitio_no_permitido("https://otro.example/pack.toml"));
}

TEST_F(PackRemoto, VersionesDelPack) {
  struct Caso {
    std::map<std::string, std::string> versiones;
    bool vale;
  };
  const Caso casos[] = {
      {{{"minecraft", "1.21.1"}, {"fabric", "0.16.5"}, {"forge", "9"}}, true},
      {{{"minecraft", "1.21.1"}}, false},
      {{{"fabric", "0.16.5"}}, false},
      {{{"minecraft", "1.21"}, {"fabric", "0.16.5"}}, false},
      {{{"minecraft", "1.21.1"}, {"Fabric", "0.16.5"}}, false},
      {{{"minecraft", "1.21.1"}, {"fabric", "0.16.5 "}}, false},
  };
  for (const auto& c : casos) {
    PerfilPrueba p;
    p.nombre_pack = "Mi pack";
    p.versiones = c.versiones;
    auto r = cargar(p);
    if (c.vale) {
      EXPECT_TRUE(r) << describir_fallo(r.error());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(prueba::fallo_de(r),
                Fallo::formato_invalido("Mi pack: las versiones del pack no coinciden con el catálogo"));
    }
  }
}

TEST_F(PackRemoto, HashesDelIndiceYDeLosMetadatos) {
  PerfilPrueba p;
  p.archivos = {{.ruta = "mods/a.jar", .bytes = "A", .metadatos = true}};
  constructor_.publicar(p);
  auto conexion = constructor_.conexion(entorno_);
  auto registro = constructor_.registro(p);

  // Un archivo de metadatos que no es el del índice.
  servidor_.servir(constructor_.ruta_en_perfil(p, "mods/a.jar.pw.toml"),
                   constructor_.texto_meta(p, p.archivos[0]) + "\n");
  EXPECT_EQ(prueba::fallo_de(leer_pack_remoto(conexion, registro)),
            Fallo::hash_distinto("mods/a.jar.pw.toml"));

  // Un índice que no es el del pack.
  servidor_.servir(constructor_.ruta_indice(p), constructor_.texto_indice(p) + "\n");
  EXPECT_EQ(prueba::fallo_de(leer_pack_remoto(conexion, registro)), Fallo::hash_distinto("index.toml"));

  // El hash del índice escrito en mayúsculas vale.
  std::string indice = constructor_.texto_indice(p);
  servidor_.servir(constructor_.ruta_indice(p), indice);
  constructor_.publicar(p);
  std::string pack = constructor_.texto_pack(p);
  std::string h = resumen_hex("sha256", indice);
  std::string H = h;
  std::transform(H.begin(), H.end(), H.begin(), [](unsigned char c) { return std::toupper(c); });
  pack.replace(pack.find(h), h.size(), H);
  constructor_.servir_firmado(constructor_.ruta_pack(p), pack);
  EXPECT_TRUE(leer_pack_remoto(conexion, registro));

  // Un formato de hash desconocido en el pack.
  pack.replace(pack.find("hash-format = \"sha256\""), 22, "hash-format = \"SHA256\"");
  constructor_.servir_firmado(constructor_.ruta_pack(p), pack);
  EXPECT_EQ(prueba::fallo_de(leer_pack_remoto(conexion, registro)),
            Fallo::formato_invalido("formato de hash no soportado: SHA256"));
}

TEST_F(PackRemoto, FormatoDeHashDesconocidoDeUnaEntrada) {
  // Directa: pasa sin mirar; por metadatos: el hash del archivo de metadatos no se puede calcular.
  PerfilPrueba p;
  p.archivos = {{.ruta = "a.bin", .bytes = "a", .formato_hash = "md5"}};
  auto r = cargar(p);
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(r->archivos.at(0).formato_hash, "md5");

  PerfilPrueba q;
  q.archivos = {{.ruta = "b.bin", .bytes = "b", .metadatos = true, .formato_hash = "md5"}};
  EXPECT_EQ(prueba::fallo_de(cargar(q)), Fallo::formato_invalido("formato de hash no soportado: md5"));
}

TEST_F(PackRemoto, ArchivosDelServidorMalos) {
  PerfilPrueba p;
  p.archivos = {{.ruta = "mods/a.jar", .bytes = "A", .metadatos = true}};
  constructor_.publicar(p);
  auto conexion = constructor_.conexion(entorno_);
  auto registro = constructor_.registro(p);
  auto fallo = [&] { return prueba::fallo_de(leer_pack_remoto(conexion, registro)); };
  const std::string meta = constructor_.ruta_en_perfil(p, "mods/a.jar.pw.toml");
  const std::string pack = constructor_.ruta_pack(p);

  // Índice cortado a la mitad.
  RespuestaPrueba cortada;
  cortada.cuerpo = constructor_.texto_indice(p);
  cortada.cortar_en = 10;
  servidor_.responder(constructor_.ruta_indice(p), cortada);
  EXPECT_EQ(fallo(), Fallo::red("request or response body error for url (" +
                                servidor_.url(constructor_.ruta_indice(p)) + ")"));
  constructor_.publicar(p);

  // Metadatos que no llegan a tiempo.
  entorno_.limite_solicitud = 300ms;
  conexion = constructor_.conexion(entorno_);
  RespuestaPrueba quieta;
  quieta.cuerpo = constructor_.texto_meta(p, p.archivos[0]);
  quieta.demora = 10s;
  servidor_.responder(meta, quieta);
  EXPECT_EQ(fallo(), Fallo::red("error sending request for url (" + servidor_.url(meta) + ")"));
  constructor_.publicar(p);

  // Metadatos que faltan.
  servidor_.responder(meta, {.estado = 404});
  EXPECT_EQ(fallo(),
            Fallo::red("HTTP status client error (404 Not Found) for url (" + servidor_.url(meta) + ")"));

  // Pack sin firma o con la de otra llave.
  servidor_.responder(pack + ".minisig", {.estado = 404});
  EXPECT_EQ(fallo(), Fallo::red("HTTP status client error (404 Not Found) for url (" + servidor_.url(pack) +
                                ".minisig)"));
  ConstructorPack otro(servidor_);
  otro.servir_firmado(pack, constructor_.texto_pack(p));
  EXPECT_EQ(fallo(),
            Fallo::firma_invalida("The signature was created with a different key than the one provided"));

  // Pack, índice y metadatos que no son UTF-8 (el índice y los metadatos con su hash correcto).
  constructor_.servir_firmado(pack, "name = \"\xff\"");
  EXPECT_EQ(fallo(), Fallo::formato_invalido("archivo no es UTF-8"));
  PerfilPrueba q;
  q.carpeta = "q";
  q.archivos = {{.ruta = "m.jar", .metadatos = true, .meta_texto = "name = \"\xfe\""}};
  EXPECT_EQ(prueba::fallo_de(cargar(q)), Fallo::formato_invalido("archivo no es UTF-8"));
  q.archivos = {{.ruta = "\xfe", .bytes = "x"}};
  EXPECT_EQ(prueba::fallo_de(cargar(q)), Fallo::formato_invalido("archivo no es UTF-8"));
}

TEST_F(PackRemoto, TomlInvalido) {
  PerfilPrueba p;
  constructor_.publicar(p);
  constructor_.servir_firmado(constructor_.ruta_pack(p), "name = \"Pack\"\n");
  auto r = leer_pack_remoto(constructor_.conexion(entorno_), constructor_.registro(p));
  ASSERT_FALSE(r);
  EXPECT_EQ(prueba::fallo_de(r).tipo, TipoFallo::FormatoInvalido);
  EXPECT_NE(prueba::fallo_de(r).texto.find("missing field `index`"), std::string::npos)
      << prueba::fallo_de(r).texto;

  PerfilPrueba q;
  q.carpeta = "q";
  q.archivos = {{.ruta = "m.jar", .metadatos = true, .meta_texto = "name = \"M\"\nfilename = 3\n"}};
  auto s = cargar(q);
  ASSERT_FALSE(s);
  EXPECT_EQ(prueba::fallo_de(s).tipo, TipoFallo::FormatoInvalido);
  EXPECT_NE(prueba::fallo_de(s).texto.find("invalid type: integer `3`, expected a string"), std::string::npos)
      << prueba::fallo_de(s).texto;
}

TEST_F(PackRemoto, OrdenDeBytesEstable) {
  PerfilPrueba p;
  // Llegan en cualquier orden: las demoras desordenan las respuestas.
  const char* nombres[] = {"b.jar", "B.jar", "a.jar", "\xc3\xa1.jar", "a.jar", "ab.jar", "A.jar", "a"};
  int i = 0;
  for (const char* n : nombres) {
    ArchivoPrueba a{.ruta = std::string("mods/") + n, .bytes = std::to_string(i), .metadatos = true};
    a.archivo_meta = "mods/meta" + std::to_string(i++) + ".pw.toml";
    p.archivos.push_back(a);
  }
  constructor_.publicar(p);
  int j = 0;
  for (const auto& a : p.archivos) {
    RespuestaPrueba r;
    r.cuerpo = constructor_.texto_meta(p, a);
    r.demora = std::chrono::milliseconds(10 * ((j++ * 5) % 8));
    servidor_.responder(constructor_.ruta_en_perfil(p, a.archivo_meta), r);
  }
  auto r = leer_pack_remoto(constructor_.conexion(entorno_), constructor_.registro(p));
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(rutas(*r),
            (std::vector<std::string>{"mods/A.jar", "mods/B.jar", "mods/a", "mods/a.jar", "mods/a.jar",
                                      "mods/ab.jar", "mods/b.jar", "mods/\xc3\xa1.jar"}));
}

TEST_F(PackRemoto, HastaOchoMetadatosALaVez) {
  PerfilPrueba p;
  for (int i = 0; i < 40; ++i)
    p.archivos.push_back({.ruta = "mods/" + std::to_string(i) + ".jar", .bytes = "m", .metadatos = true});
  constructor_.fijar_demora(30ms);
  auto r = cargar(p);
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(r->archivos.size(), 40u);
  EXPECT_GE(servidor_.maximo_en_vuelo(), 2u);
  EXPECT_LE(servidor_.maximo_en_vuelo(), maximo_entradas_en_vuelo);
  EXPECT_EQ(servidor_.solicitudes().size(), 43u);
}

TEST_F(PackRemoto, ElPackYSuFirmaALaVez) {
  PerfilPrueba p;
  p.archivos = {{.ruta = "a.jar", .bytes = "a"}};
  constructor_.fijar_demora(100ms);
  ASSERT_TRUE(cargar(p));
  EXPECT_EQ(servidor_.maximo_en_vuelo(), 2u);
}

TEST_F(PackRemoto, ElPrimerFalloDetieneElResto) {
  PerfilPrueba p;
  for (int i = 0; i < 30; ++i)
    p.archivos.push_back({.ruta = "mods/" + std::to_string(i) + ".jar", .bytes = "m", .metadatos = true});
  constructor_.fijar_demora(300ms);
  constructor_.publicar(p);
  constructor_.fijar_demora(0ms);
  constructor_.publicar(p);  // el pack y el índice sin demora
  // La primera entrada falla en seguida; las siete que empezaron con ella tardan.
  for (int i = 1; i < 8; ++i) {
    RespuestaPrueba r;
    r.cuerpo = constructor_.texto_meta(p, p.archivos[i]);
    r.demora = 300ms;
    servidor_.responder(constructor_.ruta_en_perfil(p, "mods/" + std::to_string(i) + ".jar.pw.toml"), r);
  }
  servidor_.servir(constructor_.ruta_en_perfil(p, "mods/0.jar.pw.toml"), "otro");
  auto r = leer_pack_remoto(constructor_.conexion(entorno_), constructor_.registro(p));
  EXPECT_EQ(prueba::fallo_de(r), Fallo::hash_distinto("mods/0.jar.pw.toml"));
  for (const auto& v : servidor_.solicitudes()) {
    for (int i = 8; i < 30; ++i)
      EXPECT_NE(v.ruta, "/perfiles/perfil/mods/" + std::to_string(i) + ".jar.pw.toml");
  }
}

TEST_F(PackRemoto, ResolverEntradasEntregaEnOrdenDeLlegada) {
  PerfilPrueba p;
  p.archivos = {{.ruta = "lento.jar", .bytes = "l", .metadatos = true},
                {.ruta = "rapido.jar", .bytes = "r", .metadatos = true},
                {.ruta = "directo.jar", .bytes = "d"}};
  constructor_.publicar(p);
  RespuestaPrueba lenta;
  lenta.cuerpo = constructor_.texto_meta(p, p.archivos[0]);
  lenta.demora = 200ms;
  servidor_.responder(constructor_.ruta_en_perfil(p, "lento.jar.pw.toml"), lenta);
  Url indice = parsear_url(servidor_.url(constructor_.ruta_indice(p))).value();
  auto entrada = [](std::string file, std::string hash, bool metafile) {
    EntradaIndex e;
    e.file = std::move(file);
    e.hash = std::move(hash);
    e.metafile = metafile;
    return e;
  };
  std::vector<EntradaIndex> entradas = {
      entrada("lento.jar.pw.toml", resumen_hex("sha256", lenta.cuerpo), true),
      entrada("rapido.jar.pw.toml", resumen_hex("sha256", constructor_.texto_meta(p, p.archivos[1])), true),
      entrada("directo.jar", "AA", false),
  };
  entradas[2].hash_format = "sha1";
  std::vector<std::string> orden;
  auto conexion = constructor_.conexion(entorno_);
  auto r =
      resolver_entradas(entradas, "sha256", indice, conexion, [&](std::optional<ArchivoRemoto> a) -> Vacio {
        orden.push_back(a->ruta);
        return {};
      });
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(orden, (std::vector<std::string>{"directo.jar", "rapido.jar", "lento.jar"}));

  // Una entrada sola, directa: sin descargar nada.
  auto d = resolver_entrada(entradas[2], "sha1", indice, conexion);
  ASSERT_TRUE(d && *d);
  EXPECT_EQ((*d)->hash, "aa");
  EXPECT_EQ((*d)->formato_hash, "sha1");
  EXPECT_EQ((*d)->url.href(), servidor_.url("/perfiles/perfil/directo.jar"));
  auto m = resolver_entrada(entradas[1], "sha256", indice, conexion);
  ASSERT_TRUE(m && *m) << describir_fallo(m.error());
  EXPECT_EQ((*m)->url.href(), cdn_.url("/cdn/perfil/rapido.jar"));
}

}  // namespace
}  // namespace pellicord
