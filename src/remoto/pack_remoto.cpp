#include "remoto/pack_remoto.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <list>
#include <string>
#include <utility>

#include "base/hash.hpp"
#include "base/texto.hpp"
#include "base/utf8.hpp"
#include "remoto/http.hpp"
#include "remoto/regla_url.hpp"
#include "remoto/url.hpp"

namespace pellicord {

namespace {

// Bytes descargados cuyo hash tiene que ser `esperado`; si no, HashDistinto con `nombre`.
Vacio verificar_hash(std::string_view formato, std::string_view esperado,
                     std::span<const unsigned char> bytes, std::string_view nombre) {
  auto calculado = calcular_hash(formato, bytes);
  if (!calculado) return error(std::move(calculado.error()));
  if (!hash_coincide(esperado, *calculado)) return error(Fallo::hash_distinto(std::string(nombre)));
  return {};
}

ArchivoRemoto archivo_directo(const EntradaIndex& e, Url url, std::string_view formato) {
  ArchivoRemoto a;
  a.ruta = e.file;
  a.url = std::move(url);
  a.formato_hash = std::string(formato);
  a.hash = minusculas_unicode(e.hash);
  a.preservar = e.preserve;
  return a;
}

// La carpeta de la entrada: hasta su última "/", salvo que esa "/" sea la primera letra.
std::string_view carpeta_de(std::string_view file) {
  auto pos = file.rfind('/');
  if (pos == std::string_view::npos || pos == 0) return {};
  return file.substr(0, pos);
}

// Lo que sigue a la descarga de un archivo de metadatos.
Resultado<std::optional<ArchivoRemoto>> desde_metadatos(const EntradaIndex& e, std::string_view formato,
                                                        std::vector<unsigned char> bytes,
                                                        std::string_view host_cdn) {
  if (auto r = verificar_hash(formato, e.hash, bytes, e.file); !r) return error(std::move(r.error()));
  auto texto = bytes_a_texto(std::move(bytes));
  if (!texto) return error(std::move(texto.error()));
  auto meta = leer_meta_archivo(*texto);
  if (!meta) return error(std::move(meta.error()));
  // Solo para el servidor: se omite sin mirar su URL.
  if (meta->side == "server") return std::optional<ArchivoRemoto>{};

  auto url = parsear_url(meta->download.url);
  if (!url) return error(Fallo::formato_invalido(fmt::format("{}: {}", meta->name, url.error())));
  if (url->esquema != "https" || url->host_texto() != host_cdn) {
    return error(Fallo::sitio_no_permitido(url_sin_usuario(meta->download.url)));
  }

  std::string_view carpeta = carpeta_de(e.file);
  ArchivoRemoto a;
  a.ruta = carpeta.empty() ? meta->filename : fmt::format("{}/{}", carpeta, meta->filename);
  a.url = std::move(*url);
  a.formato_hash = meta->download.hash_format;
  a.hash = minusculas_unicode(meta->download.hash);
  a.preservar = e.preserve;
  if (meta->option && meta->option->optional) {
    OpcionArchivo o;
    o.clave = e.file;
    o.nombre = meta->name;
    o.descripcion = meta->option->description.value_or("");
    o.categoria = std::string(carpeta.substr(0, carpeta.find('/')));
    o.por_defecto = meta->option->por_defecto;
    a.opcion = std::move(o);
  }
  return std::optional<ArchivoRemoto>(std::move(a));
}

// Las entradas en marcha dentro de un lote: cada una que termina deja lugar a la siguiente.
class Marcha {
 public:
  Marcha(const std::vector<EntradaIndex>& entradas, std::string_view formato_indice, const Url& url_indice,
         const ConexionServidor& conexion, const AlResolverEntrada& al_resolver)
      : entradas_(entradas),
        formato_indice_(formato_indice),
        url_indice_(url_indice),
        conexion_(conexion),
        al_resolver_(al_resolver),
        lote_(conexion.cliente, maximo_entradas_en_vuelo, conexion.parada) {}

  Vacio correr() {
    if (auto r = avanzar(); !r) return r;
    return lote_.ejecutar();
  }

 private:
  // Empieza entradas en el orden del índice mientras haya lugar. Las directas terminan al
  // empezar; las de metadatos quedan en curso hasta que llega su archivo.
  Vacio avanzar() {
    while (en_curso_ < maximo_entradas_en_vuelo && siguiente_ < entradas_.size()) {
      const EntradaIndex& e = entradas_[siguiente_++];
      std::string formato = e.hash_format.value_or(std::string(formato_indice_));
      auto url = resolver_url(conexion_.base, url_indice_, e.file);
      if (!url) return error(std::move(url.error()));
      if (!e.metafile) {
        if (auto r = al_resolver_(archivo_directo(e, std::move(*url), formato)); !r) return r;
        continue;
      }
      ++en_curso_;
      auto cuerpo = cuerpos_.emplace(cuerpos_.end());
      Transferencia t = transferencia_bytes(conexion_, *url, *cuerpo);
      t.al_terminar = [this, &e, formato = std::move(formato), cuerpo]() -> Vacio {
        --en_curso_;
        std::vector<unsigned char> bytes = std::move(*cuerpo);
        cuerpos_.erase(cuerpo);
        auto r = desde_metadatos(e, formato, std::move(bytes), conexion_.host_cdn);
        if (!r) return error(std::move(r.error()));
        if (auto s = al_resolver_(std::move(*r)); !s) return s;
        return avanzar();
      };
      lote_.agregar(std::move(t));
    }
    return {};
  }

  const std::vector<EntradaIndex>& entradas_;
  std::string_view formato_indice_;
  const Url& url_indice_;
  const ConexionServidor& conexion_;
  const AlResolverEntrada& al_resolver_;
  std::size_t siguiente_ = 0;
  std::size_t en_curso_ = 0;
  std::list<std::vector<unsigned char>> cuerpos_;  // direcciones fijas mientras el lote escribe
  LoteHttp lote_;
};

}  // namespace

Vacio resolver_entradas(const std::vector<EntradaIndex>& entradas, std::string_view formato_indice,
                        const Url& url_indice, const ConexionServidor& conexion,
                        const AlResolverEntrada& al_resolver) {
  Marcha m(entradas, formato_indice, url_indice, conexion, al_resolver);
  return m.correr();
}

Resultado<std::optional<ArchivoRemoto>> resolver_entrada(const EntradaIndex& entrada,
                                                         std::string_view formato, const Url& url_indice,
                                                         const ConexionServidor& conexion) {
  auto url = resolver_url(conexion.base, url_indice, entrada.file);
  if (!url) return error(std::move(url.error()));
  if (!entrada.metafile)
    return std::optional<ArchivoRemoto>(archivo_directo(entrada, std::move(*url), formato));
  auto bytes = descargar_bytes(conexion, *url);
  if (!bytes) return error(std::move(bytes.error()));
  return desde_metadatos(entrada, formato, std::move(*bytes), conexion.host_cdn);
}

Resultado<ContenidoPack> leer_pack_remoto(const ConexionServidor& conexion, const PerfilCatalogo& perfil) {
  auto url_pack = resolver_url(conexion.base, conexion.base, perfil.pack);
  if (!url_pack) return error(std::move(url_pack.error()));
  auto bytes_pack = descargar_firmado(conexion, *url_pack);
  if (!bytes_pack) return error(std::move(bytes_pack.error()));
  auto texto_pack = bytes_a_texto(std::move(*bytes_pack));
  if (!texto_pack) return error(std::move(texto_pack.error()));
  auto pack = leer_pack(*texto_pack);
  if (!pack) return error(std::move(pack.error()));

  auto coincide = [&](const std::string& clave, const std::string& valor) {
    auto it = pack->versions.find(clave);
    return it != pack->versions.end() && it->second == valor;
  };
  if (!coincide("minecraft", perfil.minecraft) || !coincide(perfil.loader.tipo, perfil.loader.version)) {
    return error(Fallo::formato_invalido(
        fmt::format("{}: las versiones del pack no coinciden con el catálogo", pack->name)));
  }

  auto url_indice = resolver_url(conexion.base, *url_pack, pack->index.file);
  if (!url_indice) return error(std::move(url_indice.error()));
  auto bytes_indice = descargar_bytes(conexion, *url_indice);
  if (!bytes_indice) return error(std::move(bytes_indice.error()));
  if (auto r = verificar_hash(pack->index.hash_format, pack->index.hash, *bytes_indice, pack->index.file);
      !r) {
    return error(std::move(r.error()));
  }
  auto texto_indice = bytes_a_texto(std::move(*bytes_indice));
  if (!texto_indice) return error(std::move(texto_indice.error()));
  auto indice = leer_index(*texto_indice);
  if (!indice) return error(std::move(indice.error()));

  ContenidoPack contenido;
  contenido.version = pack->version;
  auto r = resolver_entradas(indice->files, indice->hash_format, *url_indice, conexion,
                             [&](std::optional<ArchivoRemoto> a) -> Vacio {
                               if (a) contenido.archivos.push_back(std::move(*a));
                               return {};
                             });
  if (!r) return error(std::move(r.error()));
  // std::string compara como unsigned char: orden de bytes del UTF-8.
  std::stable_sort(contenido.archivos.begin(), contenido.archivos.end(),
                   [](const ArchivoRemoto& a, const ArchivoRemoto& b) { return a.ruta < b.ruta; });
  return contenido;
}

}  // namespace pellicord
