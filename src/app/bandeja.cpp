#include "app/bandeja.hpp"

#include <exception>
#include <string>

#include "app/ciclo.hpp"
#include "app/salida.hpp"
#include "base/bitacora.hpp"

namespace pellicord {

namespace {

std::string linea_sin_bandeja(const SinBandeja& sin) {
  if (sin.inesperado) return "sin bandeja: no se pudo cargar la librería del sistema";
  return "sin bandeja: " + sin.texto;
}

}  // namespace

void armar_bandeja(Aplicacion& aplicacion) {
  PedidoBandeja pedido;
  pedido.id = "principal";
  pedido.globo = "Pellicord";
  pedido.menu = {
      {"abrir", "Abrir Pellicord"},
      {"revisar", "Buscar actualizaciones ahora"},
      {"salir", "Salir"},
  };
  pedido.al_elegir = [&aplicacion](const std::string& id) { atender_menu_bandeja(aplicacion, id); };
  pedido.al_evento = [&aplicacion](const EventoBandeja& e) { atender_icono_bandeja(aplicacion, e); };
  std::expected<void, SinBandeja> hecho;
  try {
    hecho = aplicacion.escritorio.crear_bandeja(std::move(pedido));
  } catch (const std::exception&) {
    hecho = std::unexpected(SinBandeja{true, {}});
  }
  if (!hecho) a_salida_de_errores(linea_sin_bandeja(hecho.error()));
}

void atender_menu_bandeja(Aplicacion& aplicacion, std::string_view id) {
  if (id == "abrir") {
    mostrar_ventana_principal(aplicacion);
  } else if (id == "revisar") {
    // Rechazada solo con las tareas detenidas (el contexto se cierra): no queda qué revisar.
    (void)aplicacion.contexto.tareas().lanzar([&aplicacion] { revisar_desde_bandeja(aplicacion); });
  } else if (id == "salir") {
    terminar(aplicacion, FormaSalida::Salir);
  }
}

void atender_icono_bandeja(Aplicacion& aplicacion, const EventoBandeja& evento) {
  if (evento.tipo == EventoBandeja::Tipo::Clic && evento.boton == EventoBandeja::Boton::Izquierdo &&
      evento.soltado)
    mostrar_ventana_principal(aplicacion);
}

bool atender_cierre_ventana(Aplicacion& aplicacion) {
  const Ajustes ajustes = copiar_ajustes(aplicacion.app);
  if (!ajustes.segundoPlano) {
    // Cerrar termina el programa, pero nunca a mitad de una sincronización.
    terminar(aplicacion, FormaSalida::Salir);
    return true;
  }
  aplicacion.escritorio.ocultar_ventana();
  if (!ajustes.avisoBandejaMostrado) {
    notificar(
        aplicacion, "Pellicord sigue en la bandeja",
        "Revisa actualizaciones cada 30 minutos. Para cerrarlo del todo: clic derecho en el ícono → Salir.");
    aplicacion.app.con_ajustes([&](Ajustes& a) {
      a.avisoBandejaMostrado = true;
      // Si no se guarda, el aviso no vuelve en esta corrida pero sí en la próxima.
      (void)guardar_ajustes_archivo(aplicacion, a);
    });
  }
  return true;
}

}  // namespace pellicord
