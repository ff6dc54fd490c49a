// La ventana real, armada como la arma el programa, para probarla bajo Xvfb.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plataforma/linux/ventana.hpp"

namespace pellicord::prueba {

// Avanza el ciclo principal hasta que `listo()` dé true; false si pasa el plazo. El plazo por
// defecto es holgado: con la máquina cargada, la vista web tarda más de 30 s en cargar la página.
bool esperar(const std::function<bool()>& listo, std::chrono::milliseconds plazo = std::chrono::seconds(120));
// Avanza el ciclo principal durante `tiempo`.
void dejar_correr(std::chrono::milliseconds tiempo);

// El cuerpo de una función de la página que llama una orden y da lo que pasó:
// {"resuelta": v} o {"rechazada": e, "tipo": typeof e}.
std::string invocar_js(const std::string& nombre, const std::string& args);
nlohmann::json resuelta(nlohmann::json valor);
nlohmann::json rechazada(nlohmann::json valor);

class VentanaPrueba {
 public:
  // Contexto creado en el hilo de 8 MiB, con el icono; espera a que la página termine de cargar.
  VentanaPrueba();
  ~VentanaPrueba();

  Ventana& ventana() { return *ventana_; }

  // Las órdenes que llegan de la página pasan por aquí; sin esto, ninguna existe.
  void ordenes(ManejadorOrden manejador);
  // Los nombres de las órdenes que llegaron, en orden.
  std::vector<std::string> llamadas() const;

  // Evalúa una expresión en la página y da su valor como JSON ("ERROR: …" si lanza).
  std::string evaluar(const std::string& expresion);
  // Corre el cuerpo de una función async en la página (puede usar await) y da lo que devuelve
  // como JSON.
  std::string correr(const std::string& cuerpo);

 private:
  std::unique_ptr<Ventana> ventana_;
  mutable std::mutex mutex_;
  std::vector<std::string> llamadas_;
  ManejadorOrden manejador_;
};

}  // namespace pellicord::prueba
