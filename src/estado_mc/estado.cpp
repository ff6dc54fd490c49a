#include "estado_mc/estado.hpp"

namespace pellicord {

nlohmann::ordered_json estado_a_json(const EstadoServidor& estado) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["enLinea"] = estado.enLinea;
  j["jugadores"] = estado.jugadores;
  j["maximo"] = estado.maximo;
  j["version"] = estado.version;
  j["nombres"] = estado.nombres;
  return j;
}

std::string serializar_estado(const EstadoServidor& estado) {
  return estado_a_json(estado).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pellicord
