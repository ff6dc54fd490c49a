// Ayudas para probar en un bus de sesión propio (la prueba corre dentro de dbus-run-session):
// servicios simulados con python3-dbusmock, llamadas a los objetos del propio proceso y procesos
// hijos esperados sin detener el contexto principal.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pellicord::prueba {

struct SoltarVariante {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variante = std::unique_ptr<GVariant, SoltarVariante>;

// Itera el contexto principal hasta que se cumpla la condición; falso si se acaba el plazo.
bool esperar_que(const std::function<bool()>& condicion,
                 std::chrono::milliseconds plazo = std::chrono::seconds(10));

// Un servicio simulado en el bus de sesión (python3 -m dbusmock), vivo mientras vive el objeto.
class ServicioSimulado {
 public:
  // `argumentos` van detrás de "python3 -m dbusmock --session"; `nombre` es el que toma en el bus.
  ServicioSimulado(std::vector<std::string> argumentos, std::string nombre);
  ~ServicioSimulado();
  ServicioSimulado(const ServicioSimulado&) = delete;
  ServicioSimulado& operator=(const ServicioSimulado&) = delete;

  struct Llamada {
    std::string metodo;
    Variante argumentos;  // una tupla "av" desarmada: "(...)" con cada argumento
  };
  // El argumento `i` de una llamada, que es un texto.
  static std::string texto(const Llamada& llamada, std::size_t i);
  // Las llamadas que recibió el objeto `ruta`, en orden.
  std::vector<Llamada> llamadas(const std::string& ruta) const;
  void terminar();

 private:
  GPid pid_ = 0;
  std::string nombre_;
};

// Una llamada por el bus de sesión que espera iterando el contexto principal, para poder llamar a
// los objetos que publica el propio proceso. Nulo y `error` con el texto si falla.
Variante llamar(const std::string& destino, const std::string& ruta, const std::string& interfaz,
                const std::string& metodo, GVariant* parametros, std::string* error = nullptr);

// Un proceso hijo, esperado iterando el contexto principal.
struct Salida {
  int codigo = -1;      // código de salida; -1 si no terminó por sí mismo
  std::string errores;  // lo que escribió en stderr
};
Salida correr_hijo(const std::vector<std::string>& argumentos, const std::filesystem::path& carpeta,
                   const std::map<std::string, std::string>& entorno_extra);

// El dueño único de un nombre en el bus, o vacío.
std::string dueno_de(const std::string& nombre);

}  // namespace pellicord::prueba
