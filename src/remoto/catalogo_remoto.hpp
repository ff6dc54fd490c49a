// El catálogo firmado del primer servidor que lo sirve bien, con la conexión a ese servidor.
#pragma once

#include <string>
#include <vector>

#include "base/entorno.hpp"
#include "base/fallo.hpp"
#include "remoto/catalogo.hpp"
#include "remoto/conexion.hpp"
#include "remoto/url.hpp"

namespace pellicord {

struct CatalogoRemoto {
  ConexionServidor conexion;
  Catalogo catalogo;
};

// Solo https; http únicamente en la propia máquina (127.0.0.1 o localhost).
// FormatoInvalido "el servidor tiene que usar https://" si no cumple.
Vacio exigir_https(const Url& base);

// Prueba los servidores en orden, cada uno con un cliente nuevo (con los valores del entorno) y
// la llave del catálogo del entorno. Cada servidor que falla deja la línea
// "servidor {} no disponible: {}" en la salida de errores; si fallan todos, el resultado es el
// fallo del último.
Resultado<CatalogoRemoto> descargar_catalogo(const Entorno& entorno,
                                             const std::vector<std::string>& servidores);

}  // namespace pellicord
