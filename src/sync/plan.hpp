// El plan de un perfil: qué descargar, qué quitar y el estado que quedará.
#pragma once

#include <filesystem>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/fallo.hpp"
#include "base/parada.hpp"
#include "base/pool_hilos.hpp"
#include "remoto/contenido.hpp"
#include "sync/estado.hpp"

namespace pellicord {

struct Plan {
  std::vector<ArchivoRemoto> descargar;  // en el orden de la lista pedida
  std::vector<std::string> quitar;       // rutas del estado anterior, en orden de bytes
  Estado nuevo;
  Estado anterior;
};

// clave de la opción → marcada
using Seleccion = std::unordered_map<std::string, bool>;

// Sin opción: siempre marcado; si no, lo que diga la selección, y si no dice nada, por_defecto.
bool resolver_marcado(const ArchivoRemoto& archivo, const Seleccion& seleccion);

// Bloqueante. Los archivos se resumen en paralelo en `pool`; el resultado y el primer fallo son
// los mismos que en orden secuencial. Pedida `parada` (si la hay), los resúmenes se cortan entre
// dos lecturas y el resultado es fallo_detenido().
Resultado<Plan> planificar(std::string id, ContenidoPack contenido, Seleccion seleccion,
                           std::filesystem::path carpeta_perfil, PoolHilos& pool,
                           const SolicitudParada* parada = nullptr);

// Corre planificar en el grupo de trabajo bloqueante `pool` (el del contexto). El future nunca
// lleva una excepción: un trabajo que termina sin resultado da Otro con su texto.
std::future<Resultado<Plan>> calcular_plan(PoolHilos& pool, std::string_view id,
                                           const ContenidoPack& contenido, const Seleccion& seleccion,
                                           const std::filesystem::path& carpeta_perfil,
                                           const SolicitudParada* parada = nullptr);

// Tamaño de cada lectura al resumir un archivo.
inline constexpr std::size_t bloque_lectura = 65'536;

// El resumen de un archivo leído en bloques con `bufer`. nullopt cuando no existe (también
// cuando un componente de la ruta no es una carpeta); una carpeta en su lugar es Archivos. Pedida
// `parada`, fallo_detenido() antes de la próxima lectura.
Resultado<std::optional<std::string>> resumir_archivo(const std::filesystem::path& ruta,
                                                      std::string_view formato,
                                                      std::span<unsigned char> bufer,
                                                      const SolicitudParada* parada = nullptr);

}  // namespace pellicord
