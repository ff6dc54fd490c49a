#include "plataforma/linux/instancia_unica.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <utility>

#include "fixtures/bus_prueba.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/resultado.hpp"
#include "fixtures/variable_entorno.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::VariableEntorno;

constexpr const char* kNombre = "pellicord-prueba";
// Un usuario que no es el de la prueba (nobody).
constexpr uid_t kOtroUsuario = 65534;

sockaddr_un direccion(const fs::path& ruta) {
  sockaddr_un d{};
  d.sun_family = AF_UNIX;
  std::strncpy(d.sun_path, ruta.c_str(), sizeof d.sun_path - 1);
  return d;
}

std::vector<std::string> argumentos_propios() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string datos((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> argumentos;
  for (std::size_t inicio = 0; inicio < datos.size();) {
    std::size_t fin = datos.find('\0', inicio);
    argumentos.push_back(datos.substr(inicio, fin - inicio));
    inicio = fin + 1;
  }
  return argumentos;
}

// Un par que no pasa por InstanciaUnica: envía su mensaje y dice si recibió el acuse.
int par_crudo(const std::string& mensaje) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  auto d = direccion(std::getenv("PELLICORD_PRUEBA_SOCKET"));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&d), sizeof d) != 0) return 40;
  ::send(fd, mensaje.data(), mensaje.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char acuse = 0;
  return ::recv(fd, &acuse, 1, 0) == 1 ? 0 : 30;
}

// La prueba se lanza a sí misma como otra instancia: esto corre antes de main y termina allí.
int como_hija() {
  const char* modo = std::getenv("PELLICORD_PRUEBA_HIJA");
  if (modo == nullptr) return 0;
  if (const char* uid = std::getenv("PELLICORD_PRUEBA_UID")) {
    auto id = static_cast<uid_t>(std::atoi(uid));
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(50);
  }
  if (std::string_view(modo) == "cruda")
    ::_exit(par_crudo(std::getenv("PELLICORD_PRUEBA_MAL") ? std::string("sin fin")
                                                          : codificar_entrega({"cruda"}, "/")));
  InstanciaUnica instancia;
  auto papel = instancia.iniciar(kNombre, argumentos_propios(), fs::current_path().string(), nullptr);
  if (!papel) {
    std::fprintf(stderr, "%s\n", papel.error().c_str());
    ::_exit(20);
  }
  ::_exit(*papel == InstanciaUnica::Papel::Entregada ? 0 : 10);
}
[[maybe_unused]] const int kHija = como_hija();

class Instancia : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& c : {ejecucion(), casa(), temporal()}) fs::create_directories(c);
    fs::permissions(ejecucion(), fs::perms::owner_all, fs::perm_options::replace);
    // Como la temporal del sistema: la comparten todos.
    fs::permissions(temporal(), fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
  }

  fs::path ejecucion() const { return raiz_ / "run"; }
  fs::path casa() const { return raiz_ / "casa"; }
  fs::path temporal() const { return raiz_ / "tmp"; }
  // Donde se encuentran las instancias de la casa: el candado y el nombre que buscan.
  fs::path encuentro() const { return casa() / ".cache" / kNombre; }
  fs::path socket() const { return encuentro() / (std::string(kNombre) + ".socket"); }
  fs::path candado() const { return encuentro() / (std::string(kNombre) + ".lock"); }
  // El socket mismo, adonde lleva el nombre del encuentro cuando está en la carpeta de ejecución.
  fs::path socket_real() const { return fs::is_symlink(socket()) ? fs::read_symlink(socket()) : socket(); }

  InstanciaUnica::AlRecibir anotar(std::vector<Entrega>& en) {
    return [&en, principal = std::this_thread::get_id()](std::vector<std::string> argumentos,
                                                         std::string carpeta) {
      EXPECT_EQ(std::this_thread::get_id(), principal);
      en.push_back({std::move(argumentos), std::move(carpeta)});
    };
  }

  // Otra instancia, un proceso de verdad: el binario de la prueba con estos argumentos detrás.
  prueba::Salida otra(const std::vector<std::string>& extra, const fs::path& carpeta,
                      std::map<std::string, std::string> entorno = {}) {
    std::vector<std::string> argv = {fs::read_symlink("/proc/self/exe").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    entorno.emplace("PELLICORD_PRUEBA_HIJA", "segunda");
    return prueba::correr_hijo(argv, carpeta, entorno);
  }
  // Esta instancia escucha: es la primera, y anota en recibidas_.
  void escuchar(InstanciaUnica& instancia) {
    auto papel = instancia.iniciar(kNombre, {"pellicord"}, "/", anotar(recibidas_));
    ASSERT_TRUE(papel) << papel.error();
    ASSERT_EQ(*papel, InstanciaUnica::Papel::Primera);
  }
  // Otra instancia, un proceso aparte, le entrega "--oculto" a la que escucha y sale con 0.
  void otra_le_entrega() {
    const std::size_t antes = recibidas_.size();
    auto salida = otra({"--oculto"}, raiz_.ruta());
    EXPECT_EQ(salida.codigo, 0) << salida.errores;
    ASSERT_EQ(recibidas_.size(), antes + 1);
    EXPECT_EQ(recibidas_.back().argumentos.back(), "--oculto");
  }
  prueba::Salida par_crudo_como(uid_t uid, bool mal_formado) {
    std::map<std::string, std::string> entorno = {{"PELLICORD_PRUEBA_HIJA", "cruda"},
                                                  {"PELLICORD_PRUEBA_SOCKET", socket_real().string()},
                                                  {"PELLICORD_PRUEBA_UID", std::to_string(uid)}};
    if (mal_formado) entorno.emplace("PELLICORD_PRUEBA_MAL", "1");
    return prueba::correr_hijo({fs::read_symlink("/proc/self/exe").string()}, raiz_.ruta(), entorno);
  }
  // Que otro usuario llegue al socket, para ver que la comprobación no depende de los permisos.
  void abrir_a_otros() {
    const auto abierta = fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write;
    fs::permissions(raiz_.ruta(), abierta);
    fs::permissions(ejecucion(), abierta);
    fs::permissions(socket_real(), fs::perms::all);
  }

  CarpetaTemporal raiz_;
  VariableEntorno ejecucion_{"XDG_RUNTIME_DIR", (raiz_ / "run").c_str()};
  VariableEntorno casa_{"HOME", (raiz_ / "casa").c_str()};
  VariableEntorno cache_{"XDG_CACHE_HOME", nullptr};
  VariableEntorno temporal_{"TMPDIR", (raiz_ / "tmp").c_str()};
  std::vector<Entrega> recibidas_;
};

TEST_F(Instancia, LaSegundaEntregaSusArgumentosYSuCarpetaYSaleConCero) {
  InstanciaUnica primera;
  auto papel = primera.iniciar(kNombre, {"pellicord"}, "/", anotar(recibidas_));
  ASSERT_TRUE(papel) << papel.error();
  EXPECT_EQ(*papel, InstanciaUnica::Papel::Primera);

  fs::create_directories(raiz_ / "carpeta de trabajo");
  const std::vector<std::string> extra = {"--oculto", "con espacio", "", "no\xff-utf8"};
  auto salida = otra(extra, raiz_ / "carpeta de trabajo");
  EXPECT_EQ(salida.codigo, 0) << salida.errores;

  ASSERT_EQ(recibidas_.size(), 1u);
  std::vector<std::string> esperados = {fs::read_symlink("/proc/self/exe").string()};
  esperados.insert(esperados.end(), extra.begin(), extra.end());
  EXPECT_EQ(recibidas_[0].argumentos, esperados);
  EXPECT_EQ(recibidas_[0].carpeta, fs::canonical(raiz_ / "carpeta de trabajo").string());
  // El socket va en la carpeta de ejecución, es solo del usuario, y el encuentro lleva a él.
  EXPECT_EQ(socket_real().parent_path(), ejecucion());
  struct stat datos {};
  ASSERT_EQ(::lstat(socket_real().c_str(), &datos), 0);
  EXPECT_TRUE(S_ISSOCK(datos.st_mode));
  EXPECT_EQ(datos.st_mode & 0777, 0600u);
}

// Sin nadie que tenga el candado, lo que haya en el encuentro es de una instancia que ya no corre.
TEST_F(Instancia, UnArchivoQueNadieAtiendeSeReemplaza) {
  struct Caso {
    const char* descripcion;
    std::function<void()> dejar;
  } casos[] = {
      // Termina sin cerrar: el socket en la carpeta de ejecución y el enlace del encuentro quedan.
      {"una instancia que terminó sin cerrar", [&] { ASSERT_EQ(otra({}, raiz_.ruta()).codigo, 10); }},
      {"un socket que nadie atiende",
       [&] {
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         auto d = direccion(socket());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&d), sizeof d), 0);
         ::close(fd);
       }},
      {"un archivo común", [&] { prueba::escribir_archivo(socket(), "basura"); }},
      {"un enlace roto", [&] { fs::create_symlink(raiz_ / "no-existe", socket()); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descripcion);
    recibidas_.clear();
    fs::remove_all(encuentro());
    fs::create_directories(encuentro());
    fs::permissions(encuentro(), fs::perms::owner_all, fs::perm_options::replace);
    c.dejar();
    ASSERT_TRUE(fs::exists(fs::symlink_status(socket())));
    InstanciaUnica primera;
    ASSERT_NO_FATAL_FAILURE(escuchar(primera));
    otra_le_entrega();
  }
}

TEST_F(Instancia, AlCerrarOtraPuedeEscuchar) {
  // Como antes de reemplazar el proceso con execv.
  InstanciaUnica antes;
  ASSERT_EQ(antes.iniciar(kNombre, {"pellicord"}, "/", anotar(recibidas_)), InstanciaUnica::Papel::Primera);
  antes.cerrar();
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_real())));

  std::vector<Entrega> despues_recibidas;
  InstanciaUnica despues;
  ASSERT_EQ(despues.iniciar(kNombre, {"pellicord"}, "/", anotar(despues_recibidas)),
            InstanciaUnica::Papel::Primera);
  auto salida = otra({}, raiz_.ruta());
  EXPECT_EQ(salida.codigo, 0) << salida.errores;
  EXPECT_EQ(despues_recibidas.size(), 1u);
  EXPECT_TRUE(recibidas_.empty());
}

// Mientras la primera corre, tiene el candado: aunque alguien le borre el socket, ningún arranque
// la reemplaza (dan su error en segundos). Al cerrar no borra lo que otro puso en su lugar.
TEST_F(Instancia, MientrasLaPrimeraCorreNingunaOtraLaReemplaza) {
  InstanciaUnica vieja;
  ASSERT_EQ(vieja.iniciar(kNombre, {"pellicord"}, "/", anotar(recibidas_)), InstanciaUnica::Papel::Primera);
  const fs::path real = socket_real();
  fs::remove(real);
  std::vector<Entrega> nueva_recibidas;
  InstanciaUnica nueva;
  const auto inicio = std::chrono::steady_clock::now();
  auto papel = nueva.iniciar(kNombre, {"pellicord"}, "/", anotar(nueva_recibidas));
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(10));
  ASSERT_FALSE(papel);
  EXPECT_EQ(papel.error(),
            "otro proceso tiene tomado " + candado().string() + " y nadie responde en " + socket().string());

  prueba::escribir_archivo(real, "de otro");
  vieja.cerrar();
  EXPECT_EQ(prueba::leer_archivo(real), "de otro");
  ASSERT_EQ(nueva.iniciar(kNombre, {"pellicord"}, "/", anotar(nueva_recibidas)),
            InstanciaUnica::Papel::Primera);
  auto salida = otra({}, raiz_.ruta());
  EXPECT_EQ(salida.codigo, 0) << salida.errores;
  EXPECT_EQ(nueva_recibidas.size(), 1u);
  EXPECT_TRUE(recibidas_.empty());
}

TEST_F(Instancia, UnMensajeMalFormadoSeIgnora) {
  InstanciaUnica primera;
  ASSERT_EQ(primera.iniciar(kNombre, {"pellicord"}, "/", anotar(recibidas_)), InstanciaUnica::Papel::Primera);
  EXPECT_EQ(par_crudo_como(::geteuid(), true).codigo, 30);  // sin acuse
  EXPECT_TRUE(recibidas_.empty());
  EXPECT_EQ(par_crudo_como(::geteuid(), false).codigo, 0);
  ASSERT_EQ(recibidas_.size(), 1u);
  EXPECT_EQ(recibidas_[0], (Entrega{{"cruda"}, "/"}));
}

TEST_F(Instancia, UnParDeOtroUsuarioSeRechaza) {
  if (::geteuid() != 0) GTEST_SKIP() << "hace falta ser root para conectarse como otro usuario";
  InstanciaUnica primera;
  ASSERT_EQ(primera.iniciar(kNombre, {"pellicord"}, "/", anotar(recibidas_)), InstanciaUnica::Papel::Primera);
  abrir_a_otros();
  EXPECT_EQ(par_crudo_como(kOtroUsuario, false).codigo, 30);
  EXPECT_TRUE(recibidas_.empty());
  // La primera sigue atendiendo a los suyos.
  EXPECT_EQ(par_crudo_como(::geteuid(), false).codigo, 0);
  EXPECT_EQ(recibidas_.size(), 1u);
}

// Otro usuario con las mismas variables (HOME y XDG_RUNTIME_DIR que quedaron tras un `su`) no llega
// a esta instancia: arranca la suya, en su propia carpeta de la temporal.
TEST_F(Instancia, OtroUsuarioConLasMismasVariablesArrancaLaSuya) {
  if (::geteuid() != 0) GTEST_SKIP() << "hace falta ser root para correr como otro usuario";
  InstanciaUnica primera;
  ASSERT_EQ(primera.iniciar(kNombre, {"pellicord"}, "/", anotar(recibidas_)), InstanciaUnica::Papel::Primera);
  abrir_a_otros();
  auto salida = otra({"--oculto"}, raiz_.ruta(), {{"PELLICORD_PRUEBA_UID", std::to_string(kOtroUsuario)}});
  EXPECT_EQ(salida.codigo, 10) << salida.errores;
  EXPECT_TRUE(recibidas_.empty());
  struct stat datos {};
  const fs::path suya = temporal() / (std::string(kNombre) + "-" + std::to_string(kOtroUsuario));
  ASSERT_EQ(::lstat(suya.c_str(), &datos), 0);
  EXPECT_EQ(datos.st_uid, kOtroUsuario);
}

// Un socket que atiende otro usuario: un proceso hijo que deja de ser root y escucha en `ruta`
// hasta que se le pide terminar; cuenta los bytes que le llegaron.
class SocketAjeno {
 public:
  explicit SocketAjeno(const fs::path& ruta) {
    int listo[2], fin[2], cuenta[2];
    if (::pipe2(listo, O_CLOEXEC) != 0 || ::pipe2(fin, O_CLOEXEC) != 0 || ::pipe2(cuenta, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2");
    const sockaddr_un d = direccion(ruta);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Solo llamadas al sistema: el proceso de la prueba tiene otros hilos.
      ::close(listo[0]);
      ::close(fin[1]);
      ::close(cuenta[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kOtroUsuario) != 0 || ::setuid(kOtroUsuario) != 0)
        ::_exit(1);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&d), sizeof d) != 0 || ::listen(fd, 4) != 0)
        ::_exit(2);
      if (::write(listo[1], "1", 1) != 1) ::_exit(3);
      std::size_t total = 0;
      for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {fin[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 || p[1].revents != 0) break;
        int c = ::accept(fd, nullptr, nullptr);
        char b[256];
        ssize_t n;
        while (c >= 0 && (n = ::read(c, b, sizeof b)) > 0) total += static_cast<std::size_t>(n);
        if (c >= 0) ::close(c);
      }
      ::_exit(::write(cuenta[1], &total, sizeof total) == sizeof total ? 0 : 4);
    }
    ::close(listo[1]);
    ::close(fin[0]);
    ::close(cuenta[1]);
    char c = 0;
    const bool escucha = ::read(listo[0], &c, 1) == 1;
    ::close(listo[0]);
    fin_ = fin[1];
    cuenta_ = cuenta[0];
    if (!escucha) throw std::runtime_error("el socket ajeno no escucha");
  }
  ~SocketAjeno() { bytes_recibidos(); }
  std::size_t bytes_recibidos() {
    if (pid_ <= 0) return total_;
    ::close(fin_);
    if (::read(cuenta_, &total_, sizeof total_) != sizeof total_) total_ = SIZE_MAX;
    ::close(cuenta_);
    ::waitpid(std::exchange(pid_, 0), nullptr, 0);
    return total_;
  }

 private:
  pid_t pid_ = 0;
  int fin_ = -1, cuenta_ = -1;
  std::size_t total_ = 0;
};

// Lo que otro usuario dejó en el encuentro (un enlace a un socket suyo, mientras la carpeta estuvo
// abierta) no recibe nada: se reemplaza.
TEST_F(Instancia, UnSocketDeOtroUsuarioEnElEncuentroNoRecibeNadaYSeReemplaza) {
  if (::geteuid() != 0) GTEST_SKIP() << "hace falta ser root para escuchar como otro usuario";
  const fs::path ajena = raiz_ / "ajena";
  fs::create_directory(ajena);
  fs::permissions(ajena, fs::perms::all);
  fs::permissions(raiz_.ruta(), fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
  SocketAjeno ajeno(ajena / "s.socket");
  fs::create_directories(encuentro());
  fs::permissions(encuentro(), fs::perms::owner_all, fs::perm_options::replace);
  fs::create_symlink(ajena / "s.socket", socket());

  InstanciaUnica primera;
  ASSERT_NO_FATAL_FAILURE(escuchar(primera));
  EXPECT_EQ(ajeno.bytes_recibidos(), 0u);
  EXPECT_EQ(socket_real().parent_path(), ejecucion());
  otra_le_entrega();
}

// Una carpeta de ejecución que falta, que es de otro usuario o que está abierta a otros, o ninguna,
// con o sin una casa que sirva y con la carpeta de otro usuario ya puesta en la temporal: la
// primera arranca igual, sin dejar nada en lo ajeno, y la siguiente le entrega.
TEST_F(Instancia, SinUnaCarpetaDeEjecucionUsableArrancaYLaSiguienteLeEntrega) {
  const bool root = ::geteuid() == 0;
  const fs::path tomada = temporal() / (std::string(kNombre) + "-" + std::to_string(::geteuid()));
  const fs::path ajena = raiz_ / "ajena";
  const fs::path sin_casa = raiz_ / "no-hay-casa";
  enum class Ejecucion { Ninguna, Falta, DeOtro, Abierta };
  struct Caso {
    const char* descripcion;
    Ejecucion ejecucion;
    bool con_casa;
  } casos[] = {
      {"sin la variable", Ejecucion::Ninguna, true}, {"sin la variable ni casa", Ejecucion::Ninguna, false},
      {"una que falta", Ejecucion::Falta, true},     {"una que falta, sin casa", Ejecucion::Falta, false},
      {"de otro usuario", Ejecucion::DeOtro, true},  {"de otro usuario, sin casa", Ejecucion::DeOtro, false},
      {"abierta a otros", Ejecucion::Abierta, true}, {"abierta a otros, sin casa", Ejecucion::Abierta, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descripcion);
    // Solo root puede darle una carpeta a otro usuario.
    if (c.ejecucion == Ejecucion::DeOtro && !root) continue;
    recibidas_.clear();
    fs::remove_all(tomada);
    if (root) {
      fs::create_directory(tomada);
      fs::permissions(tomada, fs::perms::owner_all, fs::perm_options::replace);
      ASSERT_EQ(::chown(tomada.c_str(), kOtroUsuario, kOtroUsuario), 0);
    }
    fs::remove_all(ajena);
    if (c.ejecucion == Ejecucion::DeOtro || c.ejecucion == Ejecucion::Abierta) {
      fs::create_directory(ajena);
      fs::permissions(
          ajena,
          c.ejecucion == Ejecucion::DeOtro ? fs::perms::owner_all : fs::perms::all | fs::perms::sticky_bit,
          fs::perm_options::replace);
      if (c.ejecucion == Ejecucion::DeOtro) {
        ASSERT_EQ(::chown(ajena.c_str(), kOtroUsuario, kOtroUsuario), 0);
      }
    }
    VariableEntorno xdg("XDG_RUNTIME_DIR", c.ejecucion == Ejecucion::Ninguna ? nullptr : ajena.c_str());
    VariableEntorno home("HOME", (c.con_casa ? casa() : sin_casa).c_str());
    {
      InstanciaUnica primera;
      ASSERT_NO_FATAL_FAILURE(escuchar(primera));
      otra_le_entrega();
      // Mientras corre, nada suyo en lo que no es del usuario.
      if (fs::exists(ajena)) {
        EXPECT_TRUE(fs::is_empty(ajena));
      }
      if (root) {
        EXPECT_TRUE(fs::is_empty(tomada));
      }
    }
    EXPECT_FALSE(fs::exists(sin_casa));
  }
}

// Dos arranques con la misma casa se encuentran aunque su carpeta de ejecución sea otra o no
// tengan ninguna: el segundo le entrega al primero.
TEST_F(Instancia, DosArranquesConUnaCasaSeEncuentranConCualquierCarpetaDeEjecucion) {
  const fs::path otra_ejecucion = raiz_ / "run2";
  fs::create_directory(otra_ejecucion);
  fs::permissions(otra_ejecucion, fs::perms::owner_all, fs::perm_options::replace);
  const std::string run = ejecucion().string(), run2 = otra_ejecucion.string(),
                    falta = (raiz_ / "falta").string();
  struct Caso {
    const char* descripcion;
    const char* primera;  // XDG_RUNTIME_DIR de cada una; nulo: sin la variable
    const char* segunda;
  } casos[] = {
      {"otra carpeta", run.c_str(), run2.c_str()},
      {"la segunda sin carpeta", run.c_str(), nullptr},
      {"la primera sin carpeta", nullptr, run.c_str()},
      {"la segunda con una que falta", run.c_str(), falta.c_str()},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descripcion);
    recibidas_.clear();
    InstanciaUnica primera;
    {
      VariableEntorno xdg("XDG_RUNTIME_DIR", c.primera);
      ASSERT_NO_FATAL_FAILURE(escuchar(primera));
    }
    VariableEntorno xdg("XDG_RUNTIME_DIR", c.segunda);
    otra_le_entrega();
  }
}

// Una por casa: con otra casa y la misma carpeta de ejecución arranca otra, y la primera sigue
// atendiendo a los de la suya.
TEST_F(Instancia, OtraCasaEsOtraInstanciaAunqueCompartanLaCarpetaDeEjecucion) {
  InstanciaUnica primera;
  ASSERT_NO_FATAL_FAILURE(escuchar(primera));
  fs::create_directory(raiz_ / "otra-casa");
  {
    VariableEntorno home("HOME", (raiz_ / "otra-casa").c_str());
    auto salida = otra({"--oculto"}, raiz_.ruta());
    EXPECT_EQ(salida.codigo, 10) << salida.errores;
  }
  EXPECT_TRUE(recibidas_.empty());
  otra_le_entrega();
}

// Un candado que tiene otro proceso nunca se espera sin límite: el de una carpeta de ejecución
// compartida no se usa; el propio, sin nadie que responda, da su error en segundos; el que otro
// usuario dejó en la carpeta de encuentro mientras estuvo abierta se reemplaza.
TEST_F(Instancia, UnCandadoTomadoPorOtroNoSeEsperaSinLimite) {
  const bool root = ::geteuid() == 0;
  const fs::path compartida = raiz_ / "compartida";
  struct Caso {
    const char* descripcion;
    fs::path carpeta;  // la del candado
    bool abierta;      // la carpeta, a todos; el candado, de otro usuario (solo root)
    int codigo;
    std::string errores;
  } casos[] = {
      {"en una carpeta de ejecución compartida", compartida, true, 10, ""},
      {"en la carpeta de encuentro, sin nadie que responda", encuentro(), false, 20,
       "otro proceso tiene tomado " + candado().string() + " y nadie responde en " + socket().string() +
           "\n"},
      {"de otro usuario, en la carpeta de encuentro que estuvo abierta", encuentro(), true, 10, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descripcion);
    // Solo root puede dejar un candado de otro usuario en la carpeta de encuentro.
    if (c.abierta && c.carpeta == encuentro() && !root) continue;
    fs::remove_all(compartida);
    fs::remove_all(encuentro());
    fs::create_directories(c.carpeta);
    fs::permissions(c.carpeta, c.abierta ? fs::perms::all | fs::perms::sticky_bit : fs::perms::owner_all,
                    fs::perm_options::replace);
    const fs::path archivo = c.carpeta / (std::string(kNombre) + ".lock");
    prueba::escribir_archivo(archivo, "");
    if (c.abierta && root) {
      ASSERT_EQ(::chown(archivo.c_str(), kOtroUsuario, kOtroUsuario), 0);
    }
    int tomado = ::open(archivo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(tomado, LOCK_EX), 0);
    VariableEntorno xdg("XDG_RUNTIME_DIR", (c.carpeta == compartida ? compartida : ejecucion()).c_str());
    const auto inicio = std::chrono::steady_clock::now();
    auto salida = otra({"--oculto"}, raiz_.ruta());
    const auto tardo = std::chrono::steady_clock::now() - inicio;
    ::close(tomado);
    EXPECT_EQ(salida.codigo, c.codigo) << salida.errores;
    EXPECT_EQ(salida.errores, c.errores);
    EXPECT_LT(tardo, std::chrono::seconds(15));
    EXPECT_EQ(prueba::permisos(encuentro()), 0700u);
  }
}

// Dónde se encuentran: en la caché de la casa, con el socket aparte en la carpeta de ejecución
// solo si es del usuario y está cerrada; sin una casa que sirva, en la de ejecución; sin ninguna de
// las dos, en una propia de la temporal, aunque otro usuario haya tomado antes su nombre fijo.
TEST_F(Instancia, ElEncuentroEsDeLaCasaYSoloDelUsuario) {
  const bool root = ::geteuid() == 0;
  const fs::path cache = raiz_ / "cache";
  const fs::path en_casa = casa() / ".cache" / kNombre;
  const fs::path fija = temporal() / (std::string(kNombre) + "-" + std::to_string(::geteuid()));
  const fs::path propia = raiz_ / "propia";  // una carpeta 0700 del usuario, adonde lleva un enlace
  const std::string sin_casa = (raiz_ / "no-hay-casa").string();
  const std::string run = ejecucion().string(), enlace_run = (raiz_ / "enlace-run").string(),
                    home = casa().string();
  auto de_otro = [](const fs::path& c) {
    fs::create_directories(c);
    ASSERT_EQ(::chown(c.c_str(), kOtroUsuario, kOtroUsuario), 0);
  };
  const fs::path al_azar;  // vacía: una "<nombre>-<uid>-XXXXXX" propia
  struct Caso {
    const char* descripcion;
    const char* xdg_runtime;  // nulo: sin la variable
    const char* home;
    const char* xdg_cache;
    std::function<void()> preparar;
    fs::path encuentro;
    bool socket_en_ejecucion;
    bool solo_root = false;
  } casos[] = {
      {"casa y carpeta de ejecución", run.c_str(), home.c_str(), nullptr, [] {}, en_casa, true},
      {"XDG_CACHE_HOME", run.c_str(), home.c_str(), cache.c_str(), [] {}, cache / kNombre, true},
      {"XDG_CACHE_HOME sin HOME", nullptr, nullptr, cache.c_str(), [] {}, cache / kNombre, false},
      {"carpeta de ejecución vacía", "", home.c_str(), nullptr, [] {}, en_casa, false},
      {"carpeta de ejecución relativa", "run", home.c_str(), nullptr, [] {}, en_casa, false},
      {"carpeta de ejecución que es un enlace", enlace_run.c_str(), home.c_str(), nullptr,
       [&] { fs::create_directory_symlink(ejecucion(), enlace_run); }, en_casa, false},
      {"encuentro propio abierto a otros", run.c_str(), home.c_str(), nullptr,
       [&] {
         fs::create_directories(en_casa);
         fs::permissions(en_casa, fs::perms::all);
       },
       en_casa, true},
      {"encuentro que es un enlace a una carpeta propia", run.c_str(), home.c_str(), nullptr,
       [&] {
         fs::create_directories(casa() / ".cache");
         fs::create_directory(propia);
         fs::permissions(propia, fs::perms::owner_all, fs::perm_options::replace);
         fs::create_directory_symlink(propia, en_casa);
       },
       ejecucion(), false},
      {"encuentro de otro usuario", run.c_str(), home.c_str(), nullptr, [&] { de_otro(en_casa); },
       ejecucion(), false, true},
      {"una casa que no existe", run.c_str(), sin_casa.c_str(), nullptr, [] {}, ejecucion(), false},
      {"sin casa ni carpeta de ejecución", nullptr, sin_casa.c_str(), nullptr, [] {}, fija, false},
      {"sin casa ni carpeta de ejecución, la fija propia y abierta", nullptr, sin_casa.c_str(), nullptr,
       [&] {
         fs::create_directory(fija);
         fs::permissions(fija, fs::perms::all);
       },
       fija, false},
      {"sin casa ni carpeta de ejecución, un enlace en la fija", nullptr, sin_casa.c_str(), nullptr,
       [&] { fs::create_directory_symlink(raiz_ / "propia", fija); }, al_azar, false},
      {"sin casa ni carpeta de ejecución, la fija de otro usuario", nullptr, sin_casa.c_str(), nullptr,
       [&] {
         de_otro(fija);
         // Las de nombre al azar de otro usuario, o que son un enlace, tampoco.
         de_otro(fija.string() + "-000000");
         fs::create_directory_symlink(raiz_ / "propia", fija.string() + "-000001");
       },
       al_azar, false, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descripcion);
    if (c.solo_root && !root) continue;
    for (const fs::path& p : {casa() / ".cache", cache, propia, fs::path(enlace_run)}) fs::remove_all(p);
    for (const auto& e : fs::directory_iterator(temporal())) fs::remove_all(e.path());
    c.preparar();
    VariableEntorno xdg("XDG_RUNTIME_DIR", c.xdg_runtime);
    VariableEntorno home("HOME", c.home);
    VariableEntorno xdg_cache("XDG_CACHE_HOME", c.xdg_cache);
    auto lugar = lugar_de_instancia(kNombre);
    ASSERT_TRUE(lugar) << lugar.error();
    if (c.encuentro.empty()) {
      const std::string n = lugar->encuentro.ruta.filename().string();
      EXPECT_EQ(lugar->encuentro.ruta.parent_path(), temporal());
      EXPECT_TRUE(n.starts_with(fija.filename().string() + "-") &&
                  n.size() == fija.filename().string().size() + 7)
          << n;
      EXPECT_NE(n, fija.filename().string() + "-000000");
      // La siguiente la encuentra.
      auto otra_vez = lugar_de_instancia(kNombre);
      ASSERT_TRUE(otra_vez) << otra_vez.error();
      EXPECT_EQ(otra_vez->encuentro.ruta, lugar->encuentro.ruta);
    } else {
      EXPECT_EQ(lugar->encuentro.ruta, c.encuentro);
    }
    struct stat datos {};
    ASSERT_EQ(::lstat(lugar->encuentro.ruta.c_str(), &datos), 0);
    EXPECT_TRUE(S_ISDIR(datos.st_mode));
    EXPECT_EQ(datos.st_uid, ::geteuid());
    EXPECT_EQ(datos.st_mode & 0777, 0700u);
    ASSERT_EQ(lugar->ejecucion.has_value(), c.socket_en_ejecucion);
    if (lugar->ejecucion) {
      EXPECT_EQ(lugar->ejecucion->ruta, ejecucion());
    }
    EXPECT_FALSE(fs::exists(sin_casa));
    EXPECT_EQ(prueba::permisos(ejecucion()), 0700u);
  }
}

TEST(Entrega, DecodificarSoloLaFormaEsperada) {
  using namespace std::string_literals;
  struct Caso {
    std::string mensaje;
    std::optional<Entrega> esperada;
  } casos[] = {
      {"", std::nullopt},
      {"/sin/fin"s, std::nullopt},
      {"/c\0"s, Entrega{{}, "/c"}},
      {"/c\0pellicord\0\0--oculto\0"s, Entrega{{"pellicord", "", "--oculto"}, "/c"}},
  };
  for (const auto& c : casos) EXPECT_EQ(decodificar_entrega(c.mensaje), c.esperada);
  Entrega e{{"/usr/bin/pellicord", "con espacio", "", "\xff"}, "/home/ana"};
  EXPECT_EQ(decodificar_entrega(codificar_entrega(e.argumentos, e.carpeta)), e);
}

}  // namespace
}  // namespace pellicord
