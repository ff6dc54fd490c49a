// Las órdenes de la página sobre los perfiles: cargar la vista entera, revisar un perfil con otra
// selección, sincronizar y deshacer. Bloqueantes: la tabla las corre como tareas.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/aplicacion.hpp"
#include "app/vista_perfil.hpp"
#include "sync/plan.hpp"
#include "sync/respaldos.hpp"

namespace pellicord {

// La respuesta de cargar; las claves se escriben en este orden, todas siempre.
struct VistaPrincipal {
  std::string versionApp;
  std::string servidor;  // la base del servidor que dio el catálogo (termina en "/")
  std::string nombreServidor;
  std::optional<std::string> anuncio;  // nada si falta o es solo espacio
  std::vector<VistaPerfil> perfiles;   // en el orden del catálogo
  std::uint64_t ramTotalMb = 0;
  std::optional<std::uint64_t> ramElegidaMb;
  std::optional<std::string> avisoMinecraft;  // el mensaje de SinLauncher, si no se encontró
  bool segundoPlano = true;
  bool autoActualizar = true;
  bool operator==(const VistaPrincipal&) const = default;
};

// El JSON compacto de la VistaPrincipal. Los perfiles de a uno, en orden; el primero que falla
// hace fallar la orden.
Resultado<std::string> cargar(Aplicacion& aplicacion);
// El JSON compacto de la VistaPerfil de `perfil` con `seleccion` en una copia de los ajustes; no
// guarda nada ni espera el candado.
Resultado<std::string> revisar(Aplicacion& aplicacion, const std::string& perfil, const Seleccion& seleccion);
// Con el candado de sincronización ya tomado (`candado`, que se suelta al terminar; la tabla lo
// pide sin ocupar un hilo y responde fallo_detenido() si se pide la salida antes de tenerlo): guarda
// la selección e instala o actualiza; el JSON de la VistaPerfil nueva. `renombrar`: el de los
// movimientos de la aplicación (las pruebas lo detienen o lo hacen fallar).
Resultado<std::string> sincronizar(Aplicacion& aplicacion, CandadoSync::Guardia candado,
                                   const std::string& perfil, const Seleccion& seleccion,
                                   const FuncionRenombrar& renombrar = renombrar_sistema);
// Con el candado ya tomado, como sincronizar: restaura el respaldo más nuevo del perfil.
Vacio deshacer(Aplicacion& aplicacion, CandadoSync::Guardia candado, const std::string& perfil);

}  // namespace pellicord
