/*
 * Tests the pure path checks and the folder layout built on them. ruta_segura joins a relative
 * path under a base only when every component passes the naming rules, and otherwise returns
 * ruta_no_permitida carrying the input exactly as given. carpeta_perfil applies those rules to a
 * single profile id placed under "pellicord". buscar_carpeta_minecraft takes the configured
 * folder, or the home default, and requires launcher_profiles.json inside it. The helpers for
 * state, staging and backups only join fixed names onto the work folder.
 */
#include "sync/carpetas.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/contexto.hpp"
#include "fixtures/imprimir.hpp"
#include "fixtures/resultado.hpp"
#include "sync/ruta_segura.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;

TEST(RutaSegura, AgregaCadaComponente) {
  // Each component is appended in order under the base, with no separator doubled.
  EXPECT_EQ(ruta_segura("/base", "mods/sodium.jar").value(), fs::path("/base/mods/sodium.jar"));
  EXPECT_EQ(ruta_segura("/base", "config/sub/x.json").value(), fs::path("/base/config/sub/x.json"));
}

TEST(RutaSegura, AceptaLoQueNoRompeNingunaRegla) {
  // Near misses of the rejection rules: device names only count when exact or with an extension
  // (console, com10, COM0 and lpt0 pass), and ".pellicord" only counts as the first component.
  // Inner dots, leading dots, non-ASCII letters, a zero-width space and inner spaces are all fine.
  for (const char* r :
       {"mods/ñandú.jar", "auxiliar.cfg", "console", "com10", "COM0.txt", "lpt0", "cón", "config/.pellicord",
        "mods/.Pellicord/x", "a..b", ".hidden", "\xC4\x80.jar", "mods/a b.jar", "\xE2\x80\x8B"}) {
    auto r2 = ruta_segura("/b", r);
    EXPECT_TRUE(r2) << r;
  }
}

TEST(RutaSegura, RechazaConLaRutaIntacta) {
  // Covers absolute paths, backslashes, drive letters, empty components, "." and "..", and
  // components ending in a dot or space. Also covers control characters, reserved device names in
  // any case or with an extension, a first component ".pellicord" in any case, and invalid UTF-8.
  for (const char* r : {"",
                        "/mods/a.jar",
                        "mods\\a.jar",
                        "C:x",
                        "c:/x",
                        "mods//a.jar",
                        "mods/",
                        "./a",
                        "mods/../a",
                        "..",
                        ".",
                        "a./b",
                        "mods/a.jar ",
                        "mods/a.",
                        "a\tb",
                        "a\nb",
                        "mods/\xC2\x85.jar",
                        "x\x7F",
                        "\xC2\x9F",
                        "aux",
                        "AUX.cfg",
                        "prn.txt",
                        "config/com1.json",
                        "Nul",
                        "lpt9.log.gz",
                        "CON.jar",
                        ".pellicord",
                        ".Pellicord/estado.json",
                        ".PELLICORD/x",
                        "mods/\xFF.jar"}) {
    auto res = ruta_segura("/b", r);
    ASSERT_FALSE(res) << r;
    // The failure names the raw input, not a normalized or trimmed form.
    EXPECT_EQ(prueba::fallo_de(res), Fallo::ruta_no_permitida(r));
  }
}

// Cada carácter de control (C0 entero, DEL y C1) se rechaza al principio, en medio o al final de
// cualquier componente; sus vecinos fuera del rango (espacio, "~", U+00A0) pasan.
TEST(RutaSegura, CadaCaracterDeControl) {
  // Two UTF-8 bytes suffice because every code point tested is below 0x800; for example 0x85
  // becomes C2 85.
  auto en_utf8 = [](unsigned c) {
    return c < 0x80 ? std::string(1, static_cast<char>(c))
                    : std::string{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  };
  std::vector<unsigned> controles;
  for (unsigned c = 0x00; c <= 0x1F; ++c) controles.push_back(c);
  // One range covers both DEL (0x7F) and C1 (0x80 to 0x9F), so 65 code points are checked in all,
  // NUL included.
  for (unsigned c = 0x7F; c <= 0x9F; ++c) controles.push_back(c);
  for (unsigned c : controles) {
    const std::string x = en_utf8(c);
    for (const std::string& r :
         {x + "mods/a.jar", "mods/a" + x + "b.jar", "mods/a.jar" + x, "mods" + x + "/a"}) {
      EXPECT_EQ(prueba::fallo_de(ruta_segura("/b", r)), Fallo::ruta_no_permitida(r)) << "U+" << std::hex << c;
    }
  }
  // These are the nearest allowed neighbours: space follows C0, "~" precedes DEL, and U+00A0
  // follows C1.
  for (unsigned c : {0x20u, 0x7Eu, 0xA0u}) {
    EXPECT_TRUE(ruta_segura("/b", "mods/a" + en_utf8(c) + "b.jar")) << "U+" << std::hex << c;
  }
}

// The join is purely lexical: a file where a folder would be, or a missing base, does not matter,
// and nothing is created.
TEST(RutaSegura, NoMiraElDisco) {
  CarpetaTemporal t;
  escribir_archivo(t / "mods", "archivo, no carpeta");
  EXPECT_EQ(ruta_segura(t.ruta(), "mods/a.jar").value(), t / "mods/a.jar");
  EXPECT_EQ(ruta_segura(t.ruta() / "no-existe", "x").value(), t / "no-existe/x");
  EXPECT_FALSE(fs::exists(t / "no-existe"));
}

// The id must be exactly one acceptable component, and the result is base/pellicord/id.
TEST(CarpetaPerfil, SoloUnComponenteAceptable) {
  EXPECT_EQ(carpeta_perfil("/mc", "survival-1.21").value(), fs::path("/mc/pellicord/survival-1.21"));
  for (const char* id : {"a/b", "..", "con", "", ".pellicord", "x.", "a\\b"}) {
    auto r = carpeta_perfil("/mc", id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(prueba::fallo_de(r), Fallo::ruta_no_permitida(id));
  }
}

using prueba::entorno_con_home;

// An empty home yields the relative ".minecraft". With no home there are no candidates, so the
// search without a configured folder fails with sin_launcher.
TEST(ConHome, PorDefectoEsHomeMinecraft) {
  CarpetaTemporal t;
  EXPECT_EQ(entorno_con_home(t.ruta().string()).carpetas_minecraft_por_defecto,
            std::vector<fs::path>{t / ".minecraft"});
  EXPECT_EQ(entorno_con_home("").carpetas_minecraft_por_defecto, std::vector<fs::path>{".minecraft"});
  EXPECT_TRUE(entorno_con_home(std::nullopt).carpetas_minecraft_por_defecto.empty());
  EXPECT_EQ(prueba::fallo_de(buscar_carpeta_minecraft(entorno_con_home(std::nullopt), std::nullopt)),
            Fallo::sin_launcher());
}

TEST(ConHome, BuscaLaCarpetaConElArchivoDelLauncher) {
  CarpetaTemporal t;
  const Entorno e = entorno_con_home(t.ruta().string());
  // Shadows the free function so each call below uses the same environment.
  auto buscar_carpeta_minecraft = [&](const std::optional<std::string>& dir) {
    return pellicord::buscar_carpeta_minecraft(e, dir);
  };
  EXPECT_EQ(prueba::fallo_de(buscar_carpeta_minecraft(std::nullopt)), Fallo::sin_launcher());
  fs::create_directories(t / ".minecraft");
  EXPECT_EQ(prueba::fallo_de(buscar_carpeta_minecraft(std::nullopt)), Fallo::sin_launcher());
  escribir_archivo(t / ".minecraft/launcher_profiles.json", "{}");
  EXPECT_EQ(buscar_carpeta_minecraft(std::nullopt).value(), t / ".minecraft");
  // Vacío es como ausente.
  EXPECT_EQ(buscar_carpeta_minecraft(std::string()).value(), t / ".minecraft");
  // Configurada sin el archivo: no se prueba la de por defecto en su lugar.
  fs::create_directories(t / "otra");
  EXPECT_EQ(prueba::fallo_de(buscar_carpeta_minecraft((t / "otra").string())), Fallo::sin_launcher());
  // Una carpeta con ese nombre también cuenta.
  fs::create_directories(t / "otra/launcher_profiles.json");
  EXPECT_EQ(buscar_carpeta_minecraft((t / "otra").string()).value(), t / "otra");
  // Sin recortar espacios.
  EXPECT_EQ(prueba::fallo_de(buscar_carpeta_minecraft((t / "otra ").string())), Fallo::sin_launcher());
  // Un NUL no corta la ruta: "otra\0x" no es "otra".
  EXPECT_EQ(prueba::fallo_de(buscar_carpeta_minecraft((t / "otra").string() + std::string(1, '\0') + "x")),
            Fallo::sin_launcher());
}

// Everything lives under the hidden ".pellicord" folder. Staging files are named by number, and
// each backup folder holds respaldo.json plus an archivos folder.
TEST(Carpetas, DisposicionDeLaCarpetaDeTrabajo) {
  fs::path p = "/mc/pellicord/x";
  EXPECT_EQ(ruta_estado(p), fs::path("/mc/pellicord/x/.pellicord/estado.json"));
  EXPECT_EQ(archivo_staging(carpeta_staging(p), 11), fs::path("/mc/pellicord/x/.pellicord/staging/11"));
  fs::path r = carpeta_respaldos(p) / "20250101-000000";
  EXPECT_EQ(ruta_registro_respaldo(r),
            fs::path("/mc/pellicord/x/.pellicord/respaldos/20250101-000000/respaldo.json"));
  EXPECT_EQ(carpeta_copias_respaldo(r),
            fs::path("/mc/pellicord/x/.pellicord/respaldos/20250101-000000/archivos"));
}

}  // namespace
}  // namespace pellicord
