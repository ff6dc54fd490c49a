// El escritorio de la aplicación en Linux: la ventana GTK con la página, los avisos y el ícono del
// área de notificación por D-Bus, la salida del ciclo principal y el reinicio en el lugar.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/aplicacion.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/linux/avisos.hpp"
#include "plataforma/linux/bandeja.hpp"
#include "plataforma/linux/instancia_unica.hpp"
#include "plataforma/linux/ventana.hpp"

namespace pellicord {

class EscritorioLinux : public Escritorio {
 public:
  // `programa` y `argumentos`: con qué se vuelve a empezar (los de este arranque). `instancia` se
  // cierra antes, para que el programa nuevo pueda escuchar.
  EscritorioLinux(Ventana& ventana, Avisos avisos, InstanciaUnica& instancia, std::filesystem::path programa,
                  std::vector<std::string> argumentos);
  ~EscritorioLinux() override;

  void emitir(std::string_view evento, const std::string& carga_json) override;
  void avisar(const std::string& titulo, const std::string& cuerpo) override;
  void mostrar_ventana() override;
  void ocultar_ventana() override;
  bool ventana_visible() override;
  // Con la imagen del ícono de la ventana del contexto; sin ella, una falla inesperada.
  std::expected<void, SinBandeja> crear_bandeja(PedidoBandeja pedido) override;
  void salir(int codigo) override;
  // En el hilo principal: cierra el socket de la instancia única y reemplaza el proceso con el
  // programa y los mismos argumentos. Vuelve solo si no pudo (y entonces el programa termina).
  void reiniciar() override;

 private:
  Ventana& ventana_;
  Avisos avisos_;
  InstanciaUnica& instancia_;
  std::filesystem::path programa_;
  std::vector<std::string> argumentos_;
  std::unique_ptr<Bandeja> bandeja_;
};

// El gesto del área de notificación como lo atiende la aplicación.
EventoBandeja evento_bandeja(EventoIcono evento);

// Una llamada de la página a la tabla de órdenes; falso si el nombre no es de ninguna.
bool atender_llamada(Aplicacion& aplicacion, const std::string& nombre, const std::string& args,
                     Respuesta respuesta);

}  // namespace pellicord
