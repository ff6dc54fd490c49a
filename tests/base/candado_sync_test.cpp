#include "base/candado_sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace pellicord {
namespace {

using namespace std::chrono_literals;

TEST(CandadoSync, UnSoloDuenoAlaVez) {
  CandadoSync candado;
  auto primera = candado.intentar();
  ASSERT_TRUE(primera && primera->tomada());
  EXPECT_FALSE(candado.intentar());

  // Quien espera sigue bloqueado hasta que la guardia se suelta.
  std::atomic<bool> tomada = false;
  std::thread espera([&] {
    auto g = candado.esperar();
    tomada = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(tomada);
  primera.reset();
  espera.join();
  EXPECT_TRUE(tomada);
  // La guardia del hilo ya se soltó al salir.
  EXPECT_TRUE(candado.intentar());
}

TEST(CandadoSync, LaGuardiaSeMueveYSeSueltaEnOtroHilo) {
  CandadoSync candado;
  CandadoSync::Guardia g = candado.esperar();
  CandadoSync::Guardia movida = std::move(g);
  EXPECT_FALSE(g.tomada());
  EXPECT_TRUE(movida.tomada());
  EXPECT_FALSE(candado.intentar());

  // Una tarea se la lleva y la suelta en su hilo; este hilo la vuelve a tomar.
  std::promise<void> soltada;
  std::thread otro([guardia = std::move(movida), &soltada]() mutable {
    guardia.soltar();
    soltada.set_value();
  });
  soltada.get_future().get();
  auto otra = candado.intentar();
  EXPECT_TRUE(otra);
  otro.join();
  EXPECT_FALSE(candado.intentar());  // `otra` la tiene todavía
}

}  // namespace
}  // namespace pellicord
