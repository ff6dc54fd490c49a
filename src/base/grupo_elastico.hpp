// El grupo de hilos de las tareas. Las tareas esperan mucho (el candado de sincronización, la
// consulta de un servidor, el ciclo de fondo que duerme media hora, las descargas): con un número
// fijo de hilos, unas pocas en espera dejarían sin hilo a las demás. Por eso crece cuando llega un
// trabajo y no hay ningún hilo libre, hasta un tope holgado, y cada hilo que queda ocioso un rato
// se retira.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/pool_hilos.hpp"

namespace pellicord {

class GrupoElastico final : public Ejecutor {
 public:
  // `maximo`: cuántos hilos puede haber a la vez (al menos 1); llegado el tope, los trabajos
  // esperan en cola. `reposo`: cuánto espera un hilo ocioso antes de retirarse.
  explicit GrupoElastico(std::size_t maximo, std::chrono::milliseconds reposo = std::chrono::seconds(30));
  // Se detiene (detener), si nadie lo detuvo antes.
  ~GrupoElastico() override;
  GrupoElastico(const GrupoElastico&) = delete;
  GrupoElastico& operator=(const GrupoElastico&) = delete;

  // Desde ahora rechaza el trabajo nuevo; termina lo ya aceptado y espera a los hilos. El grupo
  // sigue existiendo, detenido. Las veces que sea, nunca desde uno de sus trabajos.
  void detener();

  // Los hilos vivos ahora (ocupados u ociosos).
  std::size_t hilos() const;
  std::size_t maximo() const { return maximo_; }

 private:
  bool encolar(std::move_only_function<void()> trabajo) override;
  void trabajar();
  // Con el candado tomado.
  void crear_hilo();
  std::vector<std::thread> tomar_retirados();

  const std::size_t maximo_;
  const std::chrono::milliseconds reposo_;
  // Quien detiene después de otro espera a que el primero haya unido los hilos.
  std::mutex mutex_detener_;
  mutable std::mutex mutex_;
  std::condition_variable hay_trabajo_;
  std::deque<std::move_only_function<void()>> cola_;
  bool parar_ = false;
  std::size_t ociosos_ = 0;
  std::map<std::thread::id, std::thread> hilos_;
  // Los que se retiraron solos: se unen en el próximo envío o al final.
  std::vector<std::thread> retirados_;
};

}  // namespace pellicord
