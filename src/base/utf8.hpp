// UTF-8: la lectura de secuencias del programa (validar, recorrer, reemplazar, escribir). La única
// otra es la de GLib en los avisos del escritorio (plataforma/linux/avisos.cpp), que también
// cambia los NUL.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/fallo.hpp"

namespace pellicord {

// Lo que empieza en un byte de un texto: un carácter bien formado (sin sobrelargas ni
// sustitutos, como mucho U+10FFFF) o la parte mal formada más larga que empieza ahí.
struct CaracterUtf8 {
  char32_t punto = 0;     // el carácter, si es válido
  std::size_t largo = 1;  // bytes que ocupa (los de la parte mal formada si no es válido)
  bool valido = false;
};

// El carácter que empieza en texto[i] (i < texto.size()).
CaracterUtf8 leer_utf8(std::string_view texto, std::size_t i);
bool es_utf8_valido(std::string_view texto);
// Los bytes que siguen al primero de una secuencia (10xxxxxx): no empiezan un carácter.
inline bool es_continuacion_utf8(unsigned char c) { return (c & 0xC0) == 0x80; }
// Agrega el carácter codificado en UTF-8.
void agregar_utf8(std::string& destino, char32_t punto);

// Bytes del sistema (rutas, argumentos) o de una URL a UTF-8 válido: cada parte mal formada más
// larga pasa a U+FFFD, como en el decodificador del estándar Encoding.
std::string texto_con_reemplazo(std::string_view bytes);
// Bytes descargados a texto UTF-8 estricto, o FormatoInvalido "archivo no es UTF-8".
Resultado<std::string> bytes_a_texto(std::vector<unsigned char> bytes);

}  // namespace pellicord
