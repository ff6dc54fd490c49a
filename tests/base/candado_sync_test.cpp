#include "base/candado_sync.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/pool_hilos.hpp"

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

// Lo que anotan las continuaciones de los pedidos: quién, con o sin candado, en qué hilo.
struct Anotador {
  std::mutex mutex;
  std::condition_variable cambio;
  std::vector<std::string> llegadas;
  int adentro = 0;
  int maximo_adentro = 0;
  std::vector<std::thread::id> hilos;

  CandadoSync::Continuacion continuar(std::string quien) {
    return [this, quien = std::move(quien)](std::optional<CandadoSync::Guardia> g) {
      {
        std::lock_guard l(mutex);
        llegadas.push_back(quien + (g ? "" : " rendido"));
        hilos.push_back(std::this_thread::get_id());
        maximo_adentro = std::max(maximo_adentro, ++adentro);
      }
      std::this_thread::sleep_for(2ms);  // con el candado un rato: otro que entrara se vería
      {
        std::lock_guard l(mutex);
        --adentro;
      }
      g.reset();
      cambio.notify_all();
    };
  }
  bool esperar(std::size_t n) {
    std::unique_lock l(mutex);
    return cambio.wait_for(l, 10s, [&] { return llegadas.size() >= n; });
  }
};

// Lo que una prueba comparte con sus hilos. Se destruye en este orden: el grupo (que termina sus
// trabajos), el anotador, el candado (con los turnos que queden y sus avisos) y la parada.
struct Compartido {
  SolicitudParada parada;
  CandadoSync candado;
  Anotador anotador;
  PoolHilos pool{2};
};

// Corre `f` en un hilo propio, que la prueba espera siempre con un plazo. Si al terminar la prueba no
// volvió (una falla que lo dejó dormido para siempre), queda suelto con lo que se llevó: la prueba
// falla en su línea en lugar de colgarse.
template <class T>
class EnOtroHilo {
 public:
  explicit EnOtroHilo(std::function<T()> f) {
    std::promise<T> promesa;
    futuro_ = promesa.get_future();
    hilo_ = std::thread([f = std::move(f), p = std::move(promesa)]() mutable { p.set_value(f()); });
  }
  ~EnOtroHilo() {
    if (volvio(0ms))
      hilo_.join();
    else
      hilo_.detach();
  }
  EnOtroHilo(const EnOtroHilo&) = delete;
  EnOtroHilo& operator=(const EnOtroHilo&) = delete;

  bool volvio(std::chrono::milliseconds plazo) {
    return !futuro_.valid() || futuro_.wait_for(plazo) == std::future_status::ready;
  }
  // Lo que dio, si volvió dentro del plazo (una sola vez).
  std::optional<T> resultado(std::chrono::milliseconds plazo) {
    if (futuro_.wait_for(plazo) != std::future_status::ready) return std::nullopt;
    return futuro_.get();
  }

 private:
  std::future<T> futuro_;
  std::thread hilo_;
};

// Quien espera con una parada se va sin el candado en cuanto se pide, aunque siga tomado; después
// ya no lo obtiene ni libre, y quien espera sin parada (la salida) sí.
TEST(CandadoSync, LaParadaDespiertaAQuienEsperaYNoLeDaElCandado) {
  // Compartidos con los hilos: uno que no vuelve se queda con ellos.
  auto c = std::make_shared<Compartido>();
  auto primera = c->candado.intentar();
  EnOtroHilo<bool> espera([c] { return c->candado.esperar(c->parada).has_value(); });
  EXPECT_FALSE(espera.volvio(50ms));
  c->parada.pedir();
  auto tomada = espera.resultado(5s);
  ASSERT_TRUE(tomada) << "la parada no despertó la espera";
  EXPECT_FALSE(*tomada);
  EXPECT_FALSE(c->candado.intentar());  // la primera lo sigue teniendo

  EnOtroHilo<bool> salida([c] { return c->candado.esperar().tomada(); });
  primera.reset();
  EXPECT_FALSE(c->candado.esperar(c->parada));
  auto de_la_salida = salida.resultado(5s);
  ASSERT_TRUE(de_la_salida) << "la salida no obtuvo el candado";
  EXPECT_TRUE(*de_la_salida);
}

// Un pedido no bloquea a quien pide; al soltarse, los que esperan (pedidos y esperas que bloquean)
// lo reciben de a uno en el orden en que llegaron, y ninguna continuación corre en el hilo de
// quien pide ni en el de quien suelta.
TEST(CandadoSync, LosPedidosEsperanSinHiloYPasanDeAUnoEnOrden) {
  CandadoSync candado;
  SolicitudParada parada;
  Anotador anotador;
  PoolHilos pool(4);  // termina antes que lo que usan sus trabajos

  // Libre: la continuación corre igual en el grupo, con el candado.
  candado.pedir(parada, pool, anotador.continuar("libre"));
  ASSERT_TRUE(anotador.esperar(1));
  auto primera = candado.esperar();

  for (int i = 0; i < 3; ++i) candado.pedir(parada, pool, anotador.continuar("p" + std::to_string(i)));
  std::thread bloqueada([&] {
    auto g = candado.esperar(parada);
    std::lock_guard l(anotador.mutex);
    anotador.llegadas.push_back(g ? "bloqueada" : "bloqueada rendida");
  });
  std::this_thread::sleep_for(100ms);  // así llega a la fila antes que los que siguen
  for (int i = 3; i < 6; ++i) candado.pedir(parada, pool, anotador.continuar("p" + std::to_string(i)));
  EXPECT_FALSE(candado.intentar());
  {
    std::lock_guard l(anotador.mutex);
    EXPECT_EQ(anotador.llegadas, std::vector<std::string>{"libre"});
  }

  primera.soltar();
  bloqueada.join();
  ASSERT_TRUE(anotador.esperar(8));
  std::lock_guard l(anotador.mutex);
  EXPECT_EQ(anotador.llegadas,
            (std::vector<std::string>{"libre", "p0", "p1", "p2", "bloqueada", "p3", "p4", "p5"}));
  EXPECT_EQ(anotador.maximo_adentro, 1);
  for (auto id : anotador.hilos) EXPECT_NE(id, std::this_thread::get_id());
}

// Al soltarse con un pedido en la fila, el candado es de ese pedido ya, aunque su trabajo no haya
// corrido (el único hilo del grupo está ocupado): un intentar() de entremedio (una pasada de fondo,
// la autoactualización) no lo obtiene.
TEST(CandadoSync, AlSoltarsePasaAlPedidoAntesDeQueCorraSuTrabajo) {
  CandadoSync candado;
  SolicitudParada parada;
  std::promise<bool> con_candado;
  PoolHilos pool(1);
  std::promise<void> desocupar;  // destruida sin valor, también desocupa el hilo
  ASSERT_TRUE(pool.lanzar([ocupado = desocupar.get_future()] { ocupado.wait(); }));
  auto duena = candado.intentar();
  ASSERT_TRUE(duena);
  candado.pedir(parada, pool,
                [&](std::optional<CandadoSync::Guardia> g) { con_candado.set_value(g.has_value()); });
  duena->soltar();
  EXPECT_FALSE(candado.intentar());
  desocupar.set_value();
  auto llegada = con_candado.get_future();
  ASSERT_EQ(llegada.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(llegada.get());
}

// Pedida la parada, los pedidos en la fila se rinden enseguida aunque el dueño siga; los que
// llegan después también, aun con el candado libre, y la espera sin parada (la salida) lo obtiene.
TEST(CandadoSync, LaParadaRindeLosPedidosYLaSalidaLoObtiene) {
  auto c = std::make_shared<Compartido>();
  auto& [parada, candado, anotador, pool] = *c;
  auto primera = candado.esperar();
  for (int i = 0; i < 3; ++i) candado.pedir(parada, pool, anotador.continuar("p" + std::to_string(i)));
  EnOtroHilo<bool> salida([c] { return c->candado.esperar().tomada(); });
  std::this_thread::sleep_for(50ms);
  candado.pedir(parada, pool, anotador.continuar("detrás de la salida"));

  parada.pedir();
  ASSERT_TRUE(anotador.esperar(4));
  EXPECT_FALSE(salida.volvio(50ms));  // la primera lo sigue teniendo
  primera.soltar();
  auto de_la_salida = salida.resultado(5s);
  ASSERT_TRUE(de_la_salida) << "la salida no obtuvo el candado";
  EXPECT_TRUE(*de_la_salida);

  // Ya libre: un pedido nuevo tampoco lo obtiene.
  candado.pedir(parada, pool, anotador.continuar("tarde"));
  ASSERT_TRUE(anotador.esperar(5));
  std::lock_guard l(anotador.mutex);
  // Los rendidos corren en el grupo, en cualquier orden.
  EXPECT_THAT(anotador.llegadas,
              testing::UnorderedElementsAre("p0 rendido", "p1 rendido", "p2 rendido",
                                            "detrás de la salida rendido", "tarde rendido"));
}

// Muchos a la vez, esperando de las dos formas, pidiendo e intentando: nunca dos dueños, y nadie
// queda esperando un aviso perdido.
TEST(CandadoSync, EsperasYPedidosMezcladosNoPierdenTurnos) {
  CandadoSync candado;
  SolicitudParada parada;
  std::atomic<int> duenos = 0, mas_de_uno = 0, vueltas = 0;
  PoolHilos pool(3);
  auto usar = [&] {
    if (++duenos > 1) ++mas_de_uno;
    std::this_thread::yield();
    --duenos;
    ++vueltas;
  };
  constexpr int hilos = 6, por_hilo = 200;
  std::vector<std::thread> todos;
  for (int h = 0; h < hilos; ++h) {
    todos.emplace_back([&, h] {
      for (int i = 0; i < por_hilo; ++i) {
        switch ((h + i) % 4) {
          case 0: {
            auto g = candado.esperar();
            usar();
            break;
          }
          case 1: {
            auto g = candado.esperar(parada);
            usar();
            break;
          }
          case 2: {
            auto listo = std::make_shared<std::promise<void>>();
            auto hecho = listo->get_future();
            candado.pedir(parada, pool, [&, listo](std::optional<CandadoSync::Guardia> g) {
              if (g) usar();
              g.reset();
              listo->set_value();
            });
            hecho.wait();
            break;
          }
          default:
            if (auto g = candado.intentar())
              usar();
            else
              ++vueltas;
        }
      }
    });
  }
  for (auto& t : todos) t.join();
  EXPECT_EQ(vueltas, hilos * por_hilo);
  EXPECT_EQ(mas_de_uno, 0);
  EXPECT_TRUE(candado.intentar());
}

// Un ejecutor que lo rechaza todo, como un grupo de hilos que empezó a destruirse.
class EjecutorQueRechaza final : public Ejecutor {
 protected:
  bool encolar(std::move_only_function<void()>) override { return false; }
};

// Un ejecutor que rechaza la continuación rompe la regla de pedir: el programa termina ahí mismo
// (SIGABRT), al darle el candado y al rendirse con la parada (dentro de su aviso), en lugar de
// colgarse o perder el turno en silencio.
TEST(CandadoSync, UnEjecutorQueRechazaLaContinuacionTerminaElPrograma) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool en_la_fila : {false, true}) {
    SCOPED_TRACE(en_la_fila ? "rendido en la fila" : "concedido al pedir");
    EXPECT_EXIT(
        {
          ::alarm(10);  // colgado: SIGALRM, no SIGABRT
          CandadoSync candado;
          SolicitudParada parada;
          EjecutorQueRechaza rechaza;
          std::optional<CandadoSync::Guardia> dueno;
          if (en_la_fila) dueno = candado.esperar();
          candado.pedir(parada, rechaza, [](std::optional<CandadoSync::Guardia>) {});
          parada.pedir();
          std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "");
  }
}

}  // namespace
}  // namespace pellicord
