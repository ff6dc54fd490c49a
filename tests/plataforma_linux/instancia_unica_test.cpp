#include "plataforma/linux/instancia_unica.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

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
  void SetUp() override { fs::create_directories(ejecucion()); }

  fs::path ejecucion() const { return raiz_ / "run"; }
  fs::path socket() const { return ejecucion() / (std::string(kNombre) + ".socket"); }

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
  prueba::Salida par_crudo_como(uid_t uid, bool mal_formado) {
    std::map<std::string, std::string> entorno = {{"PELLICORD_PRUEBA_HIJA", "cruda"},
                                                  {"PELLICORD_PRUEBA_SOCKET", socket().string()},
                                                  {"PELLICORD_PRUEBA_UID", std::to_string(uid)}};
    if (mal_formado) entorno.emplace("PELLICORD_PRUEBA_MAL", "1");
    return prueba::correr_hijo({fs::read_symlink("/proc/self/exe").string()}, raiz_.ruta(), entorno);
  }
  // Que otro usuario llegue al socket, para ver que la comprobación no depende de los permisos.
  void abrir_a_otros() {
    fs::permissions(raiz_.ruta(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    fs::permissions(ejecucion(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    fs::permissions(socket(), fs::perms::all);
  }

  CarpetaTemporal raiz_;
  VariableEntorno ejecucion_{"XDG_RUNTIME_DIR", (raiz_ / "run").c_str()};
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
  // El socket es solo del usuario.
  struct stat datos {};
  ASSERT_EQ(::lstat(socket().c_str(), &datos), 0);
  EXPECT_TRUE(S_ISSOCK(datos.st_mode));
  EXPECT_EQ(datos.st_mode & 0777, 0600u);
}

TEST_F(Instancia, UnArchivoQueNadieAtiendeSeReemplaza) {
  struct Caso {
    const char* descripcion;
    void (*dejar)(const fs::path&);
  } casos[] = {
      {"socket de una instancia que ya no corre",
       [](const fs::path& ruta) {
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         auto d = direccion(ruta);
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&d), sizeof d), 0);
         ::close(fd);
       }},
      {"archivo común", [](const fs::path& ruta) { prueba::escribir_archivo(ruta, "basura"); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descripcion);
    recibidas_.clear();
    c.dejar(socket());
    InstanciaUnica primera;
    auto papel = primera.iniciar(kNombre, {"pellicord"}, "/", anotar(recibidas_));
    ASSERT_TRUE(papel) << papel.error();
    EXPECT_EQ(*papel, InstanciaUnica::Papel::Primera);
    auto salida = otra({"--oculto"}, raiz_.ruta());
    EXPECT_EQ(salida.codigo, 0) << salida.errores;
    ASSERT_EQ(recibidas_.size(), 1u);
    EXPECT_EQ(recibidas_[0].argumentos.back(), "--oculto");
  }
}

TEST_F(Instancia, AlCerrarOtraPuedeEscuchar) {
  // Como antes de reemplazar el proceso con execv.
  InstanciaUnica antes;
  ASSERT_EQ(antes.iniciar(kNombre, {"pellicord"}, "/", anotar(recibidas_)), InstanciaUnica::Papel::Primera);
  antes.cerrar();
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket())));

  std::vector<Entrega> despues_recibidas;
  InstanciaUnica despues;
  ASSERT_EQ(despues.iniciar(kNombre, {"pellicord"}, "/", anotar(despues_recibidas)),
            InstanciaUnica::Papel::Primera);
  auto salida = otra({}, raiz_.ruta());
  EXPECT_EQ(salida.codigo, 0) << salida.errores;
  EXPECT_EQ(despues_recibidas.size(), 1u);
  EXPECT_TRUE(recibidas_.empty());
}

TEST_F(Instancia, CerrarNoBorraElSocketQueOtraReemplazo) {
  InstanciaUnica vieja;
  ASSERT_EQ(vieja.iniciar(kNombre, {"pellicord"}, "/", anotar(recibidas_)), InstanciaUnica::Papel::Primera);
  fs::remove(socket());
  std::vector<Entrega> nueva_recibidas;
  InstanciaUnica nueva;
  ASSERT_EQ(nueva.iniciar(kNombre, {"pellicord"}, "/", anotar(nueva_recibidas)),
            InstanciaUnica::Papel::Primera);

  vieja.cerrar();
  EXPECT_TRUE(fs::exists(fs::symlink_status(socket())));
  auto salida = otra({}, raiz_.ruta());
  EXPECT_EQ(salida.codigo, 0) << salida.errores;
  EXPECT_EQ(nueva_recibidas.size(), 1u);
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

TEST_F(Instancia, NoSeEntreganLosArgumentosAOtroUsuario) {
  if (::geteuid() != 0) GTEST_SKIP() << "hace falta ser root para correr como otro usuario";
  InstanciaUnica primera;
  ASSERT_EQ(primera.iniciar(kNombre, {"pellicord"}, "/", anotar(recibidas_)), InstanciaUnica::Papel::Primera);
  abrir_a_otros();
  auto salida = otra({"--oculto"}, raiz_.ruta(), {{"PELLICORD_PRUEBA_UID", std::to_string(kOtroUsuario)}});
  EXPECT_EQ(salida.codigo, 20);
  EXPECT_EQ(salida.errores, "el socket " + socket().string() + " es de otro usuario\n");
  EXPECT_TRUE(recibidas_.empty());
}

TEST(CarpetaDeInstancia, SinCarpetaDeEjecucionUsaUnaPropiaEnLaTemporal) {
  CarpetaTemporal temporal;
  VariableEntorno tmpdir("TMPDIR", temporal.ruta().c_str());
  const fs::path propia = temporal / ("pellicord-" + std::to_string(::geteuid()));
  const std::string no_segura = "la carpeta " + propia.string() + " no es segura: ";
  struct Caso {
    const char* descripcion;
    const char* xdg;  // XDG_RUNTIME_DIR; nulo: sin la variable
    void (*preparar)(const fs::path&);
    std::string error;  // vacío: la carpeta propia, con 0700
  } casos[] = {
      {"sin la variable", nullptr, [](const fs::path&) {}, ""},
      {"variable vacía", "", [](const fs::path&) {}, ""},
      {"variable relativa", "run", [](const fs::path&) {}, ""},
      {"carpeta propia abierta a otros", nullptr,
       [](const fs::path& c) {
         fs::create_directory(c);
         fs::permissions(c, fs::perms::all);
       },
       ""},
      {"un enlace", nullptr, [](const fs::path& c) { fs::create_directory_symlink("/", c); },
       no_segura + "es un enlace o no es una carpeta"},
      {"un archivo", nullptr, [](const fs::path& c) { prueba::escribir_archivo(c, ""); },
       no_segura + "es un enlace o no es una carpeta"},
      {"de otro usuario", nullptr,
       [](const fs::path& c) {
         fs::create_directory(c);
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(c.c_str(), kOtroUsuario, kOtroUsuario), 0);
         }
       },
       ::geteuid() == 0 ? no_segura + "es de otro usuario" : ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descripcion);
    fs::remove_all(propia);
    c.preparar(propia);
    VariableEntorno xdg("XDG_RUNTIME_DIR", c.xdg);
    auto carpeta = carpeta_de_instancia("pellicord");
    if (!c.error.empty()) {
      ASSERT_FALSE(carpeta);
      EXPECT_EQ(prueba::fallo_de(carpeta), c.error);
      continue;
    }
    ASSERT_TRUE(carpeta) << carpeta.error();
    EXPECT_EQ(*carpeta, propia);
    struct stat datos {};
    ASSERT_EQ(::lstat(propia.c_str(), &datos), 0);
    EXPECT_TRUE(S_ISDIR(datos.st_mode));
    EXPECT_EQ(datos.st_mode & 0777, 0700u);
  }
  VariableEntorno xdg("XDG_RUNTIME_DIR", "/run/user/1234");
  EXPECT_EQ(carpeta_de_instancia("pellicord"), fs::path("/run/user/1234"));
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
