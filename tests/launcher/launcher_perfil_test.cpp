#include "launcher/launcher_perfil.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>

#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/resultado.hpp"
#include "fixtures/sistema_falso.hpp"
#include "launcher/icono.hpp"

namespace pellicord {

// Para que gtest muestre el fallo legible.
inline void PrintTo(const Fallo& f, std::ostream* os) { *os << static_cast<int>(f.tipo) << ": " << f.texto; }

namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::SistemaFalso;

constexpr std::uint64_t MiB = 1024 * 1024;

std::string leer(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
void escribir(const fs::path& ruta, std::string_view bytes) {
  std::ofstream(ruta, std::ios::binary) << bytes;
}

PerfilCatalogo perfil_catalogo(std::uint64_t ram_minima = 4096, std::string java_args = "") {
  PerfilCatalogo p;
  p.id = "survival";
  p.nombre = "Survival";
  p.minecraft = "1.21.1";
  p.loader = {"fabric", "0.16.10"};
  p.ramMinimaMB = ram_minima;
  p.javaArgs = std::move(java_args);
  return p;
}

PerfilLauncher perfil_de_prueba(const fs::path& carpeta = "/home/ana/.minecraft/pellicord/survival") {
  SistemaFalso sistema;
  sistema.memoria = 16000 * MiB;
  return armar_perfil_launcher(sistema, perfil_catalogo(), "Ostrel – Survival",
                               "fabric-loader-0.16.10-1.21.1", carpeta, std::nullopt);
}

TEST(MemoriaLauncher, LimiteEntreDosMilYElTope) {
  struct Caso {
    std::uint64_t total_bytes;
    std::optional<std::uint64_t> ajuste;
    std::uint64_t minimo_perfil;
    std::string java_args;
    std::string esperado;
  } casos[] = {
      {16000 * MiB, 4096, 4096, "", "-Xmx4096M -Xms2048M"},
      {16000 * MiB, 12000, 4096, "", "-Xmx9216M -Xms2048M"},
      {16000 * MiB + MiB - 1, std::nullopt, 6144, "",
       "-Xmx6144M -Xms2048M"},  // sin ajuste: el mínimo del perfil
      {3000 * MiB, 8192, 4096, "", "-Xmx2048M -Xms2048M"},
      {6000 * MiB, 1024, 4096, "", "-Xmx2048M -Xms2048M"},
      {6000 * MiB, 3000, 4096, "", "-Xmx3000M -Xms2048M"},
      {6000 * MiB, 9000, 4096, "", "-Xmx3584M -Xms2048M"},
      {0, 8192, 4096, "", "-Xmx2048M -Xms2048M"},  // memoria desconocida
      {16000 * MiB, 4096, 4096, "-XX:+UseG1GC", "-Xmx4096M -Xms2048M -XX:+UseG1GC"},
      {16000 * MiB, 4096, 4096, "  -XX:+UseG1GC\u3000", "-Xmx4096M -Xms2048M   -XX:+UseG1GC"},
  };
  for (const auto& c : casos) {
    SistemaFalso sistema;
    sistema.memoria = c.total_bytes;
    auto p = armar_perfil_launcher(sistema, perfil_catalogo(c.minimo_perfil, c.java_args), "n", "v", "/c",
                                   c.ajuste);
    EXPECT_EQ(p.javaArgs, c.esperado) << c.total_bytes / MiB;
  }
}

TEST(MemoriaLauncher, SeMideEnCadaLlamada) {
  SistemaFalso sistema;
  sistema.memoria = (16ull << 30) + 12345;
  EXPECT_EQ(medir_ram_total(sistema), 16384u);
  sistema.memoria = 3000 * MiB;
  EXPECT_EQ(armar_perfil_launcher(sistema, perfil_catalogo(), "n", "v", "/c", 8192).javaArgs,
            "-Xmx2048M -Xms2048M");
  EXPECT_EQ(sistema.consultas_memoria, 2);
}

TEST(PerfilLauncher, ValoresDeLaEntrada) {
  auto p = perfil_de_prueba();
  EXPECT_EQ(p.id, "survival");
  EXPECT_EQ(p.icon, icono_perfil());
  auto entradas = prueba::valor_de(entradas_perfil_launcher(p));
  std::vector<std::pair<std::string, nlohmann::json>> esperadas = {
      {"name", "Ostrel – Survival"},
      {"lastVersionId", "fabric-loader-0.16.10-1.21.1"},
      {"gameDir", "/home/ana/.minecraft/pellicord/survival"},
      {"javaArgs", "-Xmx4096M -Xms2048M"},
      {"icon", icono_perfil()},
  };
  EXPECT_EQ(entradas, esperadas);
}

// Una carpeta cuya ruta no es UTF-8 (un HOME en Latin-1) no cabe en un texto JSON; con U+FFFD el
// launcher buscaría otra carpeta. Una entrada escrita así antes nunca está al día.
constexpr const char* carpeta_latin1 = "/home/mu\xF1oz/.minecraft/pellicord/survival";
const Fallo fallo_latin1 = Fallo::archivos(
    "la carpeta /home/mu\xF1oz/.minecraft/pellicord/survival no se puede anotar en el launcher: su ruta no "
    "es UTF-8");

TEST(PerfilLauncher, UnaCarpetaQueNoEsUtf8NoSeAnota) {
  const auto p = perfil_de_prueba(carpeta_latin1);
  EXPECT_EQ(prueba::fallo_de(entradas_perfil_launcher(p)), fallo_latin1);
  EXPECT_EQ(describir_fallo(fallo_latin1),
            "Error de archivos: la carpeta /home/mu\uFFFDoz/.minecraft/pellicord/survival no se puede anotar "
            "en el launcher: su ruta no es UTF-8");
  nlohmann::json entrada = {{"name", p.name},
                            {"lastVersionId", p.lastVersionId},
                            {"gameDir", "/home/mu\uFFFDoz/.minecraft/pellicord/survival"},
                            {"javaArgs", p.javaArgs},
                            {"icon", p.icon}};
  CarpetaTemporal mc;
  escribir(mc / "launcher_profiles.json",
           nlohmann::json{{"profiles", {{"pellicord-survival", entrada}}}}.dump());
  EXPECT_FALSE(perfil_launcher_al_dia(mc.ruta(), p));
}

TEST(IconoPerfil, EsElPngDelLogoEnBase64) {
  const std::string& icono = icono_perfil();
  constexpr std::string_view prefijo = "data:image/png;base64,";
  ASSERT_TRUE(icono.starts_with(prefijo));
  std::string base64 = icono.substr(prefijo.size());
  // Decodificado: exactamente los bytes de ui/icono.png
  std::string png = leer(fs::path(__FILE__).parent_path().parent_path().parent_path() / "ui" / "icono.png");
  ASSERT_FALSE(png.empty());
  EXPECT_EQ(base64.size(), 4 * ((png.size() + 2) / 3));
  std::string decodificado(base64.size(), '\0');
  int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decodificado.data()),
                      reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
  ASSERT_GT(n, 0);
  decodificado.resize(static_cast<std::size_t>(n) - (base64.ends_with("==")  ? 2
                                                     : base64.ends_with("=") ? 1
                                                                             : 0));
  EXPECT_EQ(decodificado, png);
  auto icono_bytes = icono_png();
  EXPECT_EQ(std::string(icono_bytes.begin(), icono_bytes.end()), png);
  // PNG de 128 x 128, 8 bits RGBA
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x80\0\0\0\x80", 8));
  EXPECT_EQ(png.substr(24, 2), "\x08\x06");
  EXPECT_EQ(&icono_perfil(), &icono);  // armado una sola vez
}

// Un archivo del launcher con otros perfiles, claves desconocidas y desordenadas.
constexpr std::string_view original = R"({
    "zeta": {"b": 1, "a": [3, {"y": true, "x": null}], "c": 2.5},
    "profiles": {
        "otro": {"name": "Vanilla", "type": "latest-release", "lastUsed": "2020-01-01T00:00:00.000Z", "icon": "Grass"},
        "pellicord-survival": {"type": "custom", "created": "2023-01-01T00:00:00.000Z", "javaArgs": "viejo",
                               "extraDelLauncher": 7}
    },
    "settings": {"enableSnapshots": false, "locale": "es-cl", "ñ": "ü\"\\\n", "Z": -4},
    "version": 3
})";

TEST(EscribirPerfilLauncher, SoloCambiaNuestraEntradaYOrdenaLasClaves) {
  CarpetaTemporal mc;
  escribir(mc / "launcher_profiles.json", original);
  auto p = perfil_de_prueba();
  ASSERT_TRUE(escribir_perfil_launcher(mc.ruta(), p));
  const std::string escrito = leer(mc / "launcher_profiles.json");
  const std::string hora = nlohmann::json::parse(escrito)["profiles"]["pellicord-survival"]["lastUsed"];

  std::string esperado = R"({
  "profiles": {
    "otro": {
      "icon": "Grass",
      "lastUsed": "2020-01-01T00:00:00.000Z",
      "name": "Vanilla",
      "type": "latest-release"
    },
    "pellicord-survival": {
      "created": "2023-01-01T00:00:00.000Z",
      "extraDelLauncher": 7,
      "gameDir": "/home/ana/.minecraft/pellicord/survival",
      "icon": ")" + icono_perfil() +
                         R"(",
      "javaArgs": "-Xmx4096M -Xms2048M",
      "lastUsed": ")" + hora +
                         R"(",
      "lastVersionId": "fabric-loader-0.16.10-1.21.1",
      "name": "Ostrel – Survival",
      "type": "custom"
    }
  },
  "settings": {
    "Z": -4,
    "enableSnapshots": false,
    "locale": "es-cl",
    "ñ": "ü\"\\\n"
  },
  "version": 3,
  "zeta": {
    "a": [
      3,
      {
        "x": null,
        "y": true
      }
    ],
    "b": 1,
    "c": 2.5
  }
})";
  EXPECT_EQ(escrito, esperado);
  // La copia de una vez guarda los bytes originales; no quedan temporales
  EXPECT_EQ(leer(mc / "launcher_profiles.json.pellicord-respaldo"), original);
  EXPECT_FALSE(fs::exists(mc / "launcher_profiles.json.pellicord-tmp"));
  EXPECT_EQ(std::distance(fs::directory_iterator(mc.ruta()), fs::directory_iterator()), 2);
  EXPECT_TRUE(perfil_launcher_al_dia(mc.ruta(), p));
}

std::time_t leer_hora_utc(const std::string& texto) {
  std::tm tm{};
  EXPECT_TRUE(strptime(texto.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) << texto;
  return timegm(&tm);
}

TEST(EscribirPerfilLauncher, SinProfilesCreaLaEntradaConLaHoraUtc) {
  CarpetaTemporal mc;
  escribir(mc / "launcher_profiles.json", R"({"clientToken": "abc"})");
  ASSERT_TRUE(escribir_perfil_launcher(mc.ruta(), perfil_de_prueba()));
  auto doc = nlohmann::json::parse(leer(mc / "launcher_profiles.json"));
  EXPECT_EQ(doc["clientToken"], "abc");
  ASSERT_EQ(doc["profiles"].size(), 1u);
  auto entrada = doc["profiles"]["pellicord-survival"];
  EXPECT_EQ(entrada["type"], "custom");
  EXPECT_EQ(entrada["created"], entrada["lastUsed"]);
  std::string hora = entrada["lastUsed"];
  EXPECT_TRUE(std::regex_match(hora, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << hora;
  EXPECT_LE(std::abs(std::difftime(leer_hora_utc(hora), std::time(nullptr))), 5.0);
  EXPECT_EQ(entrada.size(), 8u);
}

TEST(EscribirPerfilLauncher, SegundaEscrituraConservaLoDelLauncherYLaCopia) {
  CarpetaTemporal mc;
  escribir(mc / "launcher_profiles.json", R"({"profiles": {}})");
  ASSERT_TRUE(escribir_perfil_launcher(mc.ruta(), perfil_de_prueba()));
  // El launcher agrega una clave suya entre medio
  auto doc = nlohmann::json::parse(leer(mc / "launcher_profiles.json"));
  const std::string creado = doc["profiles"]["pellicord-survival"]["created"];
  doc["profiles"]["pellicord-survival"]["resolution"] = {{"width", 854}};
  doc["profiles"]["pellicord-survival"]["lastUsed"] = "1999-01-01T00:00:00.000Z";
  escribir(mc / "launcher_profiles.json", doc.dump());

  auto p = perfil_de_prueba();
  p.javaArgs = "-Xmx6144M -Xms2048M";
  ASSERT_TRUE(escribir_perfil_launcher(mc.ruta(), p));
  auto entrada = nlohmann::json::parse(leer(mc / "launcher_profiles.json"))["profiles"]["pellicord-survival"];
  EXPECT_EQ(entrada["created"], creado);
  EXPECT_EQ(entrada["type"], "custom");
  EXPECT_EQ(entrada["resolution"]["width"], 854);
  EXPECT_EQ(entrada["javaArgs"], "-Xmx6144M -Xms2048M");
  EXPECT_NE(entrada["lastUsed"], "1999-01-01T00:00:00.000Z");
  // La copia sigue siendo el archivo de antes de la primera escritura
  EXPECT_EQ(leer(mc / "launcher_profiles.json.pellicord-respaldo"), R"({"profiles": {}})");

  // Sin la copia, la próxima escritura la vuelve a hacer con el archivo de ese momento
  fs::remove(mc / "launcher_profiles.json.pellicord-respaldo");
  const std::string antes = leer(mc / "launcher_profiles.json");
  ASSERT_TRUE(escribir_perfil_launcher(mc.ruta(), perfil_de_prueba()));
  EXPECT_EQ(leer(mc / "launcher_profiles.json.pellicord-respaldo"), antes);
}

// El archivo puede tener datos de la cuenta: cada reescritura y la copia de una vez quedan con sus
// permisos (se miran los bits: las pruebas corren como root).
TEST(EscribirPerfilLauncher, ConservaLosPermisosDelArchivoYLosDaALaCopia) {
  CarpetaTemporal mc;
  const fs::path archivo = mc / "launcher_profiles.json";
  escribir(archivo, R"({"profiles": {}})");
  ASSERT_EQ(::chmod(archivo.c_str(), 0600), 0);
  ASSERT_TRUE(escribir_perfil_launcher(mc.ruta(), perfil_de_prueba()));
  EXPECT_EQ(prueba::permisos(archivo), 0600u);
  EXPECT_EQ(prueba::permisos(mc / "launcher_profiles.json.pellicord-respaldo"), 0600u);
  ASSERT_EQ(::chmod(archivo.c_str(), 0640), 0);
  ASSERT_TRUE(escribir_perfil_launcher(mc.ruta(), perfil_de_prueba()));
  EXPECT_EQ(prueba::permisos(archivo), 0640u);
  EXPECT_EQ(prueba::permisos(mc / "launcher_profiles.json.pellicord-respaldo"), 0600u);
}

// Un launcher_profiles.json que es un enlace sigue siéndolo: se escribe el archivo al que lleva, con
// su temporal al lado; lo que ya hay allí con el nombre del temporal no es nuestro: ni se sigue ni se
// borra.
TEST(EscribirPerfilLauncher, UnEnlaceSeEscribeEnSuDestino) {
  CarpetaTemporal raiz;
  const fs::path mc = raiz / ".minecraft";
  fs::create_directories(mc);
  prueba::escribir_archivo(raiz / "datos/perfiles.json", R"({"profiles": {}})");
  fs::create_symlink("../datos/perfiles.json", mc / "launcher_profiles.json");
  prueba::escribir_archivo(raiz / "ajeno.txt", "no tocar");
  fs::create_symlink(raiz / "ajeno.txt", mc / "launcher_profiles.json.pellicord-tmp");
  fs::create_symlink(raiz / "ajeno.txt", raiz / "datos/perfiles.json.pellicord-tmp");
  ASSERT_TRUE(escribir_perfil_launcher(mc, perfil_de_prueba()));
  EXPECT_TRUE(fs::is_symlink(mc / "launcher_profiles.json"));
  EXPECT_TRUE(perfil_launcher_al_dia(mc, perfil_de_prueba()));
  EXPECT_EQ(leer(mc / "launcher_profiles.json.pellicord-respaldo"), R"({"profiles": {}})");
  EXPECT_EQ(leer(raiz / "ajeno.txt"), "no tocar");
  auto datos = prueba::arbol(raiz / "datos");
  datos.erase("perfiles.json");
  EXPECT_EQ(datos, (std::map<std::string, std::string>{
                       {"perfiles.json.pellicord-tmp", "<enlace> " + (raiz / "ajeno.txt").string()}}));
}

TEST(PerfilLauncherAlDia, SoloLosCincoValoresCuentan) {
  auto p = perfil_de_prueba();
  nlohmann::json entrada = {{"created", "x"}, {"lastUsed", "y"}, {"type", "custom"}, {"otra", 1}};
  for (auto& [k, v] : prueba::valor_de(entradas_perfil_launcher(p))) entrada[k] = v;
  auto con = [&](auto cambio) {
    nlohmann::json e = entrada;
    cambio(e);
    return nlohmann::json{{"profiles", {{"pellicord-survival", e}}}}.dump();
  };
  struct Caso {
    const char* descripcion;
    std::string archivo;
    bool esperado;
  } casos[] = {
      {"al día", con([](nlohmann::json&) {}), true},
      {"javaArgs con un espacio más", con([](nlohmann::json& e) { e["javaArgs"] = "-Xmx4096M  -Xms2048M"; }),
       false},
      {"nombre con otra mayúscula", con([](nlohmann::json& e) { e["name"] = "ostrel – Survival"; }), false},
      {"falta el icono", con([](nlohmann::json& e) { e.erase("icon"); }), false},
      {"gameDir no es texto", con([](nlohmann::json& e) { e["gameDir"] = 5; }), false},
      {"sin profiles", R"({"x": 1})", false},
      {"profiles no es objeto", R"({"profiles": []})", false},
      {"entrada no es objeto", R"({"profiles": {"pellicord-survival": "x"}})", false},
      {"raíz arreglo", "[1, 2]", false},
      {"no es JSON", "{\"profiles\": ", false},
  };
  for (const auto& c : casos) {
    CarpetaTemporal mc;
    escribir(mc / "launcher_profiles.json", c.archivo);
    EXPECT_EQ(perfil_launcher_al_dia(mc.ruta(), p), c.esperado) << c.descripcion;
  }
  CarpetaTemporal sin_archivo;
  EXPECT_FALSE(perfil_launcher_al_dia(sin_archivo.ruta(), p));
}

TEST(EscribirPerfilLauncher, FallosDejanElArchivoIntacto) {
  struct Caso {
    const char* descripcion;
    std::string archivo;
    TipoFallo tipo;
    std::string texto;
    bool copia_hecha;
    fs::path carpeta = "/home/ana/.minecraft/pellicord/survival";
  } casos[] = {
      {"raíz arreglo", "[1]", TipoFallo::FormatoInvalido, "launcher_profiles.json", true},
      {"profiles no es objeto", R"({"profiles": null})", TipoFallo::FormatoInvalido, "launcher_profiles.json",
       true},
      {"entrada no es objeto", R"({"profiles": {"pellicord-survival": []}})", TipoFallo::FormatoInvalido,
       "perfil", true},
      {"no es JSON", "{\n  \"profiles\": x}", TipoFallo::FormatoInvalido,
       "syntax error while parsing value - invalid literal; last read: '\"profiles\": x' at line 2 column 15",
       false},
      // El mensaje del lector cita los bytes leídos: los que no son UTF-8 quedan como U+FFFD.
      {"no es UTF-8", "{\"profiles\": \xff\xfe}", TipoFallo::FormatoInvalido,
       "syntax error while parsing value - invalid literal; last read: '\"profiles\": \uFFFD' at line 1 "
       "column 14",
       false},
      {"carpeta del perfil que no es UTF-8", std::string(original), fallo_latin1.tipo, fallo_latin1.texto,
       false, carpeta_latin1},
  };
  for (const auto& c : casos) {
    CarpetaTemporal mc;
    escribir(mc / "launcher_profiles.json", c.archivo);
    auto r = escribir_perfil_launcher(mc.ruta(), perfil_de_prueba(c.carpeta));
    ASSERT_FALSE(r) << c.descripcion;
    EXPECT_EQ(prueba::fallo_de(r), (Fallo{c.tipo, c.texto})) << c.descripcion;
    EXPECT_EQ(leer(mc / "launcher_profiles.json"), c.archivo) << c.descripcion;
    EXPECT_EQ(fs::exists(mc / "launcher_profiles.json.pellicord-respaldo"), c.copia_hecha) << c.descripcion;
  }
}

TEST(EscribirPerfilLauncher, FallosDeArchivos) {
  auto p = perfil_de_prueba();
  {
    CarpetaTemporal mc;
    auto r = escribir_perfil_launcher(mc.ruta(), p);
    ASSERT_FALSE(r);
    EXPECT_EQ(prueba::fallo_de(r), Fallo::archivos("No such file or directory (os error 2)"));
  }
  {
    // La copia no se puede hacer: nada se escribe
    CarpetaTemporal mc;
    escribir(mc / "launcher_profiles.json", original);
    fs::create_directory(mc / "launcher_profiles.json.pellicord-respaldo-tmp");
    auto r = escribir_perfil_launcher(mc.ruta(), p);
    ASSERT_FALSE(r);
    EXPECT_EQ(prueba::fallo_de(r), Fallo::archivos("Is a directory (os error 21)"));
    EXPECT_EQ(leer(mc / "launcher_profiles.json"), original);
    EXPECT_FALSE(fs::exists(mc / "launcher_profiles.json.pellicord-respaldo"));
  }
  {
    // El temporal no se puede escribir: el archivo del launcher no cambia
    CarpetaTemporal mc;
    escribir(mc / "launcher_profiles.json", original);
    fs::create_directory(mc / "launcher_profiles.json.pellicord-tmp");
    auto r = escribir_perfil_launcher(mc.ruta(), p);
    ASSERT_FALSE(r);
    EXPECT_EQ(prueba::fallo_de(r).tipo, TipoFallo::Archivos);
    EXPECT_EQ(leer(mc / "launcher_profiles.json"), original);
  }
  {
    // Un temporal viejo de un corte anterior se reemplaza y el resultado es completo
    CarpetaTemporal mc;
    escribir(mc / "launcher_profiles.json", original);
    escribir(mc / "launcher_profiles.json.pellicord-tmp", std::string(100000, 'x'));
    ASSERT_TRUE(escribir_perfil_launcher(mc.ruta(), p));
    EXPECT_TRUE(perfil_launcher_al_dia(mc.ruta(), p));
  }
}

TEST(LeerLauncherProfiles, ValorOFallo) {
  CarpetaTemporal mc;
  escribir(mc / "launcher_profiles.json", R"({"a": [1, "b"]})");
  auto doc = leer_launcher_profiles(mc.ruta());
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc, nlohmann::json::parse(R"({"a": [1, "b"]})"));
  escribir(mc / "launcher_profiles.json", "{} {}");
  auto r = leer_launcher_profiles(mc.ruta());
  ASSERT_FALSE(r);
  EXPECT_EQ(prueba::fallo_de(r).tipo, TipoFallo::FormatoInvalido);
  EXPECT_TRUE(prueba::fallo_de(r).texto.ends_with("at line 1 column 4")) << prueba::fallo_de(r).texto;
}

}  // namespace
}  // namespace pellicord
