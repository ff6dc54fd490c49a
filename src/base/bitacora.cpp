#include "base/bitacora.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <new>
#include <thread>

#include "base/senales.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <sanitizer/common_interface_defs.h>
#define PELLICORD_CON_SANITIZADOR 1
// Una función de UndefinedBehaviorSanitizer, si está.
extern "C" [[gnu::weak]] void __ubsan_get_current_report_data();
#endif

namespace pellicord {

namespace {

// Lo que puede esperar en la cola de una salida: de sobra para una ráfaga de líneas, poco para la
// memoria de un programa que vive días con una salida que nadie lee.
constexpr std::size_t kMaximoEnCola = 64 * 1024;
// Lo que se le da a la última línea de quien termina el proceso.
constexpr auto kMomentoUltimaLinea = std::chrono::seconds(1);
// Lo que un proceso que muere por un fallo le da a la salida de errores para lo que tenía pendiente;
// de eso, lo que espera a que el hilo que vacía el tubo se detenga.
constexpr long kMomentoAlMorirMs = 1000;
constexpr long kEsperaAlVaciadoMs = 500;
// Lo que se escribe de una vez al morir: la salida avisó que acepta algo (poll) y un trozo corto no
// la deja esperando a un lector que no lee.
constexpr std::size_t kTrozoAlMorir = 512;

// ── Lo que se puede hacer desde un manejador de señal ─────────────────────────────────────────

struct Plazo {
  timespec limite{};
};

Plazo plazo_en_ms(long ms) {
  Plazo p;
  ::clock_gettime(CLOCK_MONOTONIC, &p.limite);
  p.limite.tv_sec += ms / 1000;
  p.limite.tv_nsec += (ms % 1000) * 1'000'000;
  if (p.limite.tv_nsec >= 1'000'000'000) {
    ++p.limite.tv_sec;
    p.limite.tv_nsec -= 1'000'000'000;
  }
  return p;
}

// Los milisegundos que quedan, 0 si ya pasó.
int ms_restantes(const Plazo& p) {
  timespec ahora{};
  ::clock_gettime(CLOCK_MONOTONIC, &ahora);
  const long long ms =
      (p.limite.tv_sec - ahora.tv_sec) * 1000LL + (p.limite.tv_nsec - ahora.tv_nsec) / 1'000'000;
  return ms <= 0 ? 0 : static_cast<int>(ms);
}

void dormir_un_ms() { ::poll(nullptr, 0, 1); }

// Escribe el texto en trozos cortos, cada uno cuando la salida lo acepta, hasta el plazo. Falso si
// la salida lo rechazó o el plazo pasó: lo que queda ya no sale.
bool escribir_al_morir(int fd, const char* texto, std::size_t largo, const Plazo& plazo) {
  while (largo > 0) {
    const int restan = ms_restantes(plazo);
    if (restan == 0) return false;
    pollfd p{fd, POLLOUT, 0};
    const int listo = ::poll(&p, 1, restan);
    if (listo < 0 && errno == EINTR) continue;
    if (listo <= 0 || (p.revents & POLLOUT) == 0) return false;
    const ssize_t n = ::write(fd, texto, std::min(largo, kTrozoAlMorir));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    texto += n;
    largo -= static_cast<std::size_t>(n);
  }
  return true;
}

// ── Los hilos de la bitácora ──────────────────────────────────────────────────────────────────

// Un hilo que vive lo que viva el proceso (la salida del proceso no lo espera) y nace con SIGPIPE y
// las señales de un fallo bloqueadas: un tubo sin lector le da EPIPE en lugar de terminar el
// proceso, aunque SIGPIPE no esté ignorada, y una señal de fallo mandada al proceso (kill) la
// atiende otro hilo, nunca uno de los que el manejador espera.
template <class F>
void lanzar_hilo(F cuerpo) {
  sigset_t bloqueadas, antes;
  sigemptyset(&bloqueadas);
  sigaddset(&bloqueadas, SIGPIPE);
  for (int senal : senales::kFatales) sigaddset(&bloqueadas, senal);
  pthread_sigmask(SIG_BLOCK, &bloqueadas, &antes);
  try {
    std::thread(std::move(cuerpo)).detach();
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &antes, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &antes, nullptr);
}

// Un hilo que ya no debe tocar nada: el proceso está muriendo.
[[noreturn]] void quedarse() {
  for (;;) ::pause();
}

// ── La cola de una salida ─────────────────────────────────────────────────────────────────────

// Un anillo fijo de kMaximoEnCola bytes con posiciones que solo crecen: [liberado_, reclamado_) lo
// está escribiendo alguien, [reclamado_, puesto_) espera. Quienes ponen se turnan con el mutex; el
// hilo escritor y el manejador de un fallo se reparten lo que espera reclamándolo con
// compare-exchange, así nada sale dos veces, y el manejador lo lee sin candados.
class ColaDeSalida {
  // En reclamado_: desde ahí todo es del manejador de un fallo.
  static constexpr std::uint64_t kCerrada = std::uint64_t{1} << 63;

 public:
  explicit ColaDeSalida(int fd) : fd_(fd) {}

  // Con `salto`, el texto es una línea y lleva su salto al final. Entero o nada.
  void poner(std::string_view texto, bool salto) noexcept {
    try {
      {
        std::lock_guard l(mutex_);
        const std::size_t largo = texto.size() + (salto ? 1 : 0);
        const std::uint64_t puesto = puesto_.load(std::memory_order_relaxed);
        if (largo > kMaximoEnCola - (puesto - liberado_.load(std::memory_order_acquire))) return;
        if (!con_hilo_) {
          lanzar_hilo([this] { escribir(); });
          con_hilo_ = true;
        }
        copiar(puesto, texto);
        if (salto) copiar(puesto + texto.size(), "\n");
        puesto_.store(puesto + largo, std::memory_order_release);
      }
      hay_texto_.notify_one();
    } catch (...) {
      // Sin hilo: el texto se pierde, como uno que no cabe.
    }
  }

  bool esperar(std::chrono::milliseconds plazo) noexcept {
    try {
      std::unique_lock l(mutex_);
      return sin_pendientes_.wait_for(l, plazo, [this] { return liberado_.load() == puesto_.load(); });
    } catch (...) {
      return false;
    }
  }

  void cambiar_fd(int fd) { fd_.store(fd); }
  int fd() const { return fd_.load(); }

  // Desde el manejador de un fallo: la cola se cierra al hilo escritor, que termina lo que ya tiene
  // en la mano (a lo sumo hasta el plazo) y no reclama más; lo que espera sale desde aquí, también
  // lo que otros hilos pongan mientras tanto. Falso si no salió todo.
  bool vaciar_al_morir(const Plazo& plazo) noexcept {
    std::uint64_t desde = reclamado_.fetch_or(kCerrada) & ~kCerrada;
    while (liberado_.load(std::memory_order_acquire) != desde) {
      if (ms_restantes(plazo) == 0) return false;
      dormir_un_ms();
    }
    const int fd = fd_.load();
    for (;;) {
      const std::uint64_t hasta = puesto_.load(std::memory_order_acquire);
      if (desde == hasta) return true;
      iovec tramo[2];
      const int n = tramos(desde, hasta, tramo);
      for (int i = 0; i < n; ++i)
        if (!escribir_al_morir(fd, static_cast<const char*>(tramo[i].iov_base), tramo[i].iov_len, plazo))
          return false;
      liberado_.store(hasta, std::memory_order_release);
      desde = hasta;
    }
  }

 private:
  void copiar(std::uint64_t pos, std::string_view texto) {
    const std::size_t inicio = pos % kMaximoEnCola;
    const std::size_t primero = std::min(texto.size(), kMaximoEnCola - inicio);
    std::memcpy(datos_ + inicio, texto.data(), primero);
    std::memcpy(datos_, texto.data() + primero, texto.size() - primero);
  }

  // [desde, hasta) del anillo en uno o dos tramos contiguos; cuántos.
  int tramos(std::uint64_t desde, std::uint64_t hasta, iovec (&t)[2]) const {
    const std::size_t inicio = desde % kMaximoEnCola;
    const std::size_t largo = hasta - desde;
    const std::size_t primero = std::min(largo, kMaximoEnCola - inicio);
    t[0] = {const_cast<char*>(datos_) + inicio, primero};
    t[1] = {const_cast<char*>(datos_), largo - primero};
    return largo > primero ? 2 : 1;
  }

  // Detrás del primer salto desde `pos`, o `hasta` si no hay.
  std::uint64_t fin_de_linea(std::uint64_t pos, std::uint64_t hasta) const {
    iovec t[2];
    const int n = tramos(pos, hasta, t);
    for (int i = 0; i < n; ++i) {
      const auto* base = static_cast<const char*>(t[i].iov_base);
      if (const void* salto = std::memchr(base, '\n', t[i].iov_len))
        return pos + static_cast<std::size_t>(static_cast<const char*>(salto) - base) + 1;
      pos += t[i].iov_len;
    }
    return hasta;
  }

  // Escribe [desde, hasta), sin partir una línea entre dos escrituras salvo que la salida tome
  // menos. La línea que la salida rechaza se pierde (un disco lleno, un lector que se fue, una
  // salida sin bloqueo que ahora no acepta: nunca se reintenta) y sigue la siguiente.
  void escribir_tramo(int fd, std::uint64_t desde, std::uint64_t hasta) {
    while (desde < hasta) {
      iovec t[2];
      const int partes = tramos(desde, hasta, t);
      const ssize_t n = ::writev(fd, t, partes);
      if (n > 0) {
        desde += static_cast<std::size_t>(n);
      } else if (!(n < 0 && errno == EINTR)) {
        desde = fin_de_linea(desde, hasta);
      }
    }
  }

  void escribir() {
    std::unique_lock l(mutex_);
    for (;;) {
      // Cerrada, reclamado_ lleva kCerrada y nunca es igual a puesto_.
      hay_texto_.wait(l, [this] { return reclamado_.load() != puesto_.load(); });
      std::uint64_t desde = reclamado_.load();
      if ((desde & kCerrada) != 0) {
        l.unlock();
        quedarse();
      }
      const std::uint64_t hasta = puesto_.load(std::memory_order_acquire);
      if (!reclamado_.compare_exchange_strong(desde, hasta)) continue;
      l.unlock();
      escribir_tramo(fd_.load(), desde, hasta);
      // El texto cuenta en la cola hasta que se escribió: la espera de quien termina lo incluye. Se
      // libera antes de tomar el mutex, que puede tener un hilo que murió a la mitad de poner: el
      // manejador de su fallo no espera al mutex.
      liberado_.store(hasta, std::memory_order_release);
      l.lock();
      if (hasta == puesto_.load()) sin_pendientes_.notify_all();
    }
  }

  std::atomic<int> fd_;
  std::mutex mutex_;
  std::condition_variable hay_texto_;
  std::condition_variable sin_pendientes_;
  bool con_hilo_ = false;
  std::atomic<std::uint64_t> puesto_{0};
  std::atomic<std::uint64_t> reclamado_{0};
  std::atomic<std::uint64_t> liberado_{0};
  char datos_[kMaximoEnCola];
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free && std::atomic<pthread_t>::is_always_lock_free);

// Nunca se destruyen: el hilo escritor puede estar esperando a su salida cuando el proceso termina.
ColaDeSalida& cola_de_errores() {
  static ColaDeSalida* const e = new ColaDeSalida(STDERR_FILENO);
  return *e;
}

ColaDeSalida& cola_estandar() {
  static ColaDeSalida* const e = new ColaDeSalida(STDOUT_FILENO);
  return *e;
}

// ── El tubo que tomó el lugar del descriptor 2 ────────────────────────────────────────────────

// Lo que llega al tubo, línea por línea, al escritor de errores: cada línea entra entera en la
// cola o se pierde entera. La que llega a medias espera su salto; la que ya no cabría en la cola
// se pierde hasta su salto. Un hilo por tubo; el manejador de un fallo le pide que se detenga
// (por el despertador, que el hilo vigila con el tubo) y vacía él lo que queda.
class Vaciado {
 public:
  // Toma `tubo`, el extremo de lectura, detrás del de la toma anterior; nulo si no hubo memoria o
  // despertador.
  static Vaciado* crear(int tubo, Vaciado* anterior) noexcept {
    auto* v = new (std::nothrow) Vaciado;
    if (v == nullptr) return nullptr;
    if (::pipe2(v->despertador_, O_CLOEXEC) != 0) {
      delete v;
      return nullptr;
    }
    v->tubo_ = tubo;
    v->anterior_ = anterior;
    return v;
  }

  // El cuerpo del hilo.
  void correr() {
    for (;;) {
      detenerse_si_se_pide();
      pollfd p[2] = {{tubo_, POLLIN, 0}, {despertador_[0], POLLIN, 0}};
      // Si poll no pudo, la lectura espera sola.
      if (::poll(p, 2, -1) < 0 && errno == EINTR) continue;
      detenerse_si_se_pide();
      const ssize_t n = ::read(tubo_, linea_ + largo_, kMaximoEnCola - largo_);
      if (n < 0 && errno == EINTR) continue;
      // Sin escritores: el descriptor 2 se devolvió y los hijos que lo tenían terminaron.
      if (n <= 0) break;
      repartir(largo_ + static_cast<std::size_t>(n));
    }
    if (largo_ > 0 && !descartando_) cola_de_errores().poner({linea_, largo_}, false);
    largo_ = 0;
    int vaciando = kVaciando;
    if (!estado_.compare_exchange_strong(vaciando, kTerminado)) detenerse_si_se_pide();
    for (int fd : {tubo_, despertador_[0], despertador_[1]}) ::close(fd);
  }

  // Desde el manejador de un fallo, a lo sumo hasta el plazo: pide al hilo que se detenga y lo
  // espera. Verdadero si se detuvo: desde entonces el tubo y la línea a medias son del manejador.
  bool detener(const Plazo& plazo) noexcept {
    int vaciando = kVaciando;
    if (!estado_.compare_exchange_strong(vaciando, kPedidoDetener)) return false;
    const char uno = 1;
    [[maybe_unused]] const ssize_t escrito = ::write(despertador_[1], &uno, 1);
    while (estado_.load(std::memory_order_acquire) != kDetenido) {
      if (ms_restantes(plazo) == 0) return false;
      dormir_un_ms();
    }
    return true;
  }

  // Desde el manejador de un fallo, con el hilo detenido: la línea a medias, tal cual, y lo que
  // espera en el tubo, hasta el plazo.
  void vaciar_al_morir(int fd, const Plazo& plazo) noexcept {
    bool saltando = descartando_;
    if (!saltando && largo_ > 0 && !escribir_al_morir(fd, linea_, largo_, plazo)) return;
    char bloque[kTrozoAlMorir];
    while (ms_restantes(plazo) > 0) {
      pollfd p{tubo_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return;
      const ssize_t n = ::read(tubo_, bloque, sizeof bloque);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      const char* texto = bloque;
      std::size_t largo = static_cast<std::size_t>(n);
      if (saltando) {
        const auto* salto = static_cast<const char*>(std::memchr(texto, '\n', largo));
        if (salto == nullptr) continue;
        saltando = false;
        largo -= static_cast<std::size_t>(salto + 1 - texto);
        texto = salto + 1;
      }
      if (!escribir_al_morir(fd, texto, largo, plazo)) return;
    }
  }

 private:
  enum Estado : int { kVaciando, kPedidoDetener, kDetenido, kTerminado };

  Vaciado() = default;

  void detenerse_si_se_pide() {
    if (estado_.load() != kPedidoDetener) return;
    estado_.store(kDetenido, std::memory_order_release);
    quedarse();
  }

  // linea_[0, hasta) tiene la línea a medias de antes y lo recién leído: cada línea completa a la
  // cola; lo que queda a medias, al principio.
  void repartir(std::size_t hasta) {
    std::size_t inicio = 0;
    for (std::size_t desde = largo_;;) {
      const auto* salto = static_cast<const char*>(std::memchr(linea_ + desde, '\n', hasta - desde));
      if (salto == nullptr) break;
      const std::size_t fin = static_cast<std::size_t>(salto - linea_) + 1;
      if (descartando_) {
        descartando_ = false;
      } else {
        cola_de_errores().poner({linea_ + inicio, fin - inicio}, false);
      }
      inicio = desde = fin;
    }
    largo_ = descartando_ ? 0 : hasta - inicio;
    std::memmove(linea_, linea_ + inicio, largo_);
    // Con su salto no cabría en la cola: se pierde entera.
    if (largo_ == kMaximoEnCola) {
      descartando_ = true;
      largo_ = 0;
    }
  }

  int tubo_ = -1;
  int despertador_[2] = {-1, -1};
  // El de la toma anterior, si hubo: ninguno se destruye.
  Vaciado* anterior_ = nullptr;
  std::atomic<int> estado_{kVaciando};
  // Solo del hilo, o del manejador una vez que el hilo se detuvo.
  std::size_t largo_ = 0;
  bool descartando_ = false;
  char linea_[kMaximoEnCola];
};

// ── Al morir por un fallo ─────────────────────────────────────────────────────────────────────

// Lo que el manejador lee, además de la cola de errores. El vaciado del tubo de ahora: cada toma
// tiene el suyo, que nunca se destruye (el manejador puede estar leyéndolo) y lleva a los de antes.
constinit std::atomic<Vaciado*> vaciado_actual{nullptr};
constinit std::atomic<bool> con_manejadores{false};
// Las acciones de antes, en el orden de senales::kFatales; se escriben antes de instalar.
#ifdef __SANITIZE_THREAD__
// ThreadSanitizer envuelve en un manejador suyo lo que se instala con sigaction, y su propio
// manejador de un fallo, puesto así, no termina su informe: la acción de antes se lee y se vuelve a
// poner tal como la tiene el núcleo.
struct AccionDelNucleo {
  void* manejador;
  unsigned long opciones;
  void* restaurador;
  std::uint64_t mascara;
};
AccionDelNucleo acciones_anteriores[std::size(senales::kFatales)];

bool leer_accion(int senal, AccionDelNucleo& accion) {
  return ::syscall(SYS_rt_sigaction, senal, nullptr, &accion, sizeof accion.mascara) == 0 &&
         accion.manejador != reinterpret_cast<void*>(SIG_IGN);
}
void volver_a_la_accion(int senal, const AccionDelNucleo& accion) {
  ::syscall(SYS_rt_sigaction, senal, &accion, nullptr, sizeof accion.mascara);
}
#else
struct sigaction acciones_anteriores[std::size(senales::kFatales)];

bool leer_accion(int senal, struct sigaction& accion) {
  return ::sigaction(senal, nullptr, &accion) == 0 && accion.sa_handler != SIG_IGN;
}
void volver_a_la_accion(int senal, const struct sigaction& accion) { ::sigaction(senal, &accion, nullptr); }
#endif
// El hilo que vacía; los demás que fallan lo esperan.
constinit std::atomic<pthread_t> quien_vacia{};
constinit std::atomic<bool> vaciado_hecho{false};

void vaciar_todo_al_morir() {
  const Plazo plazo = plazo_en_ms(kMomentoAlMorirMs);
  // Ya creada: los manejadores se instalan al tomar el descriptor 2, después de cambiar su salida.
  ColaDeSalida& cola = cola_de_errores();
  Vaciado* vaciado = vaciado_actual.load(std::memory_order_acquire);
  // Una salida sin lector da EPIPE aquí, no un final por SIGPIPE en lugar de la señal del fallo.
  struct sigaction ignorada {};
  ignorada.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignorada, nullptr);
  // Primero que el hilo del tubo ponga en la cola lo que ya leyó; después la cola, y por último lo
  // que él no llegó a poner, que es más nuevo.
  const bool detenido = vaciado != nullptr && vaciado->detener(plazo_en_ms(kEsperaAlVaciadoMs));
  const int fd = cola.fd();
  if (cola.vaciar_al_morir(plazo) && detenido) vaciado->vaciar_al_morir(fd, plazo);
  // Lo que se escriba en el descriptor 2 desde ahora (el informe de un sanitizador, lo de otro
  // manejador) va directo a la salida de antes: el tubo ya no lo vacía nadie, y lleno haría esperar
  // al proceso que muere.
  if (fd != STDERR_FILENO) ::dup2(fd, STDERR_FILENO);
}

// Una vez por proceso, en el primer hilo que muere; los que mueren a la vez lo esperan, algo más
// que su momento.
void vaciar_una_vez() {
  const pthread_t yo = pthread_self();
  pthread_t nadie{};
  if (quien_vacia.compare_exchange_strong(nadie, yo)) {
    vaciar_todo_al_morir();
    vaciado_hecho.store(true);
  } else if (!pthread_equal(nadie, yo)) {
    const Plazo plazo = plazo_en_ms(2 * kMomentoAlMorirMs);
    while (!vaciado_hecho.load() && ms_restantes(plazo) > 0) dormir_un_ms();
  }
}

void al_fallar(int senal, siginfo_t* info, void*) {
  const int errno_antes = errno;
  // Siempre verdadero aquí; leerlo ordena lo escrito antes de instalar.
  if (!con_manejadores.load(std::memory_order_acquire)) return;
  vaciar_una_vez();
  // La acción de antes: un fallo de verdad vuelve a fallar al volver del manejador; una señal
  // mandada (kill, raise, abort) se vuelve a mandar y llega al volver.
  for (std::size_t i = 0; i < std::size(senales::kFatales); ++i)
    if (senales::kFatales[i] == senal) volver_a_la_accion(senal, acciones_anteriores[i]);
  if (info == nullptr || info->si_code <= 0 || senal == SIGABRT) ::raise(senal);
  errno = errno_antes;
}

// Los informes de los sanitizadores (un acceso indebido, una carrera) van directo a la salida de
// errores de siempre, por una copia propia del descriptor: llegan enteros aunque el proceso muera
// enseguida. UndefinedBehaviorSanitizer, que GCC enlaza aparte, se prepara recién con su primer
// informe: cierra esa copia y escribe en el descriptor 2; ese informe sale con lo que vacía la
// muerte del proceso.
void informes_del_sanitizador_a([[maybe_unused]] int fd) {
#ifdef PELLICORD_CON_SANITIZADOR
  const int copia = fd == STDERR_FILENO ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copia >= 0) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(copia)));
#endif
}

// Un sanitizador que termina el proceso después de su informe, sin señal, vacía antes lo pendiente.
// UndefinedBehaviorSanitizer, si GCC lo enlazó aparte, tiene su propio final: el de la biblioteca
// que define sus funciones.
void vaciar_antes_de_que_termine_el_sanitizador() {
#ifdef PELLICORD_CON_SANITIZADOR
  __sanitizer_set_death_callback(vaciar_una_vez);
  Dl_info donde{};
  if (&__ubsan_get_current_report_data == nullptr ||
      ::dladdr(reinterpret_cast<void*>(&__ubsan_get_current_report_data), &donde) == 0 ||
      donde.dli_fname == nullptr)
    return;
  if (void* ubsan = ::dlopen(donde.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
    if (auto* poner =
            reinterpret_cast<void (*)(void (*)())>(::dlsym(ubsan, "__sanitizer_set_death_callback")))
      poner(vaciar_una_vez);
    ::dlclose(ubsan);
  }
#endif
}

// Una pila aparte para el manejador en el hilo que instala: un desborde de la pila del hilo
// principal también vacía. Si ya tiene una (la de un sanitizador), sirve esa.
void preparar_pila_alterna() {
  stack_t actual{};
  if (::sigaltstack(nullptr, &actual) != 0 || (actual.ss_flags & SS_DISABLE) == 0) return;
  const std::size_t largo =
      std::max<std::size_t>(64 * 1024, static_cast<std::size_t>(::sysconf(_SC_SIGSTKSZ)));
  void* memoria =
      ::mmap(nullptr, largo, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memoria == MAP_FAILED) return;
  stack_t pila{};
  pila.ss_sp = memoria;
  pila.ss_size = largo;
  if (::sigaltstack(&pila, nullptr) != 0) ::munmap(memoria, largo);
}

// Una vez. Una señal de fallo ignorada al arrancar sigue así (y sin vaciado).
void instalar_manejadores() {
  if (con_manejadores.load()) return;
  preparar_pila_alterna();
  vaciar_antes_de_que_termine_el_sanitizador();
  bool instalar[std::size(senales::kFatales)] = {};
  for (std::size_t i = 0; i < std::size(senales::kFatales); ++i)
    instalar[i] = leer_accion(senales::kFatales[i], acciones_anteriores[i]);
  con_manejadores.store(true);
  struct sigaction nueva {};
  nueva.sa_sigaction = al_fallar;
  nueva.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // Un fallo dentro del manejador termina el proceso con su acción de siempre, sin volver a entrar.
  sigemptyset(&nueva.sa_mask);
  for (int senal : senales::kFatales) sigaddset(&nueva.sa_mask, senal);
  for (std::size_t i = 0; i < std::size(senales::kFatales); ++i)
    if (instalar[i]) ::sigaction(senales::kFatales[i], &nueva, nullptr);
}

std::mutex mutex_toma;
int salida_de_errores_original = -1;

}  // namespace

void a_salida_de_errores(std::string_view linea) noexcept { cola_de_errores().poner(linea, true); }
void a_salida_estandar(std::string_view linea) noexcept { cola_estandar().poner(linea, true); }

bool esperar_salida_de_errores(std::chrono::milliseconds plazo) noexcept {
  return cola_de_errores().esperar(plazo);
}
bool esperar_salida_estandar(std::chrono::milliseconds plazo) noexcept {
  return cola_estandar().esperar(plazo);
}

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
  Vaciado* vaciado = Vaciado::crear(tubo[0], vaciado_actual.load());
  try {
    if (vaciado == nullptr) throw std::bad_alloc();
    lanzar_hilo([vaciado] { vaciado->correr(); });
  } catch (...) {
    delete vaciado;
    for (int fd : {original, tubo[0], tubo[1]}) ::close(fd);
    return false;
  }
  cola_de_errores().cambiar_fd(original);
  informes_del_sanitizador_a(original);
  ::dup2(tubo[1], STDERR_FILENO);
  ::close(tubo[1]);
  salida_de_errores_original = original;
  vaciado_actual.store(vaciado, std::memory_order_release);
  instalar_manejadores();
  return true;
}

void devolver_salida_de_errores() noexcept {
  std::lock_guard l(mutex_toma);
  if (salida_de_errores_original < 0) return;
  ::dup2(salida_de_errores_original, STDERR_FILENO);
  cola_de_errores().cambiar_fd(STDERR_FILENO);
  informes_del_sanitizador_a(STDERR_FILENO);
  // Sin cerrarlo: el escritor puede estar escribiendo en él. Un execv lo cierra.
  salida_de_errores_original = -1;
}

int salida_de_errores_de_siempre() noexcept {
  std::lock_guard l(mutex_toma);
  return salida_de_errores_original >= 0 ? salida_de_errores_original : STDERR_FILENO;
}

}  // namespace pellicord
