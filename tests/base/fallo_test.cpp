#include "base/fallo.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace pellicord {
namespace {

struct CasoFallo {
  Fallo fallo;
  const char* codigo;
  const char* mensaje;
};

TEST(Fallo, CodigosYMensajesExactos) {
  const CasoFallo casos[] = {
      {Fallo::red("HTTP status client error (404 Not Found) for url (https://a/b)"), "red",
       "No se pudo conectar con el servidor: HTTP status client error (404 Not Found) for url (https://a/b)"},
      {Fallo::archivos("No such file or directory (os error 2)"), "otro",
       "Error de archivos: No such file or directory (os error 2)"},
      {Fallo::firma_invalida(""), "seguridad", "La firma no es válida (). Por seguridad no se instaló nada."},
      {Fallo::hash_distinto("mods/a.jar"), "seguridad",
       "El archivo mods/a.jar no coincide con su hash. Por seguridad no se instaló nada."},
      {Fallo::ruta_no_permitida("../x"), "seguridad", "Ruta no permitida en el perfil: ../x"},
      {Fallo::sitio_no_permitido("https://otro/"), "seguridad",
       "Descarga desde un sitio no permitido: https://otro/"},
      {Fallo::formato_invalido("x {} y"), "otro", "Formato inválido: x {} y"},
      {Fallo::launcher_abierto(), "launcher_abierto", "Cierra el launcher de Minecraft para continuar."},
      {Fallo::juego_abierto(), "juego_abierto",
       "Minecraft está abierto con este perfil. Ciérralo para continuar."},
      {Fallo::sin_launcher(), "sin_launcher",
       "No se encontró el launcher oficial de Minecraft. Ábrelo una vez y vuelve a intentar."},
      {Fallo::sin_respaldo(), "otro", "No hay ninguna versión anterior a la cual volver."},
      {Fallo::otro("El perfil x ya no está en el servidor."), "otro",
       "El perfil x ya no está en el servidor."},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(describir_fallo(c.fallo), c.mensaje);
    EXPECT_EQ(codigo_fallo(c.fallo), c.codigo) << c.mensaje;
  }
}

TEST(Fallo, ErrorDelSistemaLlevaSuNumero) {
  std::error_code ec;
  (void)std::filesystem::file_size("/no/existe/de/verdad", ec);
  ASSERT_TRUE(ec);
  EXPECT_EQ(describir_fallo(fallo_archivos(ec)), "Error de archivos: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pellicord
