#include "plataforma/linux/sistema_linux.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/bitacora.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/imprimir.hpp"
#include "fixtures/proceso_ayudante.hpp"
#include "fixtures/resultado.hpp"

namespace pellicord {
namespace {

void escribir(const std::filesystem::path& ruta, std::string_view bytes) {
  std::ofstream(ruta, std::ios::binary) << bytes;
}

TEST(SistemaLinux, LeeUnProcesoDeProc) {
  using namespace std::string_literals;
  struct Caso {
    const char* descripcion;
    std::string cmdline;
    std::string comm;
    ProcesoSistema esperado;
  } casos[] = {
      {"argumentos con NUL final",
       "/usr/bin/java\0--gameDir\0/x y\0"s,
       "java\n",
       {"java", {"/usr/bin/java", "--gameDir", "/x y"}}},
      {"línea reescrita sin NUL final",
       "mi-demonio: trabajando"s,
       "demonio\n",
       {"mi-demonio: trabajando", {"mi-demonio: trabajando"}}},
      {"argumentos vacíos intermedios", "java\0\0/x\0"s, "", {"java", {"java", "", "/x"}}},
      {"sin línea (hilo del núcleo)", "", "kworker/0:1\n", {"kworker/0:1", {}}},
      {"programa vacío: comm", "\0--gameDir\0"s, "java\n", {"java", {"", "--gameDir"}}},
      {"no UTF-8", "java\0/juegos/\xff\xfe\0"s, "", {"java", {"java", "/juegos/\xEF\xBF\xBD\xEF\xBF\xBD"}}},
  };
  for (const auto& c : casos) {
    prueba::CarpetaTemporal tmp;
    escribir(tmp / "cmdline", c.cmdline);
    if (!c.comm.empty()) escribir(tmp / "comm", c.comm);
    auto p = leer_proceso(tmp.ruta());
    ASSERT_TRUE(p) << c.descripcion;
    EXPECT_EQ(*p, c.esperado) << c.descripcion;
  }
  // Un proceso que ya terminó: no queda nada que leer
  prueba::CarpetaTemporal vacia;
  EXPECT_FALSE(leer_proceso(vacia / "123"));
}

TEST(SistemaLinux, ListaUnProcesoRecienLanzado) {
  prueba::ProcesoAyudante ayudante("java", {"--gameDir", "/juegos/Perfil Ñ"});
  SistemaLinux sistema;
  auto procesos = sistema.listar_procesos();
  ProcesoSistema esperado{
      "java", {"java", "-c", "read -r _ignorado; exit 0", "ayudante", "--gameDir", "/juegos/Perfil Ñ"}};
  EXPECT_NE(std::find(procesos.begin(), procesos.end(), esperado), procesos.end());
  // Este mismo proceso también aparece
  EXPECT_TRUE(std::any_of(procesos.begin(), procesos.end(), [&](const ProcesoSistema& p) {
    return !p.argumentos.empty() && p.argumentos.front().find("pruebas_plataforma") != std::string::npos;
  }));
}

TEST(SistemaLinux, MemoriaTotalComoProcMeminfo) {
  std::ifstream meminfo("/proc/meminfo");
  std::string linea;
  std::uint64_t kib = 0;
  while (std::getline(meminfo, linea))
    if (linea.starts_with("MemTotal:")) std::istringstream(linea.substr(9)) >> kib;
  ASSERT_GT(kib, 0u);
  SistemaLinux sistema;
  EXPECT_EQ(sistema.memoria_total(), kib * 1024);
}

// Un abridor de mentira que deja sus argumentos (separados por NUL) en "argumentos".
std::filesystem::path abridor_que_anota(const prueba::CarpetaTemporal& t) {
  auto guion = t / "abridor";
  escribir(guion,
           "#!/bin/sh\nd=$(dirname \"$0\")\nfor a in \"$@\"; do printf '%s\\000' \"$a\"; done > \"$d/tmp\"\n"
           "mv \"$d/tmp\" \"$d/argumentos\"\n");
  std::filesystem::permissions(guion, std::filesystem::perms::owner_all);
  return guion;
}

std::string esperar_archivo(const std::filesystem::path& ruta) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(ruta); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream f(ruta, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(SistemaLinux, AbreLaCarpetaComoUnSoloArgumentoSinInterprete) {
  prueba::CarpetaTemporal t;
  SistemaLinux sistema(std::nullopt, "/usr/bin/pellicord", abridor_que_anota(t).string());
  // Comillas, $(…) y ";": nada de eso lo interpreta nadie.
  const std::string rara = (t / "carpeta $(touch hecho); 'x\" y").string();
  ASSERT_TRUE(sistema.abrir_carpeta(rara));
  EXPECT_EQ(esperar_archivo(t / "argumentos"), rara + std::string(1, '\0'));
  EXPECT_FALSE(std::filesystem::exists(t / "hecho"));
  // Una ruta relativa que empieza con "-" llega absoluta: no puede pasar por una opción.
  std::filesystem::remove(t / "argumentos");
  ASSERT_TRUE(sistema.abrir_carpeta("-x"));
  EXPECT_EQ(esperar_archivo(t / "argumentos"),
            std::filesystem::absolute("-x").string() + std::string(1, '\0'));

  SistemaLinux sin_abridor(std::nullopt, "/usr/bin/pellicord", (t / "no-existe").string());
  EXPECT_EQ(prueba::fallo_de(sin_abridor.abrir_carpeta(t.ruta())),
            Fallo::archivos("No such file or directory (os error 2)"));
}

// El abridor (y el gestor de archivos que arranca, que puede vivir más que el programa) es un
// programa como cualquiera: las señales con su acción de siempre y la salida de errores del usuario,
// no el tubo que el programa vacía y que se cierra cuando termina.
TEST(SistemaLinux, ElAbridorRecibeLasSenalesYLaSalidaDeErroresDeSiempre) {
  prueba::CarpetaTemporal t;
  const auto guion = t / "abridor";
  escribir(guion,
           "#!/bin/sh\nd=$(dirname \"$0\")\n"
           "{ grep '^SigIgn:' /proc/$$/status; readlink /proc/$$/fd/2; } > \"$d/tmp\"\n"
           "mv \"$d/tmp\" \"$d/anotado\"\n");
  std::filesystem::permissions(guion, std::filesystem::perms::owner_all);
  const auto original = std::filesystem::read_symlink("/proc/self/fd/2");
  // Como el programa al arrancar.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_TRUE(tomar_salida_de_errores());
  ASSERT_NE(std::filesystem::read_symlink("/proc/self/fd/2"), original);

  SistemaLinux sistema(std::nullopt, "/usr/bin/pellicord", guion.string());
  auto r = sistema.abrir_carpeta(t.ruta());
  devolver_salida_de_errores();
  ASSERT_TRUE(r);
  std::istringstream anotado(esperar_archivo(t / "anotado"));
  std::string ignoradas, salida_de_errores;
  anotado.ignore(7) >> ignoradas >> salida_de_errores;
  const unsigned long mascara = std::stoul(ignoradas, nullptr, 16);
  EXPECT_EQ(mascara & (1ul << (SIGPIPE - 1)), 0u) << ignoradas;
  EXPECT_EQ(mascara & (1ul << (SIGXFSZ - 1)), 0u) << ignoradas;
  EXPECT_EQ(salida_de_errores, original.string());
}

TEST(SistemaLinux, InicioConLaSesion) {
  prueba::CarpetaTemporal t;
  const std::filesystem::path programa = "/opt/mi programa/pelli\"cord$%\\x";
  SistemaLinux sistema(t / "config", programa);
  const auto entrada = t / "config/autostart/pellicord.desktop";
  EXPECT_EQ(sistema.entrada_inicio(), entrada);
  EXPECT_FALSE(sistema.inicio_con_sesion());
  ASSERT_TRUE(sistema.activar_inicio_con_sesion());
  EXPECT_TRUE(sistema.inicio_con_sesion());
  // Comillas, y cada "\", "\"" y "$" con su barra, que el escape de los valores dobla; "%" doble.
  EXPECT_EQ(esperar_archivo(entrada),
            "[Desktop Entry]\nType=Application\nName=Pellicord\n"
            "Exec=\"/opt/mi programa/pelli\\\\\"cord\\\\$%%\\\\\\\\x\" --oculto\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  // La entrada de otro programa no cuenta como puesta para este.
  EXPECT_FALSE(SistemaLinux(t / "config", "/usr/bin/otro").inicio_con_sesion());
  ASSERT_TRUE(sistema.desactivar_inicio_con_sesion());
  EXPECT_FALSE(std::filesystem::exists(entrada));
  EXPECT_FALSE(sistema.inicio_con_sesion());
  EXPECT_TRUE(sistema.desactivar_inicio_con_sesion());

  // Sin carpeta de configuración no hay dónde ponerla.
  SistemaLinux sin_carpeta(std::nullopt, programa);
  EXPECT_FALSE(sin_carpeta.inicio_con_sesion());
  EXPECT_FALSE(sin_carpeta.activar_inicio_con_sesion());
}

// Una entrada de escritorio es texto UTF-8: con los bytes de una ruta que no lo es, la sesión no la
// leería y el programa no arrancaría con ella aunque la diera por puesta.
TEST(SistemaLinux, ElInicioConLaSesionNoSeAnotaConUnaRutaQueNoEsUtf8) {
  prueba::CarpetaTemporal t;
  SistemaLinux sistema(t / "config", "/home/mu\xF1oz/pellicord");
  EXPECT_EQ(prueba::fallo_de(sistema.activar_inicio_con_sesion()),
            Fallo::archivos("el programa /home/mu\xF1oz/pellicord no se puede anotar en el inicio con "
                            "la sesión: su ruta no es UTF-8"));
  EXPECT_FALSE(std::filesystem::exists(t / "config" / "autostart"));
  EXPECT_FALSE(sistema.inicio_con_sesion());
}

}  // namespace
}  // namespace pellicord
