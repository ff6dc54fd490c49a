#include "base/bitacora.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures/carpeta_temporal.hpp"

// Un assert que falla es uno de los fallos que se prueban: también en las compilaciones sin
// depuración. Al final, para que ningún otro encabezado lo vuelva a apagar.
#undef NDEBUG
#include <cassert>

extern char** environ;
// De UndefinedBehaviorSanitizer, si está.
extern "C" [[gnu::weak]] void __ubsan_get_current_report_data();

namespace pellicord {
namespace {

using namespace std::chrono_literals;

// La salida estándar o la de errores del proceso en `fd` mientras vive el objeto. Lo que se le
// mandó antes ya salió.
class Redirigida {
 public:
  Redirigida(int estandar, int fd) : estandar_(estandar), guardada_(::dup(estandar)) {
    EXPECT_TRUE(estandar == STDERR_FILENO ? esperar_salida_de_errores(10s) : esperar_salida_estandar(10s));
    std::fflush(stdout);  // lo que la prueba misma escribió, a la salida de siempre
    ::dup2(fd, estandar);
  }
  ~Redirigida() {
    std::fflush(stdout);
    ::dup2(guardada_, estandar_);
    ::close(guardada_);
  }
  Redirigida(const Redirigida&) = delete;
  Redirigida& operator=(const Redirigida&) = delete;

 private:
  int estandar_;
  int guardada_;
};

std::pair<int, int> tubo() {
  int t[2];
  EXPECT_EQ(::pipe2(t, O_CLOEXEC), 0);
  return {t[0], t[1]};
}

// Un tubo de una página que ya no acepta nada: un lector detenido.
std::pair<int, int> tubo_lleno() {
  auto [lectura, escritura] = tubo();
  EXPECT_EQ(::fcntl(escritura, F_SETPIPE_SZ, 4096), 4096);
  ::fcntl(escritura, F_SETFL, O_NONBLOCK);
  const std::string relleno(4096, 'x');
  EXPECT_EQ(::write(escritura, relleno.data(), relleno.size()), 4096);
  ::fcntl(escritura, F_SETFL, 0);
  return {lectura, escritura};
}

// Lo que llega por `fd` hasta que se cierran todos sus escritores.
std::string leer_todo(int fd) {
  std::string leido;
  char bloque[4096];
  for (ssize_t n; (n = ::read(fd, bloque, sizeof bloque)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    leido.append(bloque, static_cast<std::size_t>(n));
  }
  return leido;
}

std::vector<std::string> lineas(const std::string& texto) {
  std::vector<std::string> r;
  for (std::size_t i = 0, fin; i < texto.size(); i = fin + 1) {
    fin = texto.find('\n', i);
    if (fin == std::string::npos) fin = texto.size();
    r.push_back(texto.substr(i, fin - i));
  }
  return r;
}

// ── El binario de la prueba como proceso hijo ──

// Lo que hace la hija antes de morir, según PELLICORD_PRUEBA_BITACORA. Todas toman el descriptor 2
// primero, como el programa al arrancar.
volatile bool nunca = false;
int hondo(int n) {
  volatile char relleno[512];
  relleno[0] = static_cast<char>(n);
  if (nunca) return 0;
  return hondo(n + 1) + relleno[0];
}

volatile int grande = std::numeric_limits<int>::max();
int compartido = 0;

[[noreturn]] void morir_de(std::string_view modo) {
  if (modo == "abort") {
    a_salida_de_errores("por la cola antes de abort");
    std::fputs("por el tubo antes de abort\n", stderr);
    std::fputs("y a medias", stderr);
    std::abort();
  }
  if (modo == "excepcion") throw std::runtime_error("sin atrapar");
  if (modo == "assert") {
    std::fputs("antes del assert\n", stderr);
    assert(modo == "otro modo");
  }
  if (modo == "segv") {
    // Una página sin permisos: un fallo de verdad, que los sanitizadores no ven venir.
    void* pagina = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::fputs("antes del fallo\n", stderr);
    std::fputs("y a medias", stderr);
    *static_cast<volatile int*>(pagina) = 1;
  }
  if (modo == "dos_hilos") {
    // Dos hilos fallan a la vez (en dos lugares, sin carrera): uno vacía, el otro lo espera.
    void* pagina = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::fputs("antes de los dos fallos\n", stderr);
    std::fputs("y a medias", stderr);
    std::atomic<bool> ya{false};
    std::thread otro([&] {
      while (!ya.load()) {
      }
      static_cast<volatile int*>(pagina)[16] = 2;
    });
    ya.store(true);
    *static_cast<volatile int*>(pagina) = 1;
    otro.join();
  }
  if (modo == "liberada") {
    a_salida_de_errores("por la cola antes del informe");
    std::fputs("por el tubo antes del informe\n", stderr);
    int* volatile liberada = new int[4];
    delete[] liberada;
    liberada[1] = 1;
  }
  if (modo == "indefinido") {
    a_salida_de_errores("por la cola antes del informe");
    std::fputs("por el tubo antes del informe\n", stderr);
    std::printf("%d\n", grande + 1);
  }
  if (modo == "carrera") {
    std::thread otro([] { ++compartido; });
    ++compartido;
    otro.join();
  }
  if (modo == "pila") {
    // A medias: solo sale si el manejador corre, en su pila aparte.
    std::fputs("antes del desborde", stderr);
    hondo(0);
  }
  ::_exit(41);
}

// Los descriptores de la hija (número y destino), sin el de la carpeta que lee, a su salida estándar.
[[noreturn]] void listar_descriptores() {
  DIR* carpeta = ::opendir("/proc/self/fd");
  if (carpeta == nullptr) ::_exit(42);
  while (const dirent* e = ::readdir(carpeta)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(carpeta)) continue;
    char destino[512];
    const ssize_t n = ::readlinkat(::dirfd(carpeta), e->d_name, destino, sizeof destino);
    std::printf("%s %.*s\n", e->d_name, static_cast<int>(std::max<ssize_t>(n, 0)), destino);
  }
  std::fflush(stdout);
  ::_exit(0);
}

// Corre antes de main y termina allí.
int como_hija() {
  const char* modo = std::getenv("PELLICORD_PRUEBA_BITACORA");
  if (modo == nullptr) return 0;
  if (std::string_view(modo) == "descriptores") listar_descriptores();
  // Sin archivo core: la prueba mira cómo terminó, no lo que deja.
  const rlimit sin_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &sin_core);
  if (!tomar_salida_de_errores()) ::_exit(40);
  morir_de(modo);
}
[[maybe_unused]] const int kHija = como_hija();

// El binario de la prueba como hija en `modo`, con su salida estándar y la de errores en esos
// descriptores (-1: los de este proceso). -1 si no arrancó.
pid_t lanzar_hija(const std::string& modo, int salida, int errores) {
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  if (salida >= 0) posix_spawn_file_actions_adddup2(&acciones, salida, STDOUT_FILENO);
  if (errores >= 0) posix_spawn_file_actions_adddup2(&acciones, errores, STDERR_FILENO);
  std::vector<std::string> entorno;
  for (char** e = environ; *e != nullptr; ++e) entorno.emplace_back(*e);
  entorno.push_back("PELLICORD_PRUEBA_BITACORA=" + modo);
  std::vector<char*> envp;
  for (auto& e : entorno) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string programa = std::filesystem::read_symlink("/proc/self/exe").string();
  char* argv[] = {programa.data(), nullptr};
  pid_t pid = -1;
  const int r = ::posix_spawn(&pid, programa.c_str(), &acciones, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&acciones);
  return r == 0 ? pid : -1;
}

// Un tubo que nadie lee (un lector detenido, un `| less` en segundo plano): anotar vuelve enseguida;
// cuando alguien lee, salen enteras y en orden las que esperaban, y las que no cabían se perdieron.
TEST(Bitacora, UnTuboLlenoQueNadieLeeNoHaceEsperarYLasLineasQueNoCabenSePierden) {
  auto [lectura, escritura] = tubo_lleno();
  const std::string relleno(4096, 'x');
  constexpr int kLineas = 20000;
  std::future<std::string> lector;
  {
    Redirigida errores(STDERR_FILENO, escritura);
    auto anotando = std::async(std::launch::async, [] {
      for (int i = 0; i < kLineas; ++i) a_salida_de_errores(fmt::format("línea {:05}", i));
    });
    EXPECT_EQ(anotando.wait_for(10s), std::future_status::ready) << "anotar esperó a que alguien leyera";
    lector = std::async(std::launch::async, [l = lectura] { return leer_todo(l); });
    anotando.wait();
    // Con alguien que lee, la cola se vacía y lo que sigue vuelve a caber.
    EXPECT_TRUE(esperar_salida_de_errores(10s));
    a_salida_de_errores("última");
    EXPECT_TRUE(esperar_salida_de_errores(10s));
  }
  ::close(escritura);
  const std::string leido = lector.get();
  ::close(lectura);

  ASSERT_EQ(leido.substr(0, relleno.size()), relleno);
  const auto l = lineas(leido.substr(relleno.size()));
  ASSERT_GE(l.size(), 2u);
  EXPECT_LT(l.size(), static_cast<std::size_t>(kLineas));
  for (std::size_t i = 0; i + 1 < l.size(); ++i) ASSERT_EQ(l[i], fmt::format("línea {:05}", i));
  EXPECT_EQ(l.back(), "última");
}

// Una salida que rechaza cada escritura (un disco lleno, un tubo cuyo lector se fue, con SIGPIPE
// como viene): las líneas se pierden, el proceso sigue y la salida siguiente recibe las suyas.
TEST(Bitacora, UnaSalidaQueRechazaTodoPierdeLasLineasYNadaMas) {
  std::signal(SIGPIPE, SIG_DFL);
  struct Caso {
    const char* nombre;
    int (*abrir)();
  };
  const Caso casos[] = {
      {"/dev/full", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }},
      {"tubo sin lector",
       [] {
         auto [lectura, escritura] = tubo();
         ::close(lectura);
         return escritura;
       }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const int rota = c.abrir();
    ASSERT_GE(rota, 0);
    {
      Redirigida errores(STDERR_FILENO, rota);
      for (int i = 0; i < 3; ++i) a_salida_de_errores("se pierde");
      EXPECT_TRUE(esperar_salida_de_errores(10s));
    }
    ::close(rota);

    auto [lectura, escritura] = tubo();
    {
      Redirigida errores(STDERR_FILENO, escritura);
      a_salida_de_errores("sale");
      EXPECT_TRUE(esperar_salida_de_errores(10s));
    }
    ::close(escritura);
    EXPECT_EQ(leer_todo(lectura), "sale\n");
    ::close(lectura);
  }
}

// Muchos hilos a la vez: cada línea sale entera y las de cada hilo en su orden.
TEST(Bitacora, LineasDeMuchosHilosEnterasYEnSuOrden) {
  auto [lectura, escritura] = tubo();
  auto lector = std::async(std::launch::async, [l = lectura] { return leer_todo(l); });
  constexpr int kHilos = 8, kPorHilo = 200;
  {
    Redirigida errores(STDERR_FILENO, escritura);
    std::vector<std::thread> hilos;
    for (int h = 0; h < kHilos; ++h)
      hilos.emplace_back([h] {
        for (int i = 0; i < kPorHilo; ++i) a_salida_de_errores(fmt::format("hilo {} línea {:03}", h, i));
      });
    for (auto& t : hilos) t.join();
    EXPECT_TRUE(esperar_salida_de_errores(10s));
  }
  ::close(escritura);
  const auto l = lineas(lector.get());
  ::close(lectura);

  ASSERT_EQ(l.size(), static_cast<std::size_t>(kHilos * kPorHilo));
  int siguiente[kHilos] = {};
  for (const std::string& linea : l) {
    int h = -1, i = -1;
    ASSERT_EQ(std::sscanf(linea.c_str(), "hilo %d línea %d", &h, &i), 2) << linea;
    ASSERT_TRUE(h >= 0 && h < kHilos) << linea;
    ASSERT_EQ(linea, fmt::format("hilo {} línea {:03}", h, siguiente[h]));
    ++siguiente[h];
  }
}

// La salida estándar sigue la misma regla, con su propio escritor: una salida de errores trabada no
// detiene sus líneas.
TEST(Bitacora, LaSalidaEstandarNoEsperaALaDeErrores) {
  auto [lee_errores, errores_llenos] = tubo_lleno();
  auto [lee_salida, salida] = tubo();
  std::future<std::string> errores_leidos;
  {
    Redirigida errores(STDERR_FILENO, errores_llenos);
    auto anotando = std::async(std::launch::async, [] { a_salida_de_errores("trabada"); });
    EXPECT_EQ(anotando.wait_for(10s), std::future_status::ready) << "anotar esperó a que alguien leyera";
    {
      Redirigida estandar(STDOUT_FILENO, salida);
      a_salida_estandar("cargada");
      EXPECT_TRUE(esperar_salida_estandar(10s));
    }
    ::close(salida);
    EXPECT_EQ(leer_todo(lee_salida), "cargada\n");
    EXPECT_FALSE(esperar_salida_de_errores(100ms));
    // La trabada sale cuando alguien lee.
    errores_leidos = std::async(std::launch::async, [l = lee_errores] { return leer_todo(l); });
    EXPECT_TRUE(esperar_salida_de_errores(10s));
  }
  ::close(errores_llenos);
  EXPECT_EQ(errores_leidos.get(), std::string(4096, 'x') + "trabada\n");
  ::close(lee_errores);
  ::close(lee_salida);
}

// Lo que llega por `fd` hasta que termina en `fin`, o lo que llegó en el plazo.
std::string leer_hasta(int fd, std::string_view fin, std::chrono::milliseconds plazo) {
  std::string leido;
  const auto limite = std::chrono::steady_clock::now() + plazo;
  char bloque[4096];
  while (!leido.ends_with(fin) && std::chrono::steady_clock::now() < limite) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(fd, bloque, sizeof bloque);
    if (n <= 0) break;
    leido.append(bloque, static_cast<std::size_t>(n));
  }
  return leido;
}

// El estado de salida del proceso `pid` (waitpid), o nada si no terminó en el plazo (entonces se lo
// mata).
std::optional<int> esperar_proceso(pid_t pid, std::chrono::milliseconds plazo) {
  const auto limite = std::chrono::steady_clock::now() + plazo;
  int estado = 0;
  while (::waitpid(pid, &estado, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limite) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &estado, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
  return estado;
}

// Un programa hijo con `orden` de sh y el descriptor 2 de este proceso; su código de salida, o nada
// si no terminó en el plazo o por sí mismo.
std::optional<int> correr_hijo(const char* orden, std::chrono::milliseconds plazo) {
  const char* argv[] = {"sh", "-c", orden, nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return std::nullopt;
  const auto estado = esperar_proceso(pid, plazo);
  return estado && WIFEXITED(*estado) ? std::optional(WEXITSTATUS(*estado)) : std::nullopt;
}

// Tomada la salida de errores, lo que escribe en el descriptor 2 un programa hijo que lo hereda (un
// proceso web de WebKit) pasa por el escritor: con la salida llena que nadie lee, el hijo no espera;
// cuando alguien lee, llega.
TEST(Bitacora, LoQueUnHijoEscribeEnLaSalidaTomadaNoEspera) {
  auto [lectura, escritura] = tubo_lleno();
  constexpr std::size_t kMiB = 1 << 20;
  const std::string kLineaHijo(63, 'x');
  std::string leido;
  {
    Redirigida errores(STDERR_FILENO, escritura);
    ASSERT_TRUE(tomar_salida_de_errores());
    // Un MiB en líneas de 64 bytes.
    EXPECT_EQ(correr_hijo(fmt::format("yes {} | head -n {} >&2", kLineaHijo, kMiB / 64).c_str(), 10s), 0)
        << "el hijo esperó a la salida de errores";
    // Alguien lee: lo que esperaba en la cola sale, y lo que sigue también.
    auto lector = std::async(std::launch::async, [l = lectura] { return leer_hasta(l, "hijo\n", 30s); });
    EXPECT_TRUE(esperar_salida_de_errores(10s));
    EXPECT_EQ(correr_hijo("echo hijo >&2", 10s), 0);
    // La del hijo pasa por el tubo: sale cuando el hilo que lo vacía llega a ella.
    leido = lector.get();
    a_salida_de_errores("programa");
    EXPECT_TRUE(esperar_salida_de_errores(10s));
    devolver_salida_de_errores();
    // Devuelta, el descriptor 2 vuelve a ser la salida de antes.
    EXPECT_EQ(correr_hijo("echo directo >&2", 10s), 0);
    leido += leer_hasta(lectura, "directo\n", 30s);
  }
  ::close(escritura);
  ::close(lectura);
  EXPECT_TRUE(leido.ends_with("hijo\nprograma\ndirecto\n"))
      << leido.substr(leido.size() - std::min<std::size_t>(leido.size(), 100));
  // Del MiB del primer hijo salieron enteras las líneas que cupieron en la cola; el resto se perdió.
  EXPECT_LT(leido.size(), 4096 + kMiB);
  ASSERT_GT(leido.size(), 4096u);
  const auto l = lineas(leido.substr(4096));
  ASSERT_GE(l.size(), 4u);
  for (std::size_t i = 0; i + 3 < l.size(); ++i) ASSERT_EQ(l[i], kLineaHijo) << i;
}

// Lo que espera en el tubo del descriptor 2 tomado.
int en_el_tubo() {
  int n = 0;
  ::ioctl(STDERR_FILENO, FIONREAD, &n);
  return n;
}

// El tope de la cola es de 64 KiB: una línea de 64 KiB justos, con su salto, cabe en la cola vacía
// aunque nadie lea; una de un byte más se pierde entera. Igual por el descriptor 2 tomado.
TEST(Bitacora, UnaLineaDeSesentaYCuatroKiBCabeYUnaDeUnByteMasSePierde) {
  constexpr std::size_t kTope = 64 * 1024;
  struct Caso {
    const char* nombre;
    std::size_t largo;  // con el salto
    bool por_el_tubo;
    bool sale;
  };
  const Caso casos[] = {
      {"64 KiB", kTope, false, true},
      {"64 KiB y uno", kTope + 1, false, false},
      {"64 KiB por el tubo", kTope, true, true},
      {"64 KiB y uno por el tubo", kTope + 1, true, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string linea(c.largo - 1, 'L');
    // Por el tubo, el salto llega aparte, como el final del mensaje de una biblioteca: la línea
    // espera a medias en el hilo que vacía el tubo.
    const auto poner = [&](const std::string& l) {
      if (!c.por_el_tubo) return a_salida_de_errores(l);
      ASSERT_EQ(::write(STDERR_FILENO, l.data(), l.size()), static_cast<ssize_t>(l.size()));
      while (en_el_tubo() > 0) std::this_thread::yield();
      ASSERT_EQ(::write(STDERR_FILENO, "\n", 1), 1);
    };
    auto [lectura, escritura] = tubo_lleno();
    std::string leido;
    {
      Redirigida errores(STDERR_FILENO, escritura);
      if (c.por_el_tubo) {
        ASSERT_TRUE(tomar_salida_de_errores());
      }
      poner(linea);
      // Alguien lee: la que cupo sale, y después, con la cola vacía, la última.
      if (c.sale) leido = leer_hasta(lectura, linea + "\n", 10s);
      EXPECT_TRUE(esperar_salida_de_errores(10s));
      poner("fin");
      leido += leer_hasta(lectura, "fin\n", 10s);
      devolver_salida_de_errores();
    }
    ::close(escritura);
    ::close(lectura);
    ASSERT_TRUE(leido.starts_with(std::string(4096, 'x')));
    EXPECT_TRUE(leido.substr(4096) == (c.sale ? linea + "\nfin\n" : "fin\n"))
        << leido.size() - 4096 << " bytes después del relleno";
  }
}

// Una salida sin bloqueo que no acepta (un tubo lleno en O_NONBLOCK) rechaza la línea con EAGAIN:
// se pierde, sin reintentos que gasten el procesador, y no sale cuando alguien lee.
TEST(Bitacora, UnaSalidaSinBloqueoLlenaPierdeLaLineaSinGastarElProcesador) {
  auto [lectura, escritura] = tubo_lleno();
  ::fcntl(escritura, F_SETFL, O_NONBLOCK);
  ::fcntl(lectura, F_SETFL, O_NONBLOCK);
  const auto tiempo_de_procesador = [] {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  {
    Redirigida errores(STDERR_FILENO, escritura);
    const auto antes = tiempo_de_procesador();
    a_salida_de_errores("se pierde");
    std::this_thread::sleep_for(400ms);
    EXPECT_LT(tiempo_de_procesador() - antes, 100ms) << "el escritor reintenta la salida que no acepta";
    EXPECT_TRUE(esperar_salida_de_errores(1s));
    // Alguien lee: solo estaba el relleno, y después no llega nada.
    std::string leido;
    char bloque[4096];
    for (ssize_t n; (n = ::read(lectura, bloque, sizeof bloque)) > 0;) leido.append(bloque, n);
    EXPECT_EQ(leido.size(), 4096u);
    EXPECT_EQ(leido.find_first_not_of('x'), std::string::npos) << leido.substr(leido.find_first_not_of('x'));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(::read(lectura, bloque, sizeof bloque), -1);
  }
  ::close(escritura);
  ::close(lectura);
}

// Los descriptores de una hija: número → destino.
std::map<int, std::string> descriptores_de_una_hija() {
  auto [lectura, escritura] = tubo();
  const pid_t pid = lanzar_hija("descriptores", escritura, -1);
  ::close(escritura);
  const std::string texto = leer_todo(lectura);
  ::close(lectura);
  EXPECT_GT(pid, 0);
  const auto estado = pid > 0 ? esperar_proceso(pid, 30s) : std::nullopt;
  EXPECT_TRUE(estado && WIFEXITED(*estado) && WEXITSTATUS(*estado) == 0);
  std::map<int, std::string> r;
  for (const std::string& l : lineas(texto)) {
    const auto espacio = l.find(' ');
    if (espacio != std::string::npos) r[std::stoi(l.substr(0, espacio))] = l.substr(espacio + 1);
  }
  return r;
}

// Tomada la salida de errores, un programa hijo (xdg-open, el programa después de un execv) recibe
// el tubo solo como su descriptor 2: ni la salida de antes que se guarda ni otro extremo del tubo.
TEST(Bitacora, UnHijoRecibeElTuboSoloComoSuSalidaDeErrores) {
  auto [lectura, escritura] = tubo();
  Redirigida errores(STDERR_FILENO, escritura);
  auto antes = descriptores_de_una_hija();
  ASSERT_TRUE(tomar_salida_de_errores());
  const std::string tomado = std::filesystem::read_symlink("/proc/self/fd/2").string();
  auto despues = descriptores_de_una_hija();
  devolver_salida_de_errores();
  ::close(escritura);
  ::close(lectura);

  EXPECT_EQ(despues[STDERR_FILENO], tomado);
  // La salida estándar es un tubo nuevo en cada hija.
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    antes.erase(fd);
    despues.erase(fd);
  }
  EXPECT_EQ(despues, antes);
}

// Una línea a medias en el tubo sale tal cual cuando el tubo se cierra (el descriptor 2 devuelto y
// sin hijos que lo tengan).
TEST(Bitacora, LaLineaAMediasSaleCuandoElTuboSeCierra) {
  auto [lectura, escritura] = tubo();
  {
    Redirigida errores(STDERR_FILENO, escritura);
    ASSERT_TRUE(tomar_salida_de_errores());
    std::fputs("entera\nsin salto", stderr);
    devolver_salida_de_errores();
    // Devuelta, el escritor escribe en el descriptor 2, que sigue siendo el tubo de la prueba.
    EXPECT_EQ(leer_hasta(lectura, "sin salto", 30s), "entera\nsin salto");
  }
  ::close(escritura);
  ::close(lectura);
}

// Una hija en `modo` con la salida de errores en el archivo `ruta`: cómo terminó (waitpid) y lo que
// escribió ahí. Nada si no arrancó o no terminó en un minuto.
struct Muerte {
  int estado;
  std::string errores;
};
std::optional<Muerte> morir_en_una_hija(const std::string& modo, const std::filesystem::path& ruta) {
  const int archivo = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (archivo < 0) return std::nullopt;
  const pid_t pid = lanzar_hija(modo, -1, archivo);
  ::close(archivo);
  const auto estado = pid > 0 ? esperar_proceso(pid, 60s) : std::nullopt;
  if (!estado) return std::nullopt;
  return Muerte{*estado, prueba::leer_archivo(ruta)};
}

// Con AddressSanitizer o ThreadSanitizer, un acceso indebido o un desborde de la pila es un informe
// suyo y una salida con su código en lugar de la señal.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kSanitizador = "AddressSanitizer";
constexpr int kSalidaDelSanitizador = 1;
#elif defined(__SANITIZE_THREAD__)
constexpr const char* kSanitizador = "ThreadSanitizer";
constexpr int kSalidaDelSanitizador = 66;
#else
constexpr const char* kSanitizador = nullptr;
constexpr int kSalidaDelSanitizador = 0;
#endif

// Un proceso que muere por un fallo (un abort, una excepción sin atrapar, un assert, un acceso
// indebido, un desborde de la pila del hilo principal) con el descriptor 2 tomado: lo que tenía
// para la salida de errores, en la cola o todavía en el tubo, llega a la salida de antes (aquí un
// archivo) en cada corrida, y el proceso termina por su señal. Si un sanitizador atiende el fallo,
// su informe llega entero, después de lo que esperaba.
TEST(Bitacora, LoQueEsperabaLaSalidaDeErroresLlegaAntesDeMorirPorUnFallo) {
  struct Caso {
    const char* modo;
    int senal;
    std::vector<std::string> llega;
    const char* informe;  // el de un sanitizador, si lo atiende
  };
  const Caso casos[] = {
      {"abort", SIGABRT, {"por la cola antes de abort\n", "por el tubo antes de abort\ny a medias"}, nullptr},
      {"excepcion",
       SIGABRT,
       {"terminate called after throwing an instance of 'std::runtime_error'\n", "  what():  sin atrapar\n"},
       nullptr},
      {"assert", SIGABRT, {"antes del assert\n", "Assertion `modo == \"otro modo\"' failed.\n"}, nullptr},
      {"segv", SIGSEGV, {"antes del fallo\n", "y a medias"}, "SEGV on unknown address"},
      {"pila", SIGSEGV, {"antes del desborde"}, "stack-overflow on address"},
      {"dos_hilos", SIGSEGV, {"antes de los dos fallos\ny a medias"}, "SEGV on unknown address"},
  };
  constexpr int kCorridas = 20;
  prueba::CarpetaTemporal t;
  for (const Caso& c : casos) {
    for (int i = 0; i < kCorridas; ++i) {
      SCOPED_TRACE(fmt::format("{}, corrida {}", c.modo, i));
      const auto muerte = morir_en_una_hija(c.modo, t / fmt::format("{}-{}", c.modo, i));
      ASSERT_TRUE(muerte) << "la hija no arrancó o no terminó";
      const auto& [estado, errores] = *muerte;
      std::size_t ultimo = 0;
      for (const std::string& texto : c.llega) {
        const auto donde = errores.find(texto);
        ASSERT_NE(donde, std::string::npos) << "falta «" << texto << "» en:\n" << errores;
        ultimo = std::max(ultimo, donde + texto.size());
      }
      if (kSanitizador != nullptr && c.informe != nullptr) {
        EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == kSalidaDelSanitizador) << estado;
        // Entero, de su primera línea a la última, después de lo que esperaba.
        const std::string san = kSanitizador;
        const auto inicio = errores.find(san + ":DEADLYSIGNAL\n");
        ASSERT_NE(inicio, std::string::npos) << errores;
        EXPECT_GE(inicio, ultimo) << errores;
        EXPECT_NE(errores.find("ERROR: " + san + ": " + c.informe, inicio), std::string::npos) << errores;
        const auto resumen = errores.find("SUMMARY: " + san + ": ", inicio);
        ASSERT_NE(resumen, std::string::npos) << errores;
        // Hasta su última línea. Con dos hilos que fallan, el sanitizador mismo escribe la primera
        // línea del segundo ("…:DEADLYSIGNAL") a la vez que el final del primero, y pueden cruzarse.
        EXPECT_NE(errores.find("ABORTING\n", resumen), std::string::npos) << errores;
      } else {
        EXPECT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == c.senal) << estado << "\n" << errores;
      }
    }
  }
}

// Con una salida de errores trabada (un tubo lleno que nadie lee) o que ya no está (un tubo sin
// lector), el proceso que muere por un fallo no se queda esperándola: termina enseguida, por su
// señal.
TEST(Bitacora, UnaSalidaDeErroresTrabadaOSinLectorNoDetieneAlProcesoQueMuere) {
  struct Caso {
    const char* nombre;
    bool sin_lector;
  };
  for (const Caso c : {Caso{"tubo lleno", false}, Caso{"tubo sin lector", true}}) {
    SCOPED_TRACE(c.nombre);
    auto [lectura, escritura] = c.sin_lector ? tubo() : tubo_lleno();
    if (c.sin_lector) ::close(lectura);
    const auto antes = std::chrono::steady_clock::now();
    const pid_t pid = lanzar_hija("abort", -1, escritura);
    ASSERT_GT(pid, 0);
    const auto estado = esperar_proceso(pid, 30s);
    ASSERT_TRUE(estado) << "la hija se quedó esperando a su salida de errores";
    EXPECT_LT(std::chrono::steady_clock::now() - antes, 10s);
    EXPECT_TRUE(WIFSIGNALED(*estado) && WTERMSIG(*estado) == SIGABRT) << *estado;
    ::close(escritura);
    if (!c.sin_lector) ::close(lectura);
  }
}

// Un informe de un sanitizador que termina el proceso sin señal (un uso de memoria liberada, un
// comportamiento indefinido, una carrera) llega entero a la salida de antes, y lo que esperaba para
// la salida de errores también.
TEST(Bitacora, ElInformeDeUnSanitizadorQueTerminaElProcesoLlegaEntero) {
  struct Caso {
    const char* modo;
    bool activo;
    std::vector<std::string> informe;  // en este orden
    std::vector<std::string> llega;
  };
  const std::vector<std::string> lineas_antes = {"por la cola antes del informe\n",
                                                 "por el tubo antes del informe\n"};
  const Caso casos[] = {
#ifdef __SANITIZE_ADDRESS__
      {"liberada",
       true,
       {"ERROR: AddressSanitizer: heap-use-after-free on address",
        "SUMMARY: AddressSanitizer: heap-use-after-free", "==ABORTING\n"},
       lineas_antes},
#endif
      // UndefinedBehaviorSanitizer viene con AddressSanitizer (PELLICORD_SANITIZERS).
      {"indefinido",
       &__ubsan_get_current_report_data != nullptr,
       {"runtime error: signed integer overflow: 2147483647 + 1 cannot be represented in type 'int'\n"},
       lineas_antes},
#ifdef __SANITIZE_THREAD__
      // Sin halt_on_error (las pruebas lo ponen), el proceso sigue después del informe.
      {"carrera",
       true,
       {"WARNING: ThreadSanitizer: data race", "SUMMARY: ThreadSanitizer: data race", "==\n"},
       {}},
#endif
  };
  prueba::CarpetaTemporal t;
  bool alguno = false;
  for (const Caso& c : casos) {
    if (!c.activo) continue;
    alguno = true;
    SCOPED_TRACE(c.modo);
    const auto muerte = morir_en_una_hija(c.modo, t / c.modo);
    ASSERT_TRUE(muerte) << "la hija no arrancó o no terminó";
    const auto& [estado, errores] = *muerte;
    EXPECT_TRUE(WIFEXITED(estado)) << estado;
    std::size_t desde = 0;
    for (const std::string& texto : c.informe) {
      desde = errores.find(texto, desde);
      ASSERT_NE(desde, std::string::npos) << "falta «" << texto << "» en:\n" << errores;
    }
    for (const std::string& texto : c.llega)
      EXPECT_NE(errores.find(texto), std::string::npos) << "falta «" << texto << "» en:\n" << errores;
  }
  if (!alguno) GTEST_SKIP() << "sin sanitizador";
}

// Una salida de errores lenta (un tubo que se lee despacio) mientras varios hilos escriben líneas de
// distintos largos, unas más largas que 4 KiB, directo en el descriptor 2 tomado y por la cola: cada
// línea que sale es entera, una de las escritas; las que no cupieron no salen.
TEST(Bitacora, ConUnaSalidaLentaCadaLineaSaleEnteraONoSale) {
  constexpr std::size_t kLargos[] = {1, 79, 1000, 4095, 4096, 4097, 8191, 9000};
  constexpr int kDirectos = 3, kPorLaCola = 2, kPorHilo = 150;
  const auto linea_de = [&](char origen, int hilo, int i) {
    std::string l = fmt::format("{}{}.{}:", origen, hilo, i);
    l.resize(std::max(l.size(), kLargos[static_cast<std::size_t>(i) % std::size(kLargos)]),
             static_cast<char>('a' + hilo + (origen == 'd' ? 0 : kDirectos)));
    return l;
  };
  std::set<std::string> escritas;
  for (int h = 0; h < kDirectos; ++h)
    for (int i = 0; i < kPorHilo; ++i) escritas.insert(linea_de('d', h, i));
  for (int h = 0; h < kPorLaCola; ++h)
    for (int i = 0; i < kPorHilo; ++i) escritas.insert(linea_de('c', h, i));

  auto [lectura, escritura] = tubo();
  {
    Redirigida errores(STDERR_FILENO, escritura);
    ASSERT_TRUE(tomar_salida_de_errores());
    // Con la cola vacía, una por cada lado cabe y sale.
    a_salida_de_errores("primera por la cola");
    std::fputs("primera por el tubo\n", stderr);
    EXPECT_EQ(leer_hasta(lectura, "primera por el tubo\n", 30s),
              "primera por la cola\nprimera por el tubo\n");
    // Despacio: un KiB por milisegundo, como mucho.
    auto lector = std::async(std::launch::async, [l = lectura] {
      std::string leido;
      const auto limite = std::chrono::steady_clock::now() + 60s;
      char bloque[1024];
      while (!(leido == "fin\n" || leido.ends_with("\nfin\n")) && std::chrono::steady_clock::now() < limite) {
        pollfd p{l, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(l, bloque, sizeof bloque);
        if (n <= 0) break;
        leido.append(bloque, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(1ms);
      }
      return leido;
    });
    std::vector<std::thread> hilos;
    for (int h = 0; h < kDirectos; ++h)
      hilos.emplace_back([&, h] {
        for (int i = 0; i < kPorHilo; ++i) {
          // Una escritura más larga que PIPE_BUF llega entera al tubo solo si el tubo no se llena a
          // la mitad; con el tubo vacío antes de cada una, las de los tres hilos caben juntas.
          while (en_el_tubo() > 0) std::this_thread::yield();
          const std::string l = linea_de('d', h, i) + "\n";
          EXPECT_EQ(::write(STDERR_FILENO, l.data(), l.size()), static_cast<ssize_t>(l.size()));
        }
      });
    for (int h = 0; h < kPorLaCola; ++h)
      hilos.emplace_back([&, h] {
        for (int i = 0; i < kPorHilo; ++i) a_salida_de_errores(linea_de('c', h, i));
      });
    for (auto& hilo : hilos) hilo.join();
    // La última, por el tubo detrás de todas, cuando ya hay lugar en la cola.
    while (en_el_tubo() > 0) std::this_thread::yield();
    EXPECT_TRUE(esperar_salida_de_errores(30s));
    ASSERT_EQ(::write(STDERR_FILENO, "fin\n", 4), 4);
    const std::string leido = lector.get();
    devolver_salida_de_errores();

    ASSERT_TRUE(leido == "fin\n" || leido.ends_with("\nfin\n")) << leido.size();
    auto l = lineas(leido);
    l.pop_back();
    for (const std::string& linea : l)
      ASSERT_TRUE(escritas.contains(linea)) << linea.size() << " bytes: " << linea.substr(0, 100);
  }
  ::close(escritura);
  ::close(lectura);
}

}  // namespace
}  // namespace pellicord
