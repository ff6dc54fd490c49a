// Las órdenes de la actualización del programa y el actualizador real: manifiesto firmado de las
// direcciones de la compilación, ejecutable verificado con minisign y reemplazado en su lugar.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/actualizador.hpp"
#include "app/aplicacion.hpp"

namespace pellicord {

// El actualizador de las direcciones y la llave del contexto, para el ejecutable `programa`.
std::unique_ptr<Actualizador> crear_actualizador(const Contexto& contexto, std::filesystem::path programa);

// La versión nueva, o nada si no la hay; un fallo es Otro con el texto del actualizador.
Resultado<std::optional<std::string>> buscar_actualizacion(Aplicacion& aplicacion);
// Falso: no había versión nueva (se responde null). Verdadero: instalada, y el programa se
// reinicia (no se responde).
Resultado<bool> instalar_actualizacion(Aplicacion& aplicacion);

}  // namespace pellicord
