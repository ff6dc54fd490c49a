// Reglas de texto compartidas: mayúsculas y minúsculas, espacios.
#pragma once

#include <string>
#include <string_view>

namespace pellicord {

// Minúsculas Unicode completas (no solo ASCII) de un texto UTF-8.
std::string minusculas_unicode(std::string_view texto);
// Solo las letras ASCII A-Z pasan a minúsculas; el resto queda igual.
std::string minusculas_ascii(std::string_view texto);
std::string mayusculas_ascii(std::string_view texto);
bool iguales_sin_mayusculas_ascii(std::string_view a, std::string_view b);
// Quita los espacios en blanco Unicode del principio y del final.
std::string recortar_unicode(std::string_view texto);
// La última parte de un programa tal como se lanzó (tras el último "/" o "\"); vacía si termina
// en uno de ellos.
std::string_view nombre_de_programa(std::string_view programa);

}  // namespace pellicord
