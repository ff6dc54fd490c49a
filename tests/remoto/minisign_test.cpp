#include "remoto/minisign.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/firmas.hpp"
#include "fixtures/resultado.hpp"
#include "fixtures/sistema.hpp"

namespace pellicord {
namespace {

using prueba::OpcionesFirma;

constexpr const char* codificacion = "Invalid encoding in minisign data";
constexpr const char* no_soportado = "This signature algorithm is not supported by this implementation";
constexpr const char* otra_llave = "The signature was created with a different key than the one provided";
constexpr const char* fallida = "The signature verification failed";

std::span<const unsigned char> bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::vector<std::string> lineas(const std::string& texto) {
  std::vector<std::string> v;
  std::size_t i = 0;
  while (i < texto.size()) {
    auto f = texto.find('\n', i);
    v.push_back(texto.substr(i, f - i));
    i = f == std::string::npos ? texto.size() : f + 1;
  }
  return v;
}

std::string unir(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\n";
  return s;
}

// Cambia los bytes decodificados de la línea `i` (0 = primera) de un texto minisign.
template <class F>
std::string alterar_binario(const std::string& texto, std::size_t i, F cambio) {
  auto v = lineas(texto);
  auto bin = prueba::de_base64(v[i]);
  cambio(bin);
  v[i] = prueba::a_base64(bin);
  return unir(v);
}

class Minisign : public ::testing::Test {
 protected:
  Vacio verificar(std::string_view firma, std::string_view datos) { return verificar(llave_, firma, datos); }
  Vacio verificar(std::string_view llave, std::string_view firma, std::string_view datos) {
    return verificar_minisign(llave, bytes(firma), bytes(datos));
  }

  prueba::ParLlaves par_ = prueba::crear_llaves();
  std::string llave_ = prueba::texto_llave_publica(par_);
  std::string datos_ = "{\"perfiles\": []}\n";
};

TEST_F(Minisign, FirmaConPrehashValida) {
  EXPECT_TRUE(verificar(prueba::firmar(par_, datos_), datos_));
  EXPECT_TRUE(verificar(prueba::firmar(par_, ""), ""));  // archivo vacío
}

TEST_F(Minisign, FinesDeLineaCrLfYUltimaLineaSinSalto) {
  OpcionesFirma crlf;
  crlf.crlf = true;
  std::string f = prueba::firmar(par_, datos_, crlf);
  ASSERT_NE(f.find("\r\n"), std::string::npos);
  EXPECT_TRUE(verificar(f, datos_));
  f.resize(f.size() - 2);  // sin el último CR LF
  EXPECT_TRUE(verificar(f, datos_));

  std::string g = prueba::firmar(par_, datos_);
  g.pop_back();
  EXPECT_TRUE(verificar(g, datos_));
  // La llave también: CR LF, o sin el salto final.
  std::string llave_crlf = lineas(llave_)[0] + "\r\n" + lineas(llave_)[1] + "\r\n";
  EXPECT_TRUE(verificar(llave_crlf, g, datos_));
  EXPECT_TRUE(verificar(llave_.substr(0, llave_.size() - 1), g, datos_));
  // Un CR que no precede a un LF sigue siendo parte de la línea.
  EXPECT_EQ(prueba::fallo_de(verificar(g + "\r", datos_)), Fallo::firma_invalida(codificacion));
}

TEST_F(Minisign, LineasDeMasSeIgnoran) {
  // Aunque no se lean, siguen siendo parte del archivo, que debe ser texto.
  EXPECT_EQ(prueba::fallo_de(verificar(prueba::firmar(par_, datos_) + "otra línea\n\xff\n", datos_)),
            Fallo::firma_invalida("firma no es texto"));
  EXPECT_TRUE(verificar(prueba::firmar(par_, datos_) + "otra línea\nmás\n", datos_));
}

TEST_F(Minisign, FirmaQueNoEsTexto) {
  std::string f = prueba::firmar(par_, datos_);
  f[5] = '\xff';
  EXPECT_EQ(prueba::fallo_de(verificar(f, datos_)), Fallo::firma_invalida("firma no es texto"));
  // Antes que la llave: aunque la llave tampoco sirva.
  EXPECT_EQ(prueba::fallo_de(verificar("sin llave", f, datos_)), Fallo::firma_invalida("firma no es texto"));
}

TEST_F(Minisign, LlavesInvalidas) {
  auto l = lineas(llave_);
  struct Caso {
    std::string llave;
    const char* motivo;
  };
  const Caso casos[] = {
      {"", codificacion},
      {l[0] + "\n", codificacion},
      {l[1] + "\n", codificacion},  // una sola línea
      {l[0] + "\n" + l[1].substr(1) + "\n", codificacion},
      {l[0] + "\n" + l[1] + "=\n", codificacion},
      {l[0] + "\n " + l[1] + "\n", codificacion},
      {alterar_binario(llave_, 1, [](auto& b) { b.pop_back(); }), codificacion},
      {alterar_binario(llave_, 1, [](auto& b) { b.push_back(0); }), codificacion},
      {alterar_binario(llave_, 1, [](auto& b) { b[0] = 'e'; }), no_soportado},
      {alterar_binario(llave_, 1, [](auto& b) { b[1] = 'x'; }), no_soportado},
  };
  std::string firma = prueba::firmar(par_, datos_);
  for (const auto& c : casos) {
    EXPECT_EQ(prueba::fallo_de(verificar(c.llave, firma, datos_)),
              Fallo::firma_invalida(std::string("llave pública inválida: ") + c.motivo))
        << c.llave;
  }
  // "ED" en la llave también vale.
  EXPECT_TRUE(verificar(alterar_binario(llave_, 1, [](auto& b) { b[1] = 'D'; }), firma, datos_));
}

TEST_F(Minisign, FirmasMalFormadas) {
  std::string f = prueba::firmar(par_, datos_);
  auto v = lineas(f);
  auto con = [&](std::size_t i, std::string nueva) {
    auto w = v;
    w[i] = std::move(nueva);
    return unir(w);
  };
  struct Caso {
    std::string firma;
    const char* texto;
  };
  const Caso casos[] = {
      {"", codificacion},
      {v[0] + "\n", codificacion},
      {v[0] + "\n" + v[1] + "\n", codificacion},
      {v[0] + "\n" + v[1] + "\n" + v[2] + "\n", codificacion},  // tres líneas
      {con(1, v[1].substr(0, v[1].size() - 1)), codificacion},
      {alterar_binario(f, 1, [](auto& b) { b.pop_back(); }), codificacion},
      {alterar_binario(f, 1, [](auto& b) { b.push_back(1); }), codificacion},
      {alterar_binario(f, 3, [](auto& b) { b.pop_back(); }), codificacion},
      {con(3, "no*es*base64"), codificacion},
      {con(2, "trusted comment:"), codificacion},
      {con(2, "Trusted comment: " + v[2].substr(17)), codificacion},
      {con(2, "untrusted comment: x"), codificacion},
      {alterar_binario(f, 1, [](auto& b) { b[1] = 'x'; }), no_soportado},
      {alterar_binario(f, 1, [](auto& b) { b[0] = 'e'; }), no_soportado},
      {alterar_binario(f, 1, [](auto& b) { b[1] = 'E'; }), no_soportado},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(prueba::fallo_de(verificar(c.firma, datos_)), Fallo::firma_invalida(c.texto)) << c.firma;
  }
  // Una primera línea cualquiera, vacía incluso, basta.
  EXPECT_TRUE(verificar(con(0, ""), datos_));
  // El comentario de confianza puede ser vacío.
  OpcionesFirma vacio;
  vacio.comentario_confiable = "";
  EXPECT_TRUE(verificar(prueba::firmar(par_, datos_, vacio), datos_));
}

TEST_F(Minisign, LlaveDistinta) {
  auto otra = prueba::crear_llaves();
  EXPECT_EQ(prueba::fallo_de(verificar(prueba::firmar(otra, datos_), datos_)),
            Fallo::firma_invalida(otra_llave));
}

TEST_F(Minisign, FirmaAntigua) {
  OpcionesFirma antigua;
  antigua.prehash = false;
  EXPECT_EQ(prueba::fallo_de(verificar(prueba::firmar(par_, datos_, antigua), datos_)),
            Fallo::firma_invalida("Unexpected signature algorithm"));
  // Con otra llave informa la llave.
  auto otra = prueba::crear_llaves();
  EXPECT_EQ(prueba::fallo_de(verificar(prueba::firmar(otra, datos_, antigua), datos_)),
            Fallo::firma_invalida(otra_llave));
}

TEST_F(Minisign, DatosOComentarioAlterados) {
  std::string f = prueba::firmar(par_, datos_);
  EXPECT_EQ(prueba::fallo_de(verificar(f, datos_ + " ")), Fallo::firma_invalida(fallida));
  EXPECT_EQ(prueba::fallo_de(verificar(f, "")), Fallo::firma_invalida(fallida));

  auto v = lineas(f);
  v[2].back() ^= 1;  // un carácter del comentario de confianza
  EXPECT_EQ(prueba::fallo_de(verificar(unir(v), datos_)), Fallo::firma_invalida(fallida));

  // La firma de los datos alterada, con el mismo id.
  EXPECT_EQ(prueba::fallo_de(verificar(alterar_binario(f, 1, [](auto& b) { b[20] ^= 0x40; }), datos_)),
            Fallo::firma_invalida(fallida));
  // La firma global alterada.
  EXPECT_EQ(prueba::fallo_de(verificar(alterar_binario(f, 3, [](auto& b) { b[0] ^= 1; }), datos_)),
            Fallo::firma_invalida(fallida));
  // La primera línea no está firmada.
  v = lineas(f);
  v[0] = "untrusted comment: cualquier cosa";
  EXPECT_TRUE(verificar(unir(v), datos_));
}

// Firmas hechas por la herramienta minisign.
TEST_F(Minisign, FirmasDeLaHerramienta) {
  prueba::CarpetaTemporal t;
  auto pub = t.ruta() / "llave.pub", sec = t.ruta() / "llave.key", archivo = t.ruta() / "catalogo.json";
  ASSERT_EQ(prueba::ejecutar_programa({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()}), 0);
  prueba::escribir_archivo(archivo, datos_);
  ASSERT_EQ(prueba::ejecutar_programa(
                {"minisign", "-S", "-s", sec.string(), "-m", archivo.string(), "-t", "catálogo de prueba"}),
            0);
  std::string llave = prueba::leer_archivo(pub);
  std::string firma = prueba::leer_archivo(t.ruta() / "catalogo.json.minisig");
  EXPECT_TRUE(verificar(llave, firma, datos_));
  EXPECT_EQ(prueba::fallo_de(verificar(llave, firma, datos_ + "x")), Fallo::firma_invalida(fallida));
  EXPECT_EQ(prueba::fallo_de(verificar(llave_, firma, datos_)), Fallo::firma_invalida(otra_llave));

  ASSERT_EQ(prueba::ejecutar_programa({"minisign", "-S", "-l", "-s", sec.string(), "-m", archivo.string()}),
            0);
  EXPECT_EQ(
      prueba::fallo_de(verificar(llave, prueba::leer_archivo(t.ruta() / "catalogo.json.minisig"), datos_)),
      Fallo::firma_invalida("Unexpected signature algorithm"));

  // La llave que escribe la herramienta y la de la ayuda tienen la misma forma (el id de la
  // herramienta va sin ceros a la izquierda, así que su largo puede variar en uno o más).
  EXPECT_EQ(lineas(llave)[0].substr(0, 39), lineas(llave_)[0].substr(0, 39));
}

}  // namespace
}  // namespace pellicord
