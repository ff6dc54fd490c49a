// El programa real como proceso hijo, con su propia carpeta personal, y lo que se ve de él desde
// afuera: sus salidas, sus ventanas en la pantalla X y su ícono.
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

#include "fixtures/bus_prueba.hpp"

typedef struct _XDisplay Display;

namespace pellicord::prueba {

// Lo que cambia en el entorno del hijo: un valor, o nada para quitar la variable.
using CambiosEntorno = std::map<std::string, std::optional<std::string>>;

// HOME, las carpetas XDG (la de ejecución con 0700, donde vive el socket de la instancia única)
// dentro de `casa`.
CambiosEntorno entorno_en(const std::filesystem::path& casa);

// Adónde van las salidas estándar del hijo.
enum class Salidas {
  // La de errores y la estándar, por tubos que la prueba lee hasta el final.
  Leidas,
  // La de errores en /dev/full: cada escritura falla con ENOSPC, como en un disco lleno.
  ErroresEnDispositivoLleno,
  // La de errores por un tubo cuyo lector ya se cerró: cada escritura falla con EPIPE.
  ErroresSinLector,
  // La de errores por un tubo pequeño que la prueba llenó antes y nunca lee.
  ErroresLlenos,
  // El descriptor 2 cerrado.
  ErroresCerrada,
  // Los descriptores 0, 1 y 2 cerrados.
  TodasCerradas,
  // La de errores por un tubo pequeño que la prueba llenó antes y empieza a leer pasados 300 ms,
  // hasta el final: un lector lento.
  ErroresLeidosTarde,
  // La estándar por un tubo pequeño que la prueba llenó antes y nunca lee; la de errores, leída.
  EstandarLlena,
};

struct Arranque {
  std::vector<std::string> argumentos = {};  // detrás del programa
  CambiosEntorno cambios = {};
  // Ningún archivo que escriba puede pasar de esos bytes (ulimit -f).
  std::optional<std::uint64_t> tope_archivos = std::nullopt;
  Salidas salidas = Salidas::Leidas;
  // Arranca con SIGHUP ignorada, como lo deja nohup.
  bool sighup_ignorada = false;
  // Arranca con SIGINT ignorada, como un trabajo con & de un shell sin terminal.
  bool sigint_ignorada = false;
  // Sin archivo core si lo termina una señal de un fallo.
  bool sin_core = false;
};

class Programa {
 public:
  // Arranca PELLICORD_PROGRAMA con `argumentos` (detrás del programa) y el entorno de este proceso
  // con los `cambios`; con `tope_archivos`, ningún archivo que escriba puede pasar de esos bytes
  // (ulimit -f). Su salida de error llega por un tubo (al que el tope no alcanza) a un archivo
  // propio en `casa`.
  Programa(const std::filesystem::path& casa, std::vector<std::string> argumentos = {},
           CambiosEntorno cambios = {}, std::optional<std::uint64_t> tope_archivos = std::nullopt);
  // Con Salidas::Leidas, la salida de errores y la estándar llegan por tubos a archivos propios en
  // `casa`; la entrada es /dev/null.
  Programa(const std::filesystem::path& casa, Arranque arranque);
  // Si sigue corriendo, lo mata.
  ~Programa();
  Programa(const Programa&) = delete;
  Programa& operator=(const Programa&) = delete;

  pid_t pid() const { return pid_; }
  // El código de salida (128 + la señal si lo mató una), o nada si no terminó dentro del plazo.
  // Mientras espera, itera el contexto principal.
  std::optional<int> esperar_fin(std::chrono::milliseconds plazo = std::chrono::seconds(30));
  bool sigue();
  // Lo que escribió hasta ahora en su salida de errores y en la estándar (vacío si no se leen).
  std::string errores() const;
  std::string salida() const;
  // Con Salidas::ErroresLlenos, desde ahora alguien lee el tubo lleno: lo que tenía y lo que siga
  // llegan a errores().
  void leer_errores_llenos();

 private:
  // Un tubo del hijo que se copia a un archivo hasta que se cierra o se pide parar.
  struct Copia {
    std::filesystem::path archivo;
    std::thread hilo;
  };
  void copiar(int tubo, const std::filesystem::path& archivo);

  pid_t pid_ = 0;
  std::optional<int> codigo_;
  Copia errores_;
  Copia salida_;
  // El lector del tubo lleno, abierto y sin leer mientras el hijo vive.
  int lector_sin_leer_ = -1;
  std::atomic<bool> dejar_de_copiar_{false};
};

// Un área de notificación simulada en el bus de sesión de la prueba: el programa pone ahí su ícono.
ServicioSimulado area_de_notificacion();
// Los íconos que el área recibió, por su nombre en el bus.
std::vector<std::string> iconos_registrados(const ServicioSimulado& area);
// El ícono que registró el proceso `pid`, o nada.
std::optional<std::string> icono_de(const ServicioSimulado& area, pid_t pid);
// Elige la entrada del menú del ícono con esa etiqueta, como un clic. Falso si no la hay.
bool elegir_en_menu(const std::string& icono, const std::string& etiqueta);

// Una pantalla Xvfb propia, viva mientras vive el objeto (como la de scripts/con_pantalla.sh), para
// un programa que tiene que pintar su ventana sin que otra la tape.
class PantallaPropia {
 public:
  PantallaPropia();
  ~PantallaPropia();
  PantallaPropia(const PantallaPropia&) = delete;
  PantallaPropia& operator=(const PantallaPropia&) = delete;

  // Su nombre, para DISPLAY (":N").
  const std::string& nombre() const { return nombre_; }

 private:
  pid_t pid_ = 0;
  std::string nombre_;
};

// Una pantalla X (la de la prueba, DISPLAY, si no se nombra otra), sin gestor de ventanas.
class PantallaX {
 public:
  explicit PantallaX(const char* nombre = nullptr);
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
