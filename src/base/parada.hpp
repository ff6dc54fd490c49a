// Un pedido de parada: lo hace quien cierra el programa (o corta una operación) y lo miran las
// esperas largas, que además se despiertan con él (un lote HTTP, un reloj que duerme).
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>

#include "base/fallo.hpp"

namespace pellicord {

// Lo que da una operación cortada por un pedido de parada.
inline Fallo fallo_detenido() { return Fallo::otro("Operación detenida: Pellicord se está cerrando."); }

class SolicitudParada {
 public:
  class Aviso;

  SolicitudParada() = default;
  SolicitudParada(const SolicitudParada&) = delete;
  SolicitudParada& operator=(const SolicitudParada&) = delete;

  // Desde cualquier hilo, las veces que sea; solo la primera avisa.
  void pedir();
  bool pedida() const { return pedida_.load(std::memory_order_acquire); }

  // Mientras el Aviso vive, `avisar` se llama una vez al pedirse la parada (enseguida, en este
  // hilo, si ya estaba pedida). Corre con el candado interno tomado: tiene que ser breve y no
  // volver a esta solicitud.
  [[nodiscard]] Aviso al_pedir(std::function<void()> avisar) const;

 private:
  using Lista = std::list<std::function<void()>>;
  mutable std::mutex mutex_;
  mutable Lista avisos_;
  std::atomic<bool> pedida_{false};
};

class SolicitudParada::Aviso {
 public:
  Aviso() = default;
  Aviso(Aviso&& o) noexcept : solicitud_(o.solicitud_), pos_(o.pos_) { o.solicitud_ = nullptr; }
  Aviso& operator=(Aviso&& o) noexcept;
  ~Aviso() { quitar(); }
  Aviso(const Aviso&) = delete;
  Aviso& operator=(const Aviso&) = delete;

 private:
  friend class SolicitudParada;
  Aviso(const SolicitudParada* s, Lista::iterator pos) : solicitud_(s), pos_(pos) {}
  void quitar();
  const SolicitudParada* solicitud_ = nullptr;
  Lista::iterator pos_{};
};

}  // namespace pellicord
