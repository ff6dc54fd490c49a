#include "base/candado_sync.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/bitacora.hpp"

namespace pellicord {

// Uno que espera su turno. Las esperas que bloquean duermen en `despertar`; las asíncronas tienen
// `donde` y se llevan su aviso de la parada a la fila.
struct CandadoSync::Espera {
  Estado estado = Estado::Esperando;
  const SolicitudParada* parada = nullptr;  // nada: la salida, que no se rinde
  std::condition_variable despertar;
  Ejecutor* donde = nullptr;
  Continuacion continuar;
  SolicitudParada::Aviso aviso;
};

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

void CandadoSync::seguir(const Turno& turno, std::optional<Guardia> guardia) {
  // El aviso se quita en el trabajo: aquí se puede estar dentro de él (rendir). Un trabajo
  // rechazado se destruye aquí sin correr, y por eso no lleva el aviso: quien llama todavía tiene
  // el turno.
  const bool aceptado = turno->donde->lanzar([turno, guardia = std::move(guardia)]() mutable {
    turno->aviso = {};
    turno->continuar(std::move(guardia));
  });
  // Rechazado, la continuación no correría nunca y su dueño esperaría para siempre. No hay arreglo
  // aquí: quien pidió rompió la regla de pedir (un ejecutor que acepta hasta que la continuación
  // corre), y el programa termina en este punto en lugar de colgarse.
  if (!aceptado) {
    ultima_linea_de_errores("candado de sincronización: el ejecutor rechazó el turno que se le pasó");
    std::abort();
  }
}

void CandadoSync::liberar() {
  Turno siguiente;
  std::vector<Turno> rendidos;
  {
    std::lock_guard l(mutex_);
    tomado_ = false;
    // Pasa directo al primero que no se rinde: sigue tomado, nadie se cuela con intentar().
    while (!fila_.empty()) {
      Turno turno = std::move(fila_.front());
      fila_.pop_front();
      // Pedida su parada, su aviso está por llegar: se rinde ya, sin el candado.
      const bool rendido = turno->parada != nullptr && turno->parada->pedida();
      turno->estado = rendido ? Estado::Rendido : Estado::Concedido;
      if (turno->donde == nullptr) {
        turno->despertar.notify_one();
      } else if (rendido) {
        rendidos.push_back(std::move(turno));
      } else {
        siguiente = std::move(turno);
      }
      if (!rendido) {
        tomado_ = true;
        break;
      }
    }
  }
  for (auto& r : rendidos) seguir(r, std::nullopt);
  if (siguiente) seguir(siguiente, Guardia(this));
}

CandadoSync::Estado CandadoSync::entrar(const Turno& turno, const SolicitudParada& parada) {
  // Rendido antes de llegar a la fila (el aviso corrió enseguida o en otro hilo).
  if (turno->estado == Estado::Rendido || parada.pedida()) return turno->estado = Estado::Rendido;
  if (!tomado_) {
    tomado_ = true;
    return turno->estado = Estado::Concedido;
  }
  fila_.push_back(turno);
  return Estado::Esperando;
}

void CandadoSync::rendir(const Turno& turno) {
  {
    std::lock_guard l(mutex_);
    if (turno->estado != Estado::Esperando) return;
    turno->estado = Estado::Rendido;
    auto en_fila = std::find(fila_.begin(), fila_.end(), turno);
    // Todavía no entró: quien lo está poniendo en la fila lo ve rendido y sigue él.
    if (en_fila == fila_.end()) return;
    fila_.erase(en_fila);
    if (turno->donde == nullptr) {
      turno->despertar.notify_one();
      return;
    }
  }
  seguir(turno, std::nullopt);
}

CandadoSync::Guardia CandadoSync::esperar() {
  std::unique_lock l(mutex_);
  if (!tomado_) {
    tomado_ = true;
    return Guardia(this);
  }
  auto turno = std::make_shared<Espera>();
  fila_.push_back(turno);
  turno->despertar.wait(l, [&] { return turno->estado != Estado::Esperando; });
  return Guardia(this);
}

std::optional<CandadoSync::Guardia> CandadoSync::esperar(const SolicitudParada& parada) {
  auto turno = std::make_shared<Espera>();
  turno->parada = &parada;
  // El aviso se quita después de soltar el mutex (la parada lo toma con el suyo en la mano).
  SolicitudParada::Aviso aviso = parada.al_pedir([this, turno] { rendir(turno); });
  std::unique_lock l(mutex_);
  if (entrar(turno, parada) == Estado::Esperando)
    turno->despertar.wait(l, [&] { return turno->estado != Estado::Esperando; });
  if (turno->estado == Estado::Rendido) return std::nullopt;
  return Guardia(this);
}

void CandadoSync::pedir(const SolicitudParada& parada, Ejecutor& donde, Continuacion continuar) {
  auto turno = std::make_shared<Espera>();
  turno->parada = &parada;
  turno->donde = &donde;
  turno->continuar = std::move(continuar);
  SolicitudParada::Aviso aviso = parada.al_pedir([this, turno] { rendir(turno); });
  Estado estado;
  {
    std::lock_guard l(mutex_);
    estado = entrar(turno, parada);
    // En la fila se lleva el aviso: lo quita el trabajo que siga.
    if (estado == Estado::Esperando) {
      turno->aviso = std::move(aviso);
      return;
    }
  }
  aviso = {};
  seguir(turno, estado == Estado::Concedido ? std::optional(Guardia(this)) : std::nullopt);
}

std::optional<CandadoSync::Guardia> CandadoSync::intentar() {
  std::lock_guard l(mutex_);
  if (tomado_) return std::nullopt;
  tomado_ = true;
  return Guardia(this);
}

}  // namespace pellicord
