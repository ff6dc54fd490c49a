// Los valores fijos de un proceso: los de la compilación, los límites de red y dónde viven los
// ajustes y la carpeta de Minecraft. Se arman una vez al arrancar (o en cada prueba) y no cambian.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellicord {

// Las variables del proceso que el programa usa, leídas de una sola vez al arrancar.
struct VariablesProceso {
  std::optional<std::string> home;
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> tmpdir;
};

// La única lectura de las variables del proceso; la hace el arranque.
VariablesProceso leer_variables_proceso();

// Lo más que un cuerpo leído entero en memoria puede medir: muy por encima de cualquier catálogo,
// pack, índice o respuesta de verdad, para que un servidor no agote la memoria.
inline constexpr std::size_t limite_cuerpo_en_memoria = 64u << 20;

// La ruta del archivo de ajustes y si su carpeta está en la carpeta temporal, que comparten todos
// los usuarios (sin HOME ni XDG_CONFIG_HOME): ahí la carpeta tiene que ser privada y del usuario.
// No se convierte desde una ruta ni hacia ella: la marca se dice al armarla y no se pierde en una
// operación de rutas.
class RutaAjustes {
 public:
  RutaAjustes() = default;
  RutaAjustes(std::filesystem::path archivo, bool en_carpeta_compartida)
      : archivo_(std::move(archivo)), en_carpeta_compartida_(en_carpeta_compartida) {}

  const std::filesystem::path& archivo() const { return archivo_; }
  bool en_carpeta_compartida() const { return en_carpeta_compartida_; }

 private:
  std::filesystem::path archivo_;
  bool en_carpeta_compartida_ = false;
};

struct Entorno {
  std::string servidor_primario;           // https, puerto 8443, ruta "/pellicord/"
  std::string servidor_respaldo;           // https, puerto por defecto, ruta "/"
  std::string llave_catalogo;              // llave pública minisign en texto (dos líneas)
  std::string host_cdn;                    // único host permitido para los archivos de metadatos
  std::string base_fabric;                 // base del servicio de metadatos de Fabric, sin "/" final
  std::vector<std::string> actualizacion;  // manifiestos de actualización del programa, en orden
  std::string llave_actualizacion;         // llave pública minisign de las actualizaciones
  std::string archivo_ca;  // certificados de confianza extra para TLS (vacío: los del sistema)
  std::chrono::milliseconds espera_conexion{10'000};     // conexión de cada cliente
  std::chrono::milliseconds limite_solicitud{30'000};    // solicitud completa de descargar_bytes
  std::chrono::milliseconds limite_sin_datos{60'000};    // descarga sin ningún byte nuevo
  std::size_t limite_cuerpo = limite_cuerpo_en_memoria;  // cuerpo entero en memoria, en bytes
  // $XDG_CONFIG_HOME, si no $HOME/.config (solo rutas absolutas); nada si no hay ninguna.
  std::optional<std::filesystem::path> carpeta_configuracion;
  // carpeta_configuracion/Pellicord/ajustes.json, si no la carpeta temporal/Pellicord/ajustes.json.
  RutaAjustes ruta_ajustes;
  // $HOME/.minecraft; vacía cuando HOME no está definida.
  std::vector<std::filesystem::path> carpetas_minecraft_por_defecto;
};

// Los valores de la compilación con las carpetas que dan `variables`.
Entorno entorno_de_compilacion(const VariablesProceso& variables);

}  // namespace pellicord
