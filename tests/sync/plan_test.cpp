#include "sync/plan.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/constructor_pack.hpp"
#include "fixtures/fifo.hpp"
#include "fixtures/imprimir.hpp"
#include "fixtures/resultado.hpp"
#include "sync/carpetas.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;
using prueba::arbol;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;

std::string sha256(std::string_view s) {
  return calcular_hash("sha256", {reinterpret_cast<const unsigned char*>(s.data()), s.size()}).value();
}

ArchivoRemoto archivo(std::string ruta, std::string_view contenido, std::string formato = "sha256") {
  ArchivoRemoto a;
  a.ruta = std::move(ruta);
  a.formato_hash = std::move(formato);
  a.hash = calcular_hash(a.formato_hash,
                         {reinterpret_cast<const unsigned char*>(contenido.data()), contenido.size()})
               .value_or(sha256(contenido));
  return a;
}

ArchivoRemoto opcional(ArchivoRemoto a, std::string clave, bool por_defecto) {
  a.opcion = OpcionArchivo{};
  a.opcion->clave = std::move(clave);
  a.opcion->por_defecto = por_defecto;
  return a;
}

std::vector<std::string> rutas(const std::vector<ArchivoRemoto>& v) {
  std::vector<std::string> r;
  for (const auto& a : v) r.push_back(a.ruta);
  return r;
}

using V = std::vector<std::string>;

class Plan_ : public ::testing::Test {
 protected:
  Resultado<Plan> planear(std::vector<ArchivoRemoto> archivos, Seleccion sel = {},
                          std::optional<std::string> version = "1.0") {
    return calcular_plan(pool_, "perfil", ContenidoPack{std::move(archivos), std::move(version)}, sel,
                         t.ruta())
        .get();
  }
  void instalar_estado(std::map<std::string, std::string> archivos) {
    escribir_estado(ruta_estado(t.ruta()), Estado{"perfil", "0.9", std::move(archivos)}).value();
  }
  CarpetaTemporal t;
  PoolHilos pool_{4};
};

TEST(ResolverMarcado, SeleccionLuegoPorDefecto) {
  auto fijo = archivo("a", "");
  EXPECT_TRUE(resolver_marcado(fijo, {{"a", false}}));
  auto op = opcional(archivo("a", ""), "extras/x.pw.toml", true);
  EXPECT_TRUE(resolver_marcado(op, {}));
  EXPECT_FALSE(resolver_marcado(op, {{"extras/x.pw.toml", false}}));
  EXPECT_TRUE(resolver_marcado(op, {{"Extras/x.pw.toml", false}}));
  auto no = opcional(archivo("a", ""), "k", false);
  EXPECT_FALSE(resolver_marcado(no, {}));
  EXPECT_TRUE(resolver_marcado(no, {{"k", true}}));
}

TEST_F(Plan_, VacioSinEstado) {
  auto p = planear({}).value();
  EXPECT_TRUE(p.descargar.empty());
  EXPECT_TRUE(p.quitar.empty());
  EXPECT_EQ(p.nuevo, (Estado{"perfil", "1.0", {}}));
  EXPECT_EQ(p.anterior, Estado{});
}

TEST_F(Plan_, DescargaLoQueFaltaOCambio) {
  escribir_archivo(t / "mods/igual.jar", "igual");
  escribir_archivo(t / "mods/cambiado.jar", "cambiadX");
  escribir_archivo(t / "config/sha1.txt", "uno");
  escribir_archivo(t / "config/sha512.txt", "dos");
  auto p = planear({archivo("config/sha1.txt", "uno", "sha1"), archivo("config/sha512.txt", "dos", "sha512"),
                    archivo("mods/cambiado.jar", "cambiado"), archivo("mods/falta.jar", "x"),
                    archivo("mods/igual.jar", "igual")})
               .value();
  EXPECT_EQ(rutas(p.descargar), (V{"mods/cambiado.jar", "mods/falta.jar"}));
  EXPECT_EQ(p.nuevo.archivos.size(), 5u);
  EXPECT_EQ(p.nuevo.archivos.at("mods/igual.jar"), "sha256:" + sha256("igual"));
  EXPECT_EQ(p.nuevo.archivos.at("config/sha1.txt"), "sha1:" + archivo("", "uno", "sha1").hash);
}

// El resumen se compara entero: uno más corto o más largo, o distinto solo en su primer o su último
// dígito, no está al día.
TEST_F(Plan_, HashQueNoEsIgualEnteroSeDescarga) {
  escribir_archivo(t / "a", "a");
  const std::string bien = archivo("a", "a").hash;
  EXPECT_TRUE(planear({archivo("a", "a")}).value().descargar.empty());
  for (const std::string& hash : {bien.substr(0, bien.size() - 1), bien + "0", prueba::otro_digito(bien),
                                  prueba::otro_digito(bien, 0)}) {
    auto a = archivo("a", "a");
    a.hash = hash;
    EXPECT_EQ(rutas(planear({a}).value().descargar), V{"a"}) << hash;
  }
}

TEST_F(Plan_, RepetidosConMinusculasUnicode) {
  struct Caso {
    std::vector<ArchivoRemoto> lista;
    std::string repetido;
  };
  std::vector<Caso> casos = {
      {{archivo("Mods/A.jar", ""), archivo("mods/a.jar", "")}, "mods/a.jar"},
      {{archivo("mods/Ä.jar", ""), archivo("mods/ä.jar", "")}, "mods/ä.jar"},
      {{archivo("ΣΑΣ", ""), archivo("σας", "")}, "σας"},
      // También cuando uno de los dos no está marcado.
      {{opcional(archivo("x/A", ""), "k", false), archivo("x/a", "")}, "x/a"},
      {{archivo("x/A", ""), opcional(archivo("x/a", ""), "k", false)}, "x/a"},
  };
  for (const auto& c : casos) {
    auto r = planear(c.lista);
    ASSERT_FALSE(r) << c.repetido;
    EXPECT_EQ(prueba::fallo_de(r), Fallo::formato_invalido("archivo repetido en el perfil: " + c.repetido));
  }
}

TEST_F(Plan_, NoMarcadoSeSaltaSinMirarSuRuta) {
  auto p = planear({opcional(archivo("../fuera", "x"), "k", false), archivo("bien", "y")}).value();
  EXPECT_EQ(rutas(p.descargar), V{"bien"});
  EXPECT_FALSE(p.nuevo.archivos.contains("../fuera"));
  // Marcado por la selección: ahora sí falla.
  EXPECT_EQ(prueba::fallo_de(planear({opcional(archivo("../fuera", "x"), "k", false)}, {{"k", true}})),
            Fallo::ruta_no_permitida("../fuera"));
}

TEST_F(Plan_, PreservarNoSeRegistraNiSeResume) {
  auto pres = archivo("options.txt", "de fábrica");
  pres.preservar = true;
  auto p = planear({pres}).value();
  EXPECT_EQ(rutas(p.descargar), V{"options.txt"});
  EXPECT_TRUE(p.nuevo.archivos.empty());
  escribir_archivo(t / "options.txt", "lo que el usuario cambió");
  p = planear({pres}).value();
  EXPECT_TRUE(p.descargar.empty());
  EXPECT_TRUE(p.nuevo.archivos.empty());
  // Existe aunque sea una carpeta: no se toca.
  pres.ruta = "carpeta";
  fs::create_directories(t / "carpeta");
  EXPECT_TRUE(planear({pres}).value().descargar.empty());
}

TEST_F(Plan_, CarpetaEnLugarDeArchivoEsArchivos) {
  fs::create_directories(t / "mods/a.jar");
  EXPECT_EQ(prueba::fallo_de(planear({archivo("mods/a.jar", "")})),
            Fallo::archivos("Is a directory (os error 21)"));
}

// Un FIFO, un socket o un enlace a un FIFO donde va un archivo: el plan no se queda esperando a un
// escritor; se descarga para reemplazarlo. También un FIFO en lugar del estado. Un enlace a un
// archivo con el contenido esperado se sigue, como siempre: está al día.
TEST_F(Plan_, LoQueNoEsUnArchivoRegularSeReemplazaSinEsperar) {
  prueba::crear_fifo(t / "mods/tubo.jar");
  prueba::crear_socket(t / "mods/socket.jar");
  fs::create_symlink("tubo.jar", t / "mods/enlace.jar");
  escribir_archivo(t / "real.jar", "real");
  fs::create_symlink("../real.jar", t / "mods/real.jar");
  prueba::crear_fifo(ruta_estado(t.ruta()));
  auto plan = calcular_plan(pool_, "perfil",
                            {{archivo("mods/enlace.jar", ""), archivo("mods/real.jar", "real"),
                              archivo("mods/socket.jar", ""), archivo("mods/tubo.jar", "")},
                             "1"},
                            {}, t.ruta());
  auto r = prueba::esperar_sin_colgarse(std::move(plan), {t / "mods/tubo.jar", ruta_estado(t.ruta())});
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(rutas(r->descargar), (V{"mods/enlace.jar", "mods/socket.jar", "mods/tubo.jar"}));
  EXPECT_EQ(r->anterior, Estado{});
}

TEST_F(Plan_, ArchivoEnLugarDeCarpetaEsNoEncontrado) {
  escribir_archivo(t / "mods", "soy un archivo");
  EXPECT_EQ(rutas(planear({archivo("mods/a.jar", "")}).value().descargar), V{"mods/a.jar"});
}

TEST_F(Plan_, FormatoNoSoportadoSoloSiElArchivoExiste) {
  auto md5 = archivo("a", "", "md5");
  EXPECT_EQ(rutas(planear({md5}).value().descargar), V{"a"});
  escribir_archivo(t / "a", "");
  EXPECT_EQ(prueba::fallo_de(planear({md5})), Fallo::formato_invalido("formato de hash no soportado: md5"));
}

TEST_F(Plan_, QuitaSoloLoRegistradoQueYaNoSeQuiere) {
  instalar_estado({{"mods/old.jar", "sha256:00"},
                   {"mods/sigue.jar", "sha256:00"},
                   {"config/b.txt", "sha256:00"},
                   {"borrado.jar", "sha256:00"},
                   {"mods/ahora-preservado.txt", "sha256:00"}});
  escribir_archivo(t / "mods/old.jar", "");
  escribir_archivo(t / "mods/sigue.jar", "sigue");
  escribir_archivo(t / "config/b.txt", "");
  escribir_archivo(t / "mods/ahora-preservado.txt", "");
  escribir_archivo(t / "del-usuario.jar", "");
  auto pres = archivo("mods/ahora-preservado.txt", "");
  pres.preservar = true;
  auto p = planear({pres, archivo("mods/sigue.jar", "sigue")}).value();
  EXPECT_EQ(p.quitar, (V{"config/b.txt", "mods/ahora-preservado.txt", "mods/old.jar"}));
  EXPECT_TRUE(p.descargar.empty());
  EXPECT_EQ(p.anterior.perfil, "perfil");
}

TEST_F(Plan_, EstadoConRutaMalaHaceFallarCadaPlan) {
  instalar_estado({{"../x", "sha256:00"}});
  EXPECT_EQ(prueba::fallo_de(planear({})), Fallo::ruta_no_permitida("../x"));
}

// Con muchos archivos resumidos en paralelo, el fallo que se informa es el del primer registro
// en orden de la lista, sea del tipo que sea.
TEST_F(Plan_, PrimerFalloEnOrdenDeLista) {
  std::vector<ArchivoRemoto> base;
  for (int i = 0; i < 60; ++i) {
    std::string ruta = fmt::format("mods/{:02}.jar", i);
    escribir_archivo(t / ruta, std::string(100'000 + i, 'x'));
    base.push_back(archivo(ruta, std::string(100'000 + i, 'x')));
  }
  auto con_fallos = [&](std::size_t carpeta, std::size_t md5) {
    for (const auto& a : base)
      if (!fs::is_regular_file(t / a.ruta)) {
        fs::remove(t / a.ruta);
        escribir_archivo(t / a.ruta, "");
      }
    fs::remove(t / base[carpeta].ruta);
    fs::create_directories(t / base[carpeta].ruta);
    auto lista = base;
    lista[md5].formato_hash = "md5";
    return lista;
  };
  const Fallo carpeta = Fallo::archivos("Is a directory (os error 21)");
  const Fallo md5 = Fallo::formato_invalido("formato de hash no soportado: md5");
  EXPECT_EQ(prueba::fallo_de(planear(con_fallos(10, 40))), carpeta);
  EXPECT_EQ(prueba::fallo_de(planear(con_fallos(40, 10))), md5);
  EXPECT_EQ(prueba::fallo_de(planear(con_fallos(59, 58))), md5);
  // Un repetido después de un archivo ilegible: gana el archivo; antes, gana el repetido.
  auto lista = con_fallos(40, 50);
  lista.push_back(archivo("MODS/00.JAR", ""));
  EXPECT_EQ(prueba::fallo_de(planear(lista)), carpeta);
  lista.pop_back();
  lista.insert(lista.begin() + 45, archivo("MODS/00.JAR", ""));
  EXPECT_EQ(prueba::fallo_de(planear(lista)), carpeta);
  lista.erase(lista.begin() + 45);
  lista.insert(lista.begin() + 5, archivo("MODS/00.JAR", ""));
  EXPECT_EQ(prueba::fallo_de(planear(lista)),
            Fallo::formato_invalido("archivo repetido en el perfil: MODS/00.JAR"));
}

TEST_F(Plan_, ParaleloIgualQueUnSoloHilo) {
  std::vector<ArchivoRemoto> lista;
  for (int i = 0; i < 40; ++i) {
    std::string ruta = fmt::format("f/{:02}", i);
    lista.push_back(archivo(ruta, std::to_string(i)));
    if (i % 3 != 0) escribir_archivo(t / ruta, std::to_string(i % 5 == 0 ? i + 1 : i));
  }
  PoolHilos uno(1), muchos(8);
  auto a = planificar("perfil", {lista, "1"}, {}, t.ruta(), uno).value();
  auto b = planificar("perfil", {lista, "1"}, {}, t.ruta(), muchos).value();
  EXPECT_EQ(a.descargar, b.descargar);
  EXPECT_EQ(a.nuevo, b.nuevo);
  V esperadas;
  for (int i = 0; i < 40; ++i)
    if (i % 3 == 0 || i % 5 == 0) esperadas.push_back(fmt::format("f/{:02}", i));
  EXPECT_EQ(rutas(b.descargar), esperadas);
}

TEST_F(Plan_, NoEscribeNada) {
  instalar_estado({{"mods/old.jar", "sha256:00"}});
  escribir_archivo(t / "mods/old.jar", "");
  auto antes = arbol(t.ruta());
  planear({archivo("mods/a.jar", "a"), archivo("b/c", "")}).value();
  EXPECT_EQ(arbol(t.ruta()), antes);
}

}  // namespace
}  // namespace pellicord
