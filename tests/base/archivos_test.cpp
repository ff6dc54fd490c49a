#include "base/archivos.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/imprimir.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;
using prueba::leer_archivo;

std::span<const unsigned char> bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Nunca escribe sobre algo que ya está, ni a través de un enlace; el modo no depende de la máscara.
TEST(ArchivoNuevo, SoloCreaYConElModoPedido) {
  prueba::CarpetaTemporal t;
  mode_t antes = ::umask(077);
  auto r = crear_archivo_nuevo(t / "nuevo", bytes("hola"), 0755);
  ::umask(antes);
  ASSERT_TRUE(r);
  EXPECT_EQ(leer_archivo(t / "nuevo"), "hola");
  EXPECT_EQ(fs::status(t / "nuevo").permissions(), static_cast<fs::perms>(0755));

  EXPECT_EQ(crear_archivo_nuevo(t / "nuevo", bytes("otro"), 0755).error(), fallo_errno(EEXIST));
  EXPECT_EQ(leer_archivo(t / "nuevo"), "hola");

  prueba::escribir_archivo(t / "destino", "intacto");
  fs::create_symlink(t / "destino", t / "enlace");
  EXPECT_FALSE(crear_archivo_nuevo(t / "enlace", bytes("otro"), 0755));
  EXPECT_EQ(leer_archivo(t / "destino"), "intacto");
  EXPECT_TRUE(fs::is_symlink(t / "enlace"));
}

}  // namespace
}  // namespace pellicord
