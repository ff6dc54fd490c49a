// El intercambio de estado del protocolo de Minecraft, sin la conexión: VarInt, paquetes que se
// envían y lectura de la respuesta desde cualquier fuente de bytes.
//
// Saludo (paquete 0): VarInt -1 (versión de protocolo), host (VarInt de su largo en bytes y los
// bytes), puerto (16 bits, big-endian), VarInt 1 (estado). Solicitud de estado: 01 00.
// Respuesta: VarInt largo del paquete, VarInt id, VarInt largo del JSON, el JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "estado_mc/estado.hpp"
#include "base/fallo.hpp"
#include "registros/registro.hpp"

namespace pellicord {

// Mayor paquete de respuesta que se acepta, y a lo más estos bytes de JSON se leen.
inline constexpr std::int32_t kMaximoRespuestaMc = 1 << 20;

// Textos de los fallos del intercambio (no salen de él: la página solo ve el estado caído).
inline constexpr std::string_view kTextoVarintLargo = "varint demasiado largo";
inline constexpr std::string_view kTextoRespuestaInvalida = "respuesta inválida";
inline constexpr std::string_view kTextoFinConexion = "la conexión terminó antes de la respuesta completa";

// Agrega el VarInt del valor (tomado como 32 bits sin signo: -1 ocupa cinco bytes).
void escribir_varint(std::int32_t valor, std::vector<std::uint8_t>& bufer);
// VarInt(largo de lo que sigue), VarInt(0) y la carga. No escribe nada en ninguna conexión.
std::vector<std::uint8_t> armar_paquete(std::span<const std::uint8_t> carga);
// El saludo que pide el estado, ya enmarcado, para el host tal como se escribió y el puerto.
std::vector<std::uint8_t> armar_saludo(std::string_view host, std::uint16_t puerto);

// De dónde se leen los bytes de la respuesta: la conexión, o un búfer.
class FuenteBytes {
 public:
  virtual ~FuenteBytes() = default;
  // Hasta destino.size() bytes (destino no vacío); 0 es el fin de los datos.
  virtual Resultado<std::size_t> leer(std::span<std::uint8_t> destino) = 0;
};

class FuenteMemoria final : public FuenteBytes {
 public:
  explicit FuenteMemoria(std::span<const std::uint8_t> datos) : datos_(datos) {}
  Resultado<std::size_t> leer(std::span<std::uint8_t> destino) override;

 private:
  std::span<const std::uint8_t> datos_;
};

// Un VarInt, byte a byte: a lo más cinco bytes; los bits más allá de 32 se descartan.
// Fallos: "varint demasiado largo" o el fin de los datos antes de terminar.
Resultado<std::int32_t> leer_varint(FuenteBytes& fuente);

// El "name" de un elemento de la muestra de jugadores, si es un objeto con "name" de texto.
std::optional<std::string> leer_nombre_jugador(const lector::Valor& elemento);
// Los campos de un JSON de estado (cualquier valor JSON; lo que falte queda en 0 o vacío), con
// enLinea verdadero. Falla si el texto no es un único valor JSON.
Resultado<EstadoServidor> estado_desde_json(std::string_view json);
// La respuesta entera: largo (1 a 1 MiB, si no "respuesta inválida"), id, largo del JSON (como
// 32 bits sin signo, recortado a 1 MiB; no se compara con el del paquete) y el JSON.
Resultado<EstadoServidor> leer_respuesta(FuenteBytes& fuente);

}  // namespace pellicord
