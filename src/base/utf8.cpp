#include "base/utf8.hpp"

namespace pellicord {

namespace {

// El rango permitido del segundo byte según el primero (los demás siguen siempre en 80..BF).
struct Rango {
  unsigned char desde, hasta;
};

}  // namespace

CaracterUtf8 leer_utf8(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return {c, 1, true};
  std::size_t largo;
  char32_t punto;
  Rango segundo{0x80, 0xBF};
  if (c >= 0xC2 && c <= 0xDF) {
    largo = 2, punto = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    largo = 3, punto = c & 0x0F;
    if (c == 0xE0) segundo = {0xA0, 0xBF};  // sin sobrelargas
    if (c == 0xED) segundo = {0x80, 0x9F};  // sin sustitutos
  } else if (c >= 0xF0 && c <= 0xF4) {
    largo = 4, punto = c & 0x07;
    if (c == 0xF0) segundo = {0x90, 0xBF};
    if (c == 0xF4) segundo = {0x80, 0x8F};  // nada por encima de U+10FFFF
  } else {
    return {0, 1, false};  // continuación suelta, C0, C1 o F5..FF
  }
  for (std::size_t k = 1; k < largo; ++k) {
    const Rango r = k == 1 ? segundo : Rango{0x80, 0xBF};
    if (i + k >= s.size() || byte(i + k) < r.desde || byte(i + k) > r.hasta) return {0, k, false};
    punto = (punto << 6) | (byte(i + k) & 0x3F);
  }
  return {punto, largo, true};
}

bool es_utf8_valido(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = leer_utf8(s, i);
    if (!c.valido) return false;
    i += c.largo;
  }
  return true;
}

void agregar_utf8(std::string& r, char32_t cp) {
  if (cp < 0x80) {
    r += static_cast<char>(cp);
  } else if (cp < 0x800) {
    r += static_cast<char>(0xC0 | (cp >> 6));
    r += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    r += static_cast<char>(0xE0 | (cp >> 12));
    r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    r += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    r += static_cast<char>(0xF0 | (cp >> 18));
    r += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    r += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string texto_con_reemplazo(std::string_view bytes) {
  std::string salida;
  salida.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto c = leer_utf8(bytes, i);
    if (c.valido)
      salida.append(bytes.substr(i, c.largo));
    else
      salida += "\xEF\xBF\xBD";
    i += c.largo;
  }
  return salida;
}

Resultado<std::string> bytes_a_texto(std::vector<unsigned char> bytes) {
  std::string texto(bytes.begin(), bytes.end());
  if (!es_utf8_valido(texto)) return error(Fallo::formato_invalido("archivo no es UTF-8"));
  return texto;
}

}  // namespace pellicord
