// El candado de las sincronizaciones: no guarda datos, solo dice quién sincroniza o deshace ahora.
// Un solo dueño a la vez; se espera o se intenta, y lo sostiene una guardia que se puede mover y
// soltar desde otro hilo (un semáforo binario, no un std::mutex).
#pragma once

#include <optional>
#include <semaphore>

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
  // Vuelve enseguida: la guardia, o nada si otro lo tiene.
  std::optional<Guardia> intentar();

 private:
  std::binary_semaphore libre_{1};
};

}  // namespace pellicord
