// La configuración fija de la aplicación: identidad, la única ventana, la política de la página,
// la carpeta de la página, el empaquetado, el autoactualizador y la información del paquete.
// Se compila en el programa; nada se lee de un archivo ni cambia mientras corre.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellicord {

// La etiqueta con la que el resto del programa encuentra la ventana de la página.
inline constexpr std::string_view etiqueta_principal = "main";

// El origen propio de la página: esquema y host de las direcciones que sirve la ventana.
inline constexpr std::string_view esquema_pagina = "pellicord";
inline constexpr std::string_view host_pagina = "localhost";

// Si `uri` es del origen propio ("pellicord://localhost/…", sin usuario ni puerto).
bool es_origen_propio(std::string_view uri);
// La dirección de una página del origen propio: "index.html" → "pellicord://localhost/index.html".
std::string direccion_pagina(std::string_view url);

// Los nombres de los campos son los del registro de la ventana.
struct ConfiguracionVentana {
  std::string label;
  std::string url;
  std::string title;
  double width = 0;
  double height = 0;
  std::optional<double> minWidth;
  std::optional<double> minHeight;
  std::optional<double> maxWidth;
  std::optional<double> maxHeight;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  bool visible = true;
  bool create = true;
  bool resizable = true;
  bool decorations = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool alwaysOnTop = false;
  bool alwaysOnBottom = false;
  bool skipTaskbar = false;
};

struct ConfiguracionSeguridad {
  std::string politica;         // la política de contenido de la página, 113 caracteres
  bool objeto_global = true;    // el shell define su objeto global en la página
};

// En Linux el recurso de versión del programa queda como constantes.
struct RecursoVersion {
  std::string CompanyName;
  std::string FileDescription;
  std::string FileVersion;
  std::string ProductName;
  std::string ProductVersion;
  std::array<std::uint16_t, 4> version_archivo{};
  std::array<std::uint16_t, 4> version_producto{};
};

struct ConfiguracionEmpaquetado {
  std::vector<std::string> iconos;  // relativos a la raíz del repositorio
  RecursoVersion recurso_version;
};

// Provisional: sus valores vienen de variables de caché propias (cmake/ventana.cmake).
struct ConfiguracionActualizador {
  std::vector<std::string> endpoints;  // la primaria primero
  std::string pubkey;                  // base64 del archivo de llave pública minisign
};

struct Configuracion {
  std::string nombre_producto;
  std::string version;
  std::string identificador;
  std::vector<ConfiguracionVentana> ventanas;
  ConfiguracionSeguridad seguridad;
  std::string carpeta_pagina;  // relativa a la carpeta de la configuración
  ConfiguracionEmpaquetado empaquetado;
  ConfiguracionActualizador configuracion_actualizador;

  // El registro de la ventana `label`, o nada.
  const ConfiguracionVentana* ventana(std::string_view label) const;
};

struct VersionSemantica {
  std::uint64_t mayor = 0;
  std::uint64_t menor = 0;
  std::uint64_t parche = 0;
  bool operator==(const VersionSemantica&) const = default;
};

struct InformacionPaquete {
  std::string nombre;
  VersionSemantica version;
  std::string autores;
  std::string descripcion;
  std::string nombre_paquete;  // el nombre en minúsculas
};

Configuracion configuracion();
InformacionPaquete informacion_paquete();

}  // namespace pellicord
