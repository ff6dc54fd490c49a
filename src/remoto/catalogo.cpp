#include "remoto/catalogo.hpp"

#include "remoto/catalogo_esquema.hpp"

namespace pellicord {

Resultado<Catalogo> leer_catalogo(std::string_view bytes) { return leer_json<Catalogo>(bytes); }

}  // namespace pellicord
