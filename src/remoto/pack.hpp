// Registros de los archivos TOML del servidor: pack, índice y archivos de metadatos.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fallo.hpp"

namespace pellicord {

// Dónde está el índice y cómo se verifica.
struct IndexRef {
  std::string file;
  std::string hash_format;  // "hash-format"
  std::string hash;
  bool operator==(const IndexRef&) const = default;
};

// La tabla principal del pack.
struct Pack {
  std::string name;
  std::optional<std::string> version;
  IndexRef index;
  std::map<std::string, std::string> versions;  // todas sus claves (minecraft, fabric, …)
  bool operator==(const Pack&) const = default;
};

// Una entrada de `files` del índice.
struct EntradaIndex {
  std::string file;
  std::string hash;
  std::optional<std::string> hash_format;  // sin él vale el del índice
  bool metafile = false;
  bool preserve = false;
  bool operator==(const EntradaIndex&) const = default;
};

struct Index {
  std::string hash_format;
  std::vector<EntradaIndex> files;  // en el orden del archivo
  bool operator==(const Index&) const = default;
};

struct Descarga {
  std::string url;
  std::string hash_format;
  std::string hash;
  bool operator==(const Descarga&) const = default;
};

struct Opcion {
  bool optional = false;
  bool por_defecto = false;  // clave "default"
  std::optional<std::string> description;
  bool operator==(const Opcion&) const = default;
};

// La tabla principal de un archivo de metadatos.
struct MetaArchivo {
  std::string name;
  std::string filename;
  std::optional<std::string> side;
  Descarga download;
  std::optional<Opcion> option;
  bool operator==(const MetaArchivo&) const = default;
};

// Leen el texto (ya UTF-8) de cada archivo. El error ya es FormatoInvalido con el informe
// de varias líneas del lector TOML.
Resultado<Pack> leer_pack(std::string_view texto);
Resultado<Index> leer_index(std::string_view texto);
Resultado<MetaArchivo> leer_meta_archivo(std::string_view texto);

}  // namespace pellicord
