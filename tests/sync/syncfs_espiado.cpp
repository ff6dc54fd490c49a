#include "syncfs_espiado.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace pellicord::prueba {
namespace {

std::mutex mutex;
std::function<int()> espia_actual;

}  // namespace

EspiaSyncfs::EspiaSyncfs(std::function<int()> espia) {
  std::lock_guard l(mutex);
  espia_actual = std::move(espia);
}

EspiaSyncfs::~EspiaSyncfs() {
  std::lock_guard l(mutex);
  espia_actual = {};
}

}  // namespace pellicord::prueba

extern "C" int syncfs(int fd) {
  using namespace pellicord::prueba;
  static const auto original = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "syncfs"));
  std::function<int()> espia;
  {
    std::lock_guard l(mutex);
    espia = espia_actual;
  }
  if (const int falla = espia ? espia() : 0; falla != 0) {
    errno = falla;
    return -1;
  }
  return original(fd);
}
