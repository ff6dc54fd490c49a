// Lado de escritura de los registros: la tabla de campos a un objeto JSON y el objeto a texto.
#include "registros/error_json.hpp"
#include "registros/registro.hpp"

namespace pellicord {

namespace lector {

void escribir_registro(const void* origen, const Registro& registro, nlohmann::ordered_json& j) {
  j = nlohmann::ordered_json::object();
  for (const Campo& c : registro.campos) c.escribir(origen, j[std::string(c.nombre)]);
}

}  // namespace lector

Resultado<std::string> texto_json(const nlohmann::ordered_json& j, int sangria) {
  try {
    return j.dump(sangria);
  } catch (const nlohmann::json::exception& e) {
    return error(fallo_de_json(e));
  }
}

std::string texto_json_con_reemplazo(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pellicord
