#include "config/configuracion.hpp"

#include <sodium.h>

#include "pellicord/configuracion_generada.hpp"
#include "pellicord/valores.hpp"
#include "remoto/url.hpp"

namespace pellicord {

namespace {
// Base64 estándar con relleno, el de la llave del autoactualizador.
std::string base64(std::string_view bytes) {
  std::string salida(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(salida.data(), salida.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  salida.pop_back();  // el NUL final
  return salida;
}
}  // namespace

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
  c.version = std::string(valores::version);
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
  const std::uint16_t mayor = valores::version_mayor, menor = valores::version_menor,
                      parche = valores::version_parche;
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
  for (const char* e : valores::actualizacion) c.configuracion_actualizador.endpoints.emplace_back(e);
  c.configuracion_actualizador.pubkey = base64(valores::llave_actualizacion);
  return c;
}

InformacionPaquete informacion_paquete() {
  return {
      .nombre = "Pellicord",
      .version = {valores::version_mayor, valores::version_menor, valores::version_parche},
      .autores = "",
      .descripcion = "Instalador y actualizador de mods del Servidor Ostrel",
      .nombre_paquete = "pellicord",
  };
}

}  // namespace pellicord
