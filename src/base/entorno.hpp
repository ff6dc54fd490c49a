// Valores que el programa fija al compilar y que las pruebas reemplazan.
#pragma once

#include <chrono>
#include <string>

namespace pellicord {

struct Entorno {
  std::string servidor_primario;   // https, puerto 8443, ruta "/pellicord/"
  std::string servidor_respaldo;   // https, puerto por defecto, ruta "/"
  std::string llave_catalogo;      // llave pública minisign en texto (dos líneas)
  std::string host_cdn;            // único host permitido para los archivos de metadatos
  std::string base_fabric;         // base del servicio de metadatos de Fabric, sin "/" final
  std::string archivo_ca;          // certificados de confianza extra para TLS (vacío: los del sistema)
  std::chrono::milliseconds espera_conexion{10'000};     // conexión de cada cliente
  std::chrono::milliseconds limite_solicitud{30'000};    // solicitud completa de descargar_bytes
  std::chrono::milliseconds limite_sin_datos{60'000};    // descarga sin ningún byte nuevo
};

// Los valores de producción, de la compilación.
Entorno entorno_de_compilacion();
// El entorno en uso (el de compilación salvo que una prueba fije otro).
const Entorno& entorno();
void fijar_entorno(Entorno e);

}  // namespace pellicord
