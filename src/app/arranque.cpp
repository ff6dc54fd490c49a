#include "app/arranque.hpp"

#include <algorithm>

#include "app/bandeja.hpp"
#include "app/ciclo.hpp"
#include "app/comandos.hpp"

namespace pellicord {

void preparar_aplicacion(Aplicacion& aplicacion) {
  armar_bandeja(aplicacion);
  aplicar_inicio_automatico(aplicacion, copiar_ajustes(aplicacion.app).segundoPlano);
  const auto& args = aplicacion.argumentos;
  if (std::find(args.begin(), args.end(), "--oculto") == args.end()) mostrar_ventana_principal(aplicacion);
  // Rechazada solo con las tareas detenidas (el contexto se cierra): no queda ciclo que correr.
  (void)aplicacion.contexto.tareas().lanzar([&aplicacion] { revisar_periodicamente(aplicacion); });
}

}  // namespace pellicord
