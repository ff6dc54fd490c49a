#include "plataforma/linux/icono_ventana.hpp"

#include <gtest/gtest.h>

namespace pellicord {
namespace {

TEST(IconoVentana, ElLogoIncrustadoEnRgba) {
  auto icono = cargar_icono_ventana();
  ASSERT_TRUE(icono);
  ASSERT_EQ(icono->ancho, 128u);
  ASSERT_EQ(icono->alto, 128u);
  ASSERT_EQ(icono->rgba.size(), 128u * 128u * 4u);
  auto pixel = [&](std::uint32_t x, std::uint32_t y) { return &icono->rgba[(std::size_t(y) * icono->ancho + x) * 4]; };
  // Las esquinas redondeadas son transparentes; el centro del logo es opaco.
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(127, 127)[3], 0);
  EXPECT_EQ(pixel(64, 100)[3], 255);
  // La flecha amarilla de arriba (255, 214, 92): el rojo va primero, no el azul.
  const auto* flecha = pixel(64, 32);
  EXPECT_EQ(flecha[0], 255);
  EXPECT_EQ(flecha[1], 214);
  EXPECT_EQ(flecha[2], 92);
}

}  // namespace
}  // namespace pellicord
