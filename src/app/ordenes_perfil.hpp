// Las órdenes de la página sobre los perfiles: cargar la vista entera, revisar un perfil con otra
// selección, sincronizar y deshacer. Bloqueantes: la tabla las corre como tareas.
#pragma once

#include <string>

#include "app/aplicacion.hpp"
#include "sync/plan.hpp"

namespace pellicord {

// El JSON compacto de la VistaPrincipal.
Resultado<std::string> cargar(Aplicacion& aplicacion);
// El JSON compacto de la VistaPerfil de `perfil` con `seleccion`; no guarda nada.
Resultado<std::string> revisar(Aplicacion& aplicacion, const std::string& perfil, const Seleccion& seleccion);
// Espera el candado, guarda la selección e instala o actualiza; el JSON de la VistaPerfil nueva.
Resultado<std::string> sincronizar(Aplicacion& aplicacion, const std::string& perfil, const Seleccion& seleccion);
// Espera el candado y restaura el respaldo más nuevo del perfil.
Vacio deshacer(Aplicacion& aplicacion, const std::string& perfil);

}  // namespace pellicord
