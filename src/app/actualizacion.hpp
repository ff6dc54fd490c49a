// Las órdenes de la actualización del programa y el actualizador real: manifiesto de las
// direcciones de la compilación, ejecutable verificado con minisign y reemplazado en su lugar.
#pragma once

#include <compare>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/actualizador.hpp"
#include "app/aplicacion.hpp"

namespace pellicord {

// El actualizador de las direcciones y la llave de actualización del contexto, para el ejecutable
// `programa` (su ruta real, sin enlaces): el nuevo se escribe en su carpeta y se renombra sobre él.
// Descarga con el cliente del contexto; su parada corta el manifiesto y el ejecutable (Otro con
// el texto de fallo_detenido(), sin probar otra dirección ni tocar el programa).
std::unique_ptr<Actualizador> crear_actualizador(const Contexto& contexto, std::filesystem::path programa);

// El orden de dos versiones semánticas ("1.2.3", con "-previa" y "+compilación" opcionales, esta
// última sin peso); nada si alguna no lo es.
std::optional<std::strong_ordering> comparar_versiones(std::string_view a, std::string_view b);

// La versión nueva, o nada si no la hay; un fallo es Otro con el texto del actualizador.
Resultado<std::optional<std::string>> buscar_actualizacion(Aplicacion& aplicacion);
// Falso: no había versión nueva (se responde null). Verdadero: instalada, y el programa se
// reinicia (no se responde). Un fallo es Otro con el texto del actualizador; el programa sigue.
Resultado<bool> instalar_actualizacion(Aplicacion& aplicacion);

}  // namespace pellicord
