#include "registros/profundidad_json.hpp"

#include "base/utf8.hpp"
#include "registros/registro.hpp"

namespace pellicord {

std::optional<Fallo> exceso_de_profundidad_json(std::string_view json) {
  std::size_t linea = 1, columna = 0;
  int profundidad = 0;
  bool en_texto = false, escapado = false;
  for (char c : json) {
    const auto ch = static_cast<unsigned char>(c);
    if (ch == '\n') {
      ++linea;
      columna = 0;
    } else if (!es_continuacion_utf8(ch)) {
      ++columna;
    }
    if (en_texto) {
      // Dentro de un texto los corchetes no cuentan; una comilla escapada no lo cierra.
      if (escapado) {
        escapado = false;
      } else if (ch == '\\') {
        escapado = true;
      } else if (ch == '"') {
        en_texto = false;
      }
    } else if (ch == '"') {
      en_texto = true;
    } else if (ch == '[' || ch == '{') {
      if (++profundidad > profundidad_maxima_json)
        return fallo_desde_json(texto_profundidad_excedida, linea, columna);
    } else if ((ch == ']' || ch == '}') && profundidad > 0) {
      --profundidad;
    }
  }
  return std::nullopt;
}

}  // namespace pellicord
