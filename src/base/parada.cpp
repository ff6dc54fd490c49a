#include "base/parada.hpp"

namespace pellicord {

void SolicitudParada::pedir() {
  std::lock_guard l(mutex_);
  if (pedida_.exchange(true, std::memory_order_acq_rel)) return;
  for (auto& avisar : avisos_) avisar();
}

SolicitudParada::Aviso SolicitudParada::al_pedir(std::function<void()> avisar) const {
  std::lock_guard l(mutex_);
  if (pedida()) {
    avisar();
    return {};
  }
  return Aviso(this, avisos_.insert(avisos_.end(), std::move(avisar)));
}

SolicitudParada::Aviso& SolicitudParada::Aviso::operator=(Aviso&& o) noexcept {
  if (this != &o) {
    quitar();
    solicitud_ = o.solicitud_;
    pos_ = o.pos_;
    o.solicitud_ = nullptr;
  }
  return *this;
}

// Con el candado: si la parada está avisando ahora mismo, se espera a que termine.
void SolicitudParada::Aviso::quitar() {
  if (solicitud_ == nullptr) return;
  std::lock_guard l(solicitud_->mutex_);
  solicitud_->avisos_.erase(pos_);
  solicitud_ = nullptr;
}

}  // namespace pellicord
