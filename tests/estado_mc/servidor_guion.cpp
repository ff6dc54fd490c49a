#include "servidor_guion.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace pellicord::prueba {

namespace {

// Un socket TCP ligado a 127.0.0.1 en un puerto efímero.
int ligar_local(std::uint16_t& puerto) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t largo = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &largo) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  puerto = ntohs(a.sin_port);
  return fd;
}

bool listo(int fd, short evento, int ms) {
  pollfd p{fd, evento, 0};
  return ::poll(&p, 1, ms) > 0;
}

}  // namespace

ServidorGuion::ServidorGuion(Guion guion) : guion_(std::move(guion)) {
  escucha_ = ligar_local(puerto_);
  if (guion_.reiniciar) {
    // Lo heredan las conexiones aceptadas: el cliente no alcanza a dejar todo en el núcleo.
    int bufer = 16 * 1024;
    ::setsockopt(escucha_, SOL_SOCKET, SO_RCVBUF, &bufer, sizeof bufer);
  }
  if (::listen(escucha_, 16) != 0) throw std::runtime_error("listen");
  hilo_ = std::thread([this] { atender(); });
}

ServidorGuion::~ServidorGuion() {
  parar_ = true;
  hilo_.join();
  ::close(escucha_);
}

std::vector<std::string> ServidorGuion::recibido() const {
  std::lock_guard l(mutex_);
  return recibido_;
}

bool ServidorGuion::esperar_cierres(std::size_t conexiones, std::chrono::milliseconds espera) const {
  std::unique_lock l(mutex_);
  return cambio_.wait_for(l, espera, [&] { return recibido_.size() >= conexiones; });
}

void ServidorGuion::atender() {
  while (!parar_) {
    if (!listo(escucha_, POLLIN, 20)) continue;
    int fd = ::accept4(escucha_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    conversar(fd);
    ::close(fd);
  }
}

void ServidorGuion::conversar(int fd) {
  std::string entrada;
  std::size_t enviado = 0;
  bool escribiendo = true;
  auto proximo = std::chrono::steady_clock::now();
  while (!parar_) {
    if (escribiendo && enviado < guion_.respuesta.size() && std::chrono::steady_clock::now() >= proximo) {
      std::size_t n = guion_.goteo.count() > 0 ? 1 : guion_.respuesta.size() - enviado;
      ssize_t r = ::send(fd, guion_.respuesta.data() + enviado, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r > 0)
        enviado += static_cast<std::size_t>(r);
      else if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        escribiendo = false;  // el cliente se fue
      proximo = std::chrono::steady_clock::now() + guion_.goteo;
    }
    if (escribiendo && enviado == guion_.respuesta.size() && guion_.cerrar) {
      ::shutdown(fd, SHUT_WR);
      escribiendo = false;
    }
    bool pendiente = escribiendo && enviado < guion_.respuesta.size() && guion_.goteo.count() == 0;
    if (!listo(fd, static_cast<short>(POLLIN | (pendiente ? POLLOUT : 0)), 5)) continue;
    char bufer[4096];
    ssize_t r = ::recv(fd, bufer, sizeof bufer, MSG_DONTWAIT);
    if (r > 0) entrada.append(bufer, static_cast<std::size_t>(r));
    bool reinicia = r > 0 && guion_.reiniciar;
    if (reinicia) {
      // FIN primero: el RST que sigue deja al cliente con EPIPE en su próxima escritura.
      ::shutdown(fd, SHUT_WR);
      linger sin_espera{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &sin_espera, sizeof sin_espera);
    }
    if (reinicia || r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      std::lock_guard l(mutex_);
      recibido_.push_back(std::move(entrada));
      cambio_.notify_all();
      return;  // quien llama cierra (con el RST, si reinicia)
    }
  }
}

PuertoCerrado::PuertoCerrado() { fd_ = ligar_local(puerto_); }
PuertoCerrado::~PuertoCerrado() { ::close(fd_); }

}  // namespace pellicord::prueba
