#include "base/reloj.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace pellicord {
namespace {

using namespace std::chrono_literals;

TEST(Parada, DespiertaUnaEsperaLargaEnSeguida) {
  SolicitudParada parada;
  RelojSistema reloj;
  EXPECT_TRUE(reloj.dormir(10ms, &parada));
  std::thread pide([&] {
    std::this_thread::sleep_for(50ms);
    parada.pedir();
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(reloj.dormir(60s, &parada));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  pide.join();
  // Ya pedida: ni empieza a dormir, y un aviso nuevo llega en el acto.
  EXPECT_FALSE(reloj.dormir(60s, &parada));
  int avisos = 0;
  auto aviso = parada.al_pedir([&] { ++avisos; });
  parada.pedir();
  EXPECT_EQ(avisos, 1);
}

TEST(Parada, UnAvisoQuitadoYaNoSeLlama) {
  SolicitudParada parada;
  int avisos = 0;
  {
    auto aviso = parada.al_pedir([&] { ++avisos; });
  }
  auto queda = parada.al_pedir([&] { avisos += 10; });
  parada.pedir();
  parada.pedir();
  EXPECT_EQ(avisos, 10);
}

}  // namespace
}  // namespace pellicord
