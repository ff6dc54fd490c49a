#include "config/archivos_pagina.hpp"

#include <gtest/gtest.h>

#include <string>

#include "config/configuracion.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/hash_politica.hpp"
#include "pellicord/valores.hpp"
#include "remoto/url.hpp"

namespace pellicord {
namespace {

const std::filesystem::path raiz = PELLICORD_RAIZ;

std::string texto(const std::vector<unsigned char>& bytes) { return {bytes.begin(), bytes.end()}; }

// El host del servidor integrado primario de esta compilación.
std::string host_primario() { return parsear_url(valores::servidor_primario).value().host_texto(); }

// Un archivo de ui/ como lo sirve el programa: index.html trae en la ayuda del campo del servidor el
// host de producción, y la compilación pone el de su servidor primario.
std::string como_se_sirve(std::string_view ruta) {
  std::string t = prueba::leer_archivo(raiz / "ui" / ruta.substr(1));
  if (ruta != "/index.html") return t;
  const std::string ayuda = "Déjalo así: usa servidor.pellicord.cl:8443";
  auto i = t.find(ayuda);
  EXPECT_NE(i, std::string::npos);
  return i == std::string::npos ? t : t.replace(i, ayuda.size(), "Déjalo así: usa " + host_primario() + ":8443");
}

TEST(ArchivosPagina, SirveLosCuatroArchivosTalCual) {
  const auto tabla = tabla_archivos_pagina();
  const std::string politica = configuracion().seguridad.politica;
  struct Caso {
    const char* ruta;
    const char* mime;
  } casos[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/estilos.css", "text/css; charset=utf-8"},
      {"/icono.png", "image/png"},
  };
  for (const auto& c : casos) {
    auto r = responder_archivo(tabla, c.ruta, politica);
    EXPECT_EQ(r.estado, 200) << c.ruta;
    EXPECT_EQ(texto(r.cuerpo), como_se_sirve(c.ruta)) << c.ruta;
    EXPECT_EQ(r.mime, c.mime) << c.ruta;
    // Solo la página lleva política; el guion, la hoja de estilos y el logo van sin ella.
    EXPECT_EQ(r.politica.has_value(), std::string_view(c.ruta) == "/index.html") << c.ruta;
  }
  // Guardados comprimidos: ocupan menos que planos (el logo ya viene comprimido en su PNG).
  std::size_t comprimido = 0, plano = 0;
  for (const auto& [clave, archivo] : tabla.archivos) {
    comprimido += archivo.comprimido.size();
    plano += archivo.tamano_plano;
  }
  EXPECT_LT(comprimido, plano);
}

TEST(ArchivosPagina, LaAyudaDelServidorNombraElPrimarioDeLaCompilacion) {
  auto r = responder_archivo(tabla_archivos_pagina(), "/index.html", "default-src 'self'");
  ASSERT_EQ(r.estado, 200);
  const std::string ayuda = "<small>Déjalo así: usa " + host_primario() +
                            ":8443 y, si falla, el respaldo. Cámbialo solo si te lo pide quien administra el "
                            "servidor.</small>";
  EXPECT_NE(texto(r.cuerpo).find(ayuda), std::string::npos) << ayuda;
}

TEST(ArchivosPagina, CualquierOtraRutaEs404) {
  const auto tabla = tabla_archivos_pagina();
  for (const char* ruta : {"/INDEX.HTML", "/nope", "", "/", "index.html", "/index.html/", "//index.html",
                           "/ui/index.html", "/app.js.br", "/%69ndex.html"}) {
    auto r = responder_archivo(tabla, ruta, "default-src 'self'");
    EXPECT_EQ(r.estado, 404) << ruta;
    EXPECT_TRUE(r.cuerpo.empty()) << ruta;
    EXPECT_FALSE(r.politica) << ruta;
  }
}

TEST(ArchivosPagina, LaPaginaLlevaLaPoliticaConElHashDeAppJs) {
  const std::string politica = prueba::leer_archivo(raiz / "src/config/politica.txt");
  ASSERT_EQ(politica.size(), 113u);
  ASSERT_EQ(configuracion().seguridad.politica, politica);
  const std::string hash = prueba::hash_politica(prueba::leer_archivo(raiz / "ui/app.js"));
  ASSERT_EQ(hash.size(), 53u);

  auto r = responder_archivo(tabla_archivos_pagina(), "/index.html", politica);
  ASSERT_TRUE(r.politica);
  EXPECT_EQ(*r.politica, politica + "; script-src 'self' " + hash);
}

TEST(ArchivosPagina, CompletarPolitica) {
  const std::vector<HashPolitica> guion = {{TipoHash::Guion, "'sha256-A='"}};
  struct Caso {
    const char* politica;
    std::vector<HashPolitica> hashes;
    const char* esperada;
  } casos[] = {
      // Sin script-src: se crea, con el origen propio.
      {"default-src 'self'", guion, "default-src 'self'; script-src 'self' 'sha256-A='"},
      {"default-src 'self'; ", guion, "default-src 'self'; script-src 'self' 'sha256-A='"},
      {"", guion, "script-src 'self' 'sha256-A='"},
      // Con script-src: el hash se suma a sus fuentes, en su lugar.
      {"script-src 'self'; img-src data:", guion, "script-src 'self' 'sha256-A='; img-src data:"},
      {"default-src 'none'; Script-Src  'self' ;x", guion, "default-src 'none'; Script-Src  'self' 'sha256-A=' ;x"},
      // script-src-elem no es script-src.
      {"script-src-elem 'self'", guion, "script-src-elem 'self'; script-src 'self' 'sha256-A='"},
      // Un hash de estilo va a style-src.
      {"style-src 'self'", {{TipoHash::Estilo, "'sha256-B='"}}, "style-src 'self' 'sha256-B='"},
      // Sin hashes, la política queda igual.
      {"default-src 'self';", {}, "default-src 'self';"},
  };
  for (const auto& c : casos) EXPECT_EQ(completar_politica(c.politica, c.hashes), c.esperada) << c.politica;
}

}  // namespace
}  // namespace pellicord
