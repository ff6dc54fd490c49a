// Bytes cualesquiera como respuesta de estado de un servidor del juego: marco, VarInt y JSON.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "estado_mc/estado.hpp"
#include "estado_mc/protocolo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  std::span<const std::uint8_t> bytes(datos, largo);
  pellicord::FuenteMemoria fuente(bytes);
  auto estado = pellicord::leer_respuesta(fuente);
  if (estado) (void)pellicord::serializar_estado(*estado);

  pellicord::FuenteMemoria varint(bytes);
  (void)pellicord::leer_varint(varint);

  auto json = pellicord::estado_desde_json(std::string_view(reinterpret_cast<const char*>(datos), largo));
  if (json) (void)pellicord::serializar_estado(*json);
  return 0;
}
