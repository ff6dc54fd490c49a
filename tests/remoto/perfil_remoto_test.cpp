#include "remoto/perfil_remoto.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/entorno.hpp"
#include "fixtures/captura_errores.hpp"
#include "fixtures/constructor_pack.hpp"
#include "fixtures/resultado.hpp"
#include "fixtures/servidor_http.hpp"
#include "remoto/servidores.hpp"

namespace pellicord {
namespace {

using namespace std::chrono_literals;
using prueba::ConstructorPack;
using prueba::PerfilPrueba;
using prueba::ServidorHttp;

class PerfilRemotoPrueba : public ::testing::Test {
 protected:
  void SetUp() override {
    perfil_.id = "Survival";
    perfil_.archivos = {{.ruta = "mods/a.jar", .bytes = "A", .metadatos = true},
                        {.ruta = "options.txt", .bytes = "o"}};
    constructor_.publicar(perfil_);
  }

  Resultado<PerfilRemoto> buscar(const std::string& servidor, const std::string& id) {
    prueba::capturar_errores();
    auto r = buscar_perfil_remoto(
        entorno_,
        Red{std::make_shared<ClienteHttp>(entorno_), nullptr, listar_servidores(entorno_, servidor)}, id);
    errores_ = prueba::errores_capturados();
    return r;
  }

  ServidorHttp servidor_{ServidorHttp::Modo::https};
  ConstructorPack constructor_{servidor_};
  Entorno entorno_ = constructor_.entorno();
  PerfilPrueba perfil_;
  std::string errores_;
};

TEST_F(PerfilRemotoPrueba, ElPerfilYSusArchivos) {
  PerfilPrueba otro;
  otro.id = "Creativo";
  constructor_.publicar(otro);
  auto r = buscar("", "Survival");
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(r->perfil, constructor_.registro(perfil_));
  EXPECT_EQ(r->conexion.base.href(), constructor_.base());
  ASSERT_EQ(r->contenido.archivos.size(), 2u);
  EXPECT_EQ(r->contenido.archivos[0].ruta, "mods/a.jar");
  EXPECT_EQ(r->contenido.archivos[1].ruta, "options.txt");
  EXPECT_EQ(r->contenido.version, "1.0.0");
  EXPECT_EQ(errores_, "");
}

TEST_F(PerfilRemotoPrueba, ElIdTieneQueSerExacto) {
  for (const std::string id : {"survival", "SURVIVAL", "Survival ", " Survival", ""}) {
    auto r = buscar("", id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(prueba::fallo_de(r), Fallo::otro("El perfil " + id + " ya no está en el servidor.")) << id;
  }
}

TEST_F(PerfilRemotoPrueba, DosPerfilesConElMismoIdGanaElPrimero) {
  PerfilPrueba segundo;
  segundo.id = "Survival";
  segundo.carpeta = "segundo";
  segundo.archivos = {{.ruta = "otro.txt", .bytes = "x"}};
  constructor_.publicar(segundo);
  auto r = buscar("", "Survival");
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(r->perfil.pack, "perfiles/Survival/pack.toml");
  EXPECT_EQ(r->contenido.archivos.size(), 2u);
}

TEST_F(PerfilRemotoPrueba, ElConfiguradoFallaYSeBuscaEnElIntegrado) {
  // El configurado sirve otro catálogo (firma de otra llave): no cuenta.
  ServidorHttp configurado;
  ConstructorPack ajeno(configurado);
  ajeno.publicar(perfil_);
  auto r = buscar(configurado.url("/"), "Survival");
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_EQ(r->conexion.base.href(), constructor_.base());
  EXPECT_EQ(errores_, "servidor " + configurado.url("/") +
                          " no disponible: La firma no es válida (The signature was created with a different "
                          "key than the one provided). Por seguridad no se instaló nada.\n");
}

TEST_F(PerfilRemotoPrueba, FallosDelCatalogoYDelPack) {
  // Sin servidores que respondan: el fallo del último.
  entorno_.servidor_primario = "http://127.0.0.1:2/";
  auto r = buscar("", "Survival");
  EXPECT_EQ(prueba::fallo_de(r),
            Fallo::red("error sending request for url (http://127.0.0.1:1/catalogo.json)"));
  EXPECT_EQ(std::count(errores_.begin(), errores_.end(), '\n'), 2);
  entorno_ = constructor_.entorno();

  // Perfil en el catálogo cuyo pack no coincide con él.
  perfil_.versiones = {{"minecraft", "1.20"}, {"fabric", "0.16.5"}};
  constructor_.publicar(perfil_);
  EXPECT_EQ(prueba::fallo_de(buscar("", "Survival")),
            Fallo::formato_invalido("Pack de prueba: las versiones del pack no coinciden con el catálogo"));
}

}  // namespace
}  // namespace pellicord
