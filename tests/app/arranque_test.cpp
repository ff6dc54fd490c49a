#include "app/arranque.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/aplicacion_prueba.hpp"
#include "fixtures/captura_errores.hpp"
#include "fixtures/carpeta_temporal.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;

class Arranque : public ::testing::Test {
 protected:
  std::unique_ptr<prueba::AplicacionPrueba> arrancar(std::vector<std::string> argumentos = {"pellicord"}) {
    auto a = std::make_unique<prueba::AplicacionPrueba>(entorno_, std::move(argumentos));
    // El ciclo de fondo que arranca preparar_aplicacion termina en su primera espera.
    a->parada.pedir();
    return a;
  }
  const fs::path& archivo_ajustes() const { return entorno_.ruta_ajustes.archivo(); }

  prueba::CarpetaTemporal raiz_;
  Entorno entorno_ = prueba::entorno_con_home(raiz_.ruta().string());
};

TEST_F(Arranque, ArmaElIconoConSuMenuEnOrden) {
  auto a = arrancar();
  preparar_aplicacion(a->aplicacion());
  auto pedidos = a->escritorio.bandejas();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].id, "principal");
  EXPECT_EQ(pedidos[0].globo, "Pellicord");
  EXPECT_EQ(pedidos[0].menu, (std::vector<ItemBandeja>{{"abrir", "Abrir Pellicord"},
                                                       {"revisar", "Buscar actualizaciones ahora"},
                                                       {"salir", "Salir"}}));
  // Primer arranque: segundoPlano está puesto por defecto, y con él el inicio con la sesión.
  EXPECT_TRUE(a->sistema.inicio);
  EXPECT_TRUE(a->escritorio.ventana_visible());
}

TEST_F(Arranque, LaVentanaSeMuestraSalvoConOcultoExacto) {
  struct Caso {
    std::vector<std::string> argumentos;
    bool visible;
  };
  const Caso casos[] = {
      {{"pellicord"}, true},
      {{"pellicord", "--oculto"}, false},
      {{"--oculto"}, false},  // el primero, el programa, también cuenta
      {{"pellicord", "x", "--oculto", "y"}, false},
      {{"pellicord", "--OCULTO"}, true},
      {{"pellicord", "--oculto=1"}, true},
      {{"pellicord", " --oculto"}, true},
      {{"pellicord", "-oculto"}, true},
      {{"pellicord", "--oculto\xff"}, true},
  };
  for (const Caso& c : casos) {
    auto a = arrancar(c.argumentos);
    preparar_aplicacion(a->aplicacion());
    EXPECT_EQ(a->escritorio.ventana_visible(), c.visible) << testing::PrintToString(c.argumentos);
  }
}

TEST_F(Arranque, ElInicioConLaSesionSigueASegundoPlano) {
  prueba::escribir_archivo(archivo_ajustes(), R"({"segundoPlano": false})");
  auto a = arrancar();
  a->sistema.inicio = true;
  preparar_aplicacion(a->aplicacion());
  EXPECT_FALSE(a->sistema.inicio);
}

TEST_F(Arranque, SinIconoLoDiceUnaLineaYSigue) {
  struct Caso {
    SinBandeja sin;
    std::string linea;
  };
  const Caso casos[] = {
      {{false, "nadie ofrece org.kde.StatusNotifierWatcher en el bus de sesión"},
       "sin bandeja: nadie ofrece org.kde.StatusNotifierWatcher en el bus de sesión\n"},
      {{true, "no hay imagen"}, "sin bandeja: no se pudo cargar la librería del sistema\n"},
  };
  for (const Caso& c : casos) {
    auto a = arrancar();
    a->escritorio.fallar_bandeja(c.sin);
    prueba::capturar_errores();
    preparar_aplicacion(a->aplicacion());
    EXPECT_EQ(prueba::errores_capturados(), c.linea);
    EXPECT_TRUE(a->escritorio.ventana_visible());
    EXPECT_TRUE(a->sistema.inicio);
  }
}

}  // namespace
}  // namespace pellicord
