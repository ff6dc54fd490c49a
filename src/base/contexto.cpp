#include "base/contexto.hpp"

namespace pellicord {

Contexto::Contexto(Entorno entorno, std::shared_ptr<ClienteHttp> cliente, HilosContexto hilos)
    : entorno_(std::move(entorno)),
      cliente_(std::move(cliente)),
      bloqueante_(std::make_unique<PoolHilos>(hilos.bloqueante)),
      tareas_(std::make_unique<GrupoElastico>(hilos.tareas, hilos.reposo_tareas)) {}

// Primero la parada, que despierta las esperas largas; luego las tareas, y después el trabajo
// bloqueante que pueden estar esperando. El cliente, al final con el resto.
Contexto::~Contexto() {
  parada_.pedir();
  tareas_->detener();
  bloqueante_->detener();
}

}  // namespace pellicord
