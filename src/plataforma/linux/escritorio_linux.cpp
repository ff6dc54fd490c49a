#include "plataforma/linux/escritorio_linux.hpp"

#include <unistd.h>

#include <future>

#include "app/comandos.hpp"
#include "base/bitacora.hpp"

namespace pellicord {

EscritorioLinux::EscritorioLinux(Ventana& ventana, Avisos avisos, InstanciaUnica& instancia,
                                 std::filesystem::path programa, std::vector<std::string> argumentos)
    : ventana_(ventana),
      avisos_(std::move(avisos)),
      instancia_(instancia),
      programa_(std::move(programa)),
      argumentos_(std::move(argumentos)) {}

EscritorioLinux::~EscritorioLinux() = default;

void EscritorioLinux::emitir(std::string_view evento, const std::string& carga_json) {
  ventana_.emitir(std::string(evento), carga_json);
}

void EscritorioLinux::avisar(const std::string& titulo, const std::string& cuerpo) {
  avisos_.notificar(titulo, cuerpo);
}

void EscritorioLinux::mostrar_ventana() { ventana_.mostrar(); }
void EscritorioLinux::ocultar_ventana() { ventana_.ocultar(); }
bool EscritorioLinux::ventana_visible() { return ventana_.es_visible(); }

EventoBandeja evento_bandeja(EventoIcono evento) {
  using T = EventoBandeja::Tipo;
  using B = EventoBandeja::Boton;
  switch (evento) {
    case EventoIcono::ClicIzquierdoSoltado:
      return {T::Clic, B::Izquierdo, true};
    case EventoIcono::ClicMedio:
      return {T::Clic, B::Medio, true};
    case EventoIcono::MenuPedido:
      return {T::Clic, B::Derecho, true};
    case EventoIcono::Rueda:
      break;
  }
  return {T::Rueda, B::Izquierdo, true};
}

std::expected<void, SinBandeja> EscritorioLinux::crear_bandeja(PedidoBandeja pedido) {
  const auto& icono = ventana_.contexto().icono_ventana;
  if (!icono) return std::unexpected(SinBandeja{true, {}});
  OpcionesBandeja opciones;
  opciones.id = std::move(pedido.id);
  opciones.titulo = std::move(pedido.globo);
  opciones.ancho = static_cast<int>(icono->ancho);
  opciones.alto = static_cast<int>(icono->alto);
  opciones.rgba = icono->rgba;
  for (auto& item : pedido.menu) opciones.menu.push_back({std::move(item.id), std::move(item.texto)});
  opciones.al_elegir = std::move(pedido.al_elegir);
  opciones.al_evento = [al_evento = std::move(pedido.al_evento)](EventoIcono e) {
    if (al_evento) al_evento(evento_bandeja(e));
  };
  auto bandeja = Bandeja::crear(std::move(opciones));
  if (!bandeja) {
    const auto& f = bandeja.error();
    return std::unexpected(SinBandeja{f.tipo == FalloBandeja::Tipo::SinImagen, f.texto});
  }
  bandeja_ = std::move(*bandeja);
  return {};
}

void EscritorioLinux::salir(int codigo) { ventana_.salir(codigo); }

void EscritorioLinux::reiniciar() {
  std::promise<void> fallido;
  auto espera = fallido.get_future();
  Ventana::en_hilo_principal([this, &fallido] {
    instancia_.cerrar();
    // El programa nuevo recibe la salida de errores de siempre, no el tubo de este.
    devolver_salida_de_errores();
    std::vector<char*> argv;
    for (auto& a : argumentos_) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(programa_.c_str(), argv.data());
    fallido.set_value();
  });
  // Quien pide el reinicio espera aquí (con el candado de sincronización en la mano) hasta que el
  // proceso se reemplace.
  espera.wait();
  salir(0);
}

bool atender_llamada(Aplicacion& aplicacion, const std::string& nombre, const std::string& args,
                     Respuesta respuesta) {
  Responder responder = [respuesta](RespuestaOrden r) mutable {
    switch (r.clase) {
      case RespuestaOrden::Clase::Valor:
        respuesta.resolver(std::move(r.texto));
        break;
      case RespuestaOrden::Clase::Fallo:
        respuesta.rechazar_fallo(std::move(r.texto));
        break;
      case RespuestaOrden::Clase::Rechazo:
        respuesta.rechazar(std::move(r.texto));
        break;
    }
  };
  return despachar_comando(aplicacion, nombre, args, responder);
}

}  // namespace pellicord
