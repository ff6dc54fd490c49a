#include "launcher/procesos.hpp"

#include <gtest/gtest.h>

#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/proceso_ayudante.hpp"
#include "fixtures/sistema_falso.hpp"
#include "plataforma/linux/sistema_linux.hpp"

namespace pellicord {
namespace {

using prueba::SistemaFalso;

TEST(NombreProceso, PrimerArgumentoOElNombreDelSistema) {
  struct Caso {
    ProcesoSistema proceso;
    std::string esperado;
  } casos[] = {
      {{"javaw.exe", {R"(C:\Program Files\Java\bin\javaw.exe)", "-jar"}}, "javaw.exe"},
      {{"x", {"/usr/lib/jvm/bin/JAVA"}}, "java"},
      {{"x", {"javaw"}}, "javaw"},
      {{"Java.EXE", {}}, "java.exe"},                 // sin línea: el nombre del sistema
      {{"Java.exe", {"", "--gameDir"}}, "java.exe"},  // primer argumento vacío
      {{"MinecraftLauncher.exe", {R"(C:\Juegos\)"}}, "minecraftlauncher.exe"},  // termina en "\"
      {{"java", {"/opt/raro/"}}, "java"},                                       // termina en "/"
      {{"x", {"/opt/ÑANDÚ"}}, "ÑandÚ"},  // solo ASCII pasa a minúsculas
  };
  for (const auto& c : casos) EXPECT_EQ(nombre_proceso(c.proceso), c.esperado) << c.proceso.argumentos.size();
}

TEST(JuegoEnEjecucion, BuscaLaCarpetaEnLosArgumentosDeUnJuego) {
  const std::filesystem::path carpeta = "/home/ana/.minecraft/pellicord/Survival";
  struct Caso {
    const char* descripcion;
    ProcesoSistema proceso;
    bool esperado;
  } casos[] = {
      {"otra letra",
       {"java", {"/usr/bin/java", "--gameDir", "/HOME/ana/.minecraft/PELLICORD/survival"}},
       true},
      {"otra carpeta", {"java", {"java", "--gameDir", "/home/ana/.minecraft/pellicord/creativo"}}, false},
      {"dentro de otro argumento",
       {"javaw.exe", {"javaw.exe", "-cp", "/home/ana/.minecraft/pellicord/survival/mods/a.jar"}},
       true},
      {"prefijo de otro perfil",
       {"java", {"java", "--gameDir", "/home/ana/.minecraft/pellicord/survival2"}},
       true},
      {"no es el juego", {"bash", {"bash", "--gameDir", "/home/ana/.minecraft/pellicord/survival"}}, false},
      {"java.exe sin ruta", {"x", {"java.exe", "/home/ana/.minecraft/pellicord/survival"}}, true},
      {"línea ilegible", {"java.exe", {}}, false},
  };
  for (const auto& c : casos) {
    SistemaFalso sistema;
    sistema.procesos = {{"systemd", {"/sbin/init"}}, c.proceso};
    EXPECT_EQ(juego_en_ejecucion(sistema, carpeta), c.esperado) << c.descripcion;
    EXPECT_EQ(sistema.fotos, 1) << c.descripcion;
  }
}

TEST(JuegoEnEjecucion, LetrasNoAsciiSeComparanTalCual) {
  SistemaFalso sistema;
  sistema.procesos = {{"java", {"java", "--gameDir", "/juegos/ñandú"}}};
  EXPECT_FALSE(juego_en_ejecucion(sistema, "/juegos/Ñandú"));
  EXPECT_TRUE(juego_en_ejecucion(sistema, "/JUEGOS/ñandú"));
}

TEST(JuegoEnEjecucion, CadaPreguntaTomaUnaFotoNueva) {
  SistemaFalso sistema;
  EXPECT_FALSE(juego_en_ejecucion(sistema, "/x/perfil"));
  sistema.procesos = {{"java", {"java", "--gameDir", "/x/perfil"}}};
  EXPECT_TRUE(juego_en_ejecucion(sistema, "/x/perfil"));
  sistema.procesos.clear();
  EXPECT_FALSE(juego_en_ejecucion(sistema, "/x/perfil"));
  EXPECT_EQ(sistema.fotos, 3);
}

TEST(LauncherEnEjecucion, NombresDelLauncher) {
  struct Caso {
    ProcesoSistema proceso;
    bool esperado;
  } casos[] = {
      {{"x", {R"(C:\Program Files\Minecraft\MinecraftLauncher.exe)"}}, true},
      {{"x", {"Minecraft.exe"}}, true},
      {{"x", {"Minecraft.Windows.exe"}}, true},
      {{"x", {"/usr/bin/minecraft-launcher", "--nada"}}, true},
      {{"minecraft-launcher", {}}, true},
      {{"x", {"minecraftlauncher"}}, false},
      {{"x", {"java"}}, false},
  };
  for (const auto& c : casos) {
    SistemaFalso sistema;
    sistema.procesos = {{"sh", {"/bin/sh"}}, c.proceso};
    EXPECT_EQ(launcher_en_ejecucion(sistema), c.esperado) << c.proceso.nombre;
    EXPECT_EQ(sistema.fotos, 1);
  }
}

// Con procesos de verdad y el sistema de Linux.
TEST(ProcesosReales, JuegoDesdeLaCarpetaDelPerfil) {
  prueba::CarpetaTemporal tmp;
  const auto carpeta = tmp / "pellicord" / "Survival";
  SistemaLinux sistema;
  EXPECT_FALSE(juego_en_ejecucion(sistema, carpeta));
  {
    prueba::ProcesoAyudante otro("java", {"--gameDir", (tmp / "pellicord" / "creativo").string()});
    prueba::ProcesoAyudante no_juego("python3", {"--gameDir", carpeta.string()});
    EXPECT_FALSE(juego_en_ejecucion(sistema, carpeta));
    prueba::ProcesoAyudante juego("java", {"--gameDir", carpeta.string()});
    EXPECT_TRUE(juego_en_ejecucion(sistema, carpeta));
    juego.terminar();
    EXPECT_FALSE(juego_en_ejecucion(sistema, carpeta));
  }
}

TEST(ProcesosReales, LauncherAbierto) {
  SistemaLinux sistema;
  prueba::ProcesoAyudante launcher("/opt/minecraft-launcher/minecraft-launcher", {});
  EXPECT_TRUE(launcher_en_ejecucion(sistema));
  // Que otra prueba en la misma máquina tenga su propio launcher de mentira no
  // permite afirmar lo contrario al terminar: ese caso lo cubre el sistema falso.
}

}  // namespace
}  // namespace pellicord
