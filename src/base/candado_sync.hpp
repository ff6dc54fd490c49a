// El candado de las sincronizaciones: no guarda datos, solo dice quién sincroniza o deshace ahora.
// Un solo dueño a la vez; se espera, se pide sin ocupar un hilo o se intenta, y lo sostiene una
// guardia que se puede mover y soltar desde otro hilo (no es un std::mutex: lo suelta quien tenga
// la guardia). Quienes esperan, bloqueados o no, forman una sola fila: al soltarse pasa directo al
// primero, sin que nadie se cuele por el medio.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/parada.hpp"
#include "base/pool_hilos.hpp"

namespace pellicord {

class CandadoSync {
 public:
  class Guardia {
   public:
    Guardia() = default;
    Guardia(Guardia&& o) noexcept : candado_(o.candado_) { o.candado_ = nullptr; }
    Guardia& operator=(Guardia&& o) noexcept;
    ~Guardia() { soltar(); }
    Guardia(const Guardia&) = delete;
    Guardia& operator=(const Guardia&) = delete;

    // Suelta el candado ya, desde cualquier hilo; después la guardia queda vacía.
    void soltar();
    bool tomada() const { return candado_ != nullptr; }

   private:
    friend class CandadoSync;
    explicit Guardia(CandadoSync* c) : candado_(c) {}
    CandadoSync* candado_ = nullptr;
  };

  // Lo que sigue a un pedido: la guardia, o nada si se pidió la parada antes de tenerlo.
  using Continuacion = std::move_only_function<void(std::optional<Guardia>)>;

  CandadoSync() = default;
  CandadoSync(const CandadoSync&) = delete;
  CandadoSync& operator=(const CandadoSync&) = delete;

  // Bloquea hasta tenerlo.
  Guardia esperar();
  // Bloquea hasta tenerlo o hasta que se pida `parada`, que también despierta la espera: pedida
  // la parada no da nada, aunque el candado esté libre (quien llega después de pedida la salida no
  // empieza nada, y la salida, que espera sin parada, lo obtiene antes).
  std::optional<Guardia> esperar(const SolicitudParada& parada);
  // Lo mismo sin bloquear a nadie: vuelve enseguida y `continuar` corre después como trabajo de
  // `donde`, nunca en este hilo ni en el de quien lo suelta; mientras tanto no ocupa ningún hilo.
  // `parada` y `donde` tienen que vivir hasta que `continuar` corra, y `donde` aceptar trabajo
  // hasta entonces (un grupo de hilos que empezó a detenerse lo rechaza).
  void pedir(const SolicitudParada& parada, Ejecutor& donde, Continuacion continuar);
  // Vuelve enseguida: la guardia, o nada si otro lo tiene o alguien espera su turno.
  std::optional<Guardia> intentar();

 private:
  enum class Estado { Esperando, Concedido, Rendido };
  struct Espera;
  using Turno = std::shared_ptr<Espera>;

  void liberar();
  // Con el mutex tomado: lo toma si está libre o se pone en la fila; pedida la parada, nada.
  Estado entrar(const Turno& turno, const SolicitudParada& parada);
  // El aviso de la parada: el turno sale de la fila sin el candado.
  void rendir(const Turno& turno);
  // Corre la continuación de un turno asíncrono en su ejecutor, que tiene que aceptarla.
  static void seguir(const Turno& turno, std::optional<Guardia> guardia);

  std::mutex mutex_;
  bool tomado_ = false;
  // Vacía siempre que el candado está libre.
  std::deque<Turno> fila_;
};

}  // namespace pellicord
