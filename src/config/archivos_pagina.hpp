// Los archivos de la página, incrustados comprimidos con brotli al compilar, y cómo se sirven.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellicord {

// Un archivo guardado: su flujo brotli y cuántos bytes tiene ya descomprimido.
struct ArchivoPagina {
  std::span<const unsigned char> comprimido;
  std::size_t tamano_plano = 0;
};

enum class TipoHash { Guion, Estilo };

// Un hash para la política de la página: "'sha256-<base64>'".
struct HashPolitica {
  TipoHash tipo = TipoHash::Guion;
  std::string texto;
  bool operator==(const HashPolitica&) const = default;
};

struct TablaArchivosPagina {
  // Clave "/" + nombre del archivo en la carpeta de la página.
  std::map<std::string, ArchivoPagina, std::less<>> archivos;
  // Se aplican a todas las páginas: el hash del app.js plano.
  std::vector<HashPolitica> hashes_globales;
  // Los propios de cada página HTML (vacíos: no hay guiones ni estilos en línea).
  std::map<std::string, std::vector<HashPolitica>, std::less<>> hashes_por_pagina;
};

// La tabla generada al compilar desde ui/.
TablaArchivosPagina tabla_archivos_pagina();

// La respuesta a una ruta del origen propio.
struct RespuestaPagina {
  int estado = 404;                       // 200, 404 o 500 (un archivo incrustado que no se descomprime)
  std::vector<unsigned char> cuerpo;      // los bytes planos
  std::string mime;                       // "text/html; charset=utf-8", …; vacío si no es 200
  std::optional<std::string> politica;    // solo para las páginas ".html"
};

// Busca la ruta exacta (sin plegar mayúsculas) y descomprime el archivo. Para ".html" agrega la
// política completada con los hashes globales y los de esa página.
RespuestaPagina responder_archivo(const TablaArchivosPagina& tabla, std::string_view ruta,
                                  std::string_view politica);

// Cada hash de guion se suma a las fuentes de "script-src"; si la política no tiene esa
// directiva, se crea una con 'self' y los hashes. Los hashes de estilo van a "style-src".
std::string completar_politica(std::string_view politica, const std::vector<HashPolitica>& hashes);

}  // namespace pellicord
