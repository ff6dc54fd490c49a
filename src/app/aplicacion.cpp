#include "app/aplicacion.hpp"

namespace pellicord {

bool App::agregar_avisado(const std::string& id) {
  std::lock_guard l(mutex_avisados_);
  return avisados_.insert(id).second;
}

void App::quitar_avisado(const std::string& id) {
  std::lock_guard l(mutex_avisados_);
  avisados_.erase(id);
}

bool App::avisado(const std::string& id) const {
  std::lock_guard l(mutex_avisados_);
  return avisados_.contains(id);
}

Ajustes copiar_ajustes(App& app) {
  return app.con_ajustes([](Ajustes& a) { return a; });
}

Vacio guardar_ajustes_archivo(const Aplicacion& aplicacion, const Ajustes& ajustes) {
  return escribir_ajustes(aplicacion.contexto.entorno().ruta_ajustes, ajustes);
}

void mostrar_ventana_principal(Aplicacion& aplicacion) { aplicacion.escritorio.mostrar_ventana(); }

void atender_segunda_instancia(Aplicacion& aplicacion, const std::vector<std::string>&, const std::string&) {
  mostrar_ventana_principal(aplicacion);
}

EmitirProgreso emitir_progreso(Aplicacion& aplicacion) {
  Escritorio* escritorio = &aplicacion.escritorio;
  return crear_emitir_progreso(
      [escritorio](std::string_view nombre, const std::string& carga) { escritorio->emitir(nombre, carga); });
}

}  // namespace pellicord
