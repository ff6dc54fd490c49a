#include "app/aplicacion.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/salida.hpp"
#include "fixtures/aplicacion_prueba.hpp"
#include "fixtures/carpeta_temporal.hpp"

namespace pellicord {
namespace {

using namespace std::chrono_literals;

class AplicacionEstado : public ::testing::Test {
 protected:
  prueba::CarpetaTemporal raiz_;
  prueba::AplicacionPrueba a_{prueba::entorno_con_home(raiz_.ruta().string())};
};

TEST_F(AplicacionEstado, AvisadosDiceSiElIdEraNuevo) {
  EXPECT_TRUE(a_.app.agregar_avisado("survival"));
  EXPECT_FALSE(a_.app.agregar_avisado("survival"));
  EXPECT_TRUE(a_.app.avisado("survival"));
  a_.app.quitar_avisado("survival");
  a_.app.quitar_avisado("survival");
  EXPECT_FALSE(a_.app.avisado("survival"));
  EXPECT_TRUE(a_.app.agregar_avisado("survival"));
}

TEST_F(AplicacionEstado, LaCopiaDeLosAjustesNoCambiaLosCompartidos) {
  Ajustes copia = copiar_ajustes(a_.app);
  copia.servidor = "https://otro/";
  EXPECT_EQ(copiar_ajustes(a_.app), ajustes_por_defecto());
}

// La salida espera a la sincronización que tiene el candado y recién entonces sale, una vez.
TEST_F(AplicacionEstado, LaSalidaEsperaAQuienTieneElCandado) {
  a_.escritorio.mostrar_ventana();
  auto sincronizacion = a_.app.candado_sync.esperar();
  terminar(a_.aplicacion(), FormaSalida::Salir);
  terminar(a_.aplicacion(), FormaSalida::Reiniciar);
  EXPECT_FALSE(a_.escritorio.ventana_visible());
  EXPECT_TRUE(a_.parada.pedida());
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(a_.escritorio.salidas().empty());
  sincronizacion.soltar();
  for (int i = 0; i < 500 && a_.escritorio.salidas().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(a_.escritorio.salidas(), std::vector<int>{0});
  EXPECT_EQ(a_.escritorio.reinicios(), 0);
}

}  // namespace
}  // namespace pellicord
