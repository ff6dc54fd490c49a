#include "sync/plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "base/archivos.hpp"
#include "base/hash.hpp"
#include "base/texto.hpp"
#include "sync/ruta_segura.hpp"

namespace pellicord {

namespace fs = std::filesystem;

bool resolver_marcado(const ArchivoRemoto& archivo, const Seleccion& seleccion) {
  if (!archivo.opcion) return true;
  auto it = seleccion.find(archivo.opcion->clave);
  return it != seleccion.end() ? it->second : archivo.opcion->por_defecto;
}

Resultado<std::optional<std::string>> resumir_archivo(const fs::path& ruta, std::string_view formato,
                                                      std::span<unsigned char> bufer,
                                                      const SolicitudParada* parada) {
  auto d = abrir_para_leer_si_existe(ruta);
  if (!d) return error(std::move(d.error()));
  if (!*d) return std::optional<std::string>{};
  auto hasher = crear_hasher(formato);
  if (!hasher) return error(hasher.error());
  for (;;) {
    if (parada && parada->pedida()) return error(fallo_detenido());
    auto n = leer_parte((*d)->fd(), bufer);
    if (!n) return error(std::move(n.error()));
    if (*n == 0) break;
    actualizar_hasher(*hasher, bufer.first(*n));
  }
  return std::optional<std::string>(finalizar_hasher(std::move(*hasher)));
}

namespace {

struct TareaResumen {
  fs::path destino;
  std::string formato;
  std::optional<Resultado<std::optional<std::string>>> resultado;
};

// Las tareas de un plan, repartidas entre quien planifica y los hilos del grupo. Quien planifica
// también resume, así que nunca espera a un trabajo que aún no empezó.
struct Reparto {
  const SolicitudParada* parada = nullptr;
  std::vector<TareaResumen> tareas;
  std::atomic<std::size_t> siguiente{0};
  std::atomic<std::size_t> primer_fallo{SIZE_MAX};
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t hechas = 0;

  void trabajar() {
    std::vector<unsigned char> bufer;
    for (;;) {
      std::size_t i = siguiente.fetch_add(1);
      if (i >= tareas.size()) return;
      // Lo que viene después de un fallo ya no cambia el resultado.
      if (i < primer_fallo.load()) {
        if (bufer.empty()) bufer.resize(bloque_lectura);
        auto& t = tareas[i];
        t.resultado = resumir_archivo(t.destino, t.formato, bufer, parada);
        if (!*t.resultado) {
          std::size_t actual = primer_fallo.load();
          while (i < actual && !primer_fallo.compare_exchange_weak(actual, i)) {
          }
        }
      }
      std::lock_guard l(mutex);
      if (++hechas == tareas.size()) cv.notify_all();
    }
  }
};

// Cada ayudante guarda su propia referencia al reparto: puede empezar cuando ya no queda nada.
void resolver(const std::shared_ptr<Reparto>& reparto, PoolHilos& pool) {
  std::size_t ayudantes = std::min(pool.hilos(), reparto->tareas.size());
  if (ayudantes > 0) --ayudantes;
  for (std::size_t k = 0; k < ayudantes; ++k) pool.enviar([reparto] { reparto->trabajar(); });
  reparto->trabajar();
  std::unique_lock l(reparto->mutex);
  reparto->cv.wait(l, [&] { return reparto->hechas == reparto->tareas.size(); });
}

// Qué hacer con cada registro marcado, en orden de la lista.
struct Paso {
  const ArchivoRemoto* archivo;
  std::optional<std::size_t> tarea;  // sin tarea: se descarga sin más
};

}  // namespace

Resultado<Plan> planificar(std::string id, ContenidoPack contenido, Seleccion seleccion, fs::path carpeta,
                           PoolHilos& pool, const SolicitudParada* parada) {
  Plan plan;
  plan.anterior = leer_estado(carpeta);
  plan.nuevo.perfil = std::move(id);
  plan.nuevo.version = contenido.version;

  auto reparto = std::make_shared<Reparto>();
  reparto->parada = parada;
  std::vector<Paso> pasos;
  std::optional<Fallo> fallo_previo;  // el primer fallo que no necesita leer archivos
  std::unordered_set<std::string> vistas;
  for (const auto& a : contenido.archivos) {
    // Repetidos: entre todos los registros, marcados o no.
    if (!vistas.insert(minusculas_unicode(a.ruta)).second) {
      fallo_previo = Fallo::formato_invalido(fmt::format("archivo repetido en el perfil: {}", a.ruta));
      break;
    }
    if (!resolver_marcado(a, seleccion)) continue;
    auto destino = ruta_segura(carpeta, a.ruta);
    if (!destino) {
      fallo_previo = destino.error();
      break;
    }
    if (a.preservar) {
      if (!existe(*destino)) pasos.push_back({&a, std::nullopt});
      continue;
    }
    plan.nuevo.archivos[a.ruta] = fmt::format("{}:{}", a.formato_hash, a.hash);
    pasos.push_back({&a, reparto->tareas.size()});
    reparto->tareas.push_back({std::move(*destino), a.formato_hash, std::nullopt});
  }

  resolver(reparto, pool);
  if (parada && parada->pedida()) return error(fallo_detenido());

  for (const auto& p : pasos) {
    if (!p.tarea) {
      plan.descargar.push_back(*p.archivo);
      continue;
    }
    auto& r = *reparto->tareas[*p.tarea].resultado;
    if (!r) return error(r.error());
    if (!*r || **r != p.archivo->hash) plan.descargar.push_back(*p.archivo);
  }
  if (fallo_previo) return error(*fallo_previo);

  for (const auto& [ruta, _] : plan.anterior.archivos) {
    if (plan.nuevo.archivos.contains(ruta)) continue;
    auto destino = ruta_segura(carpeta, ruta);
    if (!destino) return error(destino.error());
    if (existe(*destino)) plan.quitar.push_back(ruta);
  }
  return plan;
}

std::future<Resultado<Plan>> calcular_plan(PoolHilos& pool, std::string_view id,
                                           const ContenidoPack& contenido, const Seleccion& seleccion,
                                           const fs::path& carpeta_perfil, const SolicitudParada* parada) {
  return pool.enviar([&pool, id = std::string(id), contenido, seleccion, carpeta_perfil,
                      parada]() mutable -> Resultado<Plan> {
    try {
      return planificar(std::move(id), std::move(contenido), std::move(seleccion), std::move(carpeta_perfil),
                        pool, parada);
    } catch (const std::exception& e) {
      return error(Fallo::otro(e.what()));
    }
  });
}

}  // namespace pellicord
