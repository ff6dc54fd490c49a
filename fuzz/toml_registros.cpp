// Textos cualesquiera a los lectores TOML del pack, del índice y de los metadatos.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "remoto/pack.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  std::string_view texto(reinterpret_cast<const char*>(datos), largo);
  auto p = pellicord::leer_pack(texto);
  if (!p) (void)pellicord::describir_fallo(p.error());
  auto i = pellicord::leer_index(texto);
  if (!i) (void)pellicord::describir_fallo(i.error());
  auto m = pellicord::leer_meta_archivo(texto);
  if (!m) (void)pellicord::describir_fallo(m.error());
  return 0;
}
