// El reloj y las esperas: la hora y dormir un rato que un pedido de parada interrumpe. Los ciclos
// de fondo esperan con él; las pruebas usan uno falso en el que toda espera es instantánea.
#pragma once

#include <chrono>

#include "base/parada.hpp"

namespace pellicord {

class Reloj {
 public:
  virtual ~Reloj() = default;

  virtual std::chrono::system_clock::time_point ahora() = 0;
  // Duerme `duracion`, o menos si se pide `parada` (si la hay). Verdadero si durmió entera; falso
  // si lo despertó la parada (también si ya estaba pedida).
  virtual bool dormir(std::chrono::milliseconds duracion, const SolicitudParada* parada = nullptr) = 0;
};

class RelojSistema : public Reloj {
 public:
  std::chrono::system_clock::time_point ahora() override { return std::chrono::system_clock::now(); }
  bool dormir(std::chrono::milliseconds duracion, const SolicitudParada* parada = nullptr) override;
};

}  // namespace pellicord
