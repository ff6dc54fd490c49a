// Un Fallo como lo recibe la página: {"codigo", "mensaje"}, en ese orden.
#pragma once

#include <nlohmann/json.hpp>

#include "base/fallo.hpp"

namespace pellicord {

nlohmann::ordered_json serializar_fallo(const Fallo& f);

}  // namespace pellicord
