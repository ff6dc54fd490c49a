#include "plataforma/linux/automatizacion.hpp"

namespace pellicord {

bool automatizacion_permitida() {
#ifdef PELLICORD_AUTOMATIZACION
  return true;
#else
  return false;
#endif
}

}  // namespace pellicord
