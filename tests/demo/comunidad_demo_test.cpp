// La comunidad de demostración sirve lo que el núcleo acepta: catálogo, packs, metadatos,
// archivos, Fabric y el estado del servidor del juego. Si se rompe, `make demo` no mostraría nada.
#include "fixtures/comunidad_demo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "app/sincronizar.hpp"
#include "estado_mc/consulta.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/contexto.hpp"
#include "fixtures/sistema_falso.hpp"
#include "remoto/catalogo_remoto.hpp"
#include "remoto/perfil_remoto.hpp"
#include "remoto/servidores.hpp"
#include "sync/carpetas.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;
using namespace prueba;
using namespace std::chrono_literals;

class Demo : public ::testing::Test {
 protected:
  // Un cliente nuevo y los servidores integrados del entorno, sin parada.
  Red red() const {
    return Red{std::make_shared<ClienteHttp>(entorno_), nullptr, listar_servidores(entorno_, "")};
  }

  ComunidadDemo comunidad_;
  Entorno entorno_ = comunidad_.entorno();
};

TEST_F(Demo, ElCatalogoFirmadoConSusDosPerfiles) {
  ::testing::internal::CaptureStderr();
  auto r = descargar_catalogo(entorno_, red());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(r->conexion.base.href(), comunidad_.base());
  const Catalogo& c = r->catalogo;
  EXPECT_EQ(c.nombre, kNombreComunidadDemo);
  EXPECT_EQ(c.anuncio, std::string(kAnuncioDemo));
  ASSERT_EQ(c.perfiles.size(), 2u);
  EXPECT_EQ(c.perfiles[0].id, kIdSupervivenciaDemo);
  EXPECT_EQ(c.perfiles[1].id, kIdCreativoDemo);
  for (const auto& p : c.perfiles) {
    EXPECT_FALSE(p.nombre.empty());
    EXPECT_FALSE(p.descripcion.empty());
    EXPECT_EQ(p.loader.tipo, "fabric");
    ASSERT_TRUE(p.servidor.has_value());
    EXPECT_EQ(p.servidor->ip, comunidad_.direccion_juego());
  }
}

TEST_F(Demo, CadaPerfilDaSusArchivosVerificados) {
  for (const auto& publicado : comunidad_.perfiles()) {
    auto r = buscar_perfil_remoto(entorno_, red(), publicado.id);
    ASSERT_TRUE(r) << publicado.id << ": " << describir_fallo(r.error());
    std::vector<std::string> esperadas;
    for (const auto& a : publicado.archivos) esperadas.push_back(a.ruta);
    std::ranges::sort(esperadas);
    std::vector<std::string> rutas;
    std::vector<std::string> opcionales;
    for (const auto& a : r->contenido.archivos) {
      rutas.push_back(a.ruta);
      if (a.opcion) opcionales.push_back(a.opcion->clave);
    }
    EXPECT_EQ(rutas, esperadas) << publicado.id;
    if (publicado.id == kIdSupervivenciaDemo) {
      EXPECT_EQ(opcionales, std::vector<std::string>{std::string(kClaveOpcionalDemo)});
    } else {
      EXPECT_TRUE(opcionales.empty()) << publicado.id;
    }
  }
}

// Cada perfil se instala de punta a punta desde la demostración, con la versión de Fabric y la
// entrada del launcher; quitar el archivo opcional de la selección lo borra.
TEST_F(Demo, CadaPerfilSeInstalaYElOpcionalSeQuita) {
  CarpetaTemporal raiz;
  fs::path mc = raiz / ".minecraft";
  escribir_archivo(mc / "launcher_profiles.json", R"({"profiles": {}, "version": 3})");
  ContextoPrueba contexto(entorno_);
  Ajustes ajustes;
  ajustes.dirMinecraft = mc.string();
  SistemaFalso sistema;
  sistema.memoria = 16ull << 30;
  auto sin_progreso = [](Progreso) {};

  for (const auto& publicado : comunidad_.perfiles()) {
    auto r = sincronizar_perfil(contexto, ajustes, {}, publicado.id, false, sistema, sin_progreso);
    ASSERT_TRUE(r) << publicado.id << ": " << describir_fallo(r.error());
    EXPECT_EQ(r->vista.estado, "al_dia") << publicado.id;
    std::map<std::string, std::string> esperados;
    for (const auto& a : publicado.archivos) esperados[a.ruta] = a.bytes;
    std::map<std::string, std::string> en_disco;
    for (const auto& [ruta, contenido] : arbol(mc / "pellicord" / publicado.id, {".pellicord"}))
      if (contenido != "<carpeta>") en_disco[ruta] = contenido;
    EXPECT_EQ(en_disco, esperados) << publicado.id;
    std::string version = "fabric-loader-" + publicado.loader.version + "-" + publicado.minecraft;
    auto fabric = nlohmann::json::parse(leer_archivo(mc / "versions" / version / (version + ".json")));
    EXPECT_EQ(fabric["id"], version);
    auto launcher = nlohmann::json::parse(leer_archivo(mc / "launcher_profiles.json"));
    EXPECT_EQ(launcher["profiles"]["pellicord-" + publicado.id]["lastVersionId"], version);
  }

  Seleccion sin_sombras{{std::string(kClaveOpcionalDemo), false}};
  auto r = sincronizar_perfil(contexto, ajustes, sin_sombras, std::string(kIdSupervivenciaDemo), false,
                              sistema, sin_progreso);
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(r->cambios, 1u);
  EXPECT_FALSE(fs::exists(mc / "pellicord" / kIdSupervivenciaDemo / kRutaOpcionalDemo));
}

TEST_F(Demo, ElServidorDelJuegoContestaSuEstado) {
  std::vector<std::string> nombres(std::begin(kNombresJugadoresDemo), std::end(kNombresJugadoresDemo));
  EXPECT_EQ(estado_servidor(comunidad_.direccion_juego()),
            (EstadoServidor{true, kJugadoresDemo, kMaximoDemo, std::string(kVersionJuegoDemo), nombres}));
  // El servidor cuenta la consulta después de enviar la respuesta.
  EXPECT_TRUE(comunidad_.juego().esperar_consultas(1, 5s));
  EXPECT_EQ(comunidad_.juego().consultas(), 1u);
}

// `make demo` usa puertos fijos: uno ocupado tiene que fallar al armarla, no servir a medias.
TEST_F(Demo, UnPuertoOcupadoFallaAlArmarla) {
  EXPECT_THROW(ComunidadDemo({.https = comunidad_.puerto_https()}), std::system_error);
  EXPECT_THROW(ComunidadDemo({.juego = comunidad_.puerto_juego()}), std::system_error);
}

}  // namespace
}  // namespace pellicord
