// Para capturar la ventana con su contenido (la captura de `make demo` y sus pruebas): espera a que
// la página tenga un elemento y a que la ventana ya lo haya pintado, y lo avisa una sola vez.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "plataforma/linux/ventana.hpp"

namespace pellicord {

class EsperaDibujo {
 public:
  // Pregunta a la página cada 100 ms si tiene un elemento que cumple `selector` (CSS). Cuando lo
  // tiene, saca una foto de la página y espera a que la ventana la muestre en un pintado (la página
  // tiene que quedarse quieta: una que se mueve no se parece a su foto), y entonces llama a
  // `avisar`. Con la ventana oculta no hay pintados: el aviso espera a que se muestre. Solo en el
  // hilo principal; vive menos que la ventana (destruirlo detiene la espera).
  EsperaDibujo(Ventana& ventana, std::string selector, std::function<void()> avisar);
  ~EsperaDibujo();
  EsperaDibujo(const EsperaDibujo&) = delete;
  EsperaDibujo& operator=(const EsperaDibujo&) = delete;

  struct Estado;

 private:
  std::unique_ptr<Estado> estado_;
};

}  // namespace pellicord
