// Si la ventana admite WebDriver. Lo decide cada programa al enlazarse: por_programa/automatizacion.cpp
// se compila aparte para cada uno, con PELLICORD_AUTOMATIZACION solo en el de la prueba de punta a
// punta; el programa de siempre nunca la admite.
#pragma once

namespace pellicord {

bool automatizacion_permitida();

}  // namespace pellicord
