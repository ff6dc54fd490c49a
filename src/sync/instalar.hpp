// La instalación de un plan: descargar a staging, respaldar, aplicar y registrar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "remoto/contenido.hpp"
#include "base/fallo.hpp"
#include "remoto/http.hpp"
#include "sync/plan.hpp"
#include "sync/progreso.hpp"
#include "sync/respaldos.hpp"

namespace pellicord {

// Descargas de archivos del juego en vuelo a la vez.
inline constexpr std::size_t descargas_en_vuelo = 4;

// La GET de un archivo del juego como transferencia de un lote: el cuerpo se resume y se escribe
// en `staged` trozo a trozo, sin guardarlo entero en memoria. Un resumen distinto borra el archivo
// y da HashDistinto con la ruta. `al_exito` se llama cuando el archivo quedó bien.
Transferencia transferencia_archivo(const ArchivoRemoto& archivo, std::filesystem::path staged,
                                    std::chrono::milliseconds limite_sin_datos,
                                    std::function<void()> al_exito = {});

// Un archivo del juego a `staged`. Bloqueante.
Vacio descargar_archivo(std::shared_ptr<ClienteHttp> cliente, const ArchivoRemoto& archivo,
                        const std::filesystem::path& staged);

// Staging, descargas (cuatro a la vez), respaldo, aplicación con vuelta atrás, estado y poda.
// Con algo que mover, `antes_de_aplicar` (si lo hay) decide justo antes si se sigue: su fallo
// borra staging y se devuelve sin mover nada. Bloqueante. `renombrar` solo lo cambian las pruebas.
Vacio instalar_plan(Plan plan, std::shared_ptr<ClienteHttp> cliente,
                    const std::filesystem::path& carpeta_perfil, const EmitirProgreso& emitir,
                    const std::function<Vacio()>& antes_de_aplicar,
                    const FuncionRenombrar& renombrar = renombrar_sistema);

}  // namespace pellicord
