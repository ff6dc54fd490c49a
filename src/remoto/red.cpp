#include "remoto/red.hpp"

#include "remoto/servidores.hpp"

namespace pellicord {

Red red_de(const Contexto& contexto, std::string_view servidor) {
  return Red{contexto.cliente_http(), &contexto.parada(), listar_servidores(contexto.entorno(), servidor)};
}

}  // namespace pellicord
