#include "base/contexto.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "fixtures/contexto.hpp"

namespace pellicord {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<Contexto> contexto_nuevo() {
  return std::make_unique<Contexto>(prueba::entorno_con_home(std::nullopt), nullptr,
                                    HilosContexto{.tareas = 4, .bloqueante = 2});
}

// Una tarea que envía otra por contexto.tareas() cada poco, hasta que se la rechazan (o pasa un
// plazo holgado).
struct Remitente {
  explicit Remitente(Contexto& contexto) {
    lanzada = contexto.tareas().lanzar([this, &contexto] {
      empezo.set_value();
      const auto limite = std::chrono::steady_clock::now() + 10s;
      while (std::chrono::steady_clock::now() < limite) {
        if (!contexto.tareas().lanzar([this] { ++corridas; })) {
          rechazada = true;
          return;
        }
        ++aceptadas;
        std::this_thread::sleep_for(100us);
      }
    });
    if (lanzada) empezo.get_future().wait();
  }

  std::promise<void> empezo;
  bool lanzada = false;
  std::atomic<int> aceptadas = 0, corridas = 0;
  std::atomic<bool> rechazada = false;
};

// Lo enviado antes de la parada corre; lo que llega durante ella se rechaza, sin terminar el
// proceso; el grupo sigue ahí, detenido.
TEST(ContextoHilos, TerminarTareasMientrasUnaTareaSigueEnviando) {
  auto contexto = contexto_nuevo();
  Remitente r(*contexto);
  ASSERT_TRUE(r.lanzada);
  std::this_thread::sleep_for(20ms);
  contexto->terminar_tareas();
  EXPECT_TRUE(r.rechazada);
  EXPECT_GT(r.aceptadas.load(), 0);
  EXPECT_EQ(r.corridas.load(), r.aceptadas.load());
  EXPECT_FALSE(contexto->tareas().lanzar([] {}));
  // El trabajo bloqueante sigue como siempre.
  EXPECT_EQ(contexto->bloqueante().enviar([] { return 7; }).get(), 7);
}

// Al destruirse, primero se pide la parada (la tarea que la espera termina enseguida), luego se
// detienen las tareas (la que sigue enviando ve el rechazo) y al final el trabajo bloqueante, que
// una tarea puede usar hasta su último momento.
TEST(ContextoHilos, AlDestruirseParaTareasYLuegoElTrabajoBloqueante) {
  auto contexto = contexto_nuevo();
  Contexto& c = *contexto;
  Remitente r(c);
  ASSERT_TRUE(r.lanzada);
  std::atomic<bool> parada_a_tiempo = false, bloqueante_aceptado = false;
  std::promise<void> esperando;
  ASSERT_TRUE(c.tareas().lanzar([&] {
    std::promise<void> pedida;
    auto aviso = c.parada().al_pedir([&pedida] { pedida.set_value(); });
    esperando.set_value();
    parada_a_tiempo = pedida.get_future().wait_for(10s) == std::future_status::ready;
    try {
      bloqueante_aceptado = c.bloqueante().enviar([] { return 1; }).get() == 1;
    } catch (const std::future_error&) {
    }
  }));
  esperando.get_future().wait();
  std::this_thread::sleep_for(20ms);
  contexto.reset();
  EXPECT_TRUE(parada_a_tiempo);
  EXPECT_TRUE(bloqueante_aceptado);
  EXPECT_TRUE(r.rechazada);
  EXPECT_EQ(r.corridas.load(), r.aceptadas.load());
}

}  // namespace
}  // namespace pellicord
