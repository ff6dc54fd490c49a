// La tabla de órdenes de la página: diez nombres exactos, sus argumentos decodificados del JSON de
// la página, tres que corren enseguida en el hilo que entrega la llamada y siete como tareas.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/aplicacion.hpp"

namespace pellicord {

// La respuesta a una llamada de la página.
struct RespuestaOrden {
  enum class Clase {
    Valor,    // `texto`: el JSON del valor de la orden (null para las que no tienen)
    Fallo,    // `texto`: el JSON {"codigo","mensaje"} del Fallo
    Rechazo,  // `texto`: el texto simple del armazón (nombre desconocido, argumento mal dado)
  };
  Clase clase = Clase::Valor;
  std::string texto;
  bool operator==(const RespuestaOrden&) const = default;
};

// Se llama una sola vez, desde cualquier hilo.
using Responder = std::move_only_function<void(RespuestaOrden)>;

// Verdadero si el nombre es una de las diez órdenes (entonces `responder` se llamará); falso si
// no (el armazón rechaza con "Command {} not found" y `responder` no se usa).
bool despachar_comando(Aplicacion& aplicacion, std::string_view nombre, std::string_view argumentos_json,
                       Responder& responder);

// Pone o quita la entrada de inicio con la sesión según `activar`; nunca falla hacia quien llama.
void aplicar_inicio_automatico(Aplicacion& aplicacion, bool activar);

}  // namespace pellicord
