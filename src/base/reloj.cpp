#include "base/reloj.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace pellicord {

bool RelojSistema::dormir(std::chrono::milliseconds duracion, const SolicitudParada* parada) {
  std::mutex mutex;
  std::condition_variable cv;
  bool despierto = false;
  std::optional<SolicitudParada::Aviso> aviso;
  if (parada) {
    aviso.emplace(parada->al_pedir([&] {
      std::lock_guard l(mutex);
      despierto = true;
      cv.notify_all();
    }));
  }
  std::unique_lock l(mutex);
  cv.wait_for(l, duracion, [&] { return despierto; });
  return !despierto;
}

}  // namespace pellicord
