// Lo que la página recibe del estado de un servidor del juego.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pellicord {

// Sin respuesta válida queda el valor por defecto: caído, 0, 0, sin versión, sin nombres.
struct EstadoServidor {
  bool enLinea = false;
  std::uint32_t jugadores = 0;
  std::uint32_t maximo = 0;
  std::string version;
  std::vector<std::string> nombres;

  bool operator==(const EstadoServidor&) const = default;
};

// Las cinco claves en su orden: enLinea, jugadores, maximo, version, nombres.
nlohmann::ordered_json estado_a_json(const EstadoServidor& estado);
// JSON compacto. No falla: un texto que no sea UTF-8 se escribe con U+FFFD.
std::string serializar_estado(const EstadoServidor& estado);

}  // namespace pellicord
