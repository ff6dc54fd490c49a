#include "remoto/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fixtures/resultado.hpp"

namespace pellicord {
namespace {

// Los datos públicos de conformidad traen suplentes UTF-16 sueltos ("\ud800"), que el lector
// JSON rechaza; un navegador los lee como U+FFFD, y así se reescriben aquí.
std::string reparar_suplentes(const std::string& t) {
  auto hex4 = [&](std::size_t i, unsigned& v) {
    if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u') return false;
    v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      char c = t[k];
      unsigned d;
      if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
      else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
      else
        return false;
      v = v * 16 + d;
    }
    return true;
  };
  std::string r;
  r.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] != '\\') {
      r += t[i++];
      continue;
    }
    unsigned v = 0, w = 0;
    if (!hex4(i, v)) {
      r.append(t, i, 2);
      i += 2;
      continue;
    }
    if (v >= 0xD800 && v <= 0xDBFF && hex4(i + 6, w) && w >= 0xDC00 && w <= 0xDFFF) {
      r.append(t, i, 12);
      i += 12;
    } else if (v >= 0xD800 && v <= 0xDFFF) {
      r += "\\ufffd";
      i += 6;
    } else {
      r.append(t, i, 6);
      i += 6;
    }
  }
  return r;
}

nlohmann::json leer_datos() {
  std::ifstream f(std::string(PELLICORD_DATOS_PRUEBA) + "/url/urltestdata.json", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return nlohmann::json::parse(reparar_suplentes(ss.str()));
}

bool esquema_especial(std::string_view protocolo) {
  for (std::string_view e : {"http:", "https:", "ws:", "wss:", "ftp:", "file:"})
    if (protocolo == e) return true;
  return false;
}

// Compara una URL con lo que el caso espera; devuelve las diferencias, vacías si cumple.
std::string diferencias(const nlohmann::json& caso, const Url& u) {
  std::string d;
  auto campo = [&](const char* nombre, const std::string& obtenido) {
    if (!caso.contains(nombre)) return;
    auto esperado = caso[nombre].get<std::string>();
    if (esperado != obtenido) d += std::string(" ") + nombre + ": esperado \"" + esperado + "\", obtenido \"" + obtenido + "\";";
  };
  campo("href", u.href());
  campo("protocol", u.protocolo());
  campo("username", u.usuario);
  campo("password", u.clave);
  campo("host", u.host_y_puerto());
  campo("hostname", u.host_texto());
  campo("port", u.puerto_texto());
  campo("pathname", u.ruta_texto());
  campo("search", u.consulta_texto());
  campo("hash", u.fragmento_texto());
  campo("origin", origen_de(u).serializar());
  return d;
}

std::string describir(const nlohmann::json& caso) {
  std::string b = caso["base"].is_null() ? "(sin base)" : caso["base"].get<std::string>();
  return "\"" + caso["input"].get<std::string>() + "\" con base \"" + b + "\"";
}

// Cada caso de los datos públicos. Los de esquema especial (en la entrada o en la base) y los
// fallos tienen que cumplirse; del resto solo se listan los que no se cumplen.
TEST(Url, DatosDeConformidad) {
  auto datos = leer_datos();
  ASSERT_TRUE(datos.is_array());
  int casos = 0;
  std::vector<std::string> otros;
  for (const auto& caso : datos) {
    if (!caso.is_object()) continue;
    ++casos;
    std::optional<Url> base;
    bool base_fallida = false;
    if (!caso["base"].is_null()) {
      auto b = parsear_url(caso["base"].get<std::string>());
      if (b)
        base = *b;
      else
        base_fallida = true;
    }
    const bool debe_fallar = caso.value("failure", false);
    std::expected<Url, std::string> r = std::unexpected(std::string("base inválida"));
    if (!base_fallida) r = parsear_url(caso["input"].get<std::string>(), base ? &*base : nullptr);

    std::string problema;
    if (debe_fallar) {
      if (r) problema = " tenía que fallar y dio \"" + r->href() + "\"";
    } else if (!r) {
      problema = " falló: " + r.error();
    } else {
      problema = diferencias(caso, *r);
      // Volver a analizar la serialización da la misma URL.
      auto otra = parsear_url(r->href());
      if (!otra || otra->href() != r->href()) problema += " no es estable al volver a analizarla";
    }
    const bool obligatorio = debe_fallar || esquema_especial(caso.value("protocol", "")) ||
                             (base && base->es_especial());
    if (problema.empty()) continue;
    if (obligatorio)
      ADD_FAILURE() << describir(caso) << problema;
    else
      otros.push_back(describir(caso) + problema);
  }
  EXPECT_GT(casos, 0);
  std::cout << "Casos de esquema no especial que no se cumplen: " << otros.size() << "\n";
  for (const auto& o : otros) std::cout << "  " << o << "\n";
}

}  // namespace
}  // namespace pellicord

namespace pellicord {
namespace {

struct CasoUrl {
  const char* entrada;
  const char* base;  // nullptr: sin base
  const char* href;  // nullptr: tiene que fallar con `mensaje`
  const char* mensaje;
};

std::expected<Url, std::string> parsear_con_base(const char* entrada, const char* base) {
  if (base == nullptr) return parsear_url(entrada);
  auto b = parsear_url(base);
  if (!b) return std::unexpected("base: " + b.error());
  return parsear_url(entrada, &*b);
}

// Lo que los datos públicos no cubren: file:, formas de IPv4 e IPv6, puertos por defecto,
// y qué mensaje da cada fallo.
TEST(Url, CasosPropios) {
  const CasoUrl casos[] = {
      // file: y letras de unidad
      {"file:///C:/x/../..", nullptr, "file:///C:/", nullptr},
      {"file://localhost/etc/x", nullptr, "file:///etc/x", nullptr},
      {"file:c:\\foo\\bar", nullptr, "file:///c:/foo/bar", nullptr},
      {"file://C|/x", nullptr, "file:///C:/x", nullptr},
      {"/d:/x", "file:///c:/a/b", "file:///d:/x", nullptr},
      {"x", "file:///C:/a", "file:///C:/x", nullptr},
      {"/x", "file:///C:/a/b", "file:///C:/x", nullptr},
      {"..", "file:///C:/", "file:///C:/", nullptr},
      {"file://Servidor/share/x", nullptr, "file://servidor/share/x", nullptr},
      {"file:/%2e%2E/a/%2e/b", nullptr, "file:///a/b", nullptr},
      {"?q", "file:///a/b?x#y", "file:///a/b?q", nullptr},
      {"file://[1:0::]/x", nullptr, "file://[1::]/x", nullptr},
      // IPv4
      {"http://0x7f.1/", nullptr, "http://127.0.0.1/", nullptr},
      {"http://017700000001/", nullptr, "http://127.0.0.1/", nullptr},
      {"http://4294967295/", nullptr, "http://255.255.255.255/", nullptr},
      {"http://1.2.3.4./", nullptr, "http://1.2.3.4/", nullptr},
      {"http://0x/", nullptr, "http://0.0.0.0/", nullptr},
      {"http://1.2.3.256/", nullptr, nullptr, "invalid IPv4 address"},
      {"http://4294967296/", nullptr, nullptr, "invalid IPv4 address"},
      {"http://1.2.3.4.5/", nullptr, nullptr, "invalid IPv4 address"},
      {"http://a.09/", nullptr, nullptr, "invalid IPv4 address"},
      // IPv6 y su compresión
      {"http://[0:0:0:0:0:0:0:1]/", nullptr, "http://[::1]/", nullptr},
      {"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/", nullptr},
      {"http://[1:0:0:2:0:0:3:4]/", nullptr, "http://[1::2:0:0:3:4]/", nullptr},
      {"http://[1:0:2:3:4:5:6:7]/", nullptr, "http://[1:0:2:3:4:5:6:7]/", nullptr},
      {"http://[::FFFF:1.2.3.4]:8080/", nullptr, "http://[::ffff:102:304]:8080/", nullptr},
      {"http://[::1/", nullptr, nullptr, "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr, "invalid IPv6 address"},
      {"http://[1::2::3]/", nullptr, nullptr, "invalid IPv6 address"},
      {"http://[::1.2.3]/", nullptr, nullptr, "invalid IPv6 address"},
      // Puertos
      {"https://a:443/", nullptr, "https://a/", nullptr},
      {"ws://a:80", nullptr, "ws://a/", nullptr},
      {"ftp://a:21/", nullptr, "ftp://a/", nullptr},
      {"http://a:0443/", nullptr, "http://a:443/", nullptr},
      {"http://a:000000000000000080/", nullptr, "http://a/", nullptr},
      {"http://a:65536/", nullptr, nullptr, "invalid port number"},
      {"http://a:99999999999999999999/", nullptr, nullptr, "invalid port number"},
      {"http://a:8x/", nullptr, nullptr, "invalid port number"},
      // Dominios
      {"HTTPS://EXAMPLE.com./A", nullptr, "https://example.com./A", nullptr},
      {"http://Ünicode.Example/", nullptr, "http://xn--nicode-2ya.example/", nullptr},
      {"http://a..b/", nullptr, "http://a..b/", nullptr},
      {"http://-x-.ß/", nullptr, "http://-x-.xn--zca/", nullptr},
      {"http://xn--a.com/", nullptr, nullptr, "invalid international domain name"},
      {"http://\xC2\xAD/", nullptr, nullptr, "invalid international domain name"},
      {"http://a\xEF\xBF\xBD""b/", nullptr, nullptr, "invalid international domain name"},
      {"http://a<b/", nullptr, nullptr, "invalid domain character"},
      {"http://a%25b/", nullptr, nullptr, "invalid domain character"},
      {"http://a%00b/", nullptr, nullptr, "invalid domain character"},
      {"sc://a b/", nullptr, nullptr, "invalid domain character"},
      {"http://", nullptr, nullptr, "empty host"},
      {"http://u@/x", nullptr, nullptr, "empty host"},
      {"http://:80/", nullptr, nullptr, "empty host"},
      // Relativas
      {"../../x?y#z", "https://h:8443/a/b/c", "https://h:8443/x?y#z", nullptr},
      {"//otro/p", "https://h/a", "https://otro/p", nullptr},
      {"", "https://h/a?q#f", "https://h/a?q", nullptr},
      {"#g", "mailto:x?y", "mailto:x?y#g", nullptr},
      {"foo", nullptr, nullptr, "relative URL without a base"},
      {"", nullptr, nullptr, "relative URL without a base"},
      {"foo", "mailto:x", nullptr, "relative URL with a cannot-be-a-base base"},
      // Bytes que no son UTF-8 pasan a U+FFFD, uno por cada parte mal formada más larga
      {"http://a/\xFF?\xC3", nullptr, "http://a/%EF%BF%BD?%EF%BF%BD", nullptr},
      {"http://a/\xE2\x82x\xF0\x9F\x98?\xED\xA0\x80", nullptr,
       "http://a/%EF%BF%BDx%EF%BF%BD?%EF%BF%BD%EF%BF%BD%EF%BF%BD", nullptr},
  };
  for (const auto& c : casos) {
    auto r = parsear_con_base(c.entrada, c.base);
    if (c.href != nullptr) {
      ASSERT_TRUE(r) << c.entrada << ": " << r.error();
      EXPECT_EQ(r->href(), c.href) << c.entrada;
    } else {
      ASSERT_FALSE(r) << c.entrada << " dio " << r->href();
      EXPECT_EQ(prueba::fallo_de(r), c.mensaje) << c.entrada;
    }
  }
}

TEST(Url, OrigenesYPartes) {
  auto u = parsear_url("https://Usu:Cla@EJ.example:8443/p/q?x=1#f").value();
  EXPECT_EQ(u.protocolo(), "https:");
  EXPECT_EQ(u.usuario, "Usu");
  EXPECT_EQ(u.clave, "Cla");
  EXPECT_EQ(u.host_texto(), "ej.example");
  EXPECT_EQ(u.host_y_puerto(), "ej.example:8443");
  EXPECT_EQ(u.puerto_texto(), "8443");
  EXPECT_EQ(u.puerto_efectivo(), 8443);
  EXPECT_EQ(u.ruta_texto(), "/p/q");
  EXPECT_EQ(u.consulta_texto(), "?x=1");
  EXPECT_EQ(u.fragmento_texto(), "#f");
  EXPECT_EQ(origen_de(u).serializar(), "https://ej.example:8443");

  auto sin_puerto = parsear_url("https://ej.example/").value();
  EXPECT_EQ(sin_puerto.puerto_efectivo(), 443);
  EXPECT_EQ(sin_puerto.puerto_texto(), "");
  EXPECT_TRUE(mismo_origen(sin_puerto, parsear_url("https://EJ.example:443/otra?z").value()));
  EXPECT_FALSE(mismo_origen(sin_puerto, parsear_url("http://ej.example:443/").value()));
  EXPECT_FALSE(mismo_origen(sin_puerto, parsear_url("https://ej.example:8443/").value()));
  EXPECT_TRUE(mismo_origen(sin_puerto, parsear_url("blob:https://ej.example/x").value()));

  // Orígenes opacos: ni siquiera una URL es del mismo origen que sí misma.
  for (const char* t : {"file:///a", "data:text/plain,x", "sc://h/", "blob:ftp://h/", "blob:blob:https://h/",
                        "blob:nada"}) {
    auto o = parsear_url(t).value();
    EXPECT_TRUE(origen_de(o).opaco) << t;
    EXPECT_FALSE(mismo_origen(o, o)) << t;
  }
  EXPECT_FALSE(origen_de(parsear_url("blob:https://h:1/").value()).opaco);
}

// El análisis es lineal: estas entradas de varios MB terminarían en minutos si no lo fuera.
TEST(Url, EntradasLargasPatologicas) {
  const std::size_t n = 300'000;
  const std::string casos[] = {
      "http://" + std::string(n, '@') + "h/",
      "http://h/" + [&] {
        std::string s;
        for (std::size_t i = 0; i < n / 3; ++i) s += "../";
        return s;
      }(),
      "http://h/" + std::string(n, '/'),
      "http://" + std::string(n, 'a') + "/",
      "http://[" + std::string(n, ':') + "]/",
      "http://h:" + std::string(n, '0') + "/",
      "sc:" + std::string(n, ' ') + "x",
      "http://h/?" + std::string(n, '\''),
      std::string(n, 'a') + ":",
      "http://\xC3\xBC" + std::string(n, 'a') + "/",
  };
  for (const auto& c : casos) {
    auto r = parsear_url(c);
    if (r) {
      EXPECT_EQ(parsear_url(r->href())->href(), r->href());
    }
  }
}

TEST(UrlSinUsuario, QuitaUsuarioYClaveDeLaAutoridad) {
  struct Caso {
    const char* url;
    const char* esperado;
  };
  const Caso casos[] = {
      {"https://ana:secreta@127.0.0.1:8443/x?y#z", "https://127.0.0.1:8443/x?y#z"},
      {"https://ana@servidor.example/", "https://servidor.example/"},
      {"HTTPS://ana:se@cre@ta@servidor.example/p@q", "HTTPS://servidor.example/p@q"},
      {"https:ana:secreta@servidor.example/x", "https:servidor.example/x"},
      {"https:\\\\ana:secreta@servidor.example\\x", "https:\\\\servidor.example\\x"},
      {"//ana:secreta@servidor.example/x", "//servidor.example/x"},
      {"otro+esq://ana@h/x", "otro+esq://h/x"},
      {"https://servidor.example/p@q", "https://servidor.example/p@q"},
      {"https://servidor.example?a@b", "https://servidor.example?a@b"},
      {"mailto:ana@servidor.example", "mailto:ana@servidor.example"},
      {"mods/a@b.jar", "mods/a@b.jar"},
      {"no es una url", "no es una url"},
      {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(url_sin_usuario(c.url), c.esperado) << c.url;
}

}  // namespace
}  // namespace pellicord
