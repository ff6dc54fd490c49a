#include "plataforma/linux/instancia_unica.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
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

extern char** environ;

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

// La casa de solo lectura, como una montada así (una imagen de quiosco): `ruta` queda de solo
// lectura en un espacio de montajes propio del proceso, que desaparece con él.
bool montar_solo_lectura(const char* ruta) {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(ruta, ruta, nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
         ::mount(nullptr, ruta, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// Como en un disco exFAT: crear un enlace simbólico falla con ENOSYS.
bool sin_enlaces() {
#if defined(__x86_64__)
  constexpr std::uint32_t kArquitectura = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArquitectura = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
#ifdef __NR_symlink
  constexpr std::uint32_t kSymlink = __NR_symlink;
#else
  constexpr std::uint32_t kSymlink = __NR_symlinkat;
#endif
  sock_filter filtro[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArquitectura, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_symlinkat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSymlink, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
  };
  sock_fprog programa{static_cast<unsigned short>(std::size(filtro)), filtro};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &programa) == 0;
}

// Lanza la prueba misma, que espera sin hacer nada, con exec y sin cerrar ningún descriptor, como
// lanza el programa un gestor de archivos. Su pid, o -1.
pid_t lanzar_programa() {
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> entorno = {"PELLICORD_PRUEBA_HIJA=esperar"};
  for (char** e = environ; *e != nullptr; ++e)
    if (!std::string_view(*e).starts_with("PELLICORD_PRUEBA_")) entorno.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : entorno) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = -1;
  return ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) == 0 ? pid : -1;
}

// La prueba se lanza a sí misma como otra instancia: esto corre antes de main y termina allí.
// "segunda" sale con 0 si entregó, 10 si es la primera, 20 con el error. "primera" sigue corriendo:
// escribe "lista" cuando escucha (y el pid del programa que lanzó, con PELLICORD_PRUEBA_LANZAR) y
// después el último argumento de cada entrega que recibe, una línea cada uno.
int como_hija() {
  const char* modo = std::getenv("PELLICORD_PRUEBA_HIJA");
  if (modo == nullptr) return 0;
  if (std::string_view(modo) == "esperar") {
    for (;;) ::pause();
  }
  if (const char* uid = std::getenv("PELLICORD_PRUEBA_UID")) {
    auto id = static_cast<uid_t>(std::atoi(uid));
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(50);
  }
  if (const char* ruta = std::getenv("PELLICORD_PRUEBA_SOLO_LECTURA"); ruta && !montar_solo_lectura(ruta))
    ::_exit(60);
  if (std::getenv("PELLICORD_PRUEBA_SIN_ENLACES") && !sin_enlaces()) ::_exit(61);
  if (std::string_view(modo) == "nombre") {
    std::fputs(lugar_de_instancia(kNombre).nombre_compartido.c_str(), stderr);
    ::_exit(0);
  }
  if (std::string_view(modo) == "cruda")
    ::_exit(par_crudo(std::getenv("PELLICORD_PRUEBA_MAL") ? std::string("sin fin")
                                                          : codificar_entrega({"cruda"}, "/")));
  const bool primera = std::string_view(modo) == "primera";
  InstanciaUnica instancia;
  auto papel = instancia.iniciar(kNombre, argumentos_propios(), fs::current_path().string(),
                                 [](std::vector<std::string> argumentos, std::string) {
                                   std::printf("%s\n", argumentos.empty() ? "" : argumentos.back().c_str());
                                   std::fflush(stdout);
                                 });
  if (!papel) {
    std::fprintf(stderr, "%s\n", papel.error().c_str());
    ::_exit(20);
  }
  if (!primera || *papel != InstanciaUnica::Papel::Primera)
    ::_exit(*papel == InstanciaUnica::Papel::Entregada ? 0 : 10);
  if (std::getenv("PELLICORD_PRUEBA_LANZAR"))
    std::printf("lista %d\n", static_cast<int>(lanzar_programa()));
  else
    std::printf("lista\n");
  std::fflush(stdout);
  GMainLoop* bucle = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(bucle);
  ::_exit(0);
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
  // Una primera aparte con `entorno` escucha, y la siguiente, con el mismo, le entrega.
  void primera_aparte_y_otra(const std::map<std::string, std::string>& entorno);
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
  // El socket va en la carpeta de ejecución, es solo del usuario, y el encuentro lleva a él. La
  // temporal no hizo falta.
  EXPECT_EQ(socket_real().parent_path(), ejecucion());
  EXPECT_TRUE(fs::is_empty(temporal()));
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
// compartida no se usa (tampoco sin caché, cuando el candado iría ahí); el propio, sin nadie que
// responda, da su error en segundos; el que otro usuario dejó en la carpeta de encuentro mientras
// estuvo abierta se reemplaza.
TEST_F(Instancia, UnCandadoTomadoPorOtroNoSeEsperaSinLimite) {
  const bool root = ::geteuid() == 0;
  const fs::path compartida = raiz_ / "compartida";
  const std::string sin_casa = (raiz_ / "no-hay-casa").string();
  std::string compartido;  // el nombre de la casa en la compartida
  {
    VariableEntorno home("HOME", sin_casa.c_str());
    compartido = lugar_de_instancia(kNombre).nombre_compartido;
  }
  struct Caso {
    const char* descripcion;
    fs::path carpeta;  // la del candado
    bool abierta;      // la carpeta, a todos
    bool de_otro;      // el candado, de otro usuario (solo root)
    int codigo;
    std::string errores;
  } casos[] = {
      {"en una carpeta de ejecución compartida", compartida, true, false, 10, ""},
      {"en la carpeta de encuentro, sin nadie que responda", encuentro(), false, false, 20,
       "otro proceso tiene tomado " + candado().string() + " y nadie responde en " + socket().string() +
           "\n"},
      {"de otro usuario, en la carpeta de encuentro que estuvo abierta", encuentro(), true, true, 10, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descripcion);
    // Solo root puede dejar un candado de otro usuario.
    if (c.de_otro && !root) continue;
    fs::remove_all(compartida);
    fs::remove_all(encuentro());
    fs::create_directories(c.carpeta);
    fs::permissions(c.carpeta, c.abierta ? fs::perms::all | fs::perms::sticky_bit : fs::perms::owner_all,
                    fs::perm_options::replace);
    // El nombre que el arranque usaría ahí.
    const fs::path archivo =
        c.carpeta / ((c.carpeta == compartida ? compartido : kNombre) + std::string(".lock"));
    prueba::escribir_archivo(archivo, "");
    if (c.de_otro) {
      ASSERT_EQ(::chown(archivo.c_str(), kOtroUsuario, kOtroUsuario), 0);
    }
    int tomado = ::open(archivo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(tomado, LOCK_EX), 0);
    VariableEntorno xdg("XDG_RUNTIME_DIR", (c.carpeta == compartida ? compartida : ejecucion()).c_str());
    VariableEntorno home("HOME", c.carpeta == compartida ? sin_casa.c_str() : casa().c_str());
    const auto inicio = std::chrono::steady_clock::now();
    auto salida = otra({"--oculto"}, raiz_.ruta());
    const auto tardo = std::chrono::steady_clock::now() - inicio;
    ::close(tomado);
    EXPECT_EQ(salida.codigo, c.codigo) << salida.errores;
    EXPECT_EQ(salida.errores, c.errores);
    EXPECT_LT(tardo, std::chrono::seconds(15));
    if (c.carpeta == encuentro()) {
      EXPECT_EQ(prueba::permisos(encuentro()), 0700u);
    }
  }
}

// Los lugares: la caché de la casa, solo si es del usuario y no un enlace; la carpeta de ejecución,
// solo si es del usuario y está cerrada; una propia de la temporal, que no se crea hasta que hace
// falta, aunque otro usuario haya tomado antes su nombre fijo.
TEST_F(Instancia, LosLugaresSonDeLaCasaYSoloDelUsuario) {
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
  const fs::path ninguna;  // sin carpeta de la caché
  const fs::path al_azar;  // una "<nombre>-<uid>-XXXXXX" propia en la temporal
  struct Caso {
    const char* descripcion;
    const char* xdg_runtime;  // nulo: sin la variable
    const char* home;
    const char* xdg_cache;
    std::function<void()> preparar;
    fs::path cache;
    bool con_ejecucion;
    fs::path temporal;
    bool solo_root = false;
  } casos[] = {
      {"casa y carpeta de ejecución", run.c_str(), home.c_str(), nullptr, [] {}, en_casa, true, fija},
      {"XDG_CACHE_HOME", run.c_str(), home.c_str(), cache.c_str(), [] {}, cache / kNombre, true, fija},
      {"XDG_CACHE_HOME sin HOME", nullptr, nullptr, cache.c_str(), [] {}, cache / kNombre, false, fija},
      {"carpeta de ejecución vacía", "", home.c_str(), nullptr, [] {}, en_casa, false, fija},
      {"carpeta de ejecución relativa", "run", home.c_str(), nullptr, [] {}, en_casa, false, fija},
      {"carpeta de ejecución que es un enlace", enlace_run.c_str(), home.c_str(), nullptr,
       [&] { fs::create_directory_symlink(ejecucion(), enlace_run); }, en_casa, false, fija},
      {"caché propia abierta a otros", run.c_str(), home.c_str(), nullptr,
       [&] {
         fs::create_directories(en_casa);
         fs::permissions(en_casa, fs::perms::all);
       },
       en_casa, true, fija},
      {"caché que es un enlace a una carpeta propia", run.c_str(), home.c_str(), nullptr,
       [&] {
         fs::create_directories(casa() / ".cache");
         fs::create_directory(propia);
         fs::permissions(propia, fs::perms::owner_all, fs::perm_options::replace);
         fs::create_directory_symlink(propia, en_casa);
       },
       ninguna, true, fija},
      {"caché de otro usuario", run.c_str(), home.c_str(), nullptr, [&] { de_otro(en_casa); }, ninguna, true,
       fija, true},
      {"una casa que no existe", run.c_str(), sin_casa.c_str(), nullptr, [] {}, ninguna, true, fija},
      {"sin casa ni carpeta de ejecución", nullptr, sin_casa.c_str(), nullptr, [] {}, ninguna, false, fija},
      {"la fija propia y abierta", nullptr, sin_casa.c_str(), nullptr,
       [&] {
         fs::create_directory(fija);
         fs::permissions(fija, fs::perms::all);
       },
       ninguna, false, fija},
      {"un enlace en la fija", nullptr, sin_casa.c_str(), nullptr,
       [&] { fs::create_directory_symlink(raiz_ / "propia", fija); }, ninguna, false, al_azar},
      {"la fija de otro usuario", nullptr, sin_casa.c_str(), nullptr,
       [&] {
         de_otro(fija);
         // Las de nombre al azar de otro usuario, o que son un enlace, tampoco.
         de_otro(fija.string() + "-000000");
         fs::create_directory_symlink(raiz_ / "propia", fija.string() + "-000001");
       },
       ninguna, false, al_azar, true},
  };
  auto privada = [](const fs::path& ruta) {
    struct stat datos {};
    ASSERT_EQ(::lstat(ruta.c_str(), &datos), 0) << ruta;
    EXPECT_TRUE(S_ISDIR(datos.st_mode)) << ruta;
    EXPECT_EQ(datos.st_uid, ::geteuid()) << ruta;
    EXPECT_EQ(datos.st_mode & 0777, 0700u) << ruta;
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descripcion);
    if (c.solo_root && !root) continue;
    for (const fs::path& p : {casa() / ".cache", cache, propia, fs::path(enlace_run)}) fs::remove_all(p);
    for (const auto& e : fs::directory_iterator(temporal())) fs::remove_all(e.path());
    c.preparar();
    const bool habia_temporal = fs::exists(fija);
    VariableEntorno xdg("XDG_RUNTIME_DIR", c.xdg_runtime);
    VariableEntorno home("HOME", c.home);
    VariableEntorno xdg_cache("XDG_CACHE_HOME", c.xdg_cache);
    LugarDeInstancia lugar = lugar_de_instancia(kNombre);
    if (c.cache.empty()) {
      EXPECT_FALSE(lugar.cache) << lugar.cache->ruta;
    } else {
      ASSERT_TRUE(lugar.cache);
      EXPECT_EQ(lugar.cache->ruta, c.cache);
      ASSERT_NO_FATAL_FAILURE(privada(c.cache));
    }
    ASSERT_EQ(lugar.ejecucion.has_value(), c.con_ejecucion);
    if (lugar.ejecucion) {
      EXPECT_EQ(lugar.ejecucion->ruta, ejecucion());
    }
    // La temporal solo se busca: la fija propia que ya estaba, y ninguna si no había.
    EXPECT_EQ(lugar.temporal.has_value(), habia_temporal && c.temporal == fija);
    auto creada = carpeta_en_la_temporal(kNombre, true);
    ASSERT_TRUE(creada) << creada.error();
    if (c.temporal.empty()) {
      const std::string n = creada->ruta.filename().string();
      EXPECT_EQ(creada->ruta.parent_path(), temporal());
      EXPECT_TRUE(n.starts_with(fija.filename().string() + "-") &&
                  n.size() == fija.filename().string().size() + 7)
          << n;
      EXPECT_NE(n, fija.filename().string() + "-000000");
    } else {
      EXPECT_EQ(creada->ruta, c.temporal);
    }
    ASSERT_NO_FATAL_FAILURE(privada(creada->ruta));
    // La siguiente la encuentra sin crear otra.
    auto otra_vez = carpeta_en_la_temporal(kNombre, false);
    ASSERT_TRUE(otra_vez) << otra_vez.error();
    EXPECT_EQ(otra_vez->ruta, creada->ruta);
    EXPECT_FALSE(fs::exists(sin_casa));
    EXPECT_EQ(prueba::permisos(ejecucion()), 0700u);
  }
}

// El nombre de la casa en las carpetas compartidas sale de la ruta de su caché, escrita como sea,
// exista o no: otra casa, otro nombre; sin ninguna casa, el nombre solo.
TEST_F(Instancia, ElNombreDeLaCasaEsElDeLaRutaDeSuCache) {
  auto nombre_con = [](const char* home, const char* xdg_cache) {
    VariableEntorno h("HOME", home);
    VariableEntorno x("XDG_CACHE_HOME", xdg_cache);
    return lugar_de_instancia(kNombre).nombre_compartido;
  };
  const std::string casa_uno = (raiz_ / "uno").string(), cache_uno = (raiz_ / "uno" / ".cache").string(),
                    escrita_de_otra_forma = (raiz_ / "uno/./x/../.cache/").string(),
                    casa_dos = (raiz_ / "dos").string();
  const std::string uno = nombre_con(casa_uno.c_str(), nullptr);
  EXPECT_TRUE(uno.starts_with(std::string(kNombre) + "-")) << uno;
  EXPECT_EQ(uno.size(), std::string(kNombre).size() + 17) << uno;
  EXPECT_EQ(uno.find_first_not_of("0123456789abcdef", std::string(kNombre).size() + 1), std::string::npos)
      << uno;
  EXPECT_FALSE(fs::exists(casa_uno));
  EXPECT_EQ(nombre_con(casa_dos.c_str(), cache_uno.c_str()), uno);
  EXPECT_EQ(nombre_con(casa_dos.c_str(), escrita_de_otra_forma.c_str()), uno);
  EXPECT_NE(nombre_con(casa_dos.c_str(), nullptr), uno);
  // Una creada y borrada da el mismo.
  fs::create_directories(casa_uno);
  EXPECT_EQ(nombre_con(casa_uno.c_str(), nullptr), uno);
  fs::remove_all(casa_uno);
  EXPECT_EQ(nombre_con(casa_uno.c_str(), nullptr), uno);

  // Sin HOME ni XDG_CACHE_HOME, y un usuario que no está en la base de usuarios.
  if (::geteuid() != 0) GTEST_SKIP() << "hace falta ser root para correr como un usuario sin casa";
  VariableEntorno h("HOME", nullptr);
  auto salida = prueba::correr_hijo({fs::read_symlink("/proc/self/exe").string()}, "/",
                                    {{"PELLICORD_PRUEBA_HIJA", "nombre"}, {"PELLICORD_PRUEBA_UID", "54321"}});
  EXPECT_EQ(salida.codigo, 0);
  EXPECT_EQ(salida.errores, kNombre);
}

// Una primera instancia en otro proceso (como_hija, "primera") que sigue corriendo hasta que la
// prueba la mata, y lo que escribe.
class PrimeraAparte {
 public:
  PrimeraAparte(const fs::path& carpeta, const std::map<std::string, std::string>& entorno) {
    gchar** variables = g_get_environ();
    variables = g_environ_setenv(variables, "PELLICORD_PRUEBA_HIJA", "primera", TRUE);
    for (const auto& [nombre, valor] : entorno)
      variables = g_environ_setenv(variables, nombre.c_str(), valor.c_str(), TRUE);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    gchar* argv[] = {exe.data(), nullptr};
    GError* error = nullptr;
    const bool lanzada =
        g_spawn_async_with_pipes(carpeta.c_str(), argv, variables, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                 nullptr, &pid_, nullptr, &salida_, nullptr, &error);
    g_strfreev(variables);
    if (!lanzada) {
      std::string texto = error->message;
      g_error_free(error);
      throw std::runtime_error("no se pudo lanzar la primera: " + texto);
    }
  }
  ~PrimeraAparte() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(salida_);
  }
  PrimeraAparte(const PrimeraAparte&) = delete;
  PrimeraAparte& operator=(const PrimeraAparte&) = delete;

  pid_t pid() const { return pid_; }
  // La siguiente línea que escribe; nada si no escribe una dentro del plazo o si terminó.
  std::optional<std::string> linea(std::chrono::milliseconds plazo = std::chrono::seconds(30)) {
    const auto limite = std::chrono::steady_clock::now() + plazo;
    while (true) {
      if (auto fin = leido_.find('\n'); fin != std::string::npos) {
        std::string l = leido_.substr(0, fin);
        leido_.erase(0, fin + 1);
        return l;
      }
      const auto resta =
          std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
      if (resta.count() <= 0) return std::nullopt;
      pollfd p{salida_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(resta.count())) <= 0) continue;
      char bufer[256];
      ssize_t n = ::read(salida_, bufer, sizeof bufer);
      if (n <= 0) return std::nullopt;
      leido_.append(bufer, static_cast<std::size_t>(n));
    }
  }

 private:
  GPid pid_ = 0;
  int salida_ = -1;
  std::string leido_;
};

void Instancia::primera_aparte_y_otra(const std::map<std::string, std::string>& entorno) {
  PrimeraAparte primera(raiz_.ruta(), entorno);
  ASSERT_EQ(primera.linea(), "lista");
  auto salida = otra({"--oculto"}, raiz_.ruta(), entorno);
  EXPECT_EQ(salida.codigo, 0) << salida.errores;
  EXPECT_EQ(primera.linea(), "--oculto");
}

// Una casa de solo lectura (una imagen de quiosco, un disco montado así) donde un arranque anterior
// dejó su candado: la caché se salta, la primera arranca y la siguiente le entrega, con carpeta de
// ejecución o sin ella.
TEST_F(Instancia, UnaCasaDeSoloLecturaSeSalta) {
  if (::geteuid() != 0) GTEST_SKIP() << "hace falta ser root para montar la casa de solo lectura";
  {
    InstanciaUnica antes;
    ASSERT_NO_FATAL_FAILURE(escuchar(antes));
  }
  ASSERT_TRUE(fs::exists(candado()));
  for (bool con_ejecucion : {true, false}) {
    SCOPED_TRACE(con_ejecucion ? "con carpeta de ejecución" : "sin carpeta de ejecución");
    VariableEntorno xdg("XDG_RUNTIME_DIR", con_ejecucion ? ejecucion().c_str() : nullptr);
    ASSERT_NO_FATAL_FAILURE(primera_aparte_y_otra({{"PELLICORD_PRUEBA_SOLO_LECTURA", casa().string()}}));
  }
}

// Una caché donde no se pueden crear enlaces simbólicos (en un disco exFAT): la primera arranca y
// la siguiente le entrega, con carpeta de ejecución o sin ella.
TEST_F(Instancia, UnaCacheSinEnlacesSeSalta) {
  for (bool con_ejecucion : {true, false}) {
    SCOPED_TRACE(con_ejecucion ? "con carpeta de ejecución" : "sin carpeta de ejecución");
    VariableEntorno xdg("XDG_RUNTIME_DIR", con_ejecucion ? ejecucion().c_str() : nullptr);
    ASSERT_NO_FATAL_FAILURE(primera_aparte_y_otra({{"PELLICORD_PRUEBA_SIN_ENLACES", "1"}}));
  }
}

// Lo que le pasa a la caché entre la primera y la siguiente no da otra instancia, con carpeta de
// ejecución o sin ella: inutilizable para una de las dos (en su lugar hay un archivo, como con un
// disco lleno o una carpeta que no se puede crear), vaciada o borrada mientras la primera corre
// (rm -rf ~/.cache). La siguiente le entrega a la primera.
TEST_F(Instancia, LoQueLePasaALaCacheEntreDosArranquesNoDaOtraInstancia) {
  const fs::path base = casa() / ".cache";
  auto inutil = [&] { prueba::escribir_archivo(base, "no es una carpeta"); };
  auto nada = [] {};
  struct Caso {
    const char* descripcion;
    std::function<void()> antes;  // de la primera
    std::function<void()> entre;  // de la primera a la siguiente
  } casos[] = {
      {"la primera sin caché", inutil, [&] { fs::remove(base); }},
      {"la siguiente sin caché", nada,
       [&] {
         fs::remove_all(base);
         inutil();
       }},
      {"vaciada", nada,
       [&] {
         for (const auto& e : fs::directory_iterator(encuentro())) fs::remove_all(e.path());
       }},
      {"borrada", nada, [&] { fs::remove_all(base); }},
  };
  for (const auto& c : casos) {
    for (bool con_ejecucion : {true, false}) {
      SCOPED_TRACE(std::string(c.descripcion) + (con_ejecucion ? "" : ", sin carpeta de ejecución"));
      recibidas_.clear();
      fs::remove_all(base);
      VariableEntorno xdg("XDG_RUNTIME_DIR", con_ejecucion ? ejecucion().c_str() : nullptr);
      c.antes();
      InstanciaUnica primera;
      ASSERT_NO_FATAL_FAILURE(escuchar(primera));
      c.entre();
      otra_le_entrega();
    }
  }
}

// Conexiones que esperan en la cola de `ruta`, hasta llenarla (connect da EAGAIN).
std::vector<Descriptor> llenar_cola(const fs::path& ruta) {
  std::vector<Descriptor> en_cola;
  const sockaddr_un d = direccion(ruta);
  while (en_cola.size() < 4096) {
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (::connect(fd.fd(), reinterpret_cast<const sockaddr*>(&d), sizeof d) != 0) {
      EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
      break;
    }
    en_cola.push_back(std::move(fd));
  }
  return en_cola;
}

// Quien tiene el candado y escucha sin atender (con la cola llena o con lugar en ella, o una
// primera detenida con SIGSTOP y la cola llena) nunca se espera sin límite: el arranque da su error
// dentro del plazo del programa (10 s).
TEST_F(Instancia, QuienEscuchaYNoAtiendeNoSeEsperaSinLimite) {
  enum class Par { ColaLlena, SinAceptar, Detenida };
  struct Caso {
    const char* descripcion;
    Par par;
  } casos[] = {
      {"un par que nunca acepta, con la cola llena", Par::ColaLlena},
      {"un par que nunca acepta, con lugar en la cola", Par::SinAceptar},
      {"una primera detenida, con la cola llena", Par::Detenida},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descripcion);
    fs::remove_all(casa() / ".cache");
    std::optional<PrimeraAparte> detenida;
    Descriptor tomado, escucha;
    std::vector<Descriptor> en_cola;
    if (c.par == Par::Detenida) {
      detenida.emplace(raiz_.ruta(), std::map<std::string, std::string>{});
      ASSERT_EQ(detenida->linea(), "lista");
      ASSERT_EQ(::kill(detenida->pid(), SIGSTOP), 0);
      const fs::path estado = "/proc/" + std::to_string(detenida->pid()) + "/stat";
      ASSERT_TRUE(prueba::esperar_que([&] {
        const std::string s = prueba::leer_archivo(estado);
        return s.find(") T ") != std::string::npos;
      }));
    } else {
      fs::create_directories(encuentro());
      fs::permissions(encuentro(), fs::perms::owner_all, fs::perm_options::replace);
      tomado = Descriptor(::open(candado().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
      ASSERT_EQ(::flock(tomado.fd(), LOCK_EX), 0);
      escucha = Descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      const sockaddr_un d = direccion(socket());
      ASSERT_EQ(::bind(escucha.fd(), reinterpret_cast<const sockaddr*>(&d), sizeof d), 0);
      ASSERT_EQ(::listen(escucha.fd(), c.par == Par::ColaLlena ? 0 : 16), 0);
    }
    if (c.par != Par::SinAceptar) en_cola = llenar_cola(socket());
    const auto inicio = std::chrono::steady_clock::now();
    auto salida = otra({"--oculto"}, raiz_.ruta());
    const auto tardo = std::chrono::steady_clock::now() - inicio;
    EXPECT_EQ(salida.codigo, 20) << salida.errores;
    EXPECT_EQ(salida.errores, "la instancia de Pellicord que ya corre no respondió\n");
    EXPECT_LT(tardo, std::chrono::seconds(15));
  }
}

// Un arranque mientras otro tiene el candado por un momento (la primera que arranca a la vez, antes
// de escuchar) le entrega a ese otro cuando escucha: no lo da por perdido ni busca otro lugar.
TEST_F(Instancia, UnArranqueDuranteLaTomaBreveDeOtroLeEntrega) {
  fs::create_directories(encuentro());
  fs::permissions(encuentro(), fs::perms::owner_all, fs::perm_options::replace);
  Descriptor tomado(::open(candado().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(tomado.fd(), LOCK_EX), 0);
  std::string recibido;
  // El otro: con el candado tomado, escucha a los 300 ms en el nombre del encuentro y acusa recibo.
  std::thread otro([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Descriptor escucha(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un d = direccion(socket());
    if (::bind(escucha.fd(), reinterpret_cast<const sockaddr*>(&d), sizeof d) != 0 ||
        ::listen(escucha.fd(), 16) != 0)
      return;
    pollfd p{escucha.fd(), POLLIN, 0};
    if (::poll(&p, 1, 15000) != 1) return;
    Descriptor conexion(::accept4(escucha.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    char bufer[4096];
    ssize_t n;
    while ((n = ::recv(conexion.fd(), bufer, sizeof bufer, 0)) > 0)
      recibido.append(bufer, static_cast<std::size_t>(n));
    ::send(conexion.fd(), "1", 1, MSG_NOSIGNAL);
  });
  auto salida = otra({"--oculto"}, raiz_.ruta());
  otro.join();
  EXPECT_EQ(salida.codigo, 0) << salida.errores;
  auto entrega = decodificar_entrega(recibido);
  ASSERT_TRUE(entrega);
  EXPECT_EQ(entrega->argumentos.back(), "--oculto");
}

// Un programa que la primera lanzó con exec (un gestor de archivos) y que sigue corriendo cuando
// ella termina no tiene ni su candado ni su socket: la siguiente arranca como primera.
TEST_F(Instancia, LoQueLanzaLaPrimeraNoLeQuitaElLugarALaSiguiente) {
  pid_t lanzado = -1;
  {
    PrimeraAparte primera(raiz_.ruta(), {{"PELLICORD_PRUEBA_LANZAR", "1"}});
    auto l = primera.linea();
    ASSERT_TRUE(l && l->starts_with("lista ")) << l.value_or("<nada>");
    lanzado = std::stoi(l->substr(6));
  }  // la primera muere sin cerrar
  ASSERT_GT(lanzado, 0);
  auto salida = otra({}, raiz_.ruta());
  ::kill(lanzado, SIGKILL);
  EXPECT_EQ(salida.codigo, 10) << salida.errores;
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
