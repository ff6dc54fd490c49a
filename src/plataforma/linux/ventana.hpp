// La ventana "main": una ventana GTK con una vista WebKitGTK que muestra la página incrustada
// desde el origen propio (pellicord://localhost/) y el puente con el núcleo.
//
// Hilos: GTK y WebKit se tocan solo en el hilo principal, el que llamó a crear() y corre
// ejecutar(). Respuesta, emitir(), mostrar(), ocultar(), es_visible(), salir() y
// en_hilo_principal() se pueden llamar desde cualquier hilo; lo demás, solo desde el principal.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "config/contexto.hpp"
#include "base/fallo.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace pellicord {

// La respuesta a una llamada de la página. Sirve una sola vez (las siguientes no hacen nada) y
// desde cualquier hilo; las copias comparten el mismo estado. Si ninguna copia la usa, la llamada
// se rechaza con "Command {} returned no reply" al soltar la última.
class Respuesta {
 public:
  // El valor de la orden, como texto JSON.
  void resolver(std::string json);
  // Un Fallo: la página recibe el objeto {codigo, mensaje}.
  void rechazar(const Fallo& fallo);
  // El objeto {codigo, mensaje} ya escrito como JSON.
  void rechazar_fallo(std::string json_fallo);
  // Un rechazo del shell: la página recibe el texto tal cual.
  void rechazar(std::string texto);

  struct Estado;
  explicit Respuesta(std::shared_ptr<Estado> estado);

 private:
  std::shared_ptr<Estado> estado_;
};

// Una llamada de la página a una orden del programa: nombre, argumentos (un objeto JSON como
// texto) y su respuesta. Devuelve false si la orden no existe: la llamada se rechaza con
// "Command {} not found". Corre en el hilo principal.
using ManejadorOrden = std::function<bool(const std::string& nombre, const std::string& args, Respuesta respuesta)>;

// Al pedir cerrar la ventana: true para no cerrarla (seguir en la bandeja). Si devuelve false,
// la ventana se oculta y ejecutar() termina con el código 0. Corre en el hilo principal.
using ManejadorCierre = std::function<bool()>;

class Ventana {
 public:
  // Crea la ventana del registro "main" del contexto, oculta, y empieza a cargar su página.
  // Inicia GTK si hace falta. Error: por qué no se pudo (sin pantalla, por ejemplo).
  static std::expected<std::unique_ptr<Ventana>, std::string> crear(ContextoAplicacion contexto);
  ~Ventana();
  Ventana(const Ventana&) = delete;
  Ventana& operator=(const Ventana&) = delete;

  // Poner antes de ejecutar(); sin manejador, toda orden da "Command {} not found".
  void al_llamar(ManejadorOrden manejador);
  void al_cerrar(ManejadorCierre manejador);

  // Manda el evento a cada oyente de la página; la carga es un texto JSON.
  void emitir(std::string evento, std::string carga_json);

  // Muestra, quita el minimizado y da el foco.
  void mostrar();
  void ocultar();
  bool es_visible() const;

  // Corre el ciclo principal hasta salir(); devuelve su código.
  int ejecutar();
  void salir(int codigo);

  // Corre `tarea` en el hilo principal (en seguida si ya se está en él).
  static void en_hilo_principal(std::function<void()> tarea);

  const ContextoAplicacion& contexto() const;
  // Para las pruebas y el benchmark.
  GtkWindow* ventana_gtk() const;
  WebKitWebView* vista_web() const;

  struct Interna;

 private:
  explicit Ventana(std::shared_ptr<Interna> interna);
  std::shared_ptr<Interna> interna_;
};

}  // namespace pellicord
