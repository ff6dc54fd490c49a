// El candado de las sincronizaciones: no guarda datos, solo dice quién sincroniza o deshace ahora.
// Un solo dueño a la vez; se espera o se intenta, y lo sostiene una guardia que se puede mover y
// soltar desde otro hilo (no es un std::mutex: lo suelta quien tenga la guardia).
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/parada.hpp"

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

  CandadoSync() = default;
  CandadoSync(const CandadoSync&) = delete;
  CandadoSync& operator=(const CandadoSync&) = delete;

  // Bloquea hasta tenerlo.
  Guardia esperar();
  // Bloquea hasta tenerlo o hasta que se pida `parada`, que también despierta la espera: pedida
  // la parada no da nada, aunque el candado esté libre (quien llega después de pedida la salida no
  // empieza nada, y la salida, que espera sin parada, lo obtiene antes).
  std::optional<Guardia> esperar(const SolicitudParada& parada);
  // Vuelve enseguida: la guardia, o nada si otro lo tiene.
  std::optional<Guardia> intentar();

 private:
  void liberar();

  std::mutex mutex_;
  std::condition_variable libre_;
  bool tomado_ = false;
};

}  // namespace pellicord
