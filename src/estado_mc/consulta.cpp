#include "estado_mc/consulta.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <future>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "estado_mc/protocolo.hpp"

namespace pellicord {

namespace {

using Reloj = std::chrono::steady_clock;

Fallo fallo_sistema(int numero) {
  return Fallo::red(texto_error_es(std::error_code(numero, std::system_category())));
}

Fallo tiempo_agotado() { return Fallo::red(std::string(kTextoTiempoAgotado)); }

Fallo sin_direcciones() { return Fallo::red("el servidor no tiene direcciones"); }

std::optional<std::uint16_t> leer_puerto(std::string_view texto) {
  if (!texto.empty() && texto.front() == '+') texto.remove_prefix(1);
  if (texto.empty()) return std::nullopt;
  std::uint32_t valor = 0;
  for (char c : texto) {
    if (c < '0' || c > '9') return std::nullopt;
    valor = valor * 10 + static_cast<std::uint32_t>(c - '0');
    if (valor > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(valor);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& otro) noexcept : fd_(std::exchange(otro.fd_, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Espera el evento en el descriptor sin pasar el límite (un error del socket también despierta:
// la llamada que sigue lo informa).
Vacio esperar(int fd, short evento, PlazoMc limite) {
  for (;;) {
    auto resta = std::chrono::ceil<std::chrono::milliseconds>(limite - Reloj::now());
    if (resta.count() <= 0) return error(tiempo_agotado());
    pollfd p{fd, evento, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(resta.count(), 60'000)));
    if (r > 0) return {};
    if (r < 0 && errno != EINTR) return error(fallo_sistema(errno));
  }
}

// Prueba las direcciones en orden; si ninguna acepta, el error de la última.
Resultado<Descriptor> conectar(const Direcciones& direcciones, PlazoMc limite) {
  std::optional<Fallo> ultimo;
  for (const DireccionSocket& d : direcciones) {
    Descriptor s(::socket(d.datos.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s.fd() < 0) {
      ultimo = fallo_sistema(errno);
      continue;
    }
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&d.datos), d.largo) == 0) return s;
    if (errno != EINPROGRESS && errno != EINTR) {
      ultimo = fallo_sistema(errno);
      continue;
    }
    if (auto listo = esperar(s.fd(), POLLOUT, limite); !listo) return error(listo.error());
    int codigo = 0;
    socklen_t largo = sizeof codigo;
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &codigo, &largo) != 0) codigo = errno;
    if (codigo == 0) return s;
    ultimo = fallo_sistema(codigo);
  }
  if (!ultimo) return error(sin_direcciones());
  return error(*ultimo);
}

Vacio escribir_todo(int fd, std::span<const std::uint8_t> bytes, PlazoMc limite) {
  while (!bytes.empty()) {
    if (Reloj::now() >= limite) return error(tiempo_agotado());
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto listo = esperar(fd, POLLOUT, limite); !listo) return listo;
    } else if (errno != EINTR) {
      return error(fallo_sistema(errno));
    }
  }
  return {};
}

class FuenteSocket final : public FuenteBytes {
 public:
  FuenteSocket(int fd, PlazoMc limite) : fd_(fd), limite_(limite) {}
  Resultado<std::size_t> leer(std::span<std::uint8_t> destino) override {
    for (;;) {
      // También con datos a la mano: un servidor que gotea no alarga el límite.
      if (Reloj::now() >= limite_) return error(tiempo_agotado());
      ssize_t n = ::recv(fd_, destino.data(), destino.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto listo = esperar(fd_, POLLIN, limite_); !listo) return error(listo.error());
      } else if (errno != EINTR) {
        return error(fallo_sistema(errno));
      }
    }
  }

 private:
  int fd_;
  PlazoMc limite_;
};

void poner_puerto(DireccionSocket& d, std::uint16_t puerto) {
  if (d.datos.ss_family == AF_INET)
    reinterpret_cast<sockaddr_in*>(&d.datos)->sin_port = htons(puerto);
  else
    reinterpret_cast<sockaddr_in6*>(&d.datos)->sin6_port = htons(puerto);
}

std::optional<DireccionSocket> literal_ip(const std::string& host, std::uint16_t puerto) {
  DireccionSocket d;
  if (::inet_pton(AF_INET, host.c_str(), &reinterpret_cast<sockaddr_in*>(&d.datos)->sin_addr) == 1) {
    d.datos.ss_family = AF_INET;
    d.largo = sizeof(sockaddr_in);
  } else if (d = {}; ::inet_pton(AF_INET6, host.c_str(),
                                 &reinterpret_cast<sockaddr_in6*>(&d.datos)->sin6_addr) == 1) {
    d.datos.ss_family = AF_INET6;
    d.largo = sizeof(sockaddr_in6);
  } else {
    return std::nullopt;
  }
  poner_puerto(d, puerto);
  return d;
}

// getaddrinfo, en el orden que da; bloquea lo que tarde el servicio de nombres.
Resultado<Direcciones> buscar_nombre(const std::string& host, std::uint16_t puerto) {
  addrinfo pistas{};
  pistas.ai_family = AF_UNSPEC;
  pistas.ai_socktype = SOCK_STREAM;
  addrinfo* lista = nullptr;
  int r = ::getaddrinfo(host.c_str(), nullptr, &pistas, &lista);
  if (r != 0) return error(r == EAI_SYSTEM ? fallo_sistema(errno) : Fallo::red(::gai_strerror(r)));
  Direcciones direcciones;
  for (const addrinfo* a = lista; a != nullptr; a = a->ai_next) {
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    DireccionSocket& d = direcciones.emplace_back();
    std::memcpy(&d.datos, a->ai_addr, a->ai_addrlen);
    d.largo = a->ai_addrlen;
    poner_puerto(d, puerto);
  }
  ::freeaddrinfo(lista);
  return direcciones;
}

}  // namespace

DestinoMc separar_direccion(std::string_view direccion) {
  auto corte = direccion.rfind(':');
  if (corte == std::string_view::npos) return {std::string(direccion), kPuertoMc};
  return {std::string(direccion.substr(0, corte)),
          leer_puerto(direccion.substr(corte + 1)).value_or(kPuertoMc)};
}

Resultado<Direcciones> buscar_con_limite(std::move_only_function<Resultado<Direcciones>()> busqueda,
                                         PlazoMc limite) {
  // Un hilo propio y suelto: una búsqueda colgada se abandona al límite sin quitarle un hilo al
  // trabajo bloqueante de las sincronizaciones; termina sola, sin efecto.
  std::packaged_task<Resultado<Direcciones>()> tarea(std::move(busqueda));
  auto futuro = tarea.get_future();
  try {
    std::thread(std::move(tarea)).detach();
  } catch (const std::system_error& e) {
    return error(Fallo::red(e.what()));
  }
  if (futuro.wait_until(limite) != std::future_status::ready) return error(tiempo_agotado());
  try {
    return futuro.get();
  } catch (const std::exception& e) {
    return error(Fallo::red(e.what()));
  }
}

Resultado<Direcciones> resolver_host(const std::string& host, std::uint16_t puerto, PlazoMc limite) {
  // Un NUL cortaría el nombre que ve el servicio de nombres: otro servidor que el pedido.
  if (host.find('\0') != std::string::npos) return error(Fallo::red("nombre de servidor no válido"));
  if (auto literal = literal_ip(host, puerto)) return Direcciones{*literal};
  auto direcciones = buscar_con_limite([host, puerto] { return buscar_nombre(host, puerto); }, limite);
  if (direcciones && direcciones->empty()) return error(sin_direcciones());
  return direcciones;
}

Resultado<EstadoServidor> consultar_estado(std::string_view host, std::uint16_t puerto, PlazoMc limite,
                                           const Resolutor& resolver) {
  auto direcciones = resolver(std::string(host), puerto, limite);
  if (!direcciones) return error(direcciones.error());
  auto conexion = conectar(*direcciones, limite);
  if (!conexion) return error(conexion.error());
  // Saludo y solicitud de estado: en el cable es lo mismo que dos escrituras
  std::vector<std::uint8_t> envio = armar_saludo(host, puerto);
  std::vector<std::uint8_t> solicitud = armar_paquete({});
  envio.insert(envio.end(), solicitud.begin(), solicitud.end());
  if (auto escrito = escribir_todo(conexion->fd(), envio, limite); !escrito) return error(escrito.error());
  FuenteSocket fuente(conexion->fd(), limite);
  auto estado = leer_respuesta(fuente);
  if (estado && Reloj::now() >= limite) return error(tiempo_agotado());
  return estado;
}

Resultado<EstadoServidor> consultar_estado(std::string_view host, std::uint16_t puerto) {
  return consultar_estado(host, puerto, Reloj::now() + kLimiteConsultaMc);
}

EstadoServidor estado_servidor(std::string_view direccion, const Resolutor& resolver) {
  auto limite = Reloj::now() + kLimiteConsultaMc;
  try {
    DestinoMc destino = separar_direccion(direccion);
    auto estado = consultar_estado(destino.host, destino.puerto, limite, resolver);
    if (estado) return std::move(*estado);
  } catch (const std::exception&) {
    // sin memoria u otro imprevisto: también es "caído"
  }
  return EstadoServidor{};
}

}  // namespace pellicord
