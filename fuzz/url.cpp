// Analiza bytes arbitrarios, con y sin base, y exige que la serialización sea estable:
// volver a analizar el href da la misma URL, el mismo href y el mismo origen; sin su información de
// usuario, la misma URL sin usuario ni clave.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "remoto/url.hpp"

using namespace pellicord;

namespace {

void comprobar(bool ok) {
  if (!ok) __builtin_trap();
}

void ida_y_vuelta(const Url& u) {
  const std::string href = u.href();
  auto otra = parsear_url(href);
  comprobar(otra.has_value());
  comprobar(otra->href() == href);
  comprobar(*otra == u);
  const Origen a = origen_de(u), b = origen_de(*otra);
  comprobar(a.opaco == b.opaco && a.serializar() == b.serializar());
  comprobar(mismo_origen(u, *otra) == !a.opaco);
  // Sin usuario ni clave: la misma URL con esas dos partes vacías.
  auto sin = parsear_url(url_sin_usuario(href));
  comprobar(sin.has_value());
  Url esperada = u;
  esperada.usuario.clear();
  esperada.clave.clear();
  comprobar(*sin == esperada);
  // Partes de la API: no deben romper nada.
  (void)u.host_y_puerto();
  (void)u.consulta_texto();
  (void)u.fragmento_texto();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  std::string_view texto(reinterpret_cast<const char*>(datos), largo);

  if (auto u = parsear_url(texto)) ida_y_vuelta(*u);

  // Con base: lo que precede al primer salto de línea es la base (o una fija si no analiza).
  std::string_view base_texto = "https://usuario@h.example:8443/p/a/index.toml?q#f";
  std::string_view entrada = texto;
  if (auto salto = texto.find('\n'); salto != std::string_view::npos) {
    base_texto = texto.substr(0, salto);
    entrada = texto.substr(salto + 1);
  }
  auto base = parsear_url(base_texto);
  if (!base) base = parsear_url("https://usuario@h.example:8443/p/a/index.toml?q#f");
  if (auto u = parsear_url(entrada, &*base)) ida_y_vuelta(*u);
  return 0;
}
