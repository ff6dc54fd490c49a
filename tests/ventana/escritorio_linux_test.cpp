// El escritorio de Linux sobre la ventana real: el reinicio en el lugar.
#include "plataforma/linux/escritorio_linux.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "base/bitacora.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "plataforma/linux/icono_ventana.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;

const char* const variable_raiz = "PELLICORD_PRUEBA_REINICIO";

// La parte del hijo: su salida de errores tomada como al arrancar el programa, la instancia única
// escuchando, la ventana en su ciclo y el reinicio pedido desde otro hilo, como lo pide la salida.
// El programa "nuevo" es un sh que anota si el socket seguía ahí y con qué argumentos lo
// arrancaron, y escribe una línea en su salida de errores. Nunca vuelve.
[[noreturn]] void correr_hijo(const fs::path& raiz) {
  if (!tomar_salida_de_errores()) ::_exit(15);
  // El nombre del encuentro en la caché de la casa, que lleva al socket de la carpeta de ejecución.
  const fs::path socket = raiz / ".cache" / "pellicord" / "pellicord.socket";
  ::setenv("HOME", raiz.c_str(), 1);
  ::unsetenv("XDG_CACHE_HOME");
  ::setenv("XDG_RUNTIME_DIR", (raiz / "ejecucion").c_str(), 1);
  InstanciaUnica instancia;
  auto papel = instancia.iniciar("pellicord", {}, "/", [](std::vector<std::string>, std::string) {});
  if (!papel || *papel != InstanciaUnica::Papel::Primera) ::_exit(10);
  auto contexto = crear_contexto_en_hilo(tabla_archivos_pagina(), cargar_icono_ventana);
  if (!contexto) ::_exit(11);
  auto ventana = Ventana::crear(std::move(*contexto));
  if (!ventana) ::_exit(12);
  std::vector<std::string> argumentos = {
      "sh",
      "-c",
      "if [ -e \"$1\" ]; then r=abierto; else r=cerrado; fi; printf '%s %s' \"$r\" \"$3\" > \"$2\"; "
      "echo 'programa nuevo' >&2",
      "sh",
      socket.string(),
      (raiz / "salida").string(),
      "--oculto"};
  EscritorioLinux escritorio(**ventana, Avisos(nullptr), instancia, "/bin/sh", argumentos);
  std::thread([&] { escritorio.reiniciar(); }).detach();
  (*ventana)->ejecutar();
  ::_exit(13);  // el proceso no se reemplazó
}

// El hijo es este mismo ejecutable arrancado de nuevo (fork y exec), no una copia del proceso de la
// prueba: en una copia, WebKit puede heredar un candado de su memoria tomado por un hilo que en el
// hijo no existe, y se queda esperándolo para siempre. Su salida de errores es un archivo: lo que
// el programa nuevo escribe en la suya llega ahí, no al tubo del que se reemplazó, que ya no lee
// nadie.
TEST(EscritorioLinux, ReiniciarCierraLaInstanciaYReemplazaElProcesoConLosMismosArgumentos) {
  if (const char* raiz = std::getenv(variable_raiz)) correr_hijo(raiz);
  prueba::CarpetaTemporal raiz;
  const fs::path ejecucion = raiz / "ejecucion";
  fs::create_directories(ejecucion);
  fs::permissions(ejecucion, fs::perms::owner_all, fs::perm_options::replace);

  const std::string errores = (raiz / "errores").string();
  ::setenv(variable_raiz, raiz.ruta().c_str(), 1);
  pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  if (hijo == 0) {
    const int fd = ::open(errores.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) != STDERR_FILENO) ::_exit(16);
    ::close(fd);
    ::execl("/proc/self/exe", "pruebas_ventana",
            "--gtest_filter=EscritorioLinux.ReiniciarCierraLaInstanciaYReemplazaElProcesoConLosMismosArgumentos",
            static_cast<char*>(nullptr));
    ::_exit(14);
  }
  ::unsetenv(variable_raiz);
  int estado = 0;
  ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
  ASSERT_TRUE(WIFEXITED(estado));
  EXPECT_EQ(WEXITSTATUS(estado), 0);
  EXPECT_EQ(prueba::leer_archivo(raiz / "salida"), "cerrado --oculto");
  const std::string escrito = prueba::leer_archivo(errores);
  EXPECT_NE(("\n" + escrito).find("\nprograma nuevo\n"), std::string::npos) << escrito;
}

}  // namespace
}  // namespace pellicord
