#include "app/fallo_json.hpp"

#include <gtest/gtest.h>

namespace pellicord {
namespace {

TEST(FalloJson, CodigoYMensajeEnEseOrden) {
  EXPECT_EQ(serializar_fallo(Fallo::hash_distinto("mods/a.jar")).dump(),
            R"({"codigo":"seguridad","mensaje":"El archivo mods/a.jar no coincide con su hash. )"
            R"(Por seguridad no se instaló nada."})");
  EXPECT_EQ(serializar_fallo(Fallo::sin_respaldo()).dump(),
            R"({"codigo":"otro","mensaje":"No hay ninguna versión anterior a la cual volver."})");
}

}  // namespace
}  // namespace pellicord
