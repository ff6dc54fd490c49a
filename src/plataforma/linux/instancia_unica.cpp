#include "plataforma/linux/instancia_unica.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "base/fallo.hpp"

namespace pellicord {

namespace fs = std::filesystem;

namespace {

// Un mensaje más largo no es de una instancia nuestra.
constexpr std::size_t kMensajeMaximo = 1 << 20;
// Lo que una instancia espera a que la primera reciba su mensaje.
constexpr int kEsperaSegundos = 10;
// Lo que un arranque espera, mientras otro proceso tiene el candado, a que alguien responda en el
// encuentro (una primera que arranca a la vez escucha enseguida), y cada cuánto vuelve a probar.
constexpr auto kEsperaCandado = std::chrono::seconds(5);
constexpr auto kReintento = std::chrono::milliseconds(50);
// La primera responde con este byte cuando recibió el mensaje entero.
constexpr char kRecibido = '1';

std::string texto_errno(int numero = errno) {
  return texto_error_es(std::error_code(numero, std::system_category()));
}

// Una variable del proceso con una ruta absoluta; vacía o relativa no cuenta.
std::optional<fs::path> variable_absoluta(const char* nombre) {
  const char* valor = std::getenv(nombre);
  if (valor == nullptr || valor[0] != '/') return std::nullopt;
  return fs::path(valor);
}

// La casa: $HOME, si no la de la base de usuarios.
std::optional<fs::path> casa() {
  if (auto home = variable_absoluta("HOME")) return home;
  std::vector<char> bufer(4096);
  passwd entrada{};
  passwd* hallada = nullptr;
  int r;
  while ((r = ::getpwuid_r(::geteuid(), &entrada, bufer.data(), bufer.size(), &hallada)) == ERANGE &&
         bufer.size() < (1u << 20))
    bufer.resize(bufer.size() * 2);
  if (r != 0 || hallada == nullptr || hallada->pw_dir == nullptr || hallada->pw_dir[0] != '/')
    return std::nullopt;
  return fs::path(hallada->pw_dir);
}

std::optional<CarpetaAbierta> abrir_privada(fs::path ruta, bool crear, SiEstaAbierta abierta) {
  auto d = abrir_carpeta_privada(ruta, crear, abierta);
  if (!d) return std::nullopt;
  return CarpetaAbierta{std::move(*d), std::move(ruta)};
}

// "<nombre>" en la caché de la casa. Solo la caché se crea si falta, nunca la casa ni las de más
// arriba. Una propia abierta a otros se cierra: lo que otro dejó adentro se reemplaza al usarlo.
std::optional<CarpetaAbierta> carpeta_en_la_cache(std::string_view nombre) {
  std::optional<fs::path> cache = variable_absoluta("XDG_CACHE_HOME");
  if (!cache) {
    auto c = casa();
    if (!c) return std::nullopt;
    cache = *c / ".cache";
  }
  if (::mkdir(cache->c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  return abrir_privada(*cache / nombre, true, SiEstaAbierta::Cerrar);
}

// En la temporal, que comparten todos los usuarios: "<nombre>-<uid>", si es propia o está libre.
// Cualquiera puede crear antes ese nombre; uno al azar, nadie: si otro la tomó, la propia
// "<nombre>-<uid>-XXXXXX" de menor nombre que ya hay (la de los arranques anteriores), o una nueva.
std::expected<CarpetaAbierta, std::string> carpeta_en_la_temporal(std::string_view nombre) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  const std::string fija = std::string(nombre) + "-" + std::to_string(::geteuid());
  if (auto propia = abrir_privada(base / fija, true, SiEstaAbierta::Cerrar)) return std::move(*propia);
  const std::string prefijo = fija + "-";
  auto elegir = [&] {
    std::optional<CarpetaAbierta> elegida;
    for (const fs::path& entrada : entradas_carpeta(base)) {
      const std::string n = entrada.filename().string();
      if (!n.starts_with(prefijo) || n.size() != prefijo.size() + 6) continue;
      if (elegida && entrada >= elegida->ruta) continue;
      if (auto c = abrir_privada(entrada, false, SiEstaAbierta::Cerrar)) elegida = std::move(c);
    }
    return elegida;
  };
  if (auto elegida = elegir()) return std::move(*elegida);
  std::string plantilla = (base / (prefijo + "XXXXXX")).string();
  if (::mkdtemp(plantilla.data()) == nullptr)
    return std::unexpected("no se pudo crear la carpeta " + plantilla + ": " + texto_errno());
  if (auto elegida = elegir()) return std::move(*elegida);
  return std::unexpected("no se pudo abrir la carpeta " + plantilla);
}

// La dirección de `nombre` en la carpeta abierta, por su descriptor (/proc/self/fd/N/nombre): la
// misma carpeta que se revisó, y corta aunque su ruta no quepa en los 108 bytes de sun_path.
std::expected<sockaddr_un, std::string> direccion_en(const CarpetaAbierta& carpeta,
                                                     const std::string& nombre) {
  const std::string ruta = ruta_en_carpeta(carpeta.descriptor, nombre).string();
  sockaddr_un direccion{};
  direccion.sun_family = AF_UNIX;
  if (ruta.size() >= sizeof direccion.sun_path)
    return std::unexpected("la ruta " + (carpeta.ruta / nombre).string() +
                           " es demasiado larga para un socket");
  ruta.copy(direccion.sun_path, ruta.size());
  return direccion;
}

// El candado del encuentro, un archivo regular propio. Lo que otro usuario dejó con ese nombre
// mientras la carpeta estuvo abierta (un archivo suyo que tiene tomado, un enlace) se reemplaza.
std::expected<Descriptor, std::string> abrir_candado(const CarpetaAbierta& carpeta,
                                                     const std::string& nombre) {
  const int dir = carpeta.descriptor.fd();
  auto abrir = [&] {
    return Descriptor(::openat(dir, nombre.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  };
  auto propio = [](const Descriptor& fd) {
    struct stat datos {};
    return fd.abierto() && ::fstat(fd.fd(), &datos) == 0 && S_ISREG(datos.st_mode) &&
           datos.st_uid == ::geteuid();
  };
  Descriptor fd = abrir();
  if (propio(fd)) return fd;
  fd = Descriptor();
  ::unlinkat(dir, nombre.c_str(), 0);
  fd = abrir();
  if (propio(fd)) return fd;
  return std::unexpected("no se pudo abrir " + (carpeta.ruta / nombre).string() + ": " +
                         (fd.abierto() ? std::string("no es un archivo propio") : texto_errno()));
}

enum class Intento { Entregado, NadieAtiende };

// Intenta entregar el mensaje a quien escuche en `direccion`. Nadie atiende si no hay socket, si es
// un archivo que nadie atiende o si lo atiende otro usuario, a quien nunca se le entrega nada.
std::expected<Intento, std::string> entregar(const sockaddr_un& direccion, const std::string& mensaje) {
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd() < 0) return std::unexpected("no se pudo crear un socket: " + texto_errno());
  if (::connect(fd.fd(), reinterpret_cast<const sockaddr*>(&direccion), sizeof direccion) != 0)
    return Intento::NadieAtiende;
  if (!par_del_mismo_usuario(fd.fd())) return Intento::NadieAtiende;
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

std::expected<LugarDeInstancia, std::string> lugar_de_instancia(std::string_view nombre) {
  // La de ejecución nunca se crea ni se cambia: la da la sesión.
  std::optional<CarpetaAbierta> ejecucion;
  if (auto ruta = variable_absoluta("XDG_RUNTIME_DIR"))
    ejecucion = abrir_privada(*ruta, false, SiEstaAbierta::Rechazar);
  if (auto cache = carpeta_en_la_cache(nombre))
    return LugarDeInstancia{std::move(*cache), std::move(ejecucion)};
  if (ejecucion) return LugarDeInstancia{std::move(*ejecucion), std::nullopt};
  auto temporal = carpeta_en_la_temporal(nombre);
  if (!temporal) return std::unexpected(std::move(temporal.error()));
  return LugarDeInstancia{std::move(*temporal), std::nullopt};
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
  auto lugar = lugar_de_instancia(nombre);
  if (!lugar) return std::unexpected(std::move(lugar.error()));
  CarpetaAbierta& encuentro = lugar->encuentro;
  const std::string nombre_encuentro = std::string(nombre) + ".socket";
  auto direccion_encuentro = direccion_en(encuentro, nombre_encuentro);
  if (!direccion_encuentro) return std::unexpected(std::move(direccion_encuentro.error()));
  auto candado = abrir_candado(encuentro, std::string(nombre) + ".lock");
  if (!candado) return std::unexpected(std::move(candado.error()));
  const std::string mensaje = codificar_entrega(argumentos, carpeta);

  // Quien tiene el candado es la primera mientras corre: responde en el encuentro o está por
  // escuchar. Si nadie lo tiene, lo que haya en el encuentro es de una que ya no corre.
  const auto limite = std::chrono::steady_clock::now() + kEsperaCandado;
  while (true) {
    auto intento = entregar(*direccion_encuentro, mensaje);
    if (!intento) return std::unexpected(std::move(intento.error()));
    if (*intento == Intento::Entregado) return Papel::Entregada;
    if (::flock(candado->fd(), LOCK_EX | LOCK_NB) == 0) break;
    const int error = errno;
    const fs::path ruta_candado = encuentro.ruta / (std::string(nombre) + ".lock");
    if (error != EWOULDBLOCK && error != EINTR)
      return std::unexpected("no se pudo bloquear " + ruta_candado.string() + ": " + texto_errno(error));
    if (std::chrono::steady_clock::now() >= limite)
      return std::unexpected("otro proceso tiene tomado " + ruta_candado.string() + " y nadie responde en " +
                             (encuentro.ruta / nombre_encuentro).string());
    std::this_thread::sleep_for(kReintento);
  }

  // El socket: en la carpeta de ejecución, con un nombre propio de esta casa (otra casa puede
  // usar la misma carpeta de ejecución); si no, en el encuentro mismo.
  std::string nombre_socket = nombre_encuentro;
  if (lugar->ejecucion) {
    struct stat datos {};
    if (::fstat(encuentro.descriptor.fd(), &datos) != 0)
      return std::unexpected("no se pudo abrir la carpeta " + encuentro.ruta.string() + ": " + texto_errno());
    nombre_socket = fmt::format("{}-{:x}-{:x}.socket", nombre, datos.st_dev, datos.st_ino);
  }
  CarpetaAbierta& del_socket = lugar->ejecucion ? *lugar->ejecucion : encuentro;
  const int dir = del_socket.descriptor.fd();
  const fs::path ruta = del_socket.ruta / nombre_socket;
  auto direccion = direccion_en(del_socket, nombre_socket);
  if (!direccion) return std::unexpected(std::move(direccion.error()));
  if (::unlinkat(dir, nombre_socket.c_str(), 0) != 0 && errno != ENOENT)
    return std::unexpected("no se pudo reemplazar " + ruta.string() + ": " + texto_errno());
  Descriptor escucha(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (escucha.fd() < 0) return std::unexpected("no se pudo crear un socket: " + texto_errno());
  if (::bind(escucha.fd(), reinterpret_cast<const sockaddr*>(&*direccion), sizeof *direccion) != 0)
    return std::unexpected("no se pudo crear " + ruta.string() + ": " + texto_errno());
  struct stat datos {};
  if (::fchmodat(dir, nombre_socket.c_str(), 0600, 0) != 0 ||
      ::fstatat(dir, nombre_socket.c_str(), &datos, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::listen(escucha.fd(), 16) != 0) {
    std::string texto = "no se pudo escuchar en " + ruta.string() + ": " + texto_errno();
    ::unlinkat(dir, nombre_socket.c_str(), 0);
    return std::unexpected(std::move(texto));
  }
  // Los arranques con otra carpeta de ejecución, o sin ella, llegan por el nombre del encuentro.
  if (lugar->ejecucion) {
    const int enc = encuentro.descriptor.fd();
    if ((::unlinkat(enc, nombre_encuentro.c_str(), 0) != 0 && errno != ENOENT) ||
        ::symlinkat(ruta.c_str(), enc, nombre_encuentro.c_str()) != 0) {
      std::string texto =
          "no se pudo crear " + (encuentro.ruta / nombre_encuentro).string() + ": " + texto_errno();
      ::unlinkat(dir, nombre_socket.c_str(), 0);
      return std::unexpected(std::move(texto));
    }
  }
  escucha_ = escucha.entregar();
  candado_ = std::move(*candado);
  carpeta_ = std::move(del_socket.descriptor);
  nombre_socket_ = std::move(nombre_socket);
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
  // Solo si el archivo sigue siendo el de este socket: alguien pudo poner otra cosa en su lugar.
  // Un enlace del encuentro que lleva a él queda roto, como el de una instancia que ya no corre.
  struct stat datos {};
  if (::fstatat(carpeta_.fd(), nombre_socket_.c_str(), &datos, AT_SYMLINK_NOFOLLOW) == 0 &&
      datos.st_dev == dispositivo_ && datos.st_ino == inodo_)
    ::unlinkat(carpeta_.fd(), nombre_socket_.c_str(), 0);
  carpeta_ = Descriptor();
  // Al final: mientras lo tiene, ningún arranque reemplaza el socket.
  candado_ = Descriptor();
}

InstanciaUnica::~InstanciaUnica() { cerrar(); }

}  // namespace pellicord
