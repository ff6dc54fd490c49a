#include "plataforma/linux/anfitrion_linux.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/proceso_ayudante.hpp"

namespace pellicord {
namespace {

void escribir(const std::filesystem::path& ruta, std::string_view bytes) {
  std::ofstream(ruta, std::ios::binary) << bytes;
}

TEST(AnfitrionLinux, LeeUnProcesoDeProc) {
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

TEST(AnfitrionLinux, ListaUnProcesoRecienLanzado) {
  prueba::ProcesoAyudante ayudante("java", {"--gameDir", "/juegos/Perfil Ñ"});
  AnfitrionLinux anfitrion;
  auto procesos = anfitrion.listar_procesos();
  ProcesoSistema esperado{
      "java", {"java", "-c", "read -r _ignorado; exit 0", "ayudante", "--gameDir", "/juegos/Perfil Ñ"}};
  EXPECT_NE(std::find(procesos.begin(), procesos.end(), esperado), procesos.end());
  // Este mismo proceso también aparece
  EXPECT_TRUE(std::any_of(procesos.begin(), procesos.end(), [&](const ProcesoSistema& p) {
    return !p.argumentos.empty() && p.argumentos.front().find("pruebas_plataforma") != std::string::npos;
  }));
}

TEST(AnfitrionLinux, MemoriaTotalComoProcMeminfo) {
  std::ifstream meminfo("/proc/meminfo");
  std::string linea;
  std::uint64_t kib = 0;
  while (std::getline(meminfo, linea))
    if (linea.starts_with("MemTotal:")) std::istringstream(linea.substr(9)) >> kib;
  ASSERT_GT(kib, 0u);
  AnfitrionLinux anfitrion;
  EXPECT_EQ(anfitrion.memoria_total(), kib * 1024);
}

}  // namespace
}  // namespace pellicord
