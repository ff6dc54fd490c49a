#include "remoto/regla_url.hpp"

#include <gtest/gtest.h>

#include "fixtures/resultado.hpp"

namespace pellicord {
namespace {

Url url(const char* t) { return parsear_url(t).value(); }

struct CasoRegla {
  const char* servidor;
  const char* base;  // nullptr: la misma URL del servidor
  const char* referencia;
  TipoFallo tipo;       // Otro: se acepta
  const char* esperado; // la URL resuelta, o el texto del fallo
};

constexpr TipoFallo kAcepta = TipoFallo::Otro;

TEST(ReglaUrl, Casos) {
  const CasoRegla casos[] = {
      // Dentro del servidor: nombre suelto, ruta absoluta, "..", otra carpeta.
      {"https://h.example:8443/p/", nullptr, "pack.toml", kAcepta, "https://h.example:8443/p/pack.toml"},
      {"https://h.example:8443/p/", nullptr, "/otro/pack.toml", kAcepta, "https://h.example:8443/otro/pack.toml"},
      {"https://h.example:8443/p/", "https://h.example:8443/p/a/index.toml", "../../raiz.jar", kAcepta,
       "https://h.example:8443/raiz.jar"},
      {"https://h.example:8443/p/", "https://h.example:8443/p/a/index.toml", "mods/x y.jar?v=1", kAcepta,
       "https://h.example:8443/p/a/mods/x%20y.jar?v=1"},
      // El puerto por defecto escrito o no es el mismo origen; otro puerto no.
      {"https://h.example/p/", nullptr, "https://h.example:443/x", kAcepta, "https://h.example/x"},
      {"https://h.example/p/", nullptr, "https://h.example:8443/x", TipoFallo::SitioNoPermitido,
       "https://h.example:8443/x"},
      // Otro esquema, otro host: el texto es la URL resuelta, no la referencia.
      {"https://h.example:8443/p/", nullptr, "http://h.example:8443/x", TipoFallo::SitioNoPermitido,
       "http://h.example:8443/x"},
      {"https://h.example:8443/p/", nullptr, "https://otro.example/x", TipoFallo::SitioNoPermitido,
       "https://otro.example/x"},
      {"https://h.example:8443/p/", nullptr, "//otro.example/a/../x", TipoFallo::SitioNoPermitido,
       "https://otro.example/x"},
      {"https://h.example:8443/p/", nullptr, "https://h.example.evil:8443/x", TipoFallo::SitioNoPermitido,
       "https://h.example.evil:8443/x"},
      // Mayúsculas y formas Unicode del host se normalizan antes de comparar.
      {"https://h.example:8443/p/", nullptr, "HTTPS://H.EXAMPLE:8443/P", kAcepta, "https://h.example:8443/P"},
      {"https://h.example:8443/p/", nullptr, "https://\xEF\xBD\x88.example:8443/x", kAcepta,
       "https://h.example:8443/x"},
      // Direcciones IP por valor.
      {"https://[::1]:8443/p/", nullptr, "https://[0:0::1]:8443/x", kAcepta, "https://[::1]:8443/x"},
      {"http://127.0.0.1:8080/p/", nullptr, "http://0x7f.1:8080/x", kAcepta, "http://127.0.0.1:8080/x"},
      // Usuario y clave no cuentan.
      {"https://h.example:8443/p/", nullptr, "https://u:c@h.example:8443/x", kAcepta,
       "https://u:c@h.example:8443/x"},
      // Orígenes opacos nunca coinciden.
      {"https://h.example:8443/p/", nullptr, "data:text/plain,hola", TipoFallo::SitioNoPermitido,
       "data:text/plain,hola"},
      {"https://h.example:8443/p/", nullptr, "file:///etc/passwd", TipoFallo::SitioNoPermitido,
       "file:///etc/passwd"},
      {"https://h.example:8443/p/", nullptr, "sc://h.example:8443/x", TipoFallo::SitioNoPermitido,
       "sc://h.example:8443/x"},
      // Referencia vacía: la base sin su fragmento.
      {"https://h.example:8443/p/", "https://h.example:8443/p/index.toml?q#frag", "", kAcepta,
       "https://h.example:8443/p/index.toml?q"},
      // Lo que no analiza: la referencia tal como está escrita y el mensaje del analizador.
      {"https://h.example:8443/p/", nullptr, "//h.example:70000/x", TipoFallo::FormatoInvalido,
       "//h.example:70000/x: invalid port number"},
      {"https://h.example:8443/p/", nullptr, "https://", TipoFallo::FormatoInvalido, "https://: empty host"},
      {"https://h.example:8443/p/", nullptr, "https://a b/", TipoFallo::FormatoInvalido,
       "https://a b/: invalid domain character"},
      {"https://h.example:8443/p/", nullptr, "https://[::1/", TipoFallo::FormatoInvalido,
       "https://[::1/: invalid IPv6 address"},
      {"https://h.example:8443/p/", "mailto:x", "pack.toml", TipoFallo::FormatoInvalido,
       "pack.toml: relative URL with a cannot-be-a-base base"},
  };
  for (const auto& c : casos) {
    const Url servidor = url(c.servidor);
    const Url base = c.base ? url(c.base) : servidor;
    auto r = resolver_url(servidor, base, c.referencia);
    if (c.tipo == kAcepta) {
      ASSERT_TRUE(r) << c.referencia << ": " << describir_fallo(r.error());
      EXPECT_EQ(r->href(), c.esperado) << c.referencia;
    } else {
      ASSERT_FALSE(r) << c.referencia << " dio " << r->href();
      EXPECT_EQ(prueba::fallo_de(r), (Fallo{c.tipo, c.esperado})) << c.referencia;
    }
  }
}

}  // namespace
}  // namespace pellicord
