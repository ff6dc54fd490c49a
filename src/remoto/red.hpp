// La red de una operación: el cliente HTTP compartido, el pedido de parada que corta cada espera y
// los servidores de la comunidad que se prueban.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/contexto.hpp"
#include "base/parada.hpp"
#include "remoto/http.hpp"

namespace pellicord {

struct Red {
  std::shared_ptr<ClienteHttp> cliente;
  // Corta cada descarga y cada espera en cuanto se pide (nada: no se cortan).
  const SolicitudParada* parada = nullptr;
  // Los servidores de la comunidad, en el orden en que se prueban.
  std::vector<std::string> servidores = {};

  bool detenida() const { return parada != nullptr && parada->pedida(); }
};

// La del contexto: su cliente, su pedido de parada y listar_servidores(entorno, servidor).
Red red_de(const Contexto& contexto, std::string_view servidor = {});

}  // namespace pellicord
