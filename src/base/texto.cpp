#include "base/texto.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/fallo.hpp"

namespace pellicord {

std::string minusculas_unicode(std::string_view texto) {
  // Sin locale: minúsculas completas según Unicode (como la raíz de ICU)
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(texto.data(), static_cast<int32_t>(texto.size())));
  u.toLower(icu::Locale::getRoot());
  std::string salida;
  u.toUTF8String(salida);
  return salida;
}

std::string minusculas_ascii(std::string_view texto) {
  std::string s(texto);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string mayusculas_ascii(std::string_view texto) {
  std::string s(texto);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool iguales_sin_mayusculas_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && minusculas_ascii(a) == minusculas_ascii(b);
}

std::string recortar_unicode(std::string_view texto) {
  const auto* p = reinterpret_cast<const uint8_t*>(texto.data());
  int32_t n = static_cast<int32_t>(texto.size());
  int32_t inicio = 0;
  while (inicio < n) {
    int32_t i = inicio;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    inicio = i;
  }
  int32_t fin = n;
  while (fin > inicio) {
    int32_t i = fin;
    UChar32 c;
    U8_PREV(p, inicio, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    fin = i;
  }
  return std::string(texto.substr(static_cast<std::size_t>(inicio), static_cast<std::size_t>(fin - inicio)));
}

std::string_view nombre_de_programa(std::string_view programa) {
  auto barra = programa.find_last_of("/\\");
  return barra == std::string_view::npos ? programa : programa.substr(barra + 1);
}

std::string texto_con_reemplazo(std::string_view bytes) {
  if (es_utf8_valido(bytes)) return std::string(bytes);
  // ICU sustituye cada parte mal formada máxima por U+FFFD
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
  std::string salida;
  u.toUTF8String(salida);
  return salida;
}

}  // namespace pellicord
