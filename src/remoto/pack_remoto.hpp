// La cadena de confianza de un perfil: pack firmado → índice con hash → archivos de metadatos
// con hash → la lista verificada de archivos que el perfil quiere.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/fallo.hpp"
#include "remoto/catalogo.hpp"
#include "remoto/conexion.hpp"
#include "remoto/contenido.hpp"
#include "remoto/pack.hpp"
#include "remoto/url.hpp"

namespace pellicord {

// Entradas del índice en curso a la vez, como máximo (y así descargas de metadatos).
inline constexpr std::size_t maximo_entradas_en_vuelo = 8;

// Baja y verifica el pack del perfil, su índice y sus archivos de metadatos. No descarga
// ningún archivo del juego. La lista sale ordenada por ruta (bytes, orden estable).
Resultado<ContenidoPack> leer_pack_remoto(const ConexionServidor& conexion, const PerfilCatalogo& perfil);

// Resultado de una entrada: un archivo, o nada si es solo para el servidor.
using AlResolverEntrada = std::function<Vacio(std::optional<ArchivoRemoto>)>;

// Resuelve las entradas en el orden del índice, hasta ocho en curso a la vez; entrega cada
// resultado en el orden en que termina. El primer fallo (también uno que devuelva
// `al_resolver`) cancela las que siguen en curso y no empieza ninguna más.
Vacio resolver_entradas(const std::vector<EntradaIndex>& entradas, std::string_view formato_indice,
                        const Url& url_indice, const ConexionServidor& conexion,
                        const AlResolverEntrada& al_resolver);

// Una entrada, con su formato de hash efectivo: directa (sin descargar nada) o por su archivo
// de metadatos. Nada si el archivo es solo para el servidor.
Resultado<std::optional<ArchivoRemoto>> resolver_entrada(const EntradaIndex& entrada,
                                                         std::string_view formato, const Url& url_indice,
                                                         const ConexionServidor& conexion);

}  // namespace pellicord
