#include "base/texto.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "base/utf8.hpp"

namespace pellicord {

std::string minusculas_unicode(std::string_view texto) {
  // Sin locale: minúsculas completas según Unicode (como la raíz de ICU)
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(texto.data(), static_cast<int32_t>(texto.size())));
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
  // Un byte que no forma un carácter no es espacio: corta el recorte como cualquier letra.
  auto espacio = [](const CaracterUtf8& c) {
    return c.valido && u_isUWhiteSpace(static_cast<UChar32>(c.punto));
  };
  std::size_t inicio = texto.size(), fin = 0;
  for (std::size_t i = 0; i < texto.size();) {
    auto c = leer_utf8(texto, i);
    if (!espacio(c)) {
      inicio = std::min(inicio, i);
      fin = i + c.largo;
    }
    i += c.largo;
  }
  return inicio < fin ? std::string(texto.substr(inicio, fin - inicio)) : std::string();
}

std::string_view nombre_de_programa(std::string_view programa) {
  auto barra = programa.find_last_of("/\\");
  return barra == std::string_view::npos ? programa : programa.substr(barra + 1);
}

}  // namespace pellicord
