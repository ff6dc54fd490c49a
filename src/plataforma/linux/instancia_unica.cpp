#include "plataforma/linux/instancia_unica.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/archivos.hpp"
#include "base/fallo.hpp"

namespace pellicord {

namespace {

// Un mensaje más largo no es de una instancia nuestra.
constexpr std::size_t kMensajeMaximo = 1 << 20;
// Lo que una instancia espera a que la primera reciba su mensaje.
constexpr int kEsperaSegundos = 10;
// La primera responde con este byte cuando recibió el mensaje entero.
constexpr char kRecibido = '1';

std::string texto_errno(int numero = errno) {
  return texto_error_es(std::error_code(numero, std::system_category()));
}

enum class Intento { Entregado, NadieEscucha };

// Intenta entregar el mensaje a quien escuche en `direccion`.
std::expected<Intento, std::string> entregar(const sockaddr_un& direccion, const std::string& mensaje) {
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd() < 0) return std::unexpected("no se pudo crear un socket: " + texto_errno());
  if (::connect(fd.fd(), reinterpret_cast<const sockaddr*>(&direccion), sizeof direccion) != 0) {
    // Sin archivo, o un archivo que nadie atiende: la instancia anterior ya no corre.
    if (errno == ENOENT || errno == ECONNREFUSED) return Intento::NadieEscucha;
    return std::unexpected(std::string("no se pudo conectar con ") + direccion.sun_path + ": " +
                           texto_errno());
  }
  // Los argumentos solo se entregan a un proceso del mismo usuario.
  if (!par_del_mismo_usuario(fd.fd()))
    return std::unexpected(std::string("el socket ") + direccion.sun_path + " es de otro usuario");
  timeval espera{kEsperaSegundos, 0};
  ::setsockopt(fd.fd(), SOL_SOCKET, SO_SNDTIMEO, &espera, sizeof espera);
  ::setsockopt(fd.fd(), SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
  const std::string sin_respuesta = "la instancia de Pellicord que ya corre no respondió";
  for (std::size_t enviado = 0; enviado < mensaje.size();) {
    ssize_t n = ::send(fd.fd(), mensaje.data() + enviado, mensaje.size() - enviado, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(sin_respuesta);
    enviado += static_cast<std::size_t>(n);
  }
  ::shutdown(fd.fd(), SHUT_WR);
  char respuesta = 0;
  ssize_t n;
  do n = ::recv(fd.fd(), &respuesta, 1, 0);
  while (n < 0 && errno == EINTR);
  if (n != 1 || respuesta != kRecibido) return std::unexpected(sin_respuesta);
  return Intento::Entregado;
}

}  // namespace

std::expected<std::filesystem::path, std::string> carpeta_de_instancia(std::string_view nombre) {
  const char* ejecucion = std::getenv("XDG_RUNTIME_DIR");
  if (ejecucion != nullptr && ejecucion[0] == '/') return std::filesystem::path(ejecucion);

  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::filesystem::path carpeta = base / (std::string(nombre) + "-" + std::to_string(::geteuid()));
  // Una propia abierta a otros basta cerrarla: el socket se hace de nuevo y el candado se abre sin
  // seguir un enlace.
  auto abierta = abrir_carpeta_privada(carpeta, true, SiEstaAbierta::Cerrar);
  if (!abierta) return std::unexpected(std::move(abierta.error().texto));
  return carpeta;
}

bool par_del_mismo_usuario(int fd) {
  ucred credenciales{};
  socklen_t largo = sizeof credenciales;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credenciales, &largo) != 0 || largo != sizeof credenciales)
    return false;
  return credenciales.uid == ::geteuid();
}

std::string codificar_entrega(const std::vector<std::string>& argumentos, const std::string& carpeta) {
  std::string mensaje = carpeta;
  mensaje += '\0';
  for (const auto& a : argumentos) {
    mensaje += a;
    mensaje += '\0';
  }
  return mensaje;
}

std::optional<Entrega> decodificar_entrega(std::string_view mensaje) {
  if (mensaje.empty() || mensaje.back() != '\0') return std::nullopt;
  Entrega entrega;
  bool primera = true;
  for (std::size_t inicio = 0; inicio < mensaje.size();) {
    std::size_t fin = mensaje.find('\0', inicio);
    std::string parte(mensaje.substr(inicio, fin - inicio));
    if (primera)
      entrega.carpeta = std::move(parte);
    else
      entrega.argumentos.push_back(std::move(parte));
    primera = false;
    inicio = fin + 1;
  }
  return entrega;
}

std::expected<InstanciaUnica::Papel, std::string> InstanciaUnica::iniciar(
    std::string_view nombre, const std::vector<std::string>& argumentos, const std::string& carpeta,
    AlRecibir al_recibir) {
  if (escucha_ >= 0) return Papel::Primera;
  auto dir = carpeta_de_instancia(nombre);
  if (!dir) return std::unexpected(std::move(dir.error()));
  std::filesystem::path ruta = *dir / (std::string(nombre) + ".socket");
  sockaddr_un direccion{};
  direccion.sun_family = AF_UNIX;
  if (ruta.native().size() >= sizeof direccion.sun_path)
    return std::unexpected("la ruta " + ruta.string() + " es demasiado larga para un socket");
  ruta.native().copy(direccion.sun_path, ruta.native().size());
  const std::string mensaje = codificar_entrega(argumentos, carpeta);

  auto intento = entregar(direccion, mensaje);
  if (!intento) return std::unexpected(std::move(intento.error()));
  if (*intento == Intento::Entregado) return Papel::Entregada;

  // Nadie escucha. Dos instancias que arrancan a la vez se turnan con un candado para no borrar
  // una el socket recién creado de la otra.
  std::filesystem::path ruta_candado = *dir / (std::string(nombre) + ".lock");
  Descriptor candado(::open(ruta_candado.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (candado.fd() < 0)
    return std::unexpected("no se pudo abrir " + ruta_candado.string() + ": " + texto_errno());
  while (::flock(candado.fd(), LOCK_EX) != 0)
    if (errno != EINTR)
      return std::unexpected("no se pudo bloquear " + ruta_candado.string() + ": " + texto_errno());
  intento = entregar(direccion, mensaje);
  if (!intento) return std::unexpected(std::move(intento.error()));
  if (*intento == Intento::Entregado) return Papel::Entregada;

  if (::unlink(ruta.c_str()) != 0 && errno != ENOENT)
    return std::unexpected("no se pudo reemplazar " + ruta.string() + ": " + texto_errno());
  Descriptor escucha(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (escucha.fd() < 0) return std::unexpected("no se pudo crear un socket: " + texto_errno());
  if (::bind(escucha.fd(), reinterpret_cast<const sockaddr*>(&direccion), sizeof direccion) != 0)
    return std::unexpected("no se pudo crear " + ruta.string() + ": " + texto_errno());
  struct stat datos {};
  if (::chmod(ruta.c_str(), 0600) != 0 || ::lstat(ruta.c_str(), &datos) != 0 ||
      ::listen(escucha.fd(), 16) != 0) {
    std::string texto = "no se pudo escuchar en " + ruta.string() + ": " + texto_errno();
    ::unlink(ruta.c_str());
    return std::unexpected(std::move(texto));
  }
  escucha_ = escucha.entregar();
  ruta_ = std::move(ruta);
  dispositivo_ = datos.st_dev;
  inodo_ = datos.st_ino;
  al_recibir_ = std::move(al_recibir);
  fuente_ = g_unix_fd_add(escucha_, G_IO_IN, &InstanciaUnica::al_conectarse, this);
  return Papel::Primera;
}

gboolean InstanciaUnica::al_conectarse(gint fd, GIOCondition, gpointer datos) {
  auto* yo = static_cast<InstanciaUnica*>(datos);
  while (true) {
    int conexion = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (conexion < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return G_SOURCE_CONTINUE;  // EAGAIN: no hay más por ahora
    }
    if (!par_del_mismo_usuario(conexion)) {
      ::close(conexion);
      continue;
    }
    yo->conexiones_[conexion].fuente = g_unix_fd_add(
        conexion, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &InstanciaUnica::al_leer, yo);
  }
}

gboolean InstanciaUnica::al_leer(gint fd, GIOCondition, gpointer datos) {
  auto* yo = static_cast<InstanciaUnica*>(datos);
  auto& conexion = yo->conexiones_[fd];
  char bufer[4096];
  while (true) {
    ssize_t n = ::recv(fd, bufer, sizeof bufer, 0);
    if (n > 0) {
      conexion.datos.append(bufer, static_cast<std::size_t>(n));
      if (conexion.datos.size() > kMensajeMaximo) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    if (n < 0) break;
    // Fin del mensaje: se confirma el recibo y se avisa, ya sin la conexión.
    auto entrega = decodificar_entrega(conexion.datos);
    if (entrega) ::send(fd, &kRecibido, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    yo->conexiones_.erase(fd);
    ::close(fd);
    AlRecibir al_recibir = yo->al_recibir_;
    if (entrega && al_recibir) al_recibir(std::move(entrega->argumentos), std::move(entrega->carpeta));
    return G_SOURCE_REMOVE;
  }
  yo->conexiones_.erase(fd);
  ::close(fd);
  return G_SOURCE_REMOVE;
}

void InstanciaUnica::cerrar() {
  for (auto& [fd, conexion] : conexiones_) {
    g_source_remove(conexion.fuente);
    ::close(fd);
  }
  conexiones_.clear();
  if (fuente_ != 0) g_source_remove(std::exchange(fuente_, 0));
  if (escucha_ < 0) return;
  ::close(std::exchange(escucha_, -1));
  // Solo si el archivo sigue siendo el de este socket: otra instancia pudo reemplazarlo.
  struct stat datos {};
  if (::lstat(ruta_.c_str(), &datos) == 0 && datos.st_dev == dispositivo_ && datos.st_ino == inodo_)
    ::unlink(ruta_.c_str());
}

InstanciaUnica::~InstanciaUnica() { cerrar(); }

}  // namespace pellicord
