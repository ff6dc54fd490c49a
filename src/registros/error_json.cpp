#include "registros/error_json.hpp"

#include <cstdio>

#include "base/utf8.hpp"
#include "registros/registro.hpp"

namespace pellicord {

Fallo fallo_de_json(const nlohmann::json::exception& e) {
  // what() de nlohmann: "[json.exception.parse_error.101] parse error at line 3, column 7: ...",
  // con los bytes leídos tal cual: los que no son UTF-8 pasan a U+FFFD.
  const std::string limpio = texto_con_reemplazo(e.what());
  std::string_view texto = limpio;
  if (auto fin = texto.find("] "); texto.starts_with("[json.exception.") && fin != std::string_view::npos)
    texto.remove_prefix(fin + 2);
  constexpr std::string_view prefijo = "parse error at line ";
  unsigned long linea = 0, columna = 0;
  int leidos = 0;
  if (texto.starts_with(prefijo) &&
      std::sscanf(std::string(texto.substr(prefijo.size())).c_str(), "%lu, column %lu: %n", &linea, &columna,
                  &leidos) == 2 &&
      leidos > 0) {
    auto descripcion = texto.substr(prefijo.size() + static_cast<std::size_t>(leidos));
    return fallo_desde_json(descripcion, linea, columna);
  }
  return Fallo::formato_invalido(std::string(texto));
}

}  // namespace pellicord
