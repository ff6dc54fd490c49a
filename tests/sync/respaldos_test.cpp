#include "sync/respaldos.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/constructor_pack.hpp"
#include "fixtures/imprimir.hpp"
#include "fixtures/respaldos.hpp"
#include "fixtures/resultado.hpp"
#include "fixtures/servidor_http.hpp"
#include "sync/carpetas.hpp"
#include "sync/instalar.hpp"
#include "sync/ruta_segura.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;
using prueba::arbol;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::ServidorHttp;
using Contenido = std::map<std::string, std::string>;
using V = std::vector<std::string>;

// Un renombrado que falla en la llamada número `n` (contando desde 1) y funciona en las demás.
struct FallaEn {
  int n;
  std::shared_ptr<int> llamadas = std::make_shared<int>(0);
  std::error_code operator()(const fs::path& de, const fs::path& a) const {
    if (++*llamadas == n) return {EIO, std::system_category()};
    return renombrar_sistema(de, a);
  }
};

class Respaldos : public ::testing::Test {
 protected:
  fs::path perfil() const { return t / "pellicord/p"; }
  fs::path respaldos() const { return carpeta_respaldos(perfil()); }
  std::map<std::string, std::string> arbol_perfil(
      std::initializer_list<std::string_view> excluir = {}) const {
    return arbol(perfil(), excluir);
  }

  // Los archivos de una versión, servidos por el servidor local.
  ContenidoPack pack(const Contenido& contenido, std::string version) {
    ContenidoPack p;
    for (const auto& [ruta, bytes] : contenido) {
      const std::string en_servidor = "/" + version + "/" + ruta;
      servidor_.servir(en_servidor, bytes);
      ArchivoRemoto a;
      a.ruta = ruta;
      a.url = parsear_url(servidor_.url(en_servidor)).value();
      a.formato_hash = "sha256";
      a.hash = prueba::resumen_hex("sha256", bytes);
      p.archivos.push_back(std::move(a));
    }
    p.version = std::move(version);
    return p;
  }

  // Una actualización entera con lo que hace la sincronización: plan e instalación (descargas,
  // respaldo, aplicar con vuelta atrás si falla, estado y poda).
  Vacio actualizar(const Contenido& contenido, std::string version,
                   const FuncionRenombrar& renombrar = renombrar_sistema) {
    auto plan = calcular_plan(pool_, "p", pack(contenido, std::move(version)), {}, perfil()).get();
    if (!plan) return error(std::move(plan.error()));
    return instalar_plan(std::move(*plan), perfil(), descargas_, {}, {}, renombrar);
  }

  CarpetaTemporal t;
  PoolHilos pool_{4};
  ServidorHttp servidor_;
  Descargas descargas_{{std::make_shared<ClienteHttp>(entorno_de_compilacion({}))}, pool_};
};

const Contenido v1 = {
    {"config/a.toml", "a1"}, {"mods/a.jar", "A1"}, {"mods/b.jar", "B1"}, {"mods/viejo.jar", "V"}};
const Contenido v2 = {{"config/a.toml", "a2"},
                      {"config/nuevo.txt", "N2"},
                      {"mods/a.jar", "A2"},
                      {"mods/b.jar", "B1"},
                      {"mods/c.jar", "C2"}};

TEST_F(Respaldos, FormaEscritaDelRegistro) {
  Respaldo r{
      "20250101-120000", Estado{"p", std::nullopt, {{"mods/ñ.jar", "sha1:ab"}}}, {"mods/b.jar", "c"}, {}};
  fs::path ruta = respaldos() / r.fecha / "respaldo.json";
  escribir_respaldo(ruta, r).value();
  EXPECT_EQ(leer_archivo(ruta),
            "{\n"
            "  \"fecha\": \"20250101-120000\",\n"
            "  \"estadoAnterior\": {\n"
            "    \"perfil\": \"p\",\n"
            "    \"version\": null,\n"
            "    \"archivos\": {\n"
            "      \"mods/ñ.jar\": \"sha1:ab\"\n"
            "    }\n"
            "  },\n"
            "  \"agregados\": [\n"
            "    \"mods/b.jar\",\n"
            "    \"c\"\n"
            "  ],\n"
            "  \"guardados\": []\n"
            "}");
  EXPECT_FALSE(fs::exists(ruta.parent_path() / "respaldo.tmp"));
  EXPECT_EQ(respaldo_desde_texto(leer_archivo(ruta)).value(), r);
}

TEST_F(Respaldos, ArmarSeparaAgregadosDeGuardados) {
  escribir_archivo(perfil() / "mods/a.jar", "viejo");
  Plan plan;
  plan.descargar = pack({{"mods/a.jar", "x"}, {"mods/b.jar", "y"}}, "1").archivos;
  plan.quitar = {"config/z.txt", "mods/q.jar"};
  plan.anterior = Estado{"p", "0", {}};
  auto r = armar_respaldo("20250101-000000", plan, perfil()).value();
  EXPECT_EQ(r.guardados, (V{"config/z.txt", "mods/q.jar", "mods/a.jar"}));
  EXPECT_EQ(r.agregados, V{"mods/b.jar"});
  EXPECT_EQ(r.estadoAnterior, plan.anterior);
}

TEST_F(Respaldos, ActualizarYDeshacer) {
  actualizar(v1, "1").value();
  escribir_archivo(perfil() / "del-usuario.txt", "mío");
  auto antes = arbol_perfil({".pellicord/respaldos"});
  actualizar(v2, "2").value();
  EXPECT_EQ(leer_archivo(perfil() / "mods/a.jar"), "A2");
  EXPECT_FALSE(fs::exists(perfil() / "mods/viejo.jar"));
  EXPECT_FALSE(fs::exists(carpeta_staging(perfil())));
  auto lista = listar_respaldos(respaldos());
  ASSERT_EQ(lista.size(), 2u);
  auto registro = respaldo_desde_texto(leer_archivo(lista[1] / "respaldo.json")).value();
  EXPECT_EQ(registro.guardados, (V{"mods/viejo.jar", "config/a.toml", "mods/a.jar"}));
  EXPECT_EQ(registro.agregados, (V{"config/nuevo.txt", "mods/c.jar"}));
  EXPECT_EQ(leer_archivo(lista[1] / "archivos/mods/viejo.jar"), "V");

  restaurar_ultimo_respaldo(perfil()).value();
  EXPECT_EQ(arbol_perfil({".pellicord/respaldos"}), antes);
  EXPECT_EQ(listar_respaldos(respaldos()), std::vector<fs::path>{lista[0]});
}

// Un renombrado que falla en cualquier punto de aplicar: tras la vuelta atrás el perfil, su
// estado y sus respaldos quedan exactamente como antes.
TEST_F(Respaldos, VueltaAtrasTrasUnRenombradoFallido) {
  actualizar(v1, "1").value();
  escribir_archivo(perfil() / "del-usuario.txt", "mío");
  const auto antes = arbol_perfil();
  // v2 mueve tres guardados al respaldo y luego cuatro descargas a su sitio: siete renombrados.
  for (int n = 1; n <= 7; ++n) {
    FallaEn falla{n};
    auto r = actualizar(v2, "2", falla);
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(prueba::fallo_de(r), Fallo::archivos("Input/output error (os error 5)"));
    EXPECT_GE(*falla.llamadas, n);  // y la vuelta atrás renombra con la misma función
    EXPECT_EQ(arbol_perfil(), antes) << "falla en el renombrado " << n;
  }
  FallaEn ninguno{0};
  actualizar(v2, "2", ninguno).value();
  EXPECT_EQ(*ninguno.llamadas, 7);
}

TEST_F(Respaldos, RestaurarInterrumpidoSeTerminaAlRepetirlo) {
  actualizar(v1, "1").value();
  const auto antes = arbol_perfil({".pellicord/respaldos"});
  actualizar(v2, "2").value();
  fs::path ultimo = prueba::respaldo_mas_nuevo(respaldos());
  // Tres copias vuelven a su sitio: falla la segunda.
  FallaEn falla{2};
  EXPECT_EQ(prueba::fallo_de(restaurar_respaldo(perfil(), ultimo, falla)).tipo, TipoFallo::Archivos);
  EXPECT_TRUE(fs::exists(ultimo / "respaldo.json"));
  EXPECT_NE(arbol_perfil({".pellicord/respaldos"}), antes);
  restaurar_respaldo(perfil(), ultimo).value();
  EXPECT_EQ(arbol_perfil({".pellicord/respaldos"}), antes);
  EXPECT_FALSE(fs::exists(ultimo));
}

TEST_F(Respaldos, CuatroActualizacionesGuardanTresYDeshacerVuelveDeAUna) {
  std::vector<std::map<std::string, std::string>> arboles;
  for (int i = 1; i <= 4; ++i) {
    actualizar({{"mods/a.jar", "A" + std::to_string(i)}, {"mods/n" + std::to_string(i) + ".jar", "n"}},
               std::to_string(i))
        .value();
    arboles.push_back(arbol_perfil({".pellicord/respaldos"}));
  }
  auto lista = listar_respaldos(respaldos());
  ASSERT_EQ(lista.size(), 3u);
  // Las cuatro en el mismo segundo: cada sello es el anterior más uno.
  for (std::size_t i = 1; i < lista.size(); ++i) EXPECT_LT(lista[i - 1], lista[i]);
  for (int i = 3; i >= 1; --i) {
    restaurar_ultimo_respaldo(perfil()).value();
    EXPECT_EQ(arbol_perfil({".pellicord/respaldos"}), arboles[i - 1]) << i;
    EXPECT_EQ(listar_respaldos(respaldos()).size(), static_cast<std::size_t>(i - 1));
  }
  EXPECT_EQ(prueba::fallo_de(restaurar_ultimo_respaldo(perfil())), Fallo::sin_respaldo());
  EXPECT_EQ(leer_archivo(perfil() / "mods/a.jar"), "A1");
}

TEST_F(Respaldos, DeshacerLaPrimeraInstalacion) {
  escribir_archivo(perfil() / "del-usuario.txt", "mío");
  actualizar(v1, "1").value();
  auto lista = listar_respaldos(respaldos());
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_FALSE(fs::exists(lista[0] / "archivos"));
  restaurar_ultimo_respaldo(perfil()).value();
  EXPECT_EQ(arbol_perfil({".pellicord"}),
            (std::map<std::string, std::string>{
                {"config", "<carpeta>"}, {"mods", "<carpeta>"}, {"del-usuario.txt", "mío"}}));
  EXPECT_EQ(leer_archivo(ruta_estado(perfil())),
            "{\n  \"perfil\": \"\",\n  \"version\": null,\n  \"archivos\": {}\n}");
  EXPECT_TRUE(listar_respaldos(respaldos()).empty());
}

TEST_F(Respaldos, RestaurarPasaPorAltoLoQueYaNoEsta) {
  actualizar(v1, "1").value();
  actualizar(v2, "2").value();
  fs::path ultimo = prueba::respaldo_mas_nuevo(respaldos());
  fs::remove(perfil() / "mods/c.jar");         // agregado que el usuario ya borró
  fs::remove(ultimo / "archivos/mods/a.jar");  // copia que falta
  restaurar_respaldo(perfil(), ultimo).value();
  EXPECT_EQ(leer_archivo(perfil() / "mods/a.jar"), "A2");  // sin copia: queda como estaba
  EXPECT_EQ(leer_archivo(perfil() / "mods/viejo.jar"), "V");
  EXPECT_EQ(leer_archivo(perfil() / "config/a.toml"), "a1");
}

TEST_F(Respaldos, UnaCarpetaNoSeBorraComoArchivo) {
  actualizar(v1, "1").value();
  fs::path ultimo = prueba::respaldo_mas_nuevo(respaldos());
  fs::remove(perfil() / "mods/b.jar");
  fs::create_directories(perfil() / "mods/b.jar/dentro");
  auto r = restaurar_respaldo(perfil(), ultimo);
  EXPECT_EQ(prueba::fallo_de(r), Fallo::archivos("Is a directory (os error 21)"));
  EXPECT_TRUE(fs::exists(perfil() / "mods/b.jar/dentro"));
  EXPECT_TRUE(fs::exists(ultimo / "respaldo.json"));
}

TEST_F(Respaldos, RegistroIlegibleOInvalidoNoTocaNada) {
  actualizar(v1, "1").value();
  fs::path ultimo = prueba::respaldo_mas_nuevo(respaldos());
  const auto antes = arbol_perfil();
  EXPECT_EQ(prueba::fallo_de(restaurar_respaldo(perfil(), respaldos() / "no-existe")),
            Fallo::archivos("No such file or directory (os error 2)"));
  escribir_archivo(
      ultimo / "respaldo.json",
      R"({"fecha": "x", "estadoAnterior": {"perfil": "", "archivos": {}}, "agregados": ["mods/a.jar"]})");
  const auto con_registro_roto = arbol_perfil();
  EXPECT_EQ(prueba::fallo_de(restaurar_respaldo(perfil(), ultimo)).tipo, TipoFallo::FormatoInvalido);
  EXPECT_EQ(arbol_perfil(), con_registro_roto);
  EXPECT_NE(antes, con_registro_roto);
}

// Cada ruta de la tabla se rechaza antes de que nada toque el disco: el plan, aplicar y restaurar.
TEST_F(Respaldos, RutasRechazadasAntesDeTocarElDisco) {
  const V malas = {"..",       "/etc/passwd",       "C:/x",         "c:x",     "CON.jar",
                   "a.jar ",   "mods/\xC2\x85.jar", ".PELLICORD/x", "mods//a", "mods\\a",
                   "a/../../x"};
  actualizar(v1, "1").value();
  fs::path ultimo = prueba::respaldo_mas_nuevo(respaldos());
  fs::create_directories(carpeta_staging(perfil()));
  escribir_archivo(archivo_staging(carpeta_staging(perfil()), 0), "nuevo");
  const auto antes = arbol(t.ruta());
  for (const auto& mala : malas) {
    const Fallo esperado = Fallo::ruta_no_permitida(mala);
    EXPECT_EQ(prueba::fallo_de(ruta_segura(perfil(), mala)), esperado);

    auto lista = pack({{"mods/a.jar", "otro"}}, "1").archivos;
    lista.push_back(lista[0]);
    lista.back().ruta = mala;
    EXPECT_EQ(prueba::fallo_de(calcular_plan(pool_, "p", {lista, "1"}, {}, perfil()).get()), esperado);

    FallaEn contador{0};
    EXPECT_EQ(prueba::fallo_de(aplicar_cambios({"mods/a.jar", mala}, perfil(), ultimo, {},
                                               carpeta_staging(perfil()), contador)),
              esperado);
    EXPECT_EQ(prueba::fallo_de(aplicar_cambios({"mods/a.jar"}, perfil(), ultimo, lista,
                                               carpeta_staging(perfil()), contador)),
              esperado);
    EXPECT_EQ(*contador.llamadas, 0);

    Respaldo malo{"x", {}, {"mods/a.jar", mala}, {}};
    escribir_respaldo(ultimo / "respaldo.json", malo).value();
    EXPECT_EQ(prueba::fallo_de(restaurar_respaldo(perfil(), ultimo)), esperado);
    malo.agregados = {"mods/a.jar"};
    malo.guardados = {"mods/b.jar", mala};
    escribir_respaldo(ultimo / "respaldo.json", malo).value();
    EXPECT_EQ(prueba::fallo_de(restaurar_respaldo(perfil(), ultimo)), esperado);
    EXPECT_TRUE(fs::exists(perfil() / "mods/a.jar"));
  }
  // Solo cambió el registro, que la prueba reescribió.
  auto despues = arbol(t.ruta());
  std::string registro = fs::relative(ultimo / "respaldo.json", t.ruta()).generic_string();
  despues.erase(registro);
  auto esperado = antes;
  esperado.erase(registro);
  EXPECT_EQ(despues, esperado);
}

TEST_F(Respaldos, ListarYPodar) {
  for (const char* s : {"20250104-080000", "20250102-080000", "20250101-080000", "20250103-080000"})
    escribir_respaldo(respaldos() / s / "respaldo.json", Respaldo{s, {}, {}, {}}).value();
  fs::create_directories(respaldos() / "tmp");
  fs::create_directories(respaldos() / "20240101-000000");  // sin registro: no es un respaldo
  auto lista = listar_respaldos(respaldos());
  ASSERT_EQ(lista.size(), 4u);
  EXPECT_EQ(lista.front().filename(), "20250101-080000");
  EXPECT_EQ(lista.back().filename(), "20250104-080000");
  podar_respaldos(respaldos());
  lista = listar_respaldos(respaldos());
  ASSERT_EQ(lista.size(), 3u);
  EXPECT_EQ(lista.front().filename(), "20250102-080000");
  EXPECT_TRUE(fs::exists(respaldos() / "tmp"));
  EXPECT_TRUE(fs::exists(respaldos() / "20240101-000000"));
  podar_respaldos(respaldos());
  EXPECT_EQ(listar_respaldos(respaldos()).size(), 3u);
  EXPECT_TRUE(listar_respaldos(t / "no-existe").empty());
}

TEST_F(Respaldos, SelloEsElPosteriorDeAhoraYElUltimoMasUno) {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 5;
  tm.tm_mday = 15;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  auto ahora = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  EXPECT_EQ(sello_respaldo(respaldos(), ahora), "20250615-120000");
  fs::create_directories(respaldos() / "20250101-000000");
  fs::create_directories(respaldos() / "basura");
  fs::create_directories(respaldos() / "20251399-000000");  // fecha imposible: no cuenta
  EXPECT_EQ(sello_respaldo(respaldos(), ahora), "20250615-120000");
  fs::create_directories(respaldos() / "20250615-120000");
  EXPECT_EQ(sello_respaldo(respaldos(), ahora), "20250615-120001");
  // Reloj atrasado respecto al último respaldo.
  fs::create_directories(respaldos() / "20251231-235959");
  EXPECT_EQ(sello_respaldo(respaldos(), ahora), "20260101-000000");
}

}  // namespace
}  // namespace pellicord
