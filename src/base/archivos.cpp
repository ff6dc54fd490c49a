#include "base/archivos.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace pellicord {

namespace fs = std::filesystem;

Descriptor& Descriptor::operator=(Descriptor&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.entregar();
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Vacio Descriptor::cerrar() {
  if (fd_ < 0) return {};
  if (::close(entregar()) != 0) return error(fallo_errno());
  return {};
}

Resultado<Descriptor> abrir_archivo(const fs::path& ruta, int banderas, mode_t modo) {
  int fd = ::open(ruta.c_str(), banderas | O_CLOEXEC, modo);
  if (fd < 0) return error(fallo_errno());
  return Descriptor(fd);
}

namespace {

// Sin bloquear: un FIFO sin escritor se abre enseguida (y uno con escritor no detiene la lectura),
// así nada se queda esperando en open(2) ni en read(2). Quien llama mira el tipo antes de leer.
// -1 con errno si falla.
int abrir_sin_bloquear(const fs::path& ruta) {
  return ::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// S_IFMT del archivo abierto.
Resultado<mode_t> tipo_de(const Descriptor& d) {
  struct stat info;
  if (::fstat(d.fd(), &info) != 0) return error(fallo_errno());
  return static_cast<mode_t>(info.st_mode & S_IFMT);
}

}  // namespace

Resultado<std::optional<Descriptor>> abrir_para_leer_si_existe(const fs::path& ruta) {
  Descriptor d(abrir_sin_bloquear(ruta));
  if (!d.abierto()) {
    // ENXIO: un socket o un dispositivo sin controlador, que tampoco son archivos regulares.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENXIO) return std::optional<Descriptor>{};
    return error(fallo_errno());
  }
  auto tipo = tipo_de(d);
  if (!tipo) return error(std::move(tipo.error()));
  // Una carpeta se abre sin error en Linux: no debe leerse como un archivo vacío.
  if (*tipo == S_IFDIR) return error(fallo_errno(EISDIR));
  if (*tipo != S_IFREG) return std::optional<Descriptor>{};
  ::posix_fadvise(d.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::optional<Descriptor>(std::move(d));
}

Resultado<std::size_t> leer_parte(int fd, std::span<unsigned char> bufer) {
  for (;;) {
    ssize_t n = ::read(fd, bufer.data(), bufer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return error(fallo_errno());
  }
}

Vacio escribir_todo(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(fallo_errno());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Vacio llevar_al_disco(int fd) {
  if (::fsync(fd) != 0) return error(fallo_errno());
  return {};
}

Vacio llevar_sistema_al_disco(int fd) {
  if (::syncfs(fd) != 0) return error(fallo_errno());
  return {};
}

void adelantar_al_disco(int fd, off_t desde, off_t largo) {
  (void)::sync_file_range(fd, desde, largo, SYNC_FILE_RANGE_WRITE);
}

Vacio llevar_carpeta_al_disco(const fs::path& carpeta) {
  auto d = abrir_archivo(carpeta.empty() ? fs::path(".") : carpeta, O_RDONLY | O_DIRECTORY);
  if (!d) return error(std::move(d.error()));
  return llevar_al_disco(d->fd());
}

bool existe(const fs::path& ruta) {
  struct stat info;
  return ::stat(ruta.c_str(), &info) == 0;
}

bool existe_entrada(const fs::path& ruta) {
  struct stat info;
  return ::lstat(ruta.c_str(), &info) == 0;
}

std::error_code renombrar_archivo(const fs::path& de, const fs::path& a) {
  if (std::rename(de.c_str(), a.c_str()) != 0) return {errno, std::system_category()};
  return {};
}

Vacio borrar_archivo(const fs::path& ruta) {
  struct stat info;
  if (::lstat(ruta.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return error(fallo_errno());
  }
  if (S_ISDIR(info.st_mode)) return error(fallo_errno(EISDIR));
  if (::unlink(ruta.c_str()) != 0 && errno != ENOENT) return error(fallo_errno());
  return {};
}

Resultado<std::string> leer_entero(const fs::path& ruta) {
  Descriptor d(abrir_sin_bloquear(ruta));
  if (!d.abierto()) return error(fallo_errno());
  auto tipo = tipo_de(d);
  if (!tipo) return error(std::move(tipo.error()));
  if (*tipo == S_IFDIR) return error(fallo_errno(EISDIR));
  if (*tipo != S_IFREG) return error(Fallo::archivos(std::string(texto_no_regular)));
  std::string texto;
  unsigned char bufer[65'536];
  for (;;) {
    auto n = leer_parte(d.fd(), bufer);
    if (!n) return error(std::move(n.error()));
    if (*n == 0) break;
    texto.append(reinterpret_cast<const char*>(bufer), *n);
  }
  return texto;
}

fs::path ruta_temporal(const fs::path& destino) {
  fs::path t = destino;
  t += ".tmp";
  return t;
}

fs::path ruta_temporal_sin_extension(const fs::path& destino) {
  fs::path t = destino;
  t.replace_extension("tmp");
  return t;
}

namespace {

// Un archivo que no existía, nunca a través de un enlace; el modo pedido no depende de la máscara.
Resultado<Descriptor> abrir_nuevo(const fs::path& ruta, std::optional<mode_t> modo) {
  auto d = abrir_archivo(ruta, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
  if (!d) return d;
  if (modo && ::fchmod(d->fd(), *modo) != 0) {
    Fallo f = fallo_errno();
    (void)borrar_archivo(ruta);  // lo creó esta llamada: no queda con otro modo
    return error(std::move(f));
  }
  return d;
}

// Todo al archivo recién creado en `ruta`, al disco, y cerrado; si algo falla (un disco lleno), el
// archivo se borra y no queda a medias.
Vacio escribir_y_cerrar(Descriptor& d, const fs::path& ruta, std::span<const unsigned char> bytes) {
  auto r = escribir_todo(d.fd(), bytes);
  if (r) r = llevar_al_disco(d.fd());
  if (r) r = d.cerrar();
  if (!r) (void)borrar_archivo(ruta);
  return r;
}

}  // namespace

Resultado<Descriptor> crear_temporal(const fs::path& ruta, std::optional<mode_t> modo) {
  if (auto r = borrar_archivo(ruta); !r) return error(std::move(r.error()));
  return abrir_nuevo(ruta, modo);
}

namespace {

// Un temporal junto a un archivo que no es nuestro (el final de un enlace): lo que ya hay con el
// nombre de siempre puede ser del usuario, así que va `base` con un sufijo al azar que ningún
// archivo tiene (O_EXCL), y nada se borra. `ruta` queda con el nombre elegido.
Resultado<Descriptor> crear_temporal_unico(std::optional<mode_t> modo, fs::path& ruta) {
  const fs::path base = ruta;
  std::random_device azar;
  for (int intento = 0; intento < 100; ++intento) {
    ruta = base;
    ruta += fmt::format(".{:08x}", azar());
    auto d = abrir_nuevo(ruta, modo);
    if (d || d.error() != fallo_errno(EEXIST)) return d;
  }
  return error(fallo_errno(EEXIST));
}

}  // namespace

std::optional<mode_t> modo_archivo(const fs::path& ruta) {
  struct stat info;
  if (::stat(ruta.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<mode_t>(info.st_mode & 07777);
}

Resultado<fs::path> resolver_enlaces(const fs::path& ruta) {
  fs::path actual = ruta;
  // Como el sistema: una cadena de más de 40 enlaces es un bucle.
  for (int i = 0; i <= 40; ++i) {
    struct stat info;
    if (::lstat(actual.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return actual;
    std::error_code ec;
    fs::path destino = fs::read_symlink(actual, ec);
    if (ec) return error(fallo_archivos(ec));
    actual = destino.is_absolute() ? destino : actual.parent_path() / destino;
  }
  return error(fallo_errno(ELOOP));
}

Vacio escribir_por_temporal(const fs::path& destino, NombreTemporal temporal, std::string_view bytes,
                            std::optional<mode_t> modo) {
  auto real = resolver_enlaces(destino);
  if (!real) return error(std::move(real.error()));
  // Un enlace lleva a un archivo regular o a un nombre que aún no existe; lo demás (un dispositivo,
  // un FIFO, un socket, una carpeta) no es nuestro para reemplazarlo.
  if (struct stat info; *real != destino && ::lstat(real->c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    return error(Fallo::archivos(fmt::format("{}: {}", real->string(), texto_no_regular)));
  if (!modo) modo = modo_archivo(*real);
  fs::path tmp = temporal(*real);
  auto d = *real == destino ? crear_temporal(tmp, modo) : crear_temporal_unico(modo, tmp);
  if (!d) return error(std::move(d.error()));
  auto datos = std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (auto r = escribir_y_cerrar(*d, tmp, datos); !r) return r;
  if (auto ec = renombrar_archivo(tmp, *real)) {
    (void)borrar_archivo(tmp);  // el destino sigue como estaba: el temporal no queda
    return error(fallo_archivos(ec));
  }
  // El rename ya está hecho: si la carpeta no se puede llevar al disco no hay nada que deshacer.
  (void)llevar_carpeta_al_disco(real->parent_path());
  return {};
}

Vacio crear_carpetas(const fs::path& carpeta) {
  std::error_code ec;
  fs::create_directories(carpeta, ec);
  if (ec) return error(fallo_archivos(ec));
  return {};
}

Resultado<Descriptor> abrir_carpeta_privada(const fs::path& carpeta, bool crear, SiEstaAbierta abierta) {
  auto con_errno = [&](std::string_view que, const Fallo& f = fallo_errno()) {
    return error(
        Fallo::archivos(fmt::format("no se pudo {} la carpeta {}: {}", que, carpeta.string(), f.texto)));
  };
  auto no_segura = [&](std::string_view por_que) {
    return error(Fallo::archivos(fmt::format("la carpeta {} no es segura: {}", carpeta.string(), por_que)));
  };
  if (crear && ::mkdir(carpeta.c_str(), 0700) != 0 && errno != EEXIST) return con_errno("crear");
  // Otro usuario pudo crearla antes, o dejar un enlace en su lugar: se mira lo que quedó abierto.
  auto d = abrir_archivo(carpeta, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!d) {
    if (d.error() == fallo_errno(ELOOP) || d.error() == fallo_errno(ENOTDIR))
      return no_segura("es un enlace o no es una carpeta");
    return con_errno("abrir", d.error());
  }
  struct stat datos {};
  if (::fstat(d->fd(), &datos) != 0) return con_errno("abrir");
  if (datos.st_uid != ::geteuid()) return no_segura("es de otro usuario");
  if ((datos.st_mode & 077) != 0) {
    // Mientras estuvo abierta, otro pudo dejar algo adentro (un enlace con el nombre de un archivo).
    if (abierta == SiEstaAbierta::Rechazar) return no_segura("está abierta a otros usuarios");
    if (::fchmod(d->fd(), 0700) != 0) return con_errno("cerrar a otros usuarios");
  }
  return d;
}

fs::path ruta_en_carpeta(const Descriptor& carpeta, const fs::path& nombre) {
  return fs::path("/proc/self/fd") / std::to_string(carpeta.fd()) / nombre;
}

Vacio borrar_carpeta_entera(const fs::path& carpeta) {
  std::error_code ec;
  fs::remove_all(carpeta, ec);
  if (ec) return error(fallo_archivos(ec));
  return {};
}

std::vector<fs::path> entradas_carpeta(const fs::path& carpeta) {
  std::vector<fs::path> entradas;
  std::error_code ec;
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec))
    entradas.push_back(it->path());
  return entradas;
}

Vacio escribir_reemplazando(const fs::path& destino, std::string_view bytes, NombreTemporal temporal) {
  fs::path carpeta = destino.parent_path();
  if (!carpeta.empty()) {
    if (auto r = crear_carpetas(carpeta); !r) return r;
  }
  return escribir_por_temporal(destino, temporal, bytes);
}

Vacio crear_archivo_nuevo(const fs::path& ruta, std::span<const unsigned char> bytes, mode_t modo) {
  auto d = abrir_nuevo(ruta, modo);
  if (!d) return error(std::move(d.error()));
  return escribir_y_cerrar(*d, ruta, bytes);
}

void CarpetasTocadas::agregar(const fs::path& ruta, const fs::path& base) {
  for (fs::path c = ruta.parent_path(); !c.empty(); c = c.parent_path()) {
    carpetas_.insert(c);
    if (c == base || c == c.parent_path()) break;
  }
}

Vacio CarpetasTocadas::llevar_al_disco() const {
  Vacio primero;
  // Orden inverso: las más hondas primero, así una carpeta nueva ya está antes que su entrada.
  for (auto it = carpetas_.rbegin(); it != carpetas_.rend(); ++it) {
    // Una carpeta que ya no existe no tiene nada que llevar al disco.
    if (!existe(*it)) continue;
    auto r = llevar_carpeta_al_disco(*it);
    if (!r && primero) primero = std::move(r);
  }
  return primero;
}

}  // namespace pellicord
