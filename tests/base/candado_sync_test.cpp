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

// Quien espera con una parada se va sin el candado en cuanto se pide, aunque siga tomado; después
// ya no lo obtiene ni libre, y quien espera sin parada (la salida) sí.
TEST(CandadoSync, LaParadaDespiertaAQuienEsperaYNoLeDaElCandado) {
  CandadoSync candado;
  SolicitudParada parada;
  auto primera = candado.intentar();
  auto espera = std::async(std::launch::async, [&] { return candado.esperar(parada).has_value(); });
  EXPECT_EQ(espera.wait_for(50ms), std::future_status::timeout);
  parada.pedir();
  const bool despierta = espera.wait_for(5s) == std::future_status::ready;
  EXPECT_TRUE(despierta) << "la parada no despertó la espera";
  EXPECT_FALSE(candado.intentar());  // la primera lo sigue teniendo
  if (!despierta) primera.reset();   // así la espera termina y la prueba no se cuelga
  EXPECT_FALSE(espera.get());

  auto salida = std::async(std::launch::async, [&] { return candado.esperar().tomada(); });
  primera.reset();
  EXPECT_FALSE(candado.esperar(parada));
  ASSERT_EQ(salida.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(salida.get());
}

}  // namespace
}  // namespace pellicord
