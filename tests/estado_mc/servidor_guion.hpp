// Servidor TCP de prueba en 127.0.0.1 (puerto efímero) que responde un guion de bytes a cada
// conexión y guarda lo que recibió hasta que el cliente cierra.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pellicord::prueba {

struct Guion {
  std::string respuesta;               // se envía apenas se acepta la conexión
  bool cerrar = false;                 // tras la respuesta, cierra su lado de escritura
  std::chrono::milliseconds goteo{0};  // si no es 0: un byte de la respuesta cada tanto
  // Con un búfer de recepción chico, al llegar los primeros bytes cierra su lado de escritura y
  // enseguida la conexión con un RST, sin leer el resto: el cliente sigue escribiendo.
  bool reiniciar = false;
};

class ServidorGuion {
 public:
  explicit ServidorGuion(Guion guion);
  ~ServidorGuion();
  ServidorGuion(const ServidorGuion&) = delete;
  ServidorGuion& operator=(const ServidorGuion&) = delete;

  std::uint16_t puerto() const { return puerto_; }
  // Lo recibido en cada conexión ya cerrada por el cliente, en orden.
  std::vector<std::string> recibido() const;
  // Espera a que el cliente haya cerrado `conexiones` conexiones; false si no pasa a tiempo.
  bool esperar_cierres(std::size_t conexiones, std::chrono::milliseconds espera) const;

 private:
  void atender();
  void conversar(int fd);

  Guion guion_;
  int escucha_ = -1;
  std::uint16_t puerto_ = 0;
  std::atomic<bool> parar_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable cambio_;
  std::vector<std::string> recibido_;
  std::thread hilo_;
};

// Un puerto de 127.0.0.1 que rechaza conexiones (ligado, sin escuchar) mientras vive.
class PuertoCerrado {
 public:
  PuertoCerrado();
  ~PuertoCerrado();
  PuertoCerrado(const PuertoCerrado&) = delete;
  PuertoCerrado& operator=(const PuertoCerrado&) = delete;
  std::uint16_t puerto() const { return puerto_; }

 private:
  int fd_ = -1;
  std::uint16_t puerto_ = 0;
};

}  // namespace pellicord::prueba
