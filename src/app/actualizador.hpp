// La actualización del propio programa: qué versión hay y cómo se instala. La versión real lee el
// manifiesto de las direcciones de la compilación; las pruebas del ciclo usan una falsa.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/fallo.hpp"

namespace pellicord {

// Una versión más nueva que la que corre, tal como la nombra el manifiesto.
struct ActualizacionDisponible {
  std::string version;
  std::string url;    // el ejecutable nuevo
  std::string firma;  // el texto .minisig del ejecutable
  bool operator==(const ActualizacionDisponible&) const = default;
};

class Actualizador {
 public:
  virtual ~Actualizador() = default;
  // Nada si no hay una versión más nueva; un fallo lleva el texto del actualizador (Otro).
  virtual Resultado<std::optional<ActualizacionDisponible>> comprobar() = 0;
  // Descarga, verifica y deja el ejecutable nuevo en el lugar del que corre. No reinicia.
  // `al_verificar` (si hay) corre una vez verificada la firma, antes de escribir nada.
  virtual Vacio descargar_e_instalar(const ActualizacionDisponible& actualizacion,
                                     const std::function<void()>& al_verificar) = 0;
};

}  // namespace pellicord
