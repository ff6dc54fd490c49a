#include "base/pool_hilos.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/grupo_elastico.hpp"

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

// Los dos grupos de hilos cumplen la misma regla del Ejecutor.
template <class E>
class Ejecutores : public ::testing::Test {};
using TiposEjecutor = ::testing::Types<PoolHilos, GrupoElastico>;
TYPED_TEST_SUITE(Ejecutores, TiposEjecutor);

// Un trabajo en marcha sigue enviando mientras el grupo se destruye: lo enviado antes de la parada
// corre, y lo que llega después se rechaza sin correr (y sin terminar el proceso); lanzado, se
// destruye antes de que lanzar vuelva.
TYPED_TEST(Ejecutores, DuranteLaDestruccionRechazaLoNuevo) {
  using namespace std::chrono_literals;
  std::atomic<int> aceptados = 0, corridos = 0;
  bool rechazado = false, lanzado = true, suelto = false;
  std::promise<void> empezo;
  {
    TypeParam ejecutor(2);
    ejecutor.enviar([&] {
      empezo.set_value();
      const auto limite = std::chrono::steady_clock::now() + 10s;
      while (std::chrono::steady_clock::now() < limite) {
        auto f = ejecutor.enviar([&] { ++corridos; });
        // Aceptado y sin correr nunca sería otro fallo: la espera tiene un plazo.
        if (f.wait_for(10s) != std::future_status::ready) return;
        try {
          f.get();
          ++aceptados;
        } catch (const std::future_error& e) {
          rechazado = e.code() == std::future_errc::broken_promise;
          auto centinela = std::make_shared<int>();
          lanzado = ejecutor.lanzar([&, centinela] { ++corridos; });
          suelto = centinela.use_count() == 1;
          return;
        }
        std::this_thread::sleep_for(1ms);
      }
    });
    empezo.get_future().wait();
  }
  EXPECT_TRUE(rechazado);
  EXPECT_FALSE(lanzado);
  EXPECT_TRUE(suelto);
  EXPECT_EQ(corridos.load(), aceptados.load());
}

}  // namespace
}  // namespace pellicord
