// Cómo GoogleTest muestra un EstadoServidor en un fallo: su JSON.
#pragma once

#include <ostream>

#include "estado_mc/estado.hpp"

namespace pellicord {

inline void PrintTo(const EstadoServidor& e, std::ostream* os) { *os << serializar_estado(e); }

}  // namespace pellicord
