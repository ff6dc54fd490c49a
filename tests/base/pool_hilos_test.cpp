#include "base/pool_hilos.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>

namespace pellicord {
namespace {

TEST(PoolHilos, ResultadosYExcepcionesPorElFuture) {
  PoolHilos pool(2);
  auto a = pool.enviar([] { return 41 + 1; });
  auto b = pool.enviar([]() -> int { throw std::runtime_error("roto"); });
  EXPECT_EQ(a.get(), 42);
  EXPECT_THROW(b.get(), std::runtime_error);
}

TEST(PoolHilos, PorDefectoAlMenosDosHilosQueCorrenALaVez) {
  EXPECT_GE(PoolHilos::hilos_por_defecto(), 2u);
  PoolHilos pool;
  EXPECT_EQ(pool.hilos(), PoolHilos::hilos_por_defecto());
  // Con un solo hilo, cada trabajo esperaría al otro para siempre.
  std::latch ambos(2);
  auto a = pool.enviar([&] { ambos.arrive_and_wait(); });
  auto b = pool.enviar([&] { ambos.arrive_and_wait(); });
  a.get();
  b.get();
}

TEST(PoolHilos, AlDestruirseTerminaLoEnviado) {
  std::atomic<int> hechos = 0;
  std::vector<std::future<void>> futuros;
  {
    PoolHilos pool(2);
    for (int i = 0; i < 100; ++i) futuros.push_back(pool.enviar([&] { ++hechos; }));
  }
  EXPECT_EQ(hechos.load(), 100);
  for (auto& f : futuros) f.get();
}

}  // namespace
}  // namespace pellicord
