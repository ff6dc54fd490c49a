// La regla de las URL de un pack: resolver una referencia y no salir del servidor.
#pragma once

#include <string_view>

#include "base/fallo.hpp"
#include "remoto/url.hpp"

namespace pellicord {

// Resuelve `referencia` (el texto tal como está escrito) contra `base` y exige el mismo
// origen que `servidor`. Si no analiza: FormatoInvalido "<referencia>: <mensaje>"; si el
// origen es otro u opaco: SitioNoPermitido con la URL resuelta completa.
Resultado<Url> resolver_url(const Url& servidor, const Url& base, std::string_view referencia);

}  // namespace pellicord
