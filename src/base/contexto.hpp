// El contexto del programa: los valores fijos, el cliente HTTP compartido, el pedido de parada (la
// salida del programa) y los dos grupos de hilos. Se arma una vez al arrancar (o en cada prueba) y
// se pasa por referencia a quien lo usa; no hay ninguno global.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "base/entorno.hpp"
#include "base/grupo_elastico.hpp"
#include "base/parada.hpp"
#include "base/pool_hilos.hpp"

namespace pellicord {

// remoto/http.hpp: el contexto solo lo guarda, quien lo usa incluye su definición.
class ClienteHttp;

struct HilosContexto {
  // Órdenes y trabajo de fondo: a lo más tantos hilos a la vez, creados cuando hacen falta.
  std::size_t tareas = 128;
  std::size_t bloqueante = PoolHilos::hilos_por_defecto();  // resúmenes, deshacer, escrituras
  // Un hilo de tareas ocioso se retira pasado este rato.
  std::chrono::milliseconds reposo_tareas{30'000};
};

class Contexto {
 public:
  // `cliente` se arma con los mismos valores: std::make_shared<ClienteHttp>(entorno).
  Contexto(Entorno entorno, std::shared_ptr<ClienteHttp> cliente, HilosContexto hilos = {});
  ~Contexto();
  Contexto(const Contexto&) = delete;
  Contexto& operator=(const Contexto&) = delete;

  const Entorno& entorno() const { return entorno_; }
  // El cliente HTTP compartido por todas las descargas.
  const std::shared_ptr<ClienteHttp>& cliente_http() const { return cliente_; }
  // La salida del programa: lo pide quien cierra, lo miran las esperas largas (remoto/red.hpp).
  SolicitudParada& parada() { return parada_; }
  const SolicitudParada& parada() const { return parada_; }
  // Los dos grupos viven lo que vive el contexto; detenidos, rechazan el trabajo nuevo.
  GrupoElastico& tareas() const { return *tareas_; }
  PoolHilos& bloqueante() const { return *bloqueante_; }
  // Termina las tareas ya enviadas y espera a sus hilos, para quien debe destruir lo que ellas
  // usan antes que el contexto. Después las tareas nuevas se rechazan.
  void terminar_tareas() { tareas_->detener(); }

 private:
  Entorno entorno_;
  std::shared_ptr<ClienteHttp> cliente_;
  SolicitudParada parada_;
  const std::unique_ptr<PoolHilos> bloqueante_;
  const std::unique_ptr<GrupoElastico> tareas_;
};

}  // namespace pellicord
