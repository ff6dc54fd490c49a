// estado.json, respaldo.json y la regla de rutas con bytes cualesquiera: sin caídas, y lo que se
// lee se escribe y se vuelve a leer igual.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/estado.hpp"
#include "sync/respaldos.hpp"
#include "sync/ruta_segura.hpp"

using namespace pellicord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  std::string_view texto(reinterpret_cast<const char*>(datos), n);
  if (auto e = estado_desde_texto(texto)) {
    auto escrito = estado_a_texto(*e);
    if (!escrito || estado_desde_texto(*escrito) != e) std::abort();
  }
  if (auto r = respaldo_desde_texto(texto)) {
    auto escrito = respaldo_a_texto(*r);
    if (!escrito || respaldo_desde_texto(*escrito) != r) std::abort();
  }
  if (auto p = ruta_segura("/base", texto)) {
    // Lo aceptado queda siempre dentro de la base.
    for (const auto& comp : p->lexically_relative("/base"))
      if (comp == ".." || comp == "." || comp.empty()) std::abort();
    if (p->lexically_normal() != *p) std::abort();
  }
  return 0;
}
