#include "syncfs_espiado.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace pellicord::prueba {
namespace {

std::mutex mutex;
std::function<void()> espia_actual;

}  // namespace

EspiaSyncfs::EspiaSyncfs(std::function<void()> espia) {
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
  std::function<void()> espia;
  {
    std::lock_guard l(mutex);
    espia = espia_actual;
  }
  if (espia) espia();
  return original(fd);
}
