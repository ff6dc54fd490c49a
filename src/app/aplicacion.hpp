// El estado compartido de la aplicación (`App`) y la manija que reciben las órdenes, las tareas de
// fondo y los manejadores del escritorio (`Aplicacion`).
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ajustes/ajustes.hpp"
#include "base/candado_sync.hpp"
#include "base/contexto.hpp"
#include "base/reloj.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/sistema.hpp"
#include "sync/progreso.hpp"

namespace pellicord {

class Actualizador;

// Orden de los candados: `candado_sync` primero. `ajustes` y `avisados` se toman solo para un paso
// corto que no espera (una copia; un cambio y su guardado; una inserción o un retiro), nunca los
// dos a la vez y nunca mientras se espera o se intenta `candado_sync`.
class App {
 public:
  explicit App(Ajustes inicial) : ajustes_(std::move(inicial)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Corre `f(Ajustes&)` con el candado de los ajustes tomado: cambiar y guardar va adentro.
  template <class F>
  decltype(auto) con_ajustes(F&& f) {
    std::lock_guard l(mutex_ajustes_);
    return std::forward<F>(f)(ajustes_);
  }

  CandadoSync candado_sync;
  // La salida ya se pidió (vale la primera vez).
  std::atomic<bool> terminando{false};

  // Los perfiles cuya actualización pospuesta ya se avisó. `agregar_avisado` dice si no estaba.
  bool agregar_avisado(const std::string& id);
  void quitar_avisado(const std::string& id);
  bool avisado(const std::string& id) const;

 private:
  std::mutex mutex_ajustes_;
  Ajustes ajustes_;
  mutable std::mutex mutex_avisados_;
  std::set<std::string> avisados_;

 public:
  // El hilo que espera a la sincronización en curso antes de salir (lo arranca `terminar`). Va al
  // final: se espera antes de que se destruya lo demás.
  std::jthread hilo_salida;
};

// La copia de los ajustes de la que parte cada orden y el trabajo de fondo.
Ajustes copiar_ajustes(App& app);

// Lo que una orden o una tarea de fondo tiene a mano. Vive todo lo que dura el programa.
struct Aplicacion {
  Contexto& contexto;              // valores de compilación, cliente HTTP, parada, grupos de hilos
  App& app;                        // ajustes, candado de sincronización, avisados
  Sistema& sistema;                // procesos, memoria, abrir carpeta, inicio con la sesión
  Escritorio& escritorio;          // eventos, avisos, ventana, salir, reiniciar
  Reloj& reloj;                    // las esperas del ciclo de fondo
  Actualizador& actualizador;      // la actualización del propio programa
  std::vector<std::string> argumentos;  // los del proceso, el programa incluido
};

// Guarda los ajustes compartidos en su archivo (con el candado de los ajustes ya tomado).
Vacio guardar_ajustes_archivo(const Aplicacion& aplicacion, const Ajustes& ajustes);

// Muestra la ventana principal, la restaura y le da el foco.
void mostrar_ventana_principal(Aplicacion& aplicacion);

// Otra vez se arrancó el programa: sus argumentos y su carpeta no se miran; se muestra la ventana.
void atender_segunda_instancia(Aplicacion& aplicacion, const std::vector<std::string>& argumentos,
                               const std::string& carpeta);

// El aviso de progreso de una sincronización: el evento "progreso" a la página.
EmitirProgreso emitir_progreso(Aplicacion& aplicacion);

}  // namespace pellicord
