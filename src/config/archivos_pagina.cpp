#include "config/archivos_pagina.hpp"

#include <brotli/decode.h>

#include <array>

namespace pellicord {

namespace {

struct TipoMime {
  std::string_view extension;
  std::string_view mime;
};

constexpr std::array<TipoMime, 4> tipos_mime = {{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".png", "image/png"},
}};

std::string_view mime_de(std::string_view ruta) {
  for (const auto& t : tipos_mime) {
    if (ruta.ends_with(t.extension)) return t.mime;
  }
  return "application/octet-stream";
}

constexpr std::string_view espacios = " \t\n\f\r";

std::string_view recortar(std::string_view texto) {
  auto inicio = texto.find_first_not_of(espacios);
  if (inicio == std::string_view::npos) return {};
  auto fin = texto.find_last_not_of(espacios);
  return texto.substr(inicio, fin - inicio + 1);
}

// El nombre de una directiva ("script-src 'self'" → "script-src").
std::string_view nombre_directiva(std::string_view directiva) {
  directiva = recortar(directiva);
  return directiva.substr(0, directiva.find_first_of(espacios));
}

// Dónde termina (sin espacios finales) la directiva `nombre`, o npos si la política no la tiene.
std::size_t fin_de_directiva(std::string_view politica, std::string_view nombre) {
  std::size_t inicio = 0;
  while (inicio <= politica.size()) {
    std::size_t fin = politica.find(';', inicio);
    if (fin == std::string_view::npos) fin = politica.size();
    std::string_view trozo = politica.substr(inicio, fin - inicio);
    // Los nombres de directiva no distinguen mayúsculas; los nuestros van en minúsculas.
    std::string_view encontrado = nombre_directiva(trozo);
    bool igual = encontrado.size() == nombre.size();
    for (std::size_t i = 0; igual && i < nombre.size(); ++i) {
      char c = encontrado[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      igual = c == nombre[i];
    }
    if (igual) return inicio + trozo.find_last_not_of(espacios) + 1;
    inicio = fin + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string completar_politica(std::string_view politica, const std::vector<HashPolitica>& hashes) {
  std::string salida(politica);
  for (const auto& hash : hashes) {
    std::string_view nombre = hash.tipo == TipoHash::Guion ? "script-src" : "style-src";
    std::size_t fin = fin_de_directiva(salida, nombre);
    if (fin != std::string_view::npos) {
      salida.insert(fin, " " + hash.texto);
      continue;
    }
    std::string_view sin_final = recortar(salida);
    while (sin_final.ends_with(';')) sin_final = recortar(sin_final.substr(0, sin_final.size() - 1));
    std::string nueva(sin_final);
    if (!nueva.empty()) nueva += "; ";
    nueva += std::string(nombre) + " 'self' " + hash.texto;
    salida = std::move(nueva);
  }
  return salida;
}

RespuestaPagina responder_archivo(const TablaArchivosPagina& tabla, std::string_view ruta,
                                  std::string_view politica) {
  RespuestaPagina respuesta;
  auto it = tabla.archivos.find(ruta);
  if (it == tabla.archivos.end()) return respuesta;

  const ArchivoPagina& archivo = it->second;
  std::vector<unsigned char> plano(archivo.tamano_plano);
  std::size_t largo = plano.size();
  auto resultado = BrotliDecoderDecompress(archivo.comprimido.size(), archivo.comprimido.data(), &largo,
                                           plano.data());
  if (resultado != BROTLI_DECODER_RESULT_SUCCESS || largo != plano.size()) {
    respuesta.estado = 500;
    return respuesta;
  }

  respuesta.estado = 200;
  respuesta.cuerpo = std::move(plano);
  respuesta.mime = mime_de(ruta);
  if (ruta.ends_with(".html")) {
    std::vector<HashPolitica> hashes = tabla.hashes_globales;
    if (auto propios = tabla.hashes_por_pagina.find(ruta); propios != tabla.hashes_por_pagina.end()) {
      hashes.insert(hashes.end(), propios->second.begin(), propios->second.end());
    }
    respuesta.politica = completar_politica(politica, hashes);
  }
  return respuesta;
}

}  // namespace pellicord
