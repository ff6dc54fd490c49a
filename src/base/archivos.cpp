#include "base/archivos.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace pellicord {

namespace fs = std::filesystem;

fs::path ruta_temporal(const fs::path& destino) {
  fs::path t = destino;
  t.replace_extension("tmp");
  return t;
}

namespace {

Vacio escribir_todo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(fallo_errno());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Vacio escribir_reemplazando(const fs::path& destino, std::string_view bytes) {
  fs::path carpeta = destino.parent_path();
  if (!carpeta.empty()) {
    std::error_code ec;
    fs::create_directories(carpeta, ec);
    if (ec) return error(fallo_archivos(ec));
  }
  return escribir_por_temporal(destino, ruta_temporal(destino), bytes);
}

Vacio escribir_por_temporal(const fs::path& destino, const fs::path& temporal, std::string_view bytes) {
  int fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return error(fallo_errno());
  auto escrito = escribir_todo(fd, bytes);
  if (escrito && ::fsync(fd) != 0) escrito = error(fallo_errno());
  int cerrado = ::close(fd);
  if (!escrito) return escrito;
  if (cerrado != 0) return error(fallo_errno());
  if (std::rename(temporal.c_str(), destino.c_str()) != 0) return error(fallo_errno());
  // El rename ya está hecho: si la carpeta no se puede llevar al disco no hay nada que deshacer.
  fs::path carpeta = destino.parent_path();
  int fdc = ::open(carpeta.empty() ? "." : carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdc >= 0) {
    ::fsync(fdc);
    ::close(fdc);
  }
  return {};
}

Resultado<std::string> leer_entero(const fs::path& ruta) {
  int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error(fallo_errno());
  std::string texto;
  char bufer[65'536];
  for (;;) {
    ssize_t n = ::read(fd, bufer, sizeof bufer);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto f = fallo_errno();
      ::close(fd);
      return error(f);
    }
    if (n == 0) break;
    texto.append(bufer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return texto;
}

}  // namespace pellicord
