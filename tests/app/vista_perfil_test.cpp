#include "app/vista_perfil.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/constructor_pack.hpp"
#include "fixtures/contexto.hpp"
#include "fixtures/fifo.hpp"
#include "fixtures/imprimir.hpp"
#include "fixtures/resultado.hpp"
#include "fixtures/sistema_falso.hpp"
#include "launcher/launcher_perfil.hpp"
#include "sync/carpetas.hpp"
#include "sync/estado.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::SistemaFalso;

constexpr std::uint64_t GiB = 1ull << 30;

PerfilCatalogo perfil_catalogo() {
  PerfilCatalogo p;
  p.id = "survival";
  p.nombre = "Survival";
  p.descripcion = "Mundo \"principal\"";
  p.minecraft = "1.21.1";
  p.loader = {"fabric", "0.16.10"};
  p.ramMinimaMB = 4096;
  return p;
}

ArchivoRemoto archivo(std::string ruta, std::string_view bytes) {
  ArchivoRemoto a;
  a.ruta = std::move(ruta);
  a.url = parsear_url("https://localhost/" + a.ruta).value();
  a.formato_hash = "sha256";
  a.hash = prueba::resumen_hex("sha256", bytes);
  return a;
}

ArchivoRemoto opcional(std::string ruta, std::string clave, bool por_defecto) {
  ArchivoRemoto a = archivo(std::move(ruta), "x");
  auto barra = clave.find('/');
  a.opcion = OpcionArchivo{clave, "Nombre de " + clave, "Descripción",
                           barra == std::string::npos ? "" : clave.substr(0, barra), por_defecto};
  return a;
}

class Vista : public ::testing::Test {
 protected:
  void SetUp() override {
    sistema_.memoria = 16 * GiB;
    escribir_archivo(mc() / "launcher_profiles.json", R"({"profiles": {}})");
  }
  fs::path mc() const { return raiz_ / ".minecraft"; }
  fs::path carpeta() const { return mc() / "pellicord" / "survival"; }

  Resultado<VistaPerfil> armar(const ContenidoPack& contenido, std::optional<fs::path> minecraft) {
    return armar_vista_perfil(contexto_, perfil_, contenido, ajustes_, minecraft, sistema_);
  }
  void escribir_entrada() {
    auto entrada = armar_perfil_launcher(sistema_, perfil_, "Ostrel – Survival",
                                         "fabric-loader-0.16.10-1.21.1", carpeta(), ajustes_.ramMb);
    ASSERT_TRUE(escribir_perfil_launcher(mc(), entrada));
  }

  CarpetaTemporal raiz_;
  // HOME en la carpeta de la prueba: la carpeta de Minecraft por defecto es raiz_/.minecraft.
  prueba::ContextoPrueba contexto_{prueba::entorno_con_home(raiz_.ruta().string())};
  SistemaFalso sistema_;
  PerfilCatalogo perfil_ = perfil_catalogo();
  Ajustes ajustes_;
};

TEST_F(Vista, EstadoSegunLaCarpetaElPlanYLaEntrada) {
  ContenidoPack con_archivo{{archivo("mods/a.jar", "a")}, "1.0"};
  ContenidoPack vacio{{}, "1.0"};

  // Sin carpeta y sin estado: no instalado, aunque haya que bajar.
  auto v = armar(con_archivo, mc());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->estado, "no_instalado");
  EXPECT_EQ(v->descargar, 1u);
  EXPECT_FALSE(fs::exists(carpeta()));  // la vista no escribe nada

  // La carpeta existe sin estado.
  fs::create_directories(carpeta());
  EXPECT_EQ(armar(con_archivo, mc())->estado, "actualizar");
  EXPECT_EQ(armar(vacio, mc())->estado, "actualizar");  // la entrada del launcher falta
  escribir_entrada();
  EXPECT_EQ(armar(vacio, mc())->estado, "al_dia");
  EXPECT_EQ(armar(con_archivo, mc())->estado, "actualizar");
  // El archivo en su sitio: nada que bajar.
  escribir_archivo(carpeta() / "mods/a.jar", "a");
  EXPECT_EQ(armar(con_archivo, mc())->estado, "al_dia");
  // Otra memoria: la entrada ya no coincide.
  ajustes_.ramMb = 8192;
  EXPECT_EQ(armar(con_archivo, mc())->estado, "actualizar");
  ajustes_.ramMb.reset();

  // Un archivo instalado que el pack ya no quiere: hay que actualizar.
  Estado estado{"survival", "1.0", {{"mods/a.jar", "sha256:" + prueba::resumen_hex("sha256", "a")}}};
  ASSERT_TRUE(escribir_estado(ruta_estado(carpeta()), estado));
  auto otra = armar(vacio, mc());
  EXPECT_EQ(otra->estado, "actualizar");
  EXPECT_EQ(otra->quitar, 1u);
}

// Un FIFO donde va un archivo del perfil y otro en lugar del archivo del launcher: la vista no
// espera a ningún escritor; el archivo se descargará y la entrada no está al día.
TEST_F(Vista, UnFifoNoLaDetiene) {
  const fs::path tubo = carpeta() / "mods/a.jar";
  const fs::path launcher = mc() / "launcher_profiles.json";
  prueba::crear_fifo(tubo);
  fs::remove(launcher);
  prueba::crear_fifo(launcher);
  ContenidoPack con_archivo{{archivo("mods/a.jar", "a")}, "1.0"};
  auto v = prueba::esperar_sin_colgarse(
      std::async(std::launch::async, [&] { return armar(con_archivo, mc()); }), {tubo, launcher});
  ASSERT_TRUE(v) << describir_fallo(v.error());
  EXPECT_EQ(v->estado, "actualizar");
  EXPECT_EQ(v->descargar, 1u);
}

TEST_F(Vista, SinCarpetaDeMinecraft) {
  ContenidoPack vacio{{}, std::nullopt};
  {
    fs::create_directories(carpeta());
    escribir_entrada();
    auto v = armar(vacio, std::nullopt);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->carpeta, carpeta().string());
    EXPECT_EQ(v->estado, "actualizar");  // nunca al día sin carpeta conocida
    EXPECT_EQ(armar(vacio, mc())->estado, "al_dia");
    EXPECT_EQ(v->ramMb, 4096u);
  }
  prueba::ContextoPrueba sin_home(entorno_de_compilacion({}));
  auto v = armar_vista_perfil(sin_home, perfil_, vacio, ajustes_, std::nullopt, sistema_);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->carpeta, "pellicord/survival");
}

TEST_F(Vista, IdQueNoEsUnaCarpeta) {
  perfil_.id = "../fuera";
  EXPECT_EQ(prueba::fallo_de(armar({}, mc())), Fallo::ruta_no_permitida("../fuera"));
}

TEST_F(Vista, OpcionesConLaEleccionDelUsuario) {
  ContenidoPack contenido{{
                              archivo("mods/a.jar", "a"),
                              opcional("mods/b.jar", "mods/b.pw.toml", true),
                              opcional("shaderpacks/c.zip", "shaderpacks/c.pw.toml", false),
                              opcional("d.txt", "d.pw.toml", false),
                              opcional("e.txt", "e.pw.toml", true),
                          },
                          std::nullopt};
  ajustes_.selecciones["survival"] = {
      {"mods/b.pw.toml", false},
      {"D.PW.TOML", true},  // otra letra: no cuenta
      {"no/existe", true},
  };
  ajustes_.selecciones["otro"] = {{"e.pw.toml", false}};  // de otro perfil
  auto v = armar(contenido, mc());
  ASSERT_TRUE(v);
  EXPECT_EQ(
      v->opciones,
      (std::vector<VistaOpcion>{
          {"mods/b.pw.toml", "Nombre de mods/b.pw.toml", "Descripción", "mods", false},
          {"shaderpacks/c.pw.toml", "Nombre de shaderpacks/c.pw.toml", "Descripción", "shaderpacks", false},
          {"d.pw.toml", "Nombre de d.pw.toml", "Descripción", "", false},
          {"e.pw.toml", "Nombre de e.pw.toml", "Descripción", "", true},
      }));
  // Solo lo marcado se descarga: a.jar y e.txt.
  EXPECT_EQ(v->descargar, 2u);
  EXPECT_FALSE(armar_vista_opcion({}, archivo("x", "x")));
}

TEST_F(Vista, RespaldoMasNuevoYMemoria) {
  for (const char* sello : {"20240101-120000", "20240301-080000", "20240201-235959"})
    escribir_archivo(carpeta_respaldos(carpeta()) / sello / "respaldo.json", "{}");
  fs::create_directories(carpeta_respaldos(carpeta()) / "20991231-000000");  // sin registro: no cuenta
  auto v = armar({}, mc());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->respaldo, "20240301-080000");

  struct Caso {
    std::uint64_t memoria;
    std::optional<std::uint64_t> pedido;
    std::uint64_t esperado;
  };
  const Caso casos[] = {
      {16 * GiB, std::nullopt, 4096},  // el mínimo del perfil
      {16 * GiB, 1024, 2048},          // nunca menos de 2048
      {2 * GiB, 8192, 2048},           // poca memoria
      {0, std::nullopt, 2048},         // la consulta falló
      {16 * GiB, 16384, 9728},         // el tope del 60 %
  };
  for (const auto& c : casos) {
    sistema_.memoria = c.memoria;
    ajustes_.ramMb = c.pedido;
    EXPECT_EQ(armar({}, mc())->ramMb, c.esperado) << c.memoria << " " << c.pedido.value_or(0);
  }
}

TEST(SerializarVista, ClavesEnOrdenYCompacta) {
  VistaPerfil v;
  v.id = "survival";
  v.nombre = "Survival";
  v.nombreLauncher = "Ostrel – Survival";
  v.descripcion = "Mundo \"principal\"";
  v.minecraft = "1.21.1";
  v.loader = "Fabric 0.16.10";
  v.estado = "actualizar";
  v.descargar = 3;
  v.quitar = 1;
  v.opciones = {{"shaders/a.pw.toml", "A", "Sombras", "shaders", true}};
  v.carpeta = "/home/ana/.minecraft/pellicord/survival";
  v.respaldo = "20240301-080000";
  v.ramMb = 4096;
  v.ramMinimaMb = 4096;
  v.servidor = ServidorMc{"Ostrel", "mc.ostrel.cl"};
  EXPECT_EQ(serializar_vista_perfil(v).value(),
            R"({"id":"survival","nombre":"Survival","nombreLauncher":"Ostrel – Survival",)"
            R"("descripcion":"Mundo \"principal\"","minecraft":"1.21.1","loader":"Fabric 0.16.10",)"
            R"("estado":"actualizar","descargar":3,"quitar":1,"opciones":[{"clave":"shaders/a.pw.toml",)"
            R"("nombre":"A","descripcion":"Sombras","categoria":"shaders","marcado":true}],)"
            R"("carpeta":"/home/ana/.minecraft/pellicord/survival","respaldo":"20240301-080000",)"
            R"("ramMb":4096,"ramMinimaMb":4096,"servidor":{"nombre":"Ostrel","ip":"mc.ostrel.cl"}})");
  v.opciones.clear();
  v.respaldo.reset();
  v.servidor.reset();
  std::string texto = serializar_vista_perfil(v).value();
  EXPECT_NE(texto.find(R"("opciones":[],)"), std::string::npos);
  EXPECT_NE(texto.find(R"("respaldo":null,)"), std::string::npos);
  EXPECT_TRUE(texto.ends_with(R"("servidor":null})"));
  // Un texto que no es UTF-8 es un fallo del escritor, no un corte a medias.
  v.nombre = "\xff";
  EXPECT_EQ(prueba::fallo_de(serializar_vista_perfil(v)).tipo, TipoFallo::FormatoInvalido);
}

}  // namespace
}  // namespace pellicord
