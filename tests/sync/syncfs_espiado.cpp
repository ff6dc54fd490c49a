#include "syncfs_espiado.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>

extern "C" int syncfs(int fd) {
  using pellicord::prueba::EspiaSyncfs;
  static const auto original = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "syncfs"));
  const auto espia = EspiaSyncfs::puesto();
  if (const int falla = espia ? espia() : 0; falla != 0) {
    errno = falla;
    return -1;
  }
  return original(fd);
}
