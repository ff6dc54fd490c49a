// Lo que solo la capa de la aplicación pide al escritorio: eventos para la página, avisos, la
// ventana principal, salir y reiniciar. Interfaz pura; la implementa el armazón de escritorio y
// las pruebas usan una que registra.
#pragma once

#include <string>
#include <string_view>

namespace pellicord {

class Escritorio {
 public:
  virtual ~Escritorio() = default;

  // Un evento para la página: su nombre y su carga en JSON. Puede llamarse desde cualquier hilo.
  virtual void emitir(std::string_view evento, const std::string& carga_json) = 0;
  // Un aviso del escritorio; nunca bloquea a quien lo pide.
  virtual void avisar(const std::string& titulo, const std::string& cuerpo) = 0;

  // La ventana principal.
  virtual void mostrar_ventana() = 0;
  virtual void ocultar_ventana() = 0;
  virtual bool ventana_visible() = 0;

  // Termina el programa con ese código, o lo vuelve a empezar en su lugar.
  virtual void salir(int codigo) = 0;
  virtual void reiniciar() = 0;
};

}  // namespace pellicord
