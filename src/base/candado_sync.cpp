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
  candado_->libre_.release();
  candado_ = nullptr;
}

CandadoSync::Guardia CandadoSync::esperar() {
  libre_.acquire();
  return Guardia(this);
}

std::optional<CandadoSync::Guardia> CandadoSync::intentar() {
  if (!libre_.try_acquire()) return std::nullopt;
  return Guardia(this);
}

}  // namespace pellicord
