// El lado del núcleo del puente con la página (src/config/puente.js): los mensajes que manda el
// guion, los sobres de respuesta, los eventos y las suscripciones. No toca la vista web.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pellicord {

// El canal de mensajes del guion (window.webkit.messageHandlers.pellicord).
inline constexpr std::string_view canal_puente = "pellicord";
// Cómo se entrega un evento: una función de la página llamada con el texto JSON como argumento.
inline constexpr std::string_view argumento_evento = "mensaje";
inline constexpr std::string_view cuerpo_evento = "window.__PELLICORD_EVENTO__(mensaje);";

// Una llamada de la página: el nombre y los argumentos (un objeto JSON, como texto).
struct MensajePagina {
  std::string nombre;
  std::string args;
};

// Lee {"nombre": texto, "args": objeto (opcional)}. El error es el texto del rechazo.
std::expected<MensajePagina, std::string> leer_mensaje(std::string_view texto);

// Los sobres que abre el guion. Un JSON que no se puede leer da un rechazo en su lugar.
std::string sobre_valor(std::string_view json);
std::string sobre_fallo(std::string_view json_fallo);  // el objeto {codigo, mensaje}
std::string sobre_rechazo(std::string_view texto);

// El texto JSON de un evento para los oyentes `ids`; nada si la carga no es JSON.
std::optional<std::string> mensaje_evento(std::string_view evento, std::string_view carga_json,
                                          const std::vector<std::uint64_t>& ids);

// Quién escucha cada evento. Lo usa solo el hilo principal.
class Suscripciones {
 public:
  void suscribir(const std::string& evento, std::uint64_t id);
  void desuscribir(const std::string& evento, std::uint64_t id);
  std::vector<std::uint64_t> oyentes(const std::string& evento) const;
  // Un documento nuevo empieza sin oyentes.
  void limpiar();

 private:
  std::map<std::string, std::set<std::uint64_t>, std::less<>> por_evento_;
};

// Atiende una operación del shell ya permitida por la tabla de acceso y devuelve el sobre.
// Solo existen la suscripción y su fin; las demás dan "Command {} not found".
std::string atender_operacion(Suscripciones& suscripciones, const MensajePagina& mensaje);

// El rechazo de una orden que la tabla de órdenes no atiende.
std::string orden_no_encontrada(std::string_view nombre);

}  // namespace pellicord
