// La sincronización de un perfil: descargar a staging, respaldar, aplicar y registrar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "ajustes/ajustes.hpp"
#include "app/vista_perfil.hpp"
#include "base/contexto.hpp"
#include "plataforma/anfitrion.hpp"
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
// Antes de mover nada vuelve a mirar que el juego no corra desde la carpeta del perfil.
// Bloqueante. `renombrar` solo lo cambian las pruebas.
Vacio instalar_plan(Plan plan, std::shared_ptr<ClienteHttp> cliente,
                    const std::filesystem::path& carpeta_perfil, const EmitirProgreso& emitir,
                    Anfitrion& anfitrion, const FuncionRenombrar& renombrar = renombrar_sistema);

struct Sincronizacion {
  VistaPerfil vista;      // la vista nueva del perfil
  std::uint64_t cambios;  // descargas más borrados del plan; 0 si no había nada que hacer
};

// Instala o actualiza un perfil de punta a punta: busca el perfil en el servidor, planifica, se
// niega con el juego abierto desde su carpeta (o con el launcher abierto si su entrada debe
// cambiar), instala los archivos de Fabric, descarga, aplica y escribe la entrada del launcher.
// `automatico`: un perfil sin nada que cambiar y con la entrada al día se salta sin tocar nada.
// Antes de escribir la entrada vuelve a mirar que el launcher siga cerrado. Bloqueante.
Resultado<Sincronizacion> sincronizar_perfil(const Contexto& contexto, const Ajustes& ajustes,
                                             const Seleccion& seleccion,
                                             std::string_view id, bool automatico, Anfitrion& anfitrion,
                                             const EmitirProgreso& emitir,
                                             const FuncionRenombrar& renombrar = renombrar_sistema);

}  // namespace pellicord
