#include "base/grupo_elastico.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pellicord {
namespace {

using namespace std::chrono_literals;

// Espera a que se cumpla la condición, con un plazo holgado.
template <class F>
bool esperar(F condicion, std::chrono::milliseconds plazo = 10s) {
  auto limite = std::chrono::steady_clock::now() + plazo;
  while (!condicion()) {
    if (std::chrono::steady_clock::now() > limite) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(GrupoElastico, ConMuchasTareasEsperandoUnaMasCorreIgual) {
  GrupoElastico grupo(64);
  std::promise<void> soltar;
  std::shared_future<void> suelta = soltar.get_future().share();
  std::vector<std::future<void>> esperando;
  for (int i = 0; i < 20; ++i) esperando.push_back(grupo.enviar([suelta] { suelta.wait(); }));
  // Las veinte bloqueadas no dejan sin hilo a la siguiente.
  auto otra = grupo.enviar([] { return 42; });
  ASSERT_EQ(otra.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(otra.get(), 42);
  EXPECT_GE(grupo.hilos(), 21u);
  soltar.set_value();
  for (auto& f : esperando) f.get();
}

TEST(GrupoElastico, EnElTopeLosTrabajosEsperanTurno) {
  GrupoElastico grupo(2);
  std::promise<void> soltar;
  std::shared_future<void> suelta = soltar.get_future().share();
  auto a = grupo.enviar([suelta] { suelta.wait(); });
  auto b = grupo.enviar([suelta] { suelta.wait(); });
  auto c = grupo.enviar([] { return 7; });
  EXPECT_EQ(c.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(grupo.hilos(), 2u);
  soltar.set_value();
  EXPECT_EQ(c.get(), 7);
  a.get();
  b.get();
}

TEST(GrupoElastico, LosOciososSeRetiranYElGrupoVuelveACrecer) {
  GrupoElastico grupo(8, 50ms);
  std::latch juntos(4);
  std::vector<std::future<void>> futuros;
  for (int i = 0; i < 4; ++i) futuros.push_back(grupo.enviar([&] { juntos.arrive_and_wait(); }));
  for (auto& f : futuros) f.get();
  EXPECT_TRUE(esperar([&] { return grupo.hilos() == 0; }));
  EXPECT_EQ(grupo.enviar([] { return 1; }).get(), 1);
}

TEST(GrupoElastico, ResultadosYExcepcionesPorElFuture) {
  GrupoElastico grupo(4);
  auto b = grupo.enviar([]() -> int { throw std::runtime_error("roto"); });
  EXPECT_THROW(b.get(), std::runtime_error);
}

TEST(GrupoElastico, AlDestruirseTerminaLoEnviado) {
  std::atomic<int> hechos = 0;
  std::vector<std::future<void>> futuros;
  {
    GrupoElastico grupo(3);
    for (int i = 0; i < 100; ++i) futuros.push_back(grupo.enviar([&] {
      std::this_thread::sleep_for(100us);
      ++hechos;
    }));
  }
  EXPECT_EQ(hechos.load(), 100);
  for (auto& f : futuros) f.get();
}

}  // namespace
}  // namespace pellicord
