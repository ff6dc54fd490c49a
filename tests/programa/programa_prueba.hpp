// El programa real como proceso hijo, con su propia carpeta personal, y lo que se ve de él desde
// afuera: sus ventanas en la pantalla X.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

namespace pellicord::prueba {

// Lo que cambia en el entorno del hijo: un valor, o nada para quitar la variable.
using CambiosEntorno = std::map<std::string, std::optional<std::string>>;

// HOME, las carpetas XDG (la de ejecución con 0700, donde vive el socket de la instancia única)
// dentro de `casa`.
CambiosEntorno entorno_en(const std::filesystem::path& casa);

class Programa {
 public:
  // Arranca PELLICORD_PROGRAMA con `argumentos` (detrás del programa) y el entorno de este proceso
  // con los `cambios`; con `tope_archivos`, ningún archivo que escriba puede pasar de esos bytes
  // (ulimit -f). Su salida de error llega por un tubo (al que el tope no alcanza) a un archivo
  // propio en `casa`.
  Programa(const std::filesystem::path& casa, std::vector<std::string> argumentos = {},
           CambiosEntorno cambios = {}, std::optional<std::uint64_t> tope_archivos = std::nullopt);
  // Si sigue corriendo, lo mata.
  ~Programa();
  Programa(const Programa&) = delete;
  Programa& operator=(const Programa&) = delete;

  pid_t pid() const { return pid_; }
  // El código de salida (128 + la señal si lo mató una), o nada si no terminó dentro del plazo.
  // Mientras espera, itera el contexto principal.
  std::optional<int> esperar_fin(std::chrono::milliseconds plazo = std::chrono::seconds(30));
  bool sigue();
  std::string errores() const;

 private:
  // Copia el tubo de la salida de error al archivo hasta que se cierra o se pide parar.
  void copiar_errores(int tubo);

  pid_t pid_ = 0;
  std::filesystem::path archivo_errores_;
  std::optional<int> codigo_;
  std::atomic<bool> dejar_de_copiar_{false};
  std::thread copia_errores_;
};

// La pantalla X de la prueba (DISPLAY), sin gestor de ventanas.
class PantallaX {
 public:
  PantallaX();
  ~PantallaX();
  PantallaX(const PantallaX&) = delete;
  PantallaX& operator=(const PantallaX&) = delete;

  // Las ventanas "Pellicord" de primer nivel del proceso (la principal y la líder que GDK crea sin
  // mostrarla). Una ventana que nunca se mostró no existe todavía en la pantalla.
  std::vector<unsigned long> ventanas_de(pid_t pid);
  // Tiene una ventana "Pellicord" mapeada y visible.
  bool visible(pid_t pid);
  // Pide cerrar las visibles como lo haría el gestor de ventanas: WM_DELETE_WINDOW. Falso si no
  // había ninguna.
  bool pedir_cierre(pid_t pid);
  // Guarda en PNG lo que se ve en toda la pantalla, una vez que hay algo dibujado (o pasado el
  // plazo). Verdadero si se guardó con algo dibujado. Con la máquina cargada el primer dibujo de la
  // vista web tarda más de medio minuto después de mapearse la ventana: el plazo es holgado.
  bool capturar(const std::filesystem::path& archivo,
                std::chrono::milliseconds plazo = std::chrono::seconds(120));

 private:
  // La pantalla entera en RGB, fila tras fila.
  std::vector<unsigned char> foto(int& ancho, int& alto);
  bool visible_la(unsigned long ventana);
  Display* d_ = nullptr;
};

}  // namespace pellicord::prueba
