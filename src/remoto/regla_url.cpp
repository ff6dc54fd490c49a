#include "remoto/regla_url.hpp"

#include <fmt/format.h>

namespace pellicord {

Resultado<Url> resolver_url(const Url& servidor, const Url& base, std::string_view referencia) {
  auto url = parsear_url(referencia, &base);
  if (!url)
    return error(Fallo::formato_invalido(fmt::format("{}: {}", url_sin_usuario(referencia), url.error())));
  // Solo cuenta el origen del servidor, no el de la base: se puede ir a cualquier ruta del
  // mismo servidor, nunca a otro esquema, host o puerto.
  if (!mismo_origen(*url, servidor)) return error(Fallo::sitio_no_permitido(url_sin_usuario(url->href())));
  return std::move(*url);
}

}  // namespace pellicord
