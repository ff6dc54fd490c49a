// La instalación de un plan: descargar a staging, respaldar, aplicar y registrar.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

#include "base/fallo.hpp"
#include "base/pool_hilos.hpp"
#include "remoto/contenido.hpp"
#include "remoto/red.hpp"
#include "sync/plan.hpp"
#include "sync/progreso.hpp"
#include "sync/respaldos.hpp"

namespace pellicord {

// Descargas de archivos del juego en vuelo a la vez.
inline constexpr std::size_t descargas_en_vuelo = 4;
// Bytes recibidos de un archivo que esperan, como mucho, a ser resumidos y escritos.
inline constexpr std::size_t cola_por_descarga = 4u << 20;

// Lo que usan las descargas de archivos del juego: la red (su cliente, y su pedido de parada, que
// las corta) y el grupo bloqueante en el que se resume y se escribe cada archivo (en orden, fuera
// del hilo de la transferencia).
struct Descargas {
  Red red;
  PoolHilos& bloqueante;
  // Solo lo usan las pruebas: cada vez que una descarga se pausa con su cola llena, en el hilo de
  // las transferencias, con los bytes que esperan en esa cola.
  std::function<void(std::size_t en_cola)> al_pausar = {};
};

// Un archivo del juego a `staged`: el cuerpo se resume y se escribe trozo a trozo, sin guardarlo
// entero en memoria, y se lleva al disco (fsync). Un resumen distinto borra el archivo y da HashDistinto
// con la ruta. Sin límite total, pero sí sin datos (el del cliente). Bloqueante.
Vacio descargar_archivo(const Descargas& descargas, const ArchivoRemoto& archivo,
                        const std::filesystem::path& staged);

// Staging, descargas (cuatro a la vez), respaldo, aplicación con vuelta atrás, estado y poda. Los
// archivos de staging van al disco juntos (syncfs) antes de mover nada; mientras llegan, un fsync
// cada 64 MiB hace que el disco vaya escribiendo.
// Con algo que mover, `antes_de_aplicar` (si lo hay) decide justo antes si se sigue: su fallo
// borra staging y se devuelve sin mover nada; lo mismo un pedido de parada hasta ese momento.
// Bloqueante. `renombrar` solo lo cambian las pruebas.
Vacio instalar_plan(Plan plan, const std::filesystem::path& carpeta_perfil, const Descargas& descargas,
                    const EmitirProgreso& emitir, const std::function<Vacio()>& antes_de_aplicar = {},
                    const FuncionRenombrar& renombrar = renombrar_sistema);

}  // namespace pellicord
