// Llave, firma y datos arbitrarios, separados por el primer y el segundo byte NUL.
#include "remoto/minisign.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  std::string_view todo(reinterpret_cast<const char*>(datos), largo);
  auto corte = [&todo] {
    auto i = todo.find('\0');
    std::string_view parte = todo.substr(0, i);
    todo = i == std::string_view::npos ? std::string_view() : todo.substr(i + 1);
    return parte;
  };
  std::string_view llave = corte();
  std::string_view firma = corte();
  auto r = pellicord::verificar_minisign(llave,
                                         {reinterpret_cast<const unsigned char*>(firma.data()), firma.size()},
                                         {reinterpret_cast<const unsigned char*>(todo.data()), todo.size()});
  if (!r && r.error().tipo != pellicord::TipoFallo::FirmaInvalida) std::abort();
  return 0;
}
