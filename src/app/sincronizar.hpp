// La sincronización de un perfil como caso de uso: buscar el perfil en el servidor, planificar,
// revisar el juego y el launcher, instalar Fabric y el plan, y escribir la entrada del launcher.
#pragma once

#include <cstdint>
#include <string_view>

#include "ajustes/ajustes.hpp"
#include "app/vista_perfil.hpp"
#include "base/contexto.hpp"
#include "base/fallo.hpp"
#include "plataforma/sistema.hpp"
#include "sync/instalar.hpp"
#include "sync/plan.hpp"
#include "sync/progreso.hpp"
#include "sync/respaldos.hpp"

namespace pellicord {

struct Sincronizacion {
  VistaPerfil vista;      // la vista nueva del perfil
  std::uint64_t cambios;  // descargas más borrados del plan; 0 si no había nada que hacer
};

// Instala o actualiza un perfil de punta a punta: busca el perfil en el servidor, planifica, se
// niega con el juego abierto desde su carpeta (o con el launcher abierto si su entrada debe
// cambiar), instala los archivos de Fabric, descarga, aplica y escribe la entrada del launcher.
// `automatico`: un perfil sin nada que cambiar y con la entrada al día se salta sin tocar nada.
// Antes de mover archivos vuelve a mirar que el juego no corra desde la carpeta del perfil, y
// antes de escribir la entrada que el launcher siga cerrado. Descarga con la red del contexto y
// los servidores de los ajustes (red_de). La parada del contexto corta la corrida hasta que empieza
// a aplicar, en cualquier descarga o en el resumen de la carpeta (fallo_detenido(), como una
// descarga fallida: staging borrado, nada movido, ningún otro servidor probado); una aplicación
// empezada termina. La vista del final no vuelve a resumir la carpeta. Bloqueante.
Resultado<Sincronizacion> sincronizar_perfil(const Contexto& contexto, const Ajustes& ajustes,
                                             const Seleccion& seleccion, std::string_view id, bool automatico,
                                             Sistema& sistema, const EmitirProgreso& emitir,
                                             const FuncionRenombrar& renombrar = renombrar_sistema);

}  // namespace pellicord
