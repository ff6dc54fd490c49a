// Lo que solo la capa de la aplicación pide al escritorio: eventos para la página, avisos, la
// ventana principal, el ícono del área de notificación, salir y reiniciar. Interfaz pura; la
// implementa el armazón de escritorio y las pruebas usan una que registra.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pellicord {

// Un elemento del menú del ícono: su id (el que recibe quien atiende el menú) y su texto.
struct ItemBandeja {
  std::string id;
  std::string texto;
  bool operator==(const ItemBandeja&) const = default;
};

// Lo que el usuario hizo sobre el ícono.
struct EventoBandeja {
  enum class Tipo { Clic, DobleClic, Entrar, Mover, Salir, Rueda };
  enum class Boton { Izquierdo, Derecho, Medio };
  Tipo tipo = Tipo::Clic;
  Boton boton = Boton::Izquierdo;  // solo para Clic y DobleClic
  bool soltado = true;             // solo para Clic: el botón se soltó (falso: se apretó)
  bool operator==(const EventoBandeja&) const = default;
};

// El ícono con su globo, su menú (en orden, que no se abre con el clic izquierdo) y quién atiende
// el menú y los clics. Las dos funciones corren en el hilo principal.
struct PedidoBandeja {
  std::string id;
  std::string globo;
  std::vector<ItemBandeja> menu;
  std::function<void(const std::string& id)> al_elegir;
  std::function<void(const EventoBandeja&)> al_evento;
};

// Por qué no hay ícono: un error del área de notificación con su texto, o una falla inesperada
// (entre ellas, que no haya imagen para el ícono).
struct SinBandeja {
  bool inesperado = false;
  std::string texto;
  bool operator==(const SinBandeja&) const = default;
};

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

  // Arma el ícono del área de notificación, con la imagen del ícono de la ventana, para todo lo
  // que dure el programa. En el hilo principal, una sola vez.
  virtual std::expected<void, SinBandeja> crear_bandeja(PedidoBandeja pedido) = 0;

  // Termina el programa con ese código, o lo vuelve a empezar en su lugar.
  virtual void salir(int codigo) = 0;
  virtual void reiniciar() = 0;
};

}  // namespace pellicord
