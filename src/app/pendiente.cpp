// TEMPORAL: definiciones de relleno de las funciones que escriben otras ramas (órdenes de los
// perfiles, actualización del programa, ciclo de fondo), para que esta rama compile y sus pruebas
// corran. Se borra al unir las ramas; nada de aquí es el comportamiento real.
#include "app/actualizacion.hpp"
#include "app/ciclo.hpp"
#include "app/ordenes_perfil.hpp"

namespace pellicord {

namespace {

Fallo pendiente(const char* que) { return Fallo::otro(std::string(que) + ": todavía no está en esta rama"); }

class ActualizadorPendiente : public Actualizador {
 public:
  Resultado<std::optional<ActualizacionDisponible>> comprobar() override {
    return error(pendiente("comprobar"));
  }
  Vacio descargar_e_instalar(const ActualizacionDisponible&) override { return error(pendiente("instalar")); }
};

}  // namespace

Resultado<std::string> cargar(Aplicacion&) { return error(pendiente("cargar")); }
Resultado<std::string> revisar(Aplicacion&, const std::string&, const Seleccion&) {
  return error(pendiente("revisar"));
}
Resultado<std::string> sincronizar(Aplicacion&, const std::string&, const Seleccion&) {
  return error(pendiente("sincronizar"));
}
Vacio deshacer(Aplicacion&, const std::string&) { return error(pendiente("deshacer")); }

std::unique_ptr<Actualizador> crear_actualizador(const Contexto&, std::filesystem::path) {
  return std::make_unique<ActualizadorPendiente>();
}
Resultado<std::optional<std::string>> buscar_actualizacion(Aplicacion&) {
  return error(pendiente("buscar_actualizacion"));
}
Resultado<bool> instalar_actualizacion(Aplicacion&) { return error(pendiente("instalar_actualizacion")); }

bool revisar_automaticamente(Aplicacion&) { return false; }
void revisar_periodicamente(Aplicacion&) {}
void revisar_desde_bandeja(Aplicacion&) {}
// El aviso tal cual al escritorio, para que las pruebas del cierre a la bandeja lo vean.
void notificar(Aplicacion& aplicacion, const std::string& titulo, const std::string& cuerpo) {
  aplicacion.escritorio.avisar(titulo, cuerpo);
}

}  // namespace pellicord
