#include "sync/progreso.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace pellicord {
namespace {

TEST(Progreso, JsonCompactoConLasClavesEnOrden) {
  struct Caso {
    Progreso progreso;
    std::string esperado;
  } casos[] = {
      {{FaseProgreso::Descargando, 0, 3, ""}, R"({"fase":"descargando","hecho":0,"total":3,"detalle":""})"},
      {{FaseProgreso::Descargando, 2, 3, "b \"ñ\".json"},
       R"({"fase":"descargando","hecho":2,"total":3,"detalle":"b \"ñ\".json"})"},
      {{FaseProgreso::Aplicando, 0, 1, ""}, R"({"fase":"aplicando","hecho":0,"total":1,"detalle":""})"},
      {{FaseProgreso::Listo, 1, 1, ""}, R"({"fase":"listo","hecho":1,"total":1,"detalle":""})"},
      {{FaseProgreso::Descargando, 18446744073709551615ull, 18446744073709551615ull, ""},
       R"({"fase":"descargando","hecho":18446744073709551615,"total":18446744073709551615,"detalle":""})"},
  };
  for (const auto& c : casos) EXPECT_EQ(serializar_progreso(c.progreso), c.esperado);
}

TEST(Progreso, DetalleEsElNombreDelArchivo) {
  EXPECT_EQ(detalle_progreso("config/a/b.json"), "b.json");
  EXPECT_EQ(detalle_progreso("c.txt"), "c.txt");
  EXPECT_EQ(detalle_progreso("mods/"), "");
}

TEST(Progreso, EmiteElEventoProgresoEnOrden) {
  std::vector<std::pair<std::string, std::string>> emitidos;
  auto emitir = crear_emitir_progreso(
      [&](std::string_view nombre, const std::string& carga) { emitidos.emplace_back(nombre, carga); });
  emitir({FaseProgreso::Descargando, 0, 1, ""});
  emitir({FaseProgreso::Descargando, 1, 1, detalle_progreso("mods/a.jar")});
  emitir({FaseProgreso::Listo, 1, 1, ""});
  std::vector<std::pair<std::string, std::string>> esperados = {
      {"progreso", R"({"fase":"descargando","hecho":0,"total":1,"detalle":""})"},
      {"progreso", R"({"fase":"descargando","hecho":1,"total":1,"detalle":"a.jar"})"},
      {"progreso", R"({"fase":"listo","hecho":1,"total":1,"detalle":""})"},
  };
  EXPECT_EQ(emitidos, esperados);
}

TEST(Progreso, UnFalloAlEmitirNoLlegaALaSincronizacion) {
  int llamadas = 0;
  auto emitir = crear_emitir_progreso([&](std::string_view, const std::string&) {
    ++llamadas;
    throw std::runtime_error("la ventana ya no existe");
  });
  EXPECT_NO_THROW(emitir({FaseProgreso::Aplicando, 0, 1, ""}));
  EXPECT_NO_THROW(emitir({FaseProgreso::Listo, 1, 1, ""}));
  EXPECT_EQ(llamadas, 2);
  // Sin nadie que escuche tampoco pasa nada
  EXPECT_NO_THROW(crear_emitir_progreso(nullptr)({FaseProgreso::Listo, 1, 1, ""}));
  // Un detalle que no es UTF-8 no impide el evento
  std::string carga;
  crear_emitir_progreso([&](std::string_view, const std::string& c) { carga = c; })(
      {FaseProgreso::Descargando, 1, 1, "a\xff.jar"});
  EXPECT_EQ(carga, R"({"fase":"descargando","hecho":1,"total":1,"detalle":"a)"
                   "\xEF\xBF\xBD"
                   R"(.jar"})");
}

}  // namespace
}  // namespace pellicord
