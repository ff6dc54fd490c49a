#include "base/bitacora.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace pellicord {

namespace {

// Lo que puede esperar en la cola de una salida: de sobra para una ráfaga de líneas, poco para la
// memoria de un programa que vive días con una salida que nadie lee.
constexpr std::size_t kMaximoEnCola = 64 * 1024;
// Lo que se le da a la última línea de quien termina el proceso.
constexpr auto kMomentoUltimaLinea = std::chrono::seconds(1);

// Escribe todo el texto o lo deja a medias si la salida lo rechaza; nunca reintenta un rechazo.
void escribir_entero(int fd, std::string_view texto) {
  while (!texto.empty()) {
    const ssize_t n = ::write(fd, texto.data(), texto.size());
    if (n < 0 && errno == EINTR) continue;
    // Un disco lleno, un lector que se fue, una salida sin bloqueo que ahora no acepta: se pierde.
    if (n <= 0) return;
    texto.remove_prefix(static_cast<std::size_t>(n));
  }
}

class ColaDeSalida {
 public:
  explicit ColaDeSalida(int fd) : fd_(fd) {}

  // Con `salto`, el texto es una línea y lleva su salto al final.
  void poner(std::string_view texto, bool salto) noexcept {
    try {
      {
        std::lock_guard l(mutex_);
        const std::size_t largo = texto.size() + (salto ? 1 : 0);
        if (en_cola_ + largo > kMaximoEnCola) return;
        std::string copia;
        copia.reserve(largo);
        copia.append(texto);
        if (salto) copia.push_back('\n');
        if (!con_hilo_) {
          // Separado: vive lo que viva el proceso, y la salida del proceso no lo espera.
          std::thread([this] { escribir(); }).detach();
          con_hilo_ = true;
        }
        en_cola_ += largo;
        cola_.push_back(std::move(copia));
      }
      hay_texto_.notify_one();
    } catch (...) {
      // Sin memoria o sin hilo: el texto se pierde, como uno que no cabe.
    }
  }

  bool esperar(std::chrono::milliseconds plazo) noexcept {
    try {
      std::unique_lock l(mutex_);
      return sin_pendientes_.wait_for(l, plazo, [this] { return en_cola_ == 0; });
    } catch (...) {
      return false;
    }
  }

  void cambiar_fd(int fd) { fd_.store(fd); }

 private:
  void escribir() {
    // Un tubo sin lector da EPIPE a este hilo en lugar de terminar el proceso, aunque SIGPIPE no
    // esté ignorada.
    sigset_t tubo_roto;
    sigemptyset(&tubo_roto);
    sigaddset(&tubo_roto, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &tubo_roto, nullptr);
    std::unique_lock l(mutex_);
    for (;;) {
      hay_texto_.wait(l, [this] { return !cola_.empty(); });
      std::string texto = std::move(cola_.front());
      cola_.pop_front();
      l.unlock();
      escribir_entero(fd_.load(), texto);
      l.lock();
      // El texto cuenta en la cola hasta que se escribió: la espera de quien termina lo incluye.
      en_cola_ -= texto.size();
      if (en_cola_ == 0) sin_pendientes_.notify_all();
    }
  }

  std::atomic<int> fd_;
  std::mutex mutex_;
  std::condition_variable hay_texto_;
  std::condition_variable sin_pendientes_;
  std::deque<std::string> cola_;
  std::size_t en_cola_ = 0;
  bool con_hilo_ = false;
};

// Nunca se destruyen: el hilo escritor puede estar esperando a su salida cuando el proceso termina.
ColaDeSalida& cola_de_errores() {
  static ColaDeSalida* const e = new ColaDeSalida(STDERR_FILENO);
  return *e;
}

ColaDeSalida& cola_estandar() {
  static ColaDeSalida* const e = new ColaDeSalida(STDOUT_FILENO);
  return *e;
}

// Lo que llega al tubo que tomó el lugar del descriptor 2, tal cual, al escritor de errores.
void pasar_al_escritor(int tubo) {
  char bloque[4096];
  for (;;) {
    const ssize_t n = ::read(tubo, bloque, sizeof bloque);
    if (n < 0 && errno == EINTR) continue;
    // Sin escritores: el descriptor 2 se devolvió y los hijos que lo tenían terminaron.
    if (n <= 0) break;
    cola_de_errores().poner({bloque, static_cast<std::size_t>(n)}, false);
  }
  ::close(tubo);
}

std::mutex mutex_toma;
int salida_de_errores_original = -1;

}  // namespace

void a_salida_de_errores(std::string_view linea) noexcept { cola_de_errores().poner(linea, true); }
void a_salida_estandar(std::string_view linea) noexcept { cola_estandar().poner(linea, true); }

bool esperar_salida_de_errores(std::chrono::milliseconds plazo) noexcept { return cola_de_errores().esperar(plazo); }
bool esperar_salida_estandar(std::chrono::milliseconds plazo) noexcept { return cola_estandar().esperar(plazo); }

void ultima_linea_de_errores(std::string_view linea) noexcept {
  a_salida_de_errores(linea);
  esperar_salida_de_errores(kMomentoUltimaLinea);
}

bool tomar_salida_de_errores() noexcept {
  std::lock_guard l(mutex_toma);
  if (salida_de_errores_original >= 0) return true;
  // La de antes queda en otro descriptor, que ningún programa hijo recibe; el tubo, en el 2.
  const int original = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (original < 0) return false;
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) {
    ::close(original);
    return false;
  }
  try {
    std::thread([lectura = tubo[0]] { pasar_al_escritor(lectura); }).detach();
  } catch (...) {
    for (int fd : {original, tubo[0], tubo[1]}) ::close(fd);
    return false;
  }
  cola_de_errores().cambiar_fd(original);
  ::dup2(tubo[1], STDERR_FILENO);
  ::close(tubo[1]);
  salida_de_errores_original = original;
  return true;
}

void devolver_salida_de_errores() noexcept {
  std::lock_guard l(mutex_toma);
  if (salida_de_errores_original < 0) return;
  ::dup2(salida_de_errores_original, STDERR_FILENO);
  cola_de_errores().cambiar_fd(STDERR_FILENO);
  // Sin cerrarlo: el escritor puede estar escribiendo en él. Un execv lo cierra.
  salida_de_errores_original = -1;
}

int salida_de_errores_de_siempre() noexcept {
  std::lock_guard l(mutex_toma);
  return salida_de_errores_original >= 0 ? salida_de_errores_original : STDERR_FILENO;
}

}  // namespace pellicord
