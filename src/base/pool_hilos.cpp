#include "base/pool_hilos.hpp"

#include <algorithm>

namespace pellicord {

std::size_t PoolHilos::hilos_por_defecto() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

PoolHilos::PoolHilos(std::size_t hilos) {
  hilos = std::max<std::size_t>(1, hilos);
  hilos_.reserve(hilos);
  for (std::size_t i = 0; i < hilos; ++i) hilos_.emplace_back([this] { trabajar(); });
}

PoolHilos::~PoolHilos() { detener(); }

void PoolHilos::detener() {
  std::lock_guard d(mutex_detener_);
  {
    std::lock_guard l(mutex_);
    parar_ = true;
  }
  hay_trabajo_.notify_all();
  for (auto& h : hilos_)
    if (h.joinable()) h.join();
}

bool PoolHilos::encolar(std::move_only_function<void()> trabajo) {
  {
    std::lock_guard l(mutex_);
    // Después de la parada los hilos pueden haber salido ya: nadie lo correría.
    if (parar_) return false;
    cola_.push_back(std::move(trabajo));
  }
  hay_trabajo_.notify_one();
  return true;
}

void PoolHilos::trabajar() {
  for (;;) {
    std::move_only_function<void()> trabajo;
    {
      std::unique_lock l(mutex_);
      hay_trabajo_.wait(l, [this] { return parar_ || !cola_.empty(); });
      // Al parar se vacía la cola primero: ningún future queda sin respuesta.
      if (cola_.empty()) return;
      trabajo = std::move(cola_.front());
      cola_.pop_front();
    }
    trabajo();
  }
}

}  // namespace pellicord
