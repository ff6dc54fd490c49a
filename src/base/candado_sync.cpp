#include "base/candado_sync.hpp"

namespace pellicord {

CandadoSync::Guardia& CandadoSync::Guardia::operator=(Guardia&& o) noexcept {
  if (this != &o) {
    soltar();
    candado_ = o.candado_;
    o.candado_ = nullptr;
  }
  return *this;
}

void CandadoSync::Guardia::soltar() {
  if (candado_ == nullptr) return;
  candado_->liberar();
  candado_ = nullptr;
}

void CandadoSync::liberar() {
  std::lock_guard l(mutex_);
  tomado_ = false;
  // A todos: uno que espera con una parada pedida se va sin tomarlo y no pasa el aviso.
  libre_.notify_all();
}

CandadoSync::Guardia CandadoSync::esperar() {
  std::unique_lock l(mutex_);
  libre_.wait(l, [&] { return !tomado_; });
  tomado_ = true;
  return Guardia(this);
}

std::optional<CandadoSync::Guardia> CandadoSync::esperar(const SolicitudParada& parada) {
  // Avisa con el mutex tomado: entre mirar la parada y dormir no se pierde el aviso. El aviso se
  // quita después de soltar el mutex (la parada lo toma con el suyo en la mano).
  SolicitudParada::Aviso aviso = parada.al_pedir([this] {
    std::lock_guard l(mutex_);
    libre_.notify_all();
  });
  std::unique_lock l(mutex_);
  libre_.wait(l, [&] { return parada.pedida() || !tomado_; });
  if (parada.pedida()) return std::nullopt;
  tomado_ = true;
  return Guardia(this);
}

std::optional<CandadoSync::Guardia> CandadoSync::intentar() {
  std::lock_guard l(mutex_);
  if (tomado_) return std::nullopt;
  tomado_ = true;
  return Guardia(this);
}

}  // namespace pellicord
