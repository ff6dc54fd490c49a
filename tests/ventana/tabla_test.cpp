// La tabla de órdenes detrás de la ventana real: la página llama, el núcleo responde y emite.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "fixtures/aplicacion_prueba.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "plataforma/linux/escritorio_linux.hpp"
#include "ventana/ventana_prueba.hpp"

namespace pellicord::prueba {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class TablaEnLaVentana : public ::testing::Test {
 protected:
  TablaEnLaVentana() {
    v_.ordenes([this](const std::string& nombre, const std::string& args, Respuesta r) {
      return atender_llamada(ap_, nombre, args, std::move(r));
    });
  }

  CarpetaTemporal raiz_;
  AplicacionPrueba a_{entorno_con_home(raiz_.ruta().string())};
  VentanaPrueba v_;
  InstanciaUnica instancia_;
  EscritorioLinux escritorio_{v_.ventana(), Avisos(nullptr), instancia_, "/no/se/usa", {"pellicord"}};
  Aplicacion ap_{a_.contexto, a_.app, a_.sistema, escritorio_, a_.reloj, a_.actualizador, {"pellicord"}};
};

TEST_F(TablaEnLaVentana, LasRespuestasLleganComoLaPaginaLasEspera) {
  struct Caso {
    std::string nombre;
    std::string args;
    json esperado;
  } casos[] = {
      {"guardar_ajustes", "{segundoPlano: false, autoActualizar: true, ramMb: 6144}", resuelta(nullptr)},
      {"abrir_carpeta", "{perfil: 'survival'}",
       rechazada({{"codigo", "sin_launcher"},
                  {"mensaje",
                   "No se encontró el launcher oficial de Minecraft. Ábrelo una vez y vuelve a intentar."}})},
      {"deshacer", "{}",
       rechazada("invalid args `perfil` for command `deshacer`: missing required key `perfil`")},
      {"guardar_ajustes", "{ramMb: 4.5, segundoPlano: true, autoActualizar: true}",
       rechazada(
           "invalid args `ramMb` for command `guardar_ajustes`: expected a non-negative 64-bit integer or "
           "null, found floating point `4.5`")},
      {"Cargar", "{}", rechazada("Command Cargar not found")},
      // Una tarea: responde desde otro hilo.
      {"estado_servidor", "{direccion: '127.0.0.1:1'}",
       resuelta({{"enLinea", false},
                 {"jugadores", 0},
                 {"maximo", 0},
                 {"version", ""},
                 {"nombres", json::array()}})},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(json::parse(v_.correr(invocar_js(c.nombre, c.args))), c.esperado) << c.nombre << " " << c.args;
  }
  Ajustes guardados = leer_ajustes(a_.contexto.entorno().ruta_ajustes);
  EXPECT_FALSE(guardados.segundoPlano);
  EXPECT_EQ(guardados.ramMb, 6144u);
}

TEST_F(TablaEnLaVentana, UnEventoDelNucleoLlegaAlOyente) {
  ASSERT_EQ(v_.correr("window.recibidos = [];"
                      "await window.__PELLICORD__.listen('anuncio', (e) => recibidos.push(e.payload));"
                      "return true;"),
            "true");
  std::thread([&] { escritorio_.emitir("anuncio", json("  Hola  ").dump()); }).join();
  ASSERT_TRUE(esperar([&] { return v_.evaluar("recibidos.length") == "1"; }));
  EXPECT_EQ(v_.evaluar("recibidos[0]"), "\"  Hola  \"");
}

TEST_F(TablaEnLaVentana, SalirDesdeLaPaginaTerminaElCicloConCero) {
  EXPECT_EQ(json::parse(v_.correr(invocar_js("salir", "{}"))), resuelta(nullptr));
  EXPECT_EQ(v_.ventana().ejecutar(), 0);
  EXPECT_FALSE(v_.ventana().es_visible());
}

}  // namespace
}  // namespace pellicord::prueba
