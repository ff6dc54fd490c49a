#include "base/grupo_elastico.hpp"

#include <algorithm>
#include <system_error>

namespace pellicord {

GrupoElastico::GrupoElastico(std::size_t maximo, std::chrono::milliseconds reposo)
    : maximo_(std::max<std::size_t>(1, maximo)), reposo_(reposo) {}

GrupoElastico::~GrupoElastico() { detener(); }

void GrupoElastico::detener() {
  std::lock_guard d(mutex_detener_);
  std::map<std::thread::id, std::thread> vivos;
  std::vector<std::thread> retirados;
  {
    std::lock_guard l(mutex_);
    parar_ = true;
    vivos = std::move(hilos_);
    retirados = std::move(retirados_);
  }
  hay_trabajo_.notify_all();
  for (auto& [id, h] : vivos) h.join();
  for (auto& h : retirados) h.join();
}

std::size_t GrupoElastico::hilos() const {
  std::lock_guard l(mutex_);
  return hilos_.size();
}

std::vector<std::thread> GrupoElastico::tomar_retirados() {
  std::vector<std::thread> r;
  r.swap(retirados_);
  return r;
}

void GrupoElastico::crear_hilo() {
  // El hilo nuevo espera este candado antes de mirar la cola: ya está en el mapa cuando corre.
  std::thread hilo([this] { trabajar(); });
  auto id = hilo.get_id();
  hilos_.emplace(id, std::move(hilo));
}

bool GrupoElastico::encolar(std::move_only_function<void()> trabajo) {
  std::vector<std::thread> retirados;
  {
    std::lock_guard l(mutex_);
    // Después de la parada, un hilo nuevo no lo uniría nadie.
    if (parar_) return false;
    cola_.push_back(std::move(trabajo));
    // Más trabajos esperando que hilos libres para tomarlos: uno más, si cabe.
    if (cola_.size() > ociosos_ && hilos_.size() < maximo_) {
      try {
        crear_hilo();
      } catch (const std::system_error&) {
        // Sin hilo nuevo, el trabajo espera a uno de los que hay; sin ninguno, no correría nunca.
        if (hilos_.empty()) {
          cola_.pop_back();
          throw;
        }
      }
    }
    retirados = tomar_retirados();
  }
  hay_trabajo_.notify_one();
  for (auto& h : retirados) h.join();
  return true;
}

void GrupoElastico::trabajar() {
  std::unique_lock l(mutex_);
  for (;;) {
    while (cola_.empty()) {
      // Al parar se vacía la cola primero: ningún future queda sin respuesta.
      if (parar_) return;
      ++ociosos_;
      bool hay = hay_trabajo_.wait_for(l, reposo_, [this] { return parar_ || !cola_.empty(); });
      --ociosos_;
      if (!hay) {
        // Ocioso todo el reposo: se retira y deja su hilo para que otro lo una.
        auto yo = hilos_.find(std::this_thread::get_id());
        retirados_.push_back(std::move(yo->second));
        hilos_.erase(yo);
        return;
      }
    }
    auto trabajo = std::move(cola_.front());
    cola_.pop_front();
    l.unlock();
    trabajo();
    // El trabajo (y lo que capturó) se suelta antes de volver a tomar el candado.
    trabajo = nullptr;
    l.lock();
  }
}

}  // namespace pellicord
