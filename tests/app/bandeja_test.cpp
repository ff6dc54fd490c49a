#include "app/bandeja.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixtures/aplicacion_prueba.hpp"
#include "fixtures/carpeta_temporal.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Aviso = prueba::EscritorioFalso::Aviso;

class Bandeja : public ::testing::Test {
 protected:
  std::unique_ptr<prueba::AplicacionPrueba> arrancar() {
    auto a = std::make_unique<prueba::AplicacionPrueba>(entorno_);
    // La revisión que lanza "revisar" del menú termina sin salir a la red.
    a->parada.pedir();
    return a;
  }
  const RutaAjustes& ruta_ajustes() const { return entorno_.ruta_ajustes; }
  static void esperar_salida(const prueba::AplicacionPrueba& a) {
    for (int i = 0; i < 500 && a.escritorio.salidas().empty(); ++i) std::this_thread::sleep_for(10ms);
  }

  prueba::CarpetaTemporal raiz_;
  Entorno entorno_ = prueba::entorno_con_home(raiz_.ruta().string());
};

TEST_F(Bandeja, ElMenuAbreYSaleSegunSuId) {
  auto a = arrancar();
  armar_bandeja(a->aplicacion());
  auto pedido = a->escritorio.bandejas().at(0);
  for (const char* otro : {"Abrir", "abrir ", "", "cerrar"}) pedido.al_elegir(otro);
  EXPECT_FALSE(a->escritorio.ventana_visible());
  pedido.al_elegir("abrir");
  EXPECT_TRUE(a->escritorio.ventana_visible());
  pedido.al_elegir("revisar");
  EXPECT_TRUE(a->escritorio.salidas().empty());
  pedido.al_elegir("salir");
  esperar_salida(*a);
  EXPECT_EQ(a->escritorio.salidas(), std::vector<int>{0});
  EXPECT_FALSE(a->escritorio.ventana_visible());
}

TEST_F(Bandeja, SoloElClicIzquierdoSoltadoMuestraLaVentana) {
  using T = EventoBandeja::Tipo;
  using B = EventoBandeja::Boton;
  const std::pair<EventoBandeja, bool> casos[] = {
      {{T::Clic, B::Izquierdo, true}, true},
      {{T::Clic, B::Izquierdo, false}, false},
      {{T::Clic, B::Derecho, true}, false},
      {{T::Clic, B::Medio, true}, false},
      {{T::DobleClic, B::Izquierdo, true}, false},
      {{T::Entrar}, false},
      {{T::Mover}, false},
      {{T::Salir}, false},
      {{T::Rueda}, false},
  };
  for (const auto& [evento, muestra] : casos) {
    auto a = arrancar();
    armar_bandeja(a->aplicacion());
    a->escritorio.bandejas().at(0).al_evento(evento);
    EXPECT_EQ(a->escritorio.ventana_visible(), muestra)
        << static_cast<int>(evento.tipo) << "/" << static_cast<int>(evento.boton) << "/" << evento.soltado;
  }
}

TEST_F(Bandeja, CerrarConSegundoPlanoOcultaYAvisaUnaSolaVez) {
  auto a = arrancar();
  a->escritorio.mostrar_ventana();
  EXPECT_TRUE(atender_cierre_ventana(a->aplicacion()));
  EXPECT_FALSE(a->escritorio.ventana_visible());
  const std::vector<Aviso> aviso = {
      {"Pellicord sigue en la bandeja",
       "Revisa actualizaciones cada 30 minutos. Para cerrarlo del todo: clic derecho en el ícono → Salir."}};
  EXPECT_EQ(a->escritorio.avisos(), aviso);
  EXPECT_TRUE(leer_ajustes(ruta_ajustes()).avisoBandejaMostrado);

  a->escritorio.mostrar_ventana();
  EXPECT_TRUE(atender_cierre_ventana(a->aplicacion()));
  EXPECT_FALSE(a->escritorio.ventana_visible());
  EXPECT_EQ(a->escritorio.avisos(), aviso);
  EXPECT_TRUE(a->escritorio.salidas().empty());

  // El archivo lo recuerda: en la próxima corrida tampoco.
  auto otra = arrancar();
  EXPECT_TRUE(atender_cierre_ventana(otra->aplicacion()));
  EXPECT_TRUE(otra->escritorio.avisos().empty());
}

TEST_F(Bandeja, SiElAvisoNoSeGuardaVuelveSoloEnLaProximaCorrida) {
  prueba::escribir_archivo(ruta_ajustes().archivo().parent_path(), "no soy una carpeta");
  auto a = arrancar();
  atender_cierre_ventana(a->aplicacion());
  atender_cierre_ventana(a->aplicacion());
  EXPECT_EQ(a->escritorio.avisos().size(), 1u);
  auto otra = arrancar();
  atender_cierre_ventana(otra->aplicacion());
  EXPECT_EQ(otra->escritorio.avisos().size(), 1u);
}

TEST_F(Bandeja, CerrarSinSegundoPlanoTerminaComoSalir) {
  prueba::escribir_archivo(ruta_ajustes().archivo(), R"({"segundoPlano": false})");
  auto a = arrancar();
  a->escritorio.mostrar_ventana();
  // La salida espera a la sincronización en curso: el cierre se detiene y la salida llega después.
  auto sincronizando = a->app.candado_sync.esperar();
  EXPECT_TRUE(atender_cierre_ventana(a->aplicacion()));
  EXPECT_FALSE(a->escritorio.ventana_visible());
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(a->escritorio.salidas().empty());
  sincronizando.soltar();
  esperar_salida(*a);
  EXPECT_EQ(a->escritorio.salidas(), std::vector<int>{0});
  EXPECT_TRUE(a->escritorio.avisos().empty());
}

}  // namespace
}  // namespace pellicord
