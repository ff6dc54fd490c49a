// Entrada del proceso: arma el contexto una sola vez con los valores de la compilación.
#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "base/contexto.hpp"
#include "pellicord/valores.hpp"
#include "remoto/http.hpp"

int main(int, char**) {
  using namespace pellicord;
  Entorno entorno = entorno_de_compilacion(leer_variables_proceso());
  auto cliente = std::make_shared<ClienteHttp>(entorno);
  Contexto contexto(std::move(entorno), std::move(cliente));
  fmt::print(stderr, "Pellicord {}: la ventana todavía no está disponible en esta versión.\n",
             valores::version);
  return 0;
}
