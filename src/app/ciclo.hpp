// El trabajo de fondo: la actualización del programa, el anuncio del servidor y la actualización
// automática de los perfiles instalados; cada 30 minutos, o a los 2 si hubo que posponer algo.
#pragma once

#include <string>

#include "app/aplicacion.hpp"

namespace pellicord {

// Una pasada. Verdadero pide volver pronto (120 s en lugar de 1800 s).
bool revisar_automaticamente(Aplicacion& aplicacion);
// 15 s, una pasada, 1800 s o 120 s desde que terminó, y así hasta que se pida la parada.
void revisar_periodicamente(Aplicacion& aplicacion);
// Una pasada ya, y el evento "perfil-actualizado" con null.
void revisar_desde_bandeja(Aplicacion& aplicacion);
// Un aviso del escritorio; el resultado no se mira.
void notificar(Aplicacion& aplicacion, const std::string& titulo, const std::string& cuerpo);

}  // namespace pellicord
