// La lista verificada de archivos que quiere un perfil.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "remoto/url.hpp"

namespace pellicord {

// La parte de extra opcional de un archivo.
struct OpcionArchivo {
  std::string clave;        // ruta del archivo de metadatos en el índice: clave de la elección
  std::string nombre;
  std::string descripcion;
  std::string categoria;    // primera carpeta de esa ruta, vacía en el nivel superior
  bool por_defecto = false;
  bool operator==(const OpcionArchivo&) const = default;
};

// Un archivo que el perfil quiere.
struct ArchivoRemoto {
  std::string ruta;         // relativa a la carpeta del perfil, separada por "/"
  Url url;
  std::string formato_hash;
  std::string hash;         // en minúsculas
  std::optional<OpcionArchivo> opcion;
  bool preservar = false;
  bool operator==(const ArchivoRemoto&) const = default;
};

struct ContenidoPack {
  std::vector<ArchivoRemoto> archivos;  // ordenados por ruta (bytes), orden estable
  std::optional<std::string> version;
};

}  // namespace pellicord
