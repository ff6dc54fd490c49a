// Verificación de firmas minisign (solo la forma con prehash, "ED").
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/fallo.hpp"

namespace pellicord {

// Comprueba que `firma` (el archivo .minisig) firma `datos` con la llave pública en texto
// `llave` (archivo de llave minisign, dos líneas). El fallo es siempre FirmaInvalida.
Vacio verificar_minisign(std::string_view llave, std::span<const unsigned char> firma,
                         std::span<const unsigned char> datos);
// Lo mismo, y da el comentario de confianza (sin su prefijo), ya comprobado por la firma global.
Resultado<std::string> verificar_minisign_comentario(std::string_view llave,
                                                     std::span<const unsigned char> firma,
                                                     std::span<const unsigned char> datos);

}  // namespace pellicord
