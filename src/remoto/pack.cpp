#include "remoto/pack.hpp"

#include "registros/registro.hpp"

namespace pellicord {

using lector::campo;
using lector::Presencia;
using lector::Registro;

template <>
struct lector::Esquema<IndexRef> {
  static const Registro& registro() {
    static const Registro r{"IndexRef", {campo("file", &IndexRef::file), campo("hash-format", &IndexRef::hash_format),
                                         campo("hash", &IndexRef::hash)}};
    return r;
  }
};

template <>
struct lector::Esquema<Pack> {
  static const Registro& registro() {
    static const Registro r{"Pack",
                            {campo("name", &Pack::name), campo("version", &Pack::version, Presencia::Opcional),
                             campo("index", &Pack::index), campo("versions", &Pack::versions, Presencia::PorDefecto)}};
    return r;
  }
};

template <>
struct lector::Esquema<EntradaIndex> {
  static const Registro& registro() {
    using E = EntradaIndex;
    static const Registro r{"EntradaIndex",
                            {campo("file", &E::file), campo("hash", &E::hash),
                             campo("hash-format", &E::hash_format, Presencia::Opcional),
                             campo("metafile", &E::metafile, Presencia::PorDefecto),
                             campo("preserve", &E::preserve, Presencia::PorDefecto)}};
    return r;
  }
};

template <>
struct lector::Esquema<Index> {
  static const Registro& registro() {
    static const Registro r{"Index", {campo("hash-format", &Index::hash_format),
                                      campo("files", &Index::files, Presencia::PorDefecto)}};
    return r;
  }
};

template <>
struct lector::Esquema<Descarga> {
  static const Registro& registro() {
    static const Registro r{"Descarga", {campo("url", &Descarga::url), campo("hash-format", &Descarga::hash_format),
                                         campo("hash", &Descarga::hash)}};
    return r;
  }
};

template <>
struct lector::Esquema<Opcion> {
  static const Registro& registro() {
    static const Registro r{"Opcion", {campo("optional", &Opcion::optional, Presencia::PorDefecto),
                                       campo("default", &Opcion::por_defecto, Presencia::PorDefecto),
                                       campo("description", &Opcion::description, Presencia::Opcional)}};
    return r;
  }
};

template <>
struct lector::Esquema<MetaArchivo> {
  static const Registro& registro() {
    using M = MetaArchivo;
    static const Registro r{"MetaArchivo",
                            {campo("name", &M::name), campo("filename", &M::filename),
                             campo("side", &M::side, Presencia::Opcional), campo("download", &M::download),
                             campo("option", &M::option, Presencia::Opcional)}};
    return r;
  }
};

Resultado<Pack> leer_pack(std::string_view texto) { return leer_toml<Pack>(texto); }
Resultado<Index> leer_index(std::string_view texto) { return leer_toml<Index>(texto); }
Resultado<MetaArchivo> leer_meta_archivo(std::string_view texto) { return leer_toml<MetaArchivo>(texto); }

}  // namespace pellicord
