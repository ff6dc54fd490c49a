// El catálogo firmado del primer servidor que lo sirve bien, con la conexión a ese servidor.
#pragma once

#include "base/entorno.hpp"
#include "base/fallo.hpp"
#include "remoto/catalogo.hpp"
#include "remoto/conexion.hpp"
#include "remoto/red.hpp"
#include "remoto/url.hpp"

namespace pellicord {

struct CatalogoRemoto {
  ConexionServidor conexion;
  Catalogo catalogo;
};

// Solo https; http únicamente en la propia máquina (127.0.0.1 o localhost).
// FormatoInvalido "el servidor tiene que usar https://" si no cumple.
Vacio exigir_https(const Url& base);

// Prueba los servidores de `red` en orden, con su cliente y la llave del catálogo del entorno; la
// conexión que da lleva el cliente y la parada de `red`. Cada servidor que falla deja la línea
// "servidor {} no disponible: {}" en la salida de errores; si fallan todos, el resultado es el
// fallo del último. Pedida la parada, fallo_detenido() sin probar ningún servidor más.
Resultado<CatalogoRemoto> descargar_catalogo(const Entorno& entorno, const Red& red);

}  // namespace pellicord
