#include "base/bitacora.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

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

// Un programa hijo con `orden` de sh y el descriptor 2 de este proceso; su código de salida, o nada
// si no terminó en el plazo (entonces se lo mata).
std::optional<int> correr_hijo(const char* orden, std::chrono::milliseconds plazo) {
  const char* argv[] = {"sh", "-c", orden, nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return std::nullopt;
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
  return WIFEXITED(estado) ? std::optional(WEXITSTATUS(estado)) : std::nullopt;
}

// Tomada la salida de errores, lo que escribe en el descriptor 2 un programa hijo que lo hereda (un
// proceso web de WebKit) pasa por el escritor: con la salida llena que nadie lee, el hijo no espera;
// cuando alguien lee, llega.
TEST(Bitacora, LoQueUnHijoEscribeEnLaSalidaTomadaNoEspera) {
  auto [lectura, escritura] = tubo_lleno();
  constexpr std::size_t kMiB = 1 << 20;
  std::future<std::string> lector;
  {
    Redirigida errores(STDERR_FILENO, escritura);
    ASSERT_TRUE(tomar_salida_de_errores());
    EXPECT_EQ(correr_hijo("head -c 1048576 /dev/zero | tr '\\000' x >&2", 10s), 0)
        << "el hijo esperó a la salida de errores";
    // Alguien lee: lo que esperaba en la cola sale, y lo que sigue también.
    lector = std::async(std::launch::async, [l = lectura] { return leer_hasta(l, "directo\n", 30s); });
    EXPECT_TRUE(esperar_salida_de_errores(10s));
    EXPECT_EQ(correr_hijo("echo hijo >&2", 10s), 0);
    a_salida_de_errores("programa");
    EXPECT_TRUE(esperar_salida_de_errores(10s));
    devolver_salida_de_errores();
    // Devuelta, el descriptor 2 vuelve a ser la salida de antes.
    EXPECT_EQ(correr_hijo("echo directo >&2", 10s), 0);
  }
  const std::string leido = lector.get();
  ::close(escritura);
  ::close(lectura);
  EXPECT_TRUE(leido.ends_with("hijo\nprograma\ndirecto\n"))
      << leido.substr(leido.size() - std::min<std::size_t>(leido.size(), 100));
  // Del MiB del primer hijo salió lo que cupo en la cola; el resto se perdió.
  EXPECT_LT(leido.size(), 4096 + kMiB);
  EXPECT_EQ(leido.find_first_not_of('x'), leido.size() - std::string("hijo\nprograma\ndirecto\n").size());
}

}  // namespace
}  // namespace pellicord
