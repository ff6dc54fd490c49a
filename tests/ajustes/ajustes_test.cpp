#include "ajustes/ajustes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/entorno.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/resultado.hpp"
#include "fstat_espiado.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;

// Cada prueba con su propio HOME y XDG_CONFIG_HOME temporales.
class AjustesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char plantilla[] = "/tmp/ajustes-XXXXXX";
    ASSERT_NE(mkdtemp(plantilla), nullptr);
    raiz_ = plantilla;
    fs::create_directories(raiz_ / "home");
    variables_ = {(raiz_ / "home").string(), (raiz_ / "config").string(), "/tmp/prueba-tmp"};
  }
  void TearDown() override { fs::remove_all(raiz_); }

  fs::path archivo() const { return raiz_ / "config" / "Pellicord" / "ajustes.json"; }
  RutaAjustes ruta_ajustes() const { return entorno_de_compilacion(variables_).ruta_ajustes; }
  Ajustes leer_ajustes() const { return pellicord::leer_ajustes(ruta_ajustes()); }
  Vacio escribir_ajustes(const Ajustes& a) const { return pellicord::escribir_ajustes(ruta_ajustes(), a); }

  void poner(std::string_view bytes) {
    fs::create_directories(archivo().parent_path());
    std::ofstream(archivo(), std::ios::binary) << bytes;
  }

  std::string contenido() const {
    std::ifstream f(archivo(), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }

  fs::path raiz_;
  VariablesProceso variables_;
};

// La marca de la carpeta compartida no se pierde por el camino: una ruta no se vuelve RutaAjustes
// sin decir la marca, ni una RutaAjustes una ruta a la que se le pueda operar.
static_assert(!std::is_convertible_v<fs::path, RutaAjustes>);
static_assert(!std::is_convertible_v<RutaAjustes, fs::path>);

TEST_F(AjustesTest, RutaSegunVariables) {
  auto es = [&](const fs::path& archivo, bool compartida) {
    const RutaAjustes r = ruta_ajustes();
    EXPECT_EQ(r.archivo(), archivo);
    EXPECT_EQ(r.en_carpeta_compartida(), compartida) << archivo;
  };
  es(raiz_ / "config" / "Pellicord" / "ajustes.json", false);
  variables_.xdg_config_home = "";
  es(raiz_ / "home" / ".config" / "Pellicord" / "ajustes.json", false);
  variables_.xdg_config_home = "relativa";
  es(raiz_ / "home" / ".config" / "Pellicord" / "ajustes.json", false);
  variables_.xdg_config_home.reset();
  variables_.home.reset();
  es("/tmp/prueba-tmp/Pellicord/ajustes.json", true);
  variables_.tmpdir.reset();
  es("/tmp/Pellicord/ajustes.json", true);
}

TEST_F(AjustesTest, SinArchivoDaLosValoresPorDefectoYNoCreaNada) {
  Ajustes a = leer_ajustes();
  EXPECT_EQ(a.servidor, "");
  EXPECT_TRUE(a.selecciones.empty());
  EXPECT_FALSE(a.ramMb);
  EXPECT_FALSE(a.dirMinecraft);
  EXPECT_TRUE(a.segundoPlano);
  EXPECT_TRUE(a.autoActualizar);
  EXPECT_FALSE(a.anuncioVisto);
  EXPECT_FALSE(a.avisoBandejaMostrado);
  EXPECT_EQ(a, ajustes_por_defecto());
  EXPECT_FALSE(fs::exists(raiz_ / "config"));
}

TEST_F(AjustesTest, LecturaDeCadaArchivo) {
  auto con = [](auto cambio) {
    Ajustes a = ajustes_por_defecto();
    cambio(a);
    return a;
  };
  const Ajustes defecto = ajustes_por_defecto();
  struct Caso {
    std::string bytes;
    Ajustes esperado;
  };
  const Caso casos[] = {
      {"{}", defecto},
      {R"({"segundoPlano": false})", con([](Ajustes& a) { a.segundoPlano = false; })},
      {R"({"ramMb": null})", defecto},
      {R"({"servidor": null})", defecto},
      {R"({"servidor": "a", "servidor": "b"})", defecto},
      {R"({"servidor": "a", "color": [1, 2]})", con([](Ajustes& a) { a.servidor = "a"; })},
      {R"({"servidor": "a", "color": [1, })", defecto},
      {R"({"ramMb": -1})", defecto},
      {R"({"ramMb": 4096.5})", defecto},
      {R"({"ramMb": "4096"})", defecto},
      {R"({"ramMb": 8192, "dirMinecraft": "/juegos/mc", "anuncioVisto": "hola", "avisoBandejaMostrado": true})",
       con([](Ajustes& a) {
         a.ramMb = 8192;
         a.dirMinecraft = "/juegos/mc";
         a.anuncioVisto = "hola";
         a.avisoBandejaMostrado = true;
       })},
      {R"({"Servidor": "a", "autoActualizar": false})", con([](Ajustes& a) { a.autoActualizar = false; })},
      {R"({"segundoPlano": 0})", defecto},
      {R"({"segundoPlano": "false"})", defecto},
      {R"(["x"])", con([](Ajustes& a) { a.servidor = "x"; })},
      {R"(["x", {}, null, null, false])", con([](Ajustes& a) {
         a.servidor = "x";
         a.segundoPlano = false;
       })},
      {"[]", defecto},
      {R"(["x", {}, null, null, true, true, null, false, 1])", defecto},
      {R"({"servidor": "a"}{"servidor": "b"})", defecto},
      {R"({"servidor": "a"} x)", defecto},
      {"{\"servidor\": \"a\"}\n\n\r\n\t ", con([](Ajustes& a) { a.servidor = "a"; })},
      {"\xEF\xBB\xBF{\"servidor\": \"a\"}", defecto},
      {"{\"servidor\": \"\xFF\"}", defecto},
      {"", defecto},
      {"\"texto\"", defecto},
      {"null", defecto},
      {R"({"selecciones": {"p": {"a": true, "a": false, "b": true}, "q": {}}})", con([](Ajustes& a) {
         a.selecciones["p"] = {{"a", false}, {"b", true}};
         a.selecciones["q"] = {};
       })},
      {R"({"selecciones": {"p": {"a": 1}}})", defecto},
      {R"({"selecciones": {"p": []}})", defecto},
  };
  for (const auto& c : casos) {
    poner(c.bytes);
    EXPECT_EQ(leer_ajustes(), c.esperado) << c.bytes;
    // leer nunca escribe
    EXPECT_EQ(contenido(), c.bytes);
  }
}

TEST_F(AjustesTest, CarpetaEnLugarDeArchivoDaLosValoresPorDefecto) {
  fs::create_directories(archivo());
  EXPECT_EQ(leer_ajustes(), ajustes_por_defecto());
}

TEST_F(AjustesTest, LosValoresPorDefectoSonDiezLineasExactas) {
  ASSERT_TRUE(escribir_ajustes(ajustes_por_defecto()));
  EXPECT_EQ(contenido(),
            "{\n"
            "  \"servidor\": \"\",\n"
            "  \"selecciones\": {},\n"
            "  \"ramMb\": null,\n"
            "  \"dirMinecraft\": null,\n"
            "  \"segundoPlano\": true,\n"
            "  \"autoActualizar\": true,\n"
            "  \"anuncioVisto\": null,\n"
            "  \"avisoBandejaMostrado\": false\n"
            "}");
  // sin restos del temporal
  EXPECT_EQ(std::distance(fs::directory_iterator(archivo().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(AjustesTest, EscribirYLeerDaLoMismo) {
  Ajustes a = ajustes_por_defecto();
  a.servidor = "mc.ejemplo.cl";
  a.selecciones["perfil"] = {{"shaders/a.pw.toml", true}, {"mods/b.pw.toml", false}};
  a.ramMb = 6144;
  a.dirMinecraft = "/home/yo/.minecraft";
  a.segundoPlano = false;
  a.anuncioVisto = "Comillas \" barra \\ línea\n y \x01 control";
  a.avisoBandejaMostrado = true;
  ASSERT_TRUE(escribir_ajustes(a));
  EXPECT_EQ(leer_ajustes(), a);
  EXPECT_NE(contenido().find("\"ramMb\": 6144,"), std::string::npos);
  EXPECT_NE(contenido().find("l\xC3\xADnea\\n y \\u0001 control"), std::string::npos);

  // Reemplaza el archivo anterior entero.
  ASSERT_TRUE(escribir_ajustes(ajustes_por_defecto()));
  EXPECT_EQ(leer_ajustes(), ajustes_por_defecto());
}

// Guardar conserva los permisos del archivo (se miran los bits: las pruebas corren como root) y un
// archivo que es un enlace sigue siéndolo: se escribe aquel al que lleva.
TEST_F(AjustesTest, GuardarConservaLosPermisosYElEnlace) {
  poner("{}");
  ASSERT_EQ(::chmod(archivo().c_str(), 0600), 0);
  Ajustes a = ajustes_por_defecto();
  a.servidor = "uno";
  ASSERT_TRUE(escribir_ajustes(a));
  EXPECT_EQ(prueba::permisos(archivo()), 0600u);

  fs::create_directories(raiz_ / "dotfiles");
  fs::rename(archivo(), raiz_ / "dotfiles/ajustes.json");
  fs::create_symlink(raiz_ / "dotfiles/ajustes.json", archivo());
  a.servidor = "dos";
  ASSERT_TRUE(escribir_ajustes(a));
  EXPECT_TRUE(fs::is_symlink(archivo()));
  EXPECT_EQ(leer_ajustes().servidor, "dos");
  EXPECT_EQ(prueba::permisos(raiz_ / "dotfiles/ajustes.json"), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(raiz_ / "dotfiles"), fs::directory_iterator()), 1);
}

TEST_F(AjustesTest, EscribirCreaLasCarpetasOFallaSinTocarNada) {
  ASSERT_FALSE(fs::exists(raiz_ / "config"));
  ASSERT_TRUE(escribir_ajustes(ajustes_por_defecto()));
  EXPECT_TRUE(fs::is_regular_file(archivo()));

  // Un archivo donde tendría que ir la carpeta: error de E/S.
  std::ofstream(raiz_ / "bloqueo") << "x";
  variables_.xdg_config_home = (raiz_ / "bloqueo").string();
  auto r = escribir_ajustes(ajustes_por_defecto());
  ASSERT_FALSE(r);
  EXPECT_EQ(prueba::fallo_de(r).tipo, TipoFallo::Archivos);
  EXPECT_TRUE(prueba::fallo_de(r).texto.ends_with("(os error 20)")) << prueba::fallo_de(r).texto;
}

// Sin HOME ni XDG_CONFIG_HOME los ajustes van a la carpeta temporal, que comparten todos los
// usuarios: la carpeta Pellicord/ solo sirve si es del usuario, privada y no un enlace. Si no, los
// ajustes se leen como los de por defecto, guardar falla nombrándola y lo que hay detrás (el archivo
// de otro al que lleva un enlace plantado) queda igual. Bajo HOME un enlace se sigue como siempre.
TEST(AjustesEnLaTemporal, SoloEnUnaCarpetaPrivadaDelUsuario) {
  constexpr uid_t otro_usuario = 65534;
  struct Caso {
    const char* nombre;
    bool en_home;
    bool solo_root;  // para que la carpeta sea de otro usuario
    std::function<void(const fs::path& carpeta, const fs::path& victima)> preparar;
    std::string por_que;  // vacío: se guarda
  };
  auto enlace_plantado = [](const fs::path& carpeta, const fs::path& victima, uid_t dueno,
                            fs::perms modo = fs::perms::all) {
    fs::create_directory(carpeta);
    fs::permissions(carpeta, modo);
    fs::create_symlink(victima, carpeta / "ajustes.json");
    ASSERT_EQ(::lchown((carpeta / "ajustes.json").c_str(), dueno, dueno), 0);
    ASSERT_EQ(::chown(carpeta.c_str(), dueno, dueno), 0);
  };
  const Caso casos[] = {
      {"carpeta nueva", false, false, [](const fs::path&, const fs::path&) {}, ""},
      {"carpeta de otro usuario con un enlace plantado", false, true,
       [&](const fs::path& c, const fs::path& v) { enlace_plantado(c, v, otro_usuario); },
       "es de otro usuario"},
      // Cerrada a los demás: solo la revisión del dueño la rechaza.
      {"carpeta de otro usuario cerrada a los demás", false, true,
       [&](const fs::path& c, const fs::path& v) {
         enlace_plantado(c, v, otro_usuario, static_cast<fs::perms>(0700));
       },
       "es de otro usuario"},
      // Mientras estuvo abierta, otro pudo dejar el enlace: tampoco se usa.
      {"carpeta propia que otros pueden escribir", false, false,
       [&](const fs::path& c, const fs::path& v) { enlace_plantado(c, v, ::geteuid()); },
       "está abierta a otros usuarios"},
      {"carpeta propia abierta a otros y no a su grupo", false, false,
       [&](const fs::path& c, const fs::path& v) {
         enlace_plantado(c, v, ::geteuid(), static_cast<fs::perms>(0703));
       },
       "está abierta a otros usuarios"},
      {"carpeta propia que otros pueden leer", false, false,
       [](const fs::path& c, const fs::path&) {
         fs::create_directory(c);
         fs::permissions(c, static_cast<fs::perms>(0755));
       },
       "está abierta a otros usuarios"},
      {"un enlace en lugar de la carpeta", false, false,
       [](const fs::path& c, const fs::path& v) { fs::create_directory_symlink(v.parent_path(), c); },
       "es un enlace o no es una carpeta"},
      // Lo que hay al final del enlace pasaría las demás revisiones.
      {"un enlace a una carpeta propia y privada en lugar de la carpeta", false, false,
       [](const fs::path& c, const fs::path& v) {
         fs::permissions(v.parent_path(), static_cast<fs::perms>(0700));
         fs::create_directory_symlink(v.parent_path(), c);
       },
       "es un enlace o no es una carpeta"},
      {"bajo HOME, un enlace en lugar de la carpeta", true, false,
       [](const fs::path& c, const fs::path& v) {
         fs::create_directories(c.parent_path());
         fs::create_directory_symlink(v.parent_path(), c);
       },
       ""},
  };
  std::vector<std::string> saltados;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    if (c.solo_root && ::geteuid() != 0) {
      saltados.push_back(c.nombre);
      continue;
    }
    prueba::CarpetaTemporal raiz;
    const fs::path temporal = raiz / "tmp";
    fs::create_directory(temporal);
    fs::permissions(temporal, static_cast<fs::perms>(01777));  // como /tmp
    const fs::path victima = raiz / "de_otro/ajustes.json";
    const std::string de_otro = R"({"servidor": "el de otro"})";
    prueba::escribir_archivo(victima, de_otro);
    VariablesProceso v{std::nullopt, std::nullopt, temporal.string()};
    if (c.en_home) v.home = (raiz / "home").string();
    const auto ruta = entorno_de_compilacion(v).ruta_ajustes;
    const fs::path carpeta = ruta.archivo().parent_path();
    ASSERT_EQ(carpeta, c.en_home ? raiz / "home/.config/Pellicord" : temporal / "Pellicord");
    c.preparar(carpeta, victima);

    Ajustes a = ajustes_por_defecto();
    a.servidor = "el mío";
    auto r = escribir_ajustes(ruta, a);
    if (c.por_que.empty()) {
      ASSERT_TRUE(r) << describir_fallo(r.error());
      EXPECT_EQ(leer_ajustes(ruta), a);
      if (c.en_home) {
        EXPECT_TRUE(fs::is_symlink(carpeta));
        EXPECT_EQ(prueba::leer_archivo(victima), prueba::leer_archivo(ruta.archivo()));
        continue;
      }
      struct stat datos {};
      ASSERT_EQ(::lstat(carpeta.c_str(), &datos), 0);
      EXPECT_TRUE(S_ISDIR(datos.st_mode));
      EXPECT_EQ(datos.st_mode & 07777, 0700u);
      EXPECT_EQ(datos.st_uid, ::geteuid());
      EXPECT_EQ(prueba::arbol(carpeta),
                (std::map<std::string, std::string>{{"ajustes.json", prueba::leer_archivo(ruta.archivo())}}));
    } else {
      EXPECT_EQ(describir_fallo(prueba::fallo_de(r)),
                "Error de archivos: la carpeta " + carpeta.string() + " no es segura: " + c.por_que);
      EXPECT_EQ(leer_ajustes(ruta), ajustes_por_defecto());
    }
    EXPECT_EQ(prueba::arbol(victima.parent_path()),
              (std::map<std::string, std::string>{{"ajustes.json", de_otro}}));
  }
  if (!saltados.empty())
    GTEST_SKIP() << "hace falta ser root para una carpeta de otro usuario: " << saltados[0];
}

// En la carpeta temporal se escribe en la carpeta ya revisada, no en lo que tenga su nombre después
// (un enlace puesto entre la revisión y la escritura). Otro hilo la intercambia con un enlace
// (RENAME_EXCHANGE) una y otra vez mientras se guarda; después el espía de fstat lo hace justo tras
// la revisión, cada vez. Lo que hay al otro lado del enlace nunca cambia.
TEST(AjustesEnLaTemporal, UnEnlacePuestoTrasLaRevisionNoSeSigue) {
  prueba::CarpetaTemporal raiz;
  const fs::path temporal = raiz / "tmp";
  fs::create_directory(temporal);
  fs::permissions(temporal, static_cast<fs::perms>(01777));
  const fs::path victima = raiz / "mia/ajustes.json";
  const std::string intacto = R"({"servidor": "el de otro"})";
  prueba::escribir_archivo(victima, intacto);
  const auto ruta = entorno_de_compilacion({std::nullopt, std::nullopt, temporal.string()}).ruta_ajustes;
  const fs::path carpeta = ruta.archivo().parent_path();
  const fs::path enlace = temporal / "enlace";
  fs::create_directory_symlink(victima.parent_path(), enlace);
  Ajustes a = ajustes_por_defecto();
  ASSERT_TRUE(escribir_ajustes(ruta, a));
  struct stat revisada {};
  ASSERT_EQ(::stat(carpeta.c_str(), &revisada), 0);
  auto intercambiar = [&] {
    return ::renameat2(AT_FDCWD, carpeta.c_str(), AT_FDCWD, enlace.c_str(), RENAME_EXCHANGE) == 0;
  };

  std::atomic<bool> fin = false;
  std::atomic<int> cambios = 0;
  std::thread otro([&] {
    while (!fin)
      if (intercambiar()) ++cambios;
  });
  for (int i = 0; i < 300; ++i) {
    a.servidor = "vuelta " + std::to_string(i);
    (void)escribir_ajustes(ruta, a);  // guarda, o rechaza el enlace que encontró al revisar
    if (prueba::leer_archivo(victima) != intacto) {
      ADD_FAILURE() << "vuelta " << i << ": se escribió a través del enlace";
      break;
    }
  }
  fin = true;
  otro.join();
  ASSERT_GT(cambios, 0) << "el otro hilo no pudo intercambiar la carpeta";
  // La carpeta vuelve a su nombre.
  if (cambios % 2 != 0) {
    ASSERT_TRUE(intercambiar());
  }

  bool por_intercambiar = false;
  prueba::EspiaFstat espia([&](const struct stat& datos) {
    if (por_intercambiar && S_ISDIR(datos.st_mode) && datos.st_ino == revisada.st_ino)
      por_intercambiar = !intercambiar();
  });
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    por_intercambiar = true;
    a.servidor = "con el espía " + std::to_string(i);
    auto r = escribir_ajustes(ruta, a);
    ASSERT_FALSE(por_intercambiar) << "el espía no intercambió la carpeta revisada";
    ASSERT_TRUE(intercambiar());
    ASSERT_TRUE(r) << describir_fallo(r.error());
    EXPECT_EQ(prueba::leer_archivo(victima), intacto);
    EXPECT_EQ(leer_ajustes(ruta), a);
  }
}

}  // namespace
}  // namespace pellicord
