#include "plataforma/linux/instancia_unica.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "base/fallo.hpp"
#include "base/hash.hpp"

namespace pellicord {

namespace fs = std::filesystem;

namespace {

// Un mensaje más largo no es de una instancia nuestra.
constexpr std::size_t kMensajeMaximo = 1 << 20;
using Reloj = std::chrono::steady_clock;
// Todo un arranque termina dentro de este plazo, también la espera del acuse de la primera.
constexpr auto kPlazo = std::chrono::seconds(10);
// Lo que un arranque espera, mientras otro proceso tiene el candado, a que alguien responda (una
// primera que arranca a la vez escucha enseguida), y cada cuánto vuelve a probar.
constexpr auto kEsperaCandado = std::chrono::seconds(5);
constexpr auto kReintento = std::chrono::milliseconds(50);
// La primera responde con este byte cuando recibió el mensaje entero.
constexpr char kRecibido = '1';
// Los dígitos hexadecimales del SHA-256 que nombran a la casa en las carpetas compartidas.
constexpr std::size_t kLargoCasa = 16;
constexpr std::string_view kSinRespuesta = "la instancia de Pellicord que ya corre no respondió";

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

// "<nombre>" en la caché de la casa, sin abrir nada; nada sin casa.
std::optional<fs::path> ruta_en_la_cache(std::string_view nombre) {
  std::optional<fs::path> cache = variable_absoluta("XDG_CACHE_HOME");
  if (!cache) {
    auto c = casa();
    if (!c) return std::nullopt;
    cache = *c / ".cache";
  }
  return *cache / nombre;
}

// Solo la caché se crea si falta, nunca la casa ni las de más arriba. Una propia abierta a otros se
// cierra: lo que otro dejó adentro se reemplaza al usarlo.
std::optional<CarpetaAbierta> carpeta_en_la_cache(const fs::path& ruta) {
  if (::mkdir(ruta.parent_path().c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  return abrir_privada(ruta, true, SiEstaAbierta::Cerrar);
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

// El candado, un archivo regular propio. Lo que otro usuario dejó con ese nombre mientras la
// carpeta estuvo abierta (un archivo suyo que tiene tomado, un enlace) se reemplaza.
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

// Espera hasta el límite a que `fd` pueda `eventos` (o se cierre o falle); falso si llegó a él.
bool esperar_hasta(int fd, short eventos, Reloj::time_point limite) {
  while (true) {
    const auto resta = std::chrono::ceil<std::chrono::milliseconds>(limite - Reloj::now()).count();
    if (resta <= 0) return false;
    pollfd p{fd, eventos, 0};
    const int r = ::poll(&p, 1, static_cast<int>(resta));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

enum class Intento { Entregado, NadieAtiende, Ocupado };

// Intenta entregar el mensaje a quien escuche en `direccion`, sin esperar más allá del límite.
// Nadie atiende si no hay socket, si es un archivo que nadie atiende o si lo atiende otro usuario,
// a quien nunca se le entrega nada. Ocupado: alguien escucha con la cola llena y no acepta. Un
// mensaje enviado sin acuse es un error: la primera pudo recibirlo, y no se vuelve a enviar.
std::expected<Intento, std::string> entregar(const sockaddr_un& direccion, const std::string& mensaje,
                                             Reloj::time_point limite) {
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.abierto()) return std::unexpected("no se pudo crear un socket: " + texto_errno());
  if (::connect(fd.fd(), reinterpret_cast<const sockaddr*>(&direccion), sizeof direccion) != 0)
    return errno == EAGAIN ? Intento::Ocupado : Intento::NadieAtiende;
  if (!par_del_mismo_usuario(fd.fd())) return Intento::NadieAtiende;
  for (std::size_t enviado = 0; enviado < mensaje.size();) {
    ssize_t n = ::send(fd.fd(), mensaje.data() + enviado, mensaje.size() - enviado, MSG_NOSIGNAL);
    if (n > 0) {
      enviado += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && esperar_hasta(fd.fd(), POLLOUT, limite)) continue;
    return std::unexpected(std::string(kSinRespuesta));
  }
  ::shutdown(fd.fd(), SHUT_WR);
  while (true) {
    char respuesta = 0;
    ssize_t n = ::recv(fd.fd(), &respuesta, 1, 0);
    if (n == 1 && respuesta == kRecibido) return Intento::Entregado;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && esperar_hasta(fd.fd(), POLLIN, limite)) continue;
    return std::unexpected(std::string(kSinRespuesta));
  }
}

// Escucha en `nombre` de la carpeta. Lo que haya con ese nombre (un socket que nadie atiende, lo
// que dejó otro usuario) se reemplaza: solo se llama con el candado tomado y nadie que atienda ahí.
struct Escucha {
  Descriptor fd;
  dev_t dispositivo = 0;
  ino_t inodo = 0;
};
std::expected<Escucha, std::string> escuchar_en(const CarpetaAbierta& carpeta, const std::string& nombre) {
  const int dir = carpeta.descriptor.fd();
  const fs::path ruta = carpeta.ruta / nombre;
  auto direccion = direccion_en(carpeta, nombre);
  if (!direccion) return std::unexpected(std::move(direccion.error()));
  if (::unlinkat(dir, nombre.c_str(), 0) != 0 && errno != ENOENT)
    return std::unexpected("no se pudo reemplazar " + ruta.string() + ": " + texto_errno());
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.abierto()) return std::unexpected("no se pudo crear un socket: " + texto_errno());
  if (::bind(fd.fd(), reinterpret_cast<const sockaddr*>(&*direccion), sizeof *direccion) != 0)
    return std::unexpected("no se pudo crear " + ruta.string() + ": " + texto_errno());
  struct stat datos {};
  if (::fchmodat(dir, nombre.c_str(), 0600, 0) != 0 ||
      ::fstatat(dir, nombre.c_str(), &datos, AT_SYMLINK_NOFOLLOW) != 0 || ::listen(fd.fd(), 16) != 0) {
    std::string texto = "no se pudo escuchar en " + ruta.string() + ": " + texto_errno();
    ::unlinkat(dir, nombre.c_str(), 0);
    return std::unexpected(std::move(texto));
  }
  return Escucha{std::move(fd), datos.st_dev, datos.st_ino};
}

}  // namespace

LugarDeInstancia lugar_de_instancia(std::string_view nombre) {
  LugarDeInstancia lugar;
  lugar.nombre_compartido = std::string(nombre);
  if (auto ruta = ruta_en_la_cache(nombre)) {
    const std::string normal = ruta->lexically_normal().string();
    const auto bytes = std::span(reinterpret_cast<const unsigned char*>(normal.data()), normal.size());
    lugar.nombre_compartido += "-" + calcular_hash("sha256", bytes).value().substr(0, kLargoCasa);
    lugar.cache = carpeta_en_la_cache(*ruta);
  }
  // La de ejecución nunca se crea ni se cambia: la da la sesión.
  if (auto ruta = variable_absoluta("XDG_RUNTIME_DIR"))
    lugar.ejecucion = abrir_privada(*ruta, false, SiEstaAbierta::Rechazar);
  if (auto temporal = carpeta_en_la_temporal(nombre, false)) lugar.temporal = std::move(*temporal);
  return lugar;
}

// Cualquiera puede crear antes el nombre fijo; uno al azar, nadie.
std::expected<CarpetaAbierta, std::string> carpeta_en_la_temporal(std::string_view nombre, bool crear) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  const std::string fija = std::string(nombre) + "-" + std::to_string(::geteuid());
  if (auto propia = abrir_privada(base / fija, crear, SiEstaAbierta::Cerrar)) return std::move(*propia);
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
  if (!crear) return std::unexpected("no hay una carpeta " + (base / fija).string());
  std::string plantilla = (base / (prefijo + "XXXXXX")).string();
  if (::mkdtemp(plantilla.data()) == nullptr)
    return std::unexpected("no se pudo crear la carpeta " + plantilla + ": " + texto_errno());
  if (auto elegida = elegir()) return std::move(*elegida);
  return std::unexpected("no se pudo abrir la carpeta " + plantilla);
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

namespace {

// Los sitios de un arranque para el candado y el socket. En la caché se llaman "<nombre>"; en las
// compartidas, con el nombre de la casa. La temporal se crea cuando hace falta.
class Sitios {
 public:
  enum Cual { Cache, Ejecucion, Temporal };

  explicit Sitios(std::string_view nombre) : nombre_(nombre), lugar_(lugar_de_instancia(nombre)) {}

  const std::string& nombre(Cual cual) const { return cual == Cache ? nombre_ : lugar_.nombre_compartido; }
  // Su carpeta, si está abierta.
  CarpetaAbierta* carpeta(Cual cual) {
    auto& c = cual == Cache ? lugar_.cache : cual == Ejecucion ? lugar_.ejecucion : lugar_.temporal;
    return c ? &*c : nullptr;
  }
  // El candado o el socket (por su extensión) de una carpeta abierta.
  fs::path ruta(Cual cual, std::string_view extension) {
    return carpeta(cual)->ruta / (nombre(cual) + std::string(extension));
  }
  // Lo mismo, buscando la temporal si falta (otro arranque pudo crearla mientras tanto).
  CarpetaAbierta* buscar(Cual cual) {
    if (cual == Temporal && !lugar_.temporal) {
      if (auto t = carpeta_en_la_temporal(nombre_, false)) lugar_.temporal = std::move(*t);
    }
    return carpeta(cual);
  }
  // Su carpeta, creando la temporal si falta; nada si no la hay (el porqué queda en `fallos`).
  CarpetaAbierta* preparar(Cual cual, std::vector<std::string>& fallos) {
    if (cual == Temporal && !buscar(Temporal)) {
      if (auto creada = carpeta_en_la_temporal(nombre_, true))
        lugar_.temporal = std::move(*creada);
      else
        fallos.push_back(std::move(creada.error()));
    }
    return carpeta(cual);
  }

 private:
  std::string nombre_;
  LugarDeInstancia lugar_;
};

std::string unidos(const std::vector<std::string>& fallos) {
  std::string texto;
  for (const auto& f : fallos) texto += (texto.empty() ? "" : "; ") + f;
  return texto;
}

// Intenta entregar en cada socket que hay: Entregado si alguno recibió, Ocupado si alguien escucha
// ahí sin atender.
std::expected<Intento, std::string> entregar_en(Sitios& sitios, const std::string& mensaje,
                                                Reloj::time_point limite) {
  Intento resultado = Intento::NadieAtiende;
  for (auto cual : {Sitios::Cache, Sitios::Ejecucion, Sitios::Temporal}) {
    const CarpetaAbierta* carpeta = sitios.buscar(cual);
    if (carpeta == nullptr) continue;
    auto direccion = direccion_en(*carpeta, sitios.nombre(cual) + ".socket");
    if (!direccion) continue;
    auto intento = entregar(*direccion, mensaje, limite);
    if (!intento || *intento == Intento::Entregado) return intento;
    if (*intento == Intento::Ocupado) resultado = Intento::Ocupado;
  }
  return resultado;
}

// El candado del primer sitio que lo admite; un sitio que no lo admite (de solo lectura, lleno, sin
// flock) se salta. Si otro proceso lo tiene (la primera, o una que está por serlo), no se busca en
// los siguientes: `tomado` dice cuál es.
struct Toma {
  Descriptor candado;
  std::optional<std::string> tomado;
  std::string fallos;  // sin candado ni nadie que lo tenga: por qué no sirvió cada sitio
};
Toma tomar_candado(Sitios& sitios) {
  Toma toma;
  std::vector<std::string> fallos;
  for (auto cual : {Sitios::Cache, Sitios::Ejecucion, Sitios::Temporal}) {
    const CarpetaAbierta* carpeta = sitios.preparar(cual, fallos);
    if (carpeta == nullptr) continue;
    auto fd = abrir_candado(*carpeta, sitios.nombre(cual) + ".lock");
    if (!fd) {
      fallos.push_back(std::move(fd.error()));
      continue;
    }
    if (::flock(fd->fd(), LOCK_EX | LOCK_NB) == 0) {
      toma.candado = std::move(*fd);
      return toma;
    }
    const int error = errno;
    if (error == EWOULDBLOCK || error == EINTR) {
      toma.tomado = "otro proceso tiene tomado " + sitios.ruta(cual, ".lock").string() +
                    " y nadie responde en " + sitios.ruta(cual, ".socket").string();
      return toma;
    }
    fallos.push_back("no se pudo bloquear " + sitios.ruta(cual, ".lock").string() + ": " +
                     texto_errno(error));
  }
  toma.fallos = unidos(fallos);
  return toma;
}

}  // namespace

std::expected<InstanciaUnica::Papel, std::string> InstanciaUnica::iniciar(
    std::string_view nombre, const std::vector<std::string>& argumentos, const std::string& carpeta,
    AlRecibir al_recibir) {
  if (escucha_ >= 0) return Papel::Primera;
  const auto inicio = Reloj::now();
  const auto limite = inicio + kPlazo;
  Sitios sitios(nombre);
  const std::string mensaje = codificar_entrega(argumentos, carpeta);

  // Quien tiene un candado es la primera mientras corre: responde en uno de los sockets o está por
  // escuchar. Sin nadie que lo tenga, lo que haya en los sockets es de una que ya no corre.
  Descriptor candado;
  while (true) {
    auto intento = entregar_en(sitios, mensaje, limite);
    if (!intento) return std::unexpected(std::move(intento.error()));
    if (*intento == Intento::Entregado) return Papel::Entregada;
    // Con alguien que escucha y no atiende, no se toma otro candado ni se reemplaza su socket.
    if (*intento == Intento::Ocupado) {
      if (Reloj::now() >= limite) return std::unexpected(std::string(kSinRespuesta));
    } else {
      Toma toma = tomar_candado(sitios);
      if (toma.candado.abierto()) {
        candado = std::move(toma.candado);
        break;
      }
      if (!toma.tomado) return std::unexpected(std::move(toma.fallos));
      if (Reloj::now() >= inicio + kEsperaCandado) return std::unexpected(std::move(*toma.tomado));
    }
    std::this_thread::sleep_for(kReintento);
  }

  // El socket, en el primer sitio que lo admite: fuera de la caché sigue ahí aunque la borren, y un
  // arranque cuya caché es otra o no sirve lo encuentra por el nombre de la casa.
  std::vector<std::string> fallos;
  for (auto cual : {Sitios::Ejecucion, Sitios::Temporal, Sitios::Cache}) {
    CarpetaAbierta* en = sitios.preparar(cual, fallos);
    if (en == nullptr) continue;
    std::string nombre_socket = sitios.nombre(cual) + ".socket";
    auto escucha = escuchar_en(*en, nombre_socket);
    if (!escucha) {
      fallos.push_back(std::move(escucha.error()));
      continue;
    }
    // Los arranques con otra carpeta de ejecución, o sin ella, llegan por el nombre de la caché;
    // sin ese enlace (una caché que no los admite), por el de la casa.
    if (const CarpetaAbierta* cache = sitios.carpeta(Sitios::Cache);
        cache != nullptr && cual != Sitios::Cache) {
      const int dir = cache->descriptor.fd();
      const std::string enlace = sitios.nombre(Sitios::Cache) + ".socket";
      const std::string destino = (en->ruta / nombre_socket).string();
      if (::unlinkat(dir, enlace.c_str(), 0) == 0 || errno == ENOENT) {
        [[maybe_unused]] const int enlazado = ::symlinkat(destino.c_str(), dir, enlace.c_str());
      }
    }
    escucha_ = escucha->fd.entregar();
    candado_ = std::move(candado);
    carpeta_ = std::move(en->descriptor);
    nombre_socket_ = std::move(nombre_socket);
    dispositivo_ = escucha->dispositivo;
    inodo_ = escucha->inodo;
    al_recibir_ = std::move(al_recibir);
    fuente_ = g_unix_fd_add(escucha_, G_IO_IN, &InstanciaUnica::al_conectarse, this);
    return Papel::Primera;
  }
  return std::unexpected(unidos(fallos));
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
