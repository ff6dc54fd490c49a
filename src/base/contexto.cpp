#include "base/contexto.hpp"

namespace pellicord {

Contexto::Contexto(Entorno entorno, std::shared_ptr<ClienteHttp> cliente, HilosContexto hilos)
    : entorno_(std::move(entorno)),
      cliente_(std::move(cliente)),
      bloqueante_(std::make_unique<PoolHilos>(hilos.bloqueante)),
      tareas_(std::make_unique<GrupoElastico>(hilos.tareas, hilos.reposo_tareas)) {}

// Primero las tareas, luego el trabajo bloqueante; el cliente, al final con el resto.
Contexto::~Contexto() {
  tareas_.reset();
  bloqueante_.reset();
}

}  // namespace pellicord
