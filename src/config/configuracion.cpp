#include "config/configuracion.hpp"

#include "pellicord/configuracion_generada.hpp"
#include "remoto/url.hpp"

namespace pellicord {

bool es_origen_propio(std::string_view uri) {
  auto url = parsear_url(uri);
  return url && url->esquema == esquema_pagina && url->host == host_pagina && !url->puerto &&
         url->usuario.empty() && url->clave.empty();
}

std::string direccion_pagina(std::string_view url) {
  return std::string(esquema_pagina) + "://" + std::string(host_pagina) + "/" + std::string(url);
}

const ConfiguracionVentana* Configuracion::ventana(std::string_view label) const {
  for (const auto& v : ventanas) {
    if (v.label == label) return &v;
  }
  return nullptr;
}

Configuracion configuracion() {
  Configuracion c;
  // Identidad.
  c.nombre_producto = "Pellicord";
  c.version = std::string(generado::version);
  c.identificador = "cl.ostrel.pellicord";

  // La única ventana. Creada oculta y centrada; la muestra el arranque salvo con "--oculto".
  ConfiguracionVentana main;
  main.label = std::string(etiqueta_principal);
  main.url = "index.html";
  main.title = "Pellicord";
  main.width = 980;
  main.height = 700;
  main.minWidth = 780;
  main.minHeight = 580;
  main.center = true;
  main.visible = false;
  main.create = true;
  main.resizable = true;
  main.decorations = true;
  c.ventanas.push_back(std::move(main));

  // Seguridad: la política primero; el objeto global es el único interruptor encendido.
  c.seguridad.politica = std::string(generado::politica);
  c.seguridad.objeto_global = true;

  c.carpeta_pagina = "../ui";

  // Empaquetado: los iconos de Linux (el .ico de Windows no se genera aquí).
  c.empaquetado.iconos = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};
  const std::uint16_t mayor = generado::version_mayor, menor = generado::version_menor,
                      parche = generado::version_parche;
  c.empaquetado.recurso_version = {
      .CompanyName = "Ostrel",
      .FileDescription = c.nombre_producto,
      .FileVersion = c.version,
      .ProductName = c.nombre_producto,
      .ProductVersion = c.version,
      .version_archivo = {mayor, menor, parche, 0},
      .version_producto = {mayor, menor, parche, 0},
  };

  // Autoactualizador: las direcciones y la llave son valores de compilación.
  for (const char* e : generado::endpoints_actualizador) c.configuracion_actualizador.endpoints.emplace_back(e);
  c.configuracion_actualizador.pubkey = std::string(generado::llave_actualizador);
  return c;
}

InformacionPaquete informacion_paquete() {
  return {
      .nombre = "Pellicord",
      .version = {generado::version_mayor, generado::version_menor, generado::version_parche},
      .autores = "",
      .descripcion = "Instalador y actualizador de mods del Servidor Ostrel",
      .nombre_paquete = "pellicord",
  };
}

}  // namespace pellicord
