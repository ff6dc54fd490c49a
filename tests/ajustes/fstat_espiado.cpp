#include "fstat_espiado.hpp"

#include <dlfcn.h>

extern "C" int fstat(int fd, struct stat* datos) {
  using pellicord::prueba::EspiaFstat;
  static const auto original = reinterpret_cast<int (*)(int, struct stat*)>(::dlsym(RTLD_NEXT, "fstat"));
  const int r = original(fd, datos);
  if (r != 0) return r;
  if (const auto espia = EspiaFstat::puesto()) espia(*datos);
  return r;
}
