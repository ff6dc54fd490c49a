// Cliente HTTP(S) sobre la interfaz multi de libcurl: varias descargas a la vez en el hilo
// que llama, sin un hilo por descarga.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/entorno.hpp"
#include "base/fallo.hpp"
#include "base/parada.hpp"

namespace pellicord {

// Los ajustes de un cliente: agente, espera de conexión, límites y certificados de confianza. Se
// comparte entre tareas (cada lote usa su propio manejador multi); guarda en común DNS y sesiones
// TLS.
class ClienteHttp {
 public:
  // Toma la espera de conexión, los límites y el archivo de certificados del entorno. Un fallo al
  // crearlo es un invariante interno: el proceso aborta con "cliente http".
  explicit ClienteHttp(const Entorno& entorno);
  ~ClienteHttp();
  ClienteHttp(const ClienteHttp&) = delete;
  ClienteHttp& operator=(const ClienteHttp&) = delete;

  const std::string& agente() const { return agente_; }
  std::chrono::milliseconds espera_conexion() const { return espera_conexion_; }
  const std::string& archivo_ca() const { return archivo_ca_; }
  // Límite de una solicitud entera en memoria (catálogo, pack, índice, metadatos).
  std::chrono::milliseconds limite_solicitud() const { return limite_solicitud_; }
  // Límite sin ningún byte nuevo de las descargas sin límite total.
  std::chrono::milliseconds limite_sin_datos() const { return limite_sin_datos_; }
  // Lo más que mide un cuerpo leído entero en memoria.
  std::size_t limite_cuerpo() const { return limite_cuerpo_; }

  struct Compartido;
  Compartido& compartido() const { return *compartido_; }

 private:
  std::string agente_;
  std::chrono::milliseconds espera_conexion_;
  std::chrono::milliseconds limite_solicitud_;
  std::chrono::milliseconds limite_sin_datos_;
  std::size_t limite_cuerpo_;
  std::string archivo_ca_;
  std::unique_ptr<Compartido> compartido_;
};

// Una GET dentro de un lote. Las funciones corren en el hilo de ejecutar(); cualquiera puede
// devolver un Fallo, que termina el lote entero con ese Fallo.
struct Transferencia {
  std::string url;
  // Cabeceras de la solicitud además de las del cliente ("Nombre: valor"); una con el nombre de
  // una que curl pone por su cuenta la reemplaza ("Accept: */*").
  std::vector<std::string> cabeceras;
  // Límite de la solicitud completa (conexión, redirecciones, cabecera y cuerpo).
  std::optional<std::chrono::milliseconds> limite_total;
  // Falla si pasa este tiempo sin que llegue ningún byte.
  std::optional<std::chrono::milliseconds> limite_sin_datos;
  // Con ella, decide sobre el estado de la respuesta final (tras las redirecciones) en lugar de
  // la regla de siempre (de 400 a 599 es Red con el texto de texto_error_estado).
  std::function<Vacio(long estado)> revisar_estado;
  // Un cuerpo de más bytes (anunciado o recibido) falla como un cuerpo cortado.
  std::optional<std::size_t> limite_cuerpo;
  // Aceptado el estado de la respuesta final, antes del primer byte del cuerpo (también si
  // el cuerpo es vacío).
  std::function<Vacio()> al_comenzar;
  // Antes de cada trozo, si la hay: falso pausa la transferencia sin tomarlo (las demás del lote
  // siguen); LoteHttp::Reanudar la reanuda y el trozo vuelve a llegar. Mientras está pausada no
  // cuenta el límite sin datos.
  std::function<bool(std::size_t bytes)> hay_lugar;
  // Cada trozo del cuerpo, a medida que llega.
  std::function<Vacio(std::span<const unsigned char>)> al_recibir;
  // Tamaño del búfer de recepción de libcurl (el trozo más grande que llega de una vez); sin él,
  // el de libcurl.
  std::optional<std::size_t> bufer;
  // El cuerpo llegó completo. Se llama en el orden en que terminan las transferencias.
  std::function<Vacio()> al_terminar;
};

// Un conjunto de transferencias con un máximo en vuelo. Se inician en el orden en que se
// agregaron, una nueva cada vez que otra termina. El primer fallo cancela las que siguen en
// vuelo y ya no inicia ninguna. No es seguro entre hilos: un lote pertenece a una tarea (salvo
// Pendiente::completar y el pedido de parada, que llegan desde cualquier hilo).
class LoteHttp {
 public:
  class Pendiente;
  class Reanudar;
  struct Buzon;

  // Con `parada`, el lote la mira en cada vuelta y se despierta cuando se pide: termina enseguida
  // con fallo_detenido(), aunque un servidor esté detenido.
  LoteHttp(std::shared_ptr<ClienteHttp> cliente, std::size_t maximo_en_vuelo,
           const SolicitudParada* parada = nullptr);
  ~LoteHttp();
  LoteHttp(const LoteHttp&) = delete;
  LoteHttp& operator=(const LoteHttp&) = delete;

  // Se puede llamar también desde las funciones de una transferencia mientras el lote corre.
  void agregar(Transferencia t);
  // Corre hasta que todas terminan y no queda ningún Pendiente (éxito) o hasta el primer fallo.
  // Las que quedan se descartan.
  Vacio ejecutar();

  // Trabajo que sigue en otro hilo (escribir y resumir en el grupo bloqueante). Mientras haya un
  // Pendiente sin completar, ejecutar() no termina con éxito.
  Pendiente pendiente();
  // Lo que reanuda, desde cualquier hilo, las transferencias que pausó su hay_lugar.
  Reanudar reanudador();

 private:
  struct Estado;
  std::unique_ptr<Estado> e_;
};

class LoteHttp::Reanudar {
 public:
  Reanudar() = default;
  void operator()() const;

 private:
  friend class LoteHttp;
  explicit Reanudar(std::shared_ptr<Buzon> b) : buzon_(std::move(b)) {}
  std::shared_ptr<Buzon> buzon_;
};

class LoteHttp::Pendiente {
 public:
  Pendiente() = default;
  Pendiente(Pendiente&&) noexcept;
  Pendiente& operator=(Pendiente&&) noexcept;
  // Sin completar: cuenta como completado sin nada que hacer.
  ~Pendiente();

  // Desde cualquier hilo, una vez: `en_el_lote` corre después en el hilo de ejecutar(), y su
  // fallo termina el lote como el de una transferencia. Si el lote ya terminó, no corre.
  void completar(std::function<Vacio()> en_el_lote);

 private:
  friend class LoteHttp;
  explicit Pendiente(std::shared_ptr<Buzon> b) : buzon_(std::move(b)) {}
  std::shared_ptr<Buzon> buzon_;
};

// Una transferencia que junta el cuerpo en `destino` (que debe vivir hasta que el lote termine),
// nunca más de `limite_cuerpo` bytes.
Transferencia transferencia_a_memoria(
    std::string url, std::vector<unsigned char>& destino,
    std::optional<std::chrono::milliseconds> limite_total,
    std::optional<std::chrono::milliseconds> limite_sin_datos = std::nullopt,
    std::size_t limite_cuerpo = limite_cuerpo_en_memoria);

// Una GET con el cuerpo entero en memoria, hasta el límite de cuerpo del cliente. `parada` la corta
// como a un lote.
Resultado<std::vector<unsigned char>> descargar_en_memoria(
    std::shared_ptr<ClienteHttp> cliente, std::string url,
    std::optional<std::chrono::milliseconds> limite_total,
    std::optional<std::chrono::milliseconds> limite_sin_datos = std::nullopt,
    const SolicitudParada* parada = nullptr);

// Si los lotes de un cliente comparten sus sesiones TLS con esta versión de curl (el número de
// curl_version_info: 0xXXYYZZ).
bool comparte_sesiones_tls(unsigned int version_curl);

// "Pellicord/{versión} (ostrel)", con la versión del proyecto.
std::string agente_http();

// Un estado con su frase estándar: "404 Not Found"; el número solo si no tiene frase.
std::string texto_estado(long estado);
// Texto del error de estado: "HTTP status client error (404 Not Found) for url (…)"; nada si el
// estado no es un error (solo 400 a 599 lo son).
std::optional<std::string> texto_error_estado(long estado, std::string_view url);
// La frase de un estado de error según el registro de IANA, o vacío si no la tiene.
std::string_view frase_estado(long estado);

// La propia máquina: el host (ya en minúsculas) es 127.0.0.1 o localhost. La única regla de http
// sin cifrar: solo ahí se acepta (servidores de la comunidad y redirecciones).
bool es_host_local(std::string_view host);

// Si se sigue una redirección de `actual` a `destino`: a https siempre; a http solo de la
// propia máquina a la propia máquina.
bool redireccion_permitida(const std::string& actual, const char* destino);

}  // namespace pellicord
