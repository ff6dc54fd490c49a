#include "plataforma/linux/iniciar.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/actualizacion.hpp"
#include "app/aplicacion.hpp"
#include "app/arranque.hpp"
#include "app/bandeja.hpp"
#include "app/salida.hpp"
#include "base/bitacora.hpp"
#include "base/contexto.hpp"
#include "base/reloj.hpp"
#include "base/senales.hpp"
#include "config/contexto.hpp"
#include "plataforma/linux/avisos.hpp"
#include "plataforma/linux/bus_sesion.hpp"
#include "plataforma/linux/escritorio_linux.hpp"
#include "plataforma/linux/espera_dibujo.hpp"
#include "plataforma/linux/icono_ventana.hpp"
#include "plataforma/linux/instancia_unica.hpp"
#include "plataforma/linux/mensajes_glib.hpp"
#include "plataforma/linux/sistema_linux.hpp"
#include "plataforma/linux/ventana.hpp"
#include "remoto/http.hpp"

namespace pellicord {

namespace {

constexpr int kFalloArranque = 101;
// Lo que se le da a la salida estándar para tomar sus últimas líneas antes de terminar el proceso.
constexpr auto kPlazoUltimasLineas = std::chrono::seconds(1);

// Un descriptor estándar cerrado lo tomaría el primer archivo o socket que se abra (la conexión con
// la pantalla, un archivo del juego), y la salida de errores iría a parar ahí. Falso si alguno no se
// pudo abrir.
bool abrir_descriptores_estandar() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int nulo = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (nulo < 0) return false;
    if (nulo != fd) {
      const bool puesto = ::dup2(nulo, fd) == fd;
      ::close(nulo);
      if (!puesto) return false;
    }
  }
  return true;
}

int terminar_sin_arrancar(const std::string& linea) {
  ultima_linea_de_errores(linea);
  return kFalloArranque;
}

int no_arranco(const std::string& porque) {
  return terminar_sin_arrancar("error al iniciar Pellicord: " + porque);
}

// Para el benchmark del arranque: con PELLICORD_AVISAR_CARGA en el entorno, una línea "cargada"
// en la salida estándar cuando la página terminó de cargar.
void al_cambiar_carga(WebKitWebView*, WebKitLoadEvent evento, gpointer) {
  if (evento == WEBKIT_LOAD_FINISHED) a_salida_estandar("cargada");
}

void avisar_dibujada() { a_salida_estandar("dibujada"); }

// Si el bus de sesión se cae, GLib termina el proceso por su cuenta (SIGTERM), lo que cortaría una
// sincronización a la mitad: el programa sigue, sin bandeja ni avisos.
void no_salir_con_el_bus() {
  if (auto bus = bus_de_sesion()) g_dbus_connection_set_exit_on_close(bus->get(), FALSE);
}

// Lo pendiente del bus sale antes de terminar, y las líneas de la salida estándar si la salida las
// toma en un momento. La salida de errores no se espera.
[[noreturn]] void terminar_proceso(int codigo) {
  esperar_salida_estandar(kPlazoUltimasLineas);
  if (auto bus = bus_de_sesion()) g_dbus_connection_flush_sync(bus->get(), nullptr, nullptr);
  // Sin destructores: las tareas que quedan se cortan aquí (una sincronización ya terminó o se
  // detuvo antes de pedir la salida).
  ::_exit(codigo);
}

// Un cierre de sesión, un apagado o un kill piden la salida como "Salir": la sincronización que
// aplica termina antes. Corre en el ciclo principal, no en un manejador de señal; una segunda
// señal no cambia nada.
gboolean al_recibir_senal_de_termino(gpointer datos) {
  terminar(*static_cast<Aplicacion*>(datos), FormaSalida::Salir);
  return G_SOURCE_CONTINUE;
}

// Las que ya estaban ignoradas al arrancar y deben seguir así (senales.hpp).
std::vector<int> ignoradas_al_arrancar() {
  std::vector<int> ignoradas;
  for (int senal : senales::kDeTerminoQueRespetanIgnorada) {
    struct sigaction actual {};
    if (::sigaction(senal, nullptr, &actual) == 0 && actual.sa_handler == SIG_IGN) ignoradas.push_back(senal);
  }
  return ignoradas;
}

void atender_senales_de_termino(Aplicacion& aplicacion, const std::vector<int>& ignoradas) {
  for (int senal : senales::kDeTermino)
    if (std::find(ignoradas.begin(), ignoradas.end(), senal) == ignoradas.end())
      g_unix_signal_add(senal, al_recibir_senal_de_termino, &aplicacion);
}

}  // namespace

int iniciar(int argc, char** argv) {
  // Antes de abrir ningún archivo ni socket.
  if (!abrir_descriptores_estandar()) return kFalloArranque;
  const std::vector<int> ignoradas = ignoradas_al_arrancar();
  // Antes de que exista ningún hilo.
  for (int senal : senales::kIgnoradas) std::signal(senal, SIG_IGN);
  // Tampoco lo que escriben en el descriptor 2 las bibliotecas del proceso y los procesos web de
  // WebKit, que lo heredan, espera a una salida de errores que nadie lee.
  tomar_salida_de_errores();
  dirigir_mensajes_glib();
  std::vector<std::string> argumentos(argv, argv + argc);

  // Una sola instancia: una segunda entrega sus argumentos y termina antes de crear nada más.
  Aplicacion* aplicacion = nullptr;
  InstanciaUnica instancia;
  std::error_code ec;
  std::string carpeta = std::filesystem::current_path(ec).string();
  auto papel = instancia.iniciar("pellicord", argumentos, carpeta,
                                 [&aplicacion](std::vector<std::string> args, std::string desde) {
                                   if (aplicacion != nullptr)
                                     atender_segunda_instancia(*aplicacion, args, desde);
                                 });
  if (!papel) return no_arranco(papel.error());
  if (*papel == InstanciaUnica::Papel::Entregada) return 0;

  Entorno entorno = entorno_de_compilacion(leer_variables_proceso());
  App app(leer_ajustes(entorno.ruta_ajustes));

  auto contexto_aplicacion = crear_contexto_en_hilo(tabla_archivos_pagina(), cargar_icono_ventana);
  if (!contexto_aplicacion) return terminar_sin_arrancar(contexto_aplicacion.error());
  auto ventana = Ventana::crear(std::move(*contexto_aplicacion));
  if (!ventana) return no_arranco(ventana.error());
  no_salir_con_el_bus();

  const std::filesystem::path programa = programa_en_ejecucion();
  auto cliente = std::make_shared<ClienteHttp>(entorno);
  Contexto contexto(std::move(entorno), std::move(cliente));
  SistemaLinux sistema(contexto.entorno().carpeta_configuracion, programa);
  EscritorioLinux escritorio(**ventana, Avisos(), instancia, programa, argumentos);
  RelojSistema reloj;
  std::unique_ptr<Actualizador> actualizador = crear_actualizador(contexto, programa);
  Aplicacion ap{contexto, app, sistema, escritorio, reloj, *actualizador, argumentos};
  aplicacion = &ap;
  atender_senales_de_termino(ap, ignoradas);

  Ventana& v = **ventana;
  v.al_llamar([&ap](const std::string& nombre, const std::string& args, Respuesta respuesta) {
    return atender_llamada(ap, nombre, args, std::move(respuesta));
  });
  v.al_cerrar([&ap] { return atender_cierre_ventana(ap); });
  if (std::getenv("PELLICORD_AVISAR_CARGA") != nullptr)
    g_signal_connect(v.vista_web(), "load-changed", G_CALLBACK(al_cambiar_carga), nullptr);
  // Para la captura de `make demo`: con PELLICORD_AVISAR_DIBUJO=SELECTOR, una línea "dibujada" en
  // la salida estándar cuando la ventana ya pintó un elemento de la página que cumple el selector.
  std::optional<EsperaDibujo> dibujo;
  if (const char* selector = std::getenv("PELLICORD_AVISAR_DIBUJO"); selector != nullptr && *selector != '\0')
    dibujo.emplace(v, selector, avisar_dibujada);

  preparar_aplicacion(ap);
  terminar_proceso(v.ejecutar());
}

}  // namespace pellicord
