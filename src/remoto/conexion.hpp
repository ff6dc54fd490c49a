// La conexión con un servidor de la comunidad y sus dos descargas: entera y firmada.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/fallo.hpp"
#include "base/parada.hpp"
#include "remoto/http.hpp"
#include "remoto/url.hpp"

namespace pellicord {

struct ConexionServidor {
  Url base;                              // su ruta termina en "/"
  std::string llave;                     // llave pública minisign del catálogo, en texto
  std::shared_ptr<ClienteHttp> cliente;  // compartido por todas las descargas de la operación
  std::string host_cdn;                  // único host de las descargas de los archivos de metadatos
  const SolicitudParada* parada = nullptr;  // corta cada descarga de la conexión (nada: no se cortan)
};

// La GET de descargar_bytes como transferencia de un lote (con el límite de la solicitud
// completa del cliente): junta el cuerpo en `destino`, que debe vivir hasta que el lote termine.
Transferencia transferencia_bytes(const ConexionServidor& conexion, const Url& url,
                                  std::vector<unsigned char>& destino);

// Una GET con el límite de la solicitud completa del cliente; el cuerpo entero en memoria. Esta y
// la que sigue terminan con fallo_detenido() en cuanto se pide la parada de la conexión.
Resultado<std::vector<unsigned char>> descargar_bytes(const ConexionServidor& conexion, const Url& url);

// El archivo y su ".minisig" a la vez; el archivo solo si la firma es de la llave de la conexión.
Resultado<std::vector<unsigned char>> descargar_firmado(const ConexionServidor& conexion, const Url& url);

}  // namespace pellicord
