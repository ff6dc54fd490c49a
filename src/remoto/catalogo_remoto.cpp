#include "remoto/catalogo_remoto.hpp"

#include <fmt/format.h>

#include "base/bitacora.hpp"
#include "remoto/http.hpp"
#include "remoto/url.hpp"

namespace pellicord {

Vacio exigir_https(const Url& base) {
  // El cliente solo habla http y https: en la propia máquina tampoco vale otro esquema.
  if (base.esquema == "https" || (base.esquema == "http" && es_host_local(base.host_texto()))) return {};
  return error(Fallo::formato_invalido("el servidor tiene que usar https://"));
}

namespace {

Resultado<CatalogoRemoto> probar_servidor(const Entorno& entorno, const Red& red,
                                          const std::string& servidor) {
  std::string texto = servidor;
  if (texto.empty() || texto.back() != '/') texto += '/';
  auto base = parsear_url(texto);
  if (!base) return error(Fallo::formato_invalido(fmt::format("URL del servidor: {}", base.error())));
  if (auto r = exigir_https(*base); !r) return error(std::move(r.error()));

  CatalogoRemoto remoto;
  remoto.conexion.base = std::move(*base);
  remoto.conexion.llave = entorno.llave_catalogo;
  remoto.conexion.cliente = red.cliente;
  remoto.conexion.host_cdn = entorno.host_cdn;
  remoto.conexion.parada = red.parada;

  auto url = parsear_url("catalogo.json", &remoto.conexion.base);
  if (!url) return error(Fallo::formato_invalido(fmt::format("URL del servidor: {}", url.error())));
  auto bytes = descargar_firmado(remoto.conexion, *url);
  if (!bytes) return error(std::move(bytes.error()));
  auto catalogo = leer_catalogo({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  if (!catalogo) return error(std::move(catalogo.error()));
  remoto.catalogo = std::move(*catalogo);
  return remoto;
}

}  // namespace

Resultado<CatalogoRemoto> descargar_catalogo(const Entorno& entorno, const Red& red) {
  Fallo ultimo = Fallo::otro("no hay servidores configurados");
  for (const auto& s : red.servidores) {
    if (red.detenida()) return error(fallo_detenido());
    auto r = probar_servidor(entorno, red, s);
    if (r) return r;
    // Cortado por la parada: el servidor no falló, y no se prueba otro.
    if (red.detenida()) return error(fallo_detenido());
    a_salida_de_errores(fmt::format("servidor {} no disponible: {}", url_sin_usuario(s), describir_fallo(r.error())));
    ultimo = std::move(r.error());
  }
  return error(std::move(ultimo));
}

}  // namespace pellicord
