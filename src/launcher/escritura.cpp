#include "launcher/escritura.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace pellicord {

namespace {

// Cierra el descriptor al salir de cualquier camino.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int soltar() { return std::exchange(fd, -1); }
};

}  // namespace

Resultado<std::string> leer_archivo(const std::filesystem::path& ruta) {
  Descriptor d{::open(ruta.c_str(), O_RDONLY | O_CLOEXEC)};
  if (d.fd < 0) return error(fallo_errno());
  std::string contenido;
  char bufer[64 * 1024];
  while (true) {
    ssize_t n = ::read(d.fd, bufer, sizeof bufer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(fallo_errno());
    }
    if (n == 0) break;
    contenido.append(bufer, static_cast<std::size_t>(n));
  }
  return contenido;
}

Vacio escribir_por_temporal(const std::filesystem::path& destino, const std::filesystem::path& temporal,
                            std::string_view bytes) {
  Descriptor d{::open(temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (d.fd < 0) return error(fallo_errno());
  while (!bytes.empty()) {
    ssize_t n = ::write(d.fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(fallo_errno());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(d.fd) != 0) return error(fallo_errno());
  if (::close(d.soltar()) != 0) return error(fallo_errno());
  if (::rename(temporal.c_str(), destino.c_str()) != 0) return error(fallo_errno());
  // El rename ya está hecho: si la carpeta no baja a disco no hay nada que deshacer
  auto carpeta = destino.parent_path();
  Descriptor c{::open(carpeta.empty() ? "." : carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (c.fd >= 0) ::fsync(c.fd);
  return {};
}

Fallo fallo_de_json(const nlohmann::json::exception& e) {
  // what() de nlohmann: "[json.exception.parse_error.101] parse error at line 3, column 7: ..."
  std::string_view texto = e.what();
  if (auto fin = texto.find("] "); texto.starts_with("[json.exception.") && fin != std::string_view::npos)
    texto.remove_prefix(fin + 2);
  constexpr std::string_view prefijo = "parse error at line ";
  unsigned long linea = 0, columna = 0;
  int leidos = 0;
  if (texto.starts_with(prefijo) &&
      std::sscanf(std::string(texto.substr(prefijo.size())).c_str(), "%lu, column %lu: %n", &linea, &columna,
                  &leidos) == 2 &&
      leidos > 0) {
    auto descripcion = texto.substr(prefijo.size() + static_cast<std::size_t>(leidos));
    return Fallo::formato_invalido(fmt::format("{} at line {} column {}", descripcion, linea, columna));
  }
  return Fallo::formato_invalido(std::string(texto));
}

}  // namespace pellicord
