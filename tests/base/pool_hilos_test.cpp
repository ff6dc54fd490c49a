#include "base/pool_hilos.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
  // Dos trabajos que se esperan uno al otro: con un solo hilo, el primero no vería nunca al
  // segundo. La espera tiene un plazo para que eso sea un fallo y no una prueba colgada.
  std::mutex m;
  std::condition_variable cv;
  int llegados = 0;
  auto encuentro = [&] {
    std::unique_lock l(m);
    ++llegados;
    cv.notify_all();
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return llegados == 2; });
  };
  auto a = pool.enviar(encuentro);
  auto b = pool.enviar(encuentro);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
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
