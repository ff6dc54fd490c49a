// Los mensajes de GLib por el escritor del programa, en un hijo: este mismo ejecutable arrancado
// de nuevo con G_DEBUG=fatal-warnings, que da un aviso.
#include "plataforma/linux/mensajes_glib.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/bitacora.hpp"
#include "fixtures/bus_prueba.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;

const char* const variable_aviso = "PELLICORD_PRUEBA_AVISO";

// La parte del hijo: sus mensajes por el escritor del programa, como al arrancar, y un aviso con
// la API de siempre o con la estructurada. Si el aviso no lo termina, sale con 0.
[[noreturn]] void dar_aviso(std::string_view api) {
  tomar_salida_de_errores();
  dirigir_mensajes_glib();
  if (api == "estructurada") {
    g_log_structured("Pellicord-Prueba", G_LOG_LEVEL_WARNING, "MESSAGE", "aviso de prueba %d", 7);
  } else {
    g_log("Pellicord-Prueba", G_LOG_LEVEL_WARNING, "aviso de prueba %d", 7);
  }
  ::_exit(0);
}

// Como con el escritor de GLib, el aviso termina el proceso por una señal (SIGTRAP la API de
// siempre, que GLib termina por su cuenta; SIGABRT la estructurada, que termina el escritor), y su
// texto sale antes.
TEST(MensajesGlib, ConFatalWarningsUnAvisoTerminaElProcesoYSuTextoSale) {
  if (const char* api = std::getenv(variable_aviso)) dar_aviso(api);
  struct Caso {
    const char* api;
    int senal;
  } casos[] = {{"de siempre", SIGTRAP}, {"estructurada", SIGABRT}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.api);
    auto salida = prueba::correr_hijo(
        {fs::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=MensajesGlib.ConFatalWarningsUnAvisoTerminaElProcesoYSuTextoSale"},
        fs::current_path(), {{variable_aviso, c.api}, {"G_DEBUG", "fatal-warnings"}});
    EXPECT_EQ(salida.codigo, -1);
    EXPECT_EQ(salida.senal, c.senal) << strsignal(salida.senal);
    EXPECT_NE(salida.errores.find("Pellicord-Prueba-WARNING **: "), std::string::npos) << salida.errores;
    EXPECT_NE(salida.errores.find(": aviso de prueba 7\n"), std::string::npos) << salida.errores;
  }
}

}  // namespace
}  // namespace pellicord
