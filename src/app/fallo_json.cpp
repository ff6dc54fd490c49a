#include "app/fallo_json.hpp"

#include <string>

namespace pellicord {

nlohmann::ordered_json serializar_fallo(const Fallo& f) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["codigo"] = std::string(codigo_fallo(f));
  j["mensaje"] = describir_fallo(f);
  return j;
}

}  // namespace pellicord
