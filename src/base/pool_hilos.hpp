// Los grupos de hilos. El contexto tiene dos: uno elástico para las tareas (órdenes, trabajo de
// fondo; base/grupo_elastico.hpp) y uno fijo para el trabajo que bloquea (resúmenes, deshacer,
// escrituras de descargas), así una tarea que espera nunca deja sin hilos al trabajo que bloquea.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace pellicord {

// Lo común de los grupos de hilos: un trabajo con su future, o lanzado sin él. Desde que empieza
// su parada (detener o su destructor) un grupo rechaza el trabajo nuevo, venga de donde venga (también de
// uno de sus trabajos en marcha): lo destruye sin correrlo, en el hilo de quien lo envió, antes de
// volver. Lo ya aceptado corre entero.
class Ejecutor {
 public:
  virtual ~Ejecutor() = default;

  // Pone un trabajo en cola; su resultado (o su excepción) llega por el future. Rechazado, el future
  // da std::future_error (broken_promise).
  template <class F>
  auto enviar(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    std::packaged_task<R()> tarea(std::forward<F>(f));
    auto futuro = tarea.get_future();
    encolar(std::move(tarea));
    return futuro;
  }

  // Pone un trabajo en cola sin future: quien lo lanza se entera por su cuenta de cómo terminó (el
  // trabajo no debe dejar escapar excepciones). Falso si se rechazó.
  [[nodiscard]] bool lanzar(std::move_only_function<void()> trabajo) { return encolar(std::move(trabajo)); }

 protected:
  // Falso si se rechazó (el trabajo queda destruido al volver).
  virtual bool encolar(std::move_only_function<void()> trabajo) = 0;
};

class PoolHilos final : public Ejecutor {
 public:
  // Sin argumento: tantos hilos como el equipo tenga, y al menos 2.
  explicit PoolHilos(std::size_t hilos = hilos_por_defecto());
  // Se detiene (detener), si nadie lo detuvo antes.
  ~PoolHilos() override;
  PoolHilos(const PoolHilos&) = delete;
  PoolHilos& operator=(const PoolHilos&) = delete;

  // Desde ahora rechaza el trabajo nuevo; termina lo ya aceptado y espera a los hilos. El grupo
  // sigue existiendo, detenido. Las veces que sea, nunca desde uno de sus trabajos.
  void detener();

  std::size_t hilos() const { return hilos_.size(); }
  static std::size_t hilos_por_defecto();

 private:
  bool encolar(std::move_only_function<void()> trabajo) override;
  void trabajar();

  // Quien detiene después de otro espera a que el primero haya unido los hilos.
  std::mutex mutex_detener_;
  std::mutex mutex_;
  std::condition_variable hay_trabajo_;
  std::deque<std::move_only_function<void()>> cola_;
  bool parar_ = false;
  std::vector<std::thread> hilos_;
};

}  // namespace pellicord
