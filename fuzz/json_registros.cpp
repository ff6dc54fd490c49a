// Bytes cualesquiera a los lectores JSON de los ajustes y del catálogo.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ajustes/ajustes.hpp"
#include "registros/registro.hpp"
#include "remoto/catalogo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  std::string_view texto(reinterpret_cast<const char*>(datos), largo);
  (void)pellicord::ajustes_desde_json(texto);
  auto c = pellicord::leer_catalogo(texto);
  if (!c) (void)pellicord::describir_fallo(c.error());
  auto v = pellicord::lector::parsear_json(texto);
  if (!v) (void)pellicord::fallo_desde_json(v.error());
  return 0;
}
