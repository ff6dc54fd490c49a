// Una sola instancia por usuario y casa: un candado que decide cuál es la primera y un socket Unix
// donde ella escucha. La siguiente le entrega sus argumentos y su carpeta de trabajo y termina.
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/archivos.hpp"

namespace pellicord {

class InstanciaUnica {
 public:
  enum class Papel {
    Primera,    // esta instancia escucha: seguir arrancando
    Entregada,  // otra ya corre y recibió los argumentos: terminar con 0 sin crear nada más
  };
  using AlRecibir = std::function<void(std::vector<std::string> argumentos, std::string carpeta)>;

  InstanciaUnica() = default;
  ~InstanciaUnica();  // cierra y borra el socket y suelta el candado
  InstanciaUnica(const InstanciaUnica&) = delete;
  InstanciaUnica& operator=(const InstanciaUnica&) = delete;

  // En el hilo principal, antes de crear ventana, bandeja o tareas. `nombre` nombra las carpetas,
  // el candado y el socket ("pellicord"). Si otra instancia del mismo usuario y la misma casa
  // escucha, le entrega `argumentos` y `carpeta` y devuelve Entregada. Si no, toma el candado del
  // primer lugar que lo admite (la caché, la carpeta de ejecución, la temporal: LugarDeInstancia;
  // uno de solo lectura, lleno o sin flock se salta), que tiene mientras corre, escucha en el
  // primero que admite el socket (la de ejecución, la temporal, la caché; en la caché queda un
  // enlace a él) en el contexto principal de GLib y devuelve Primera; desde entonces `al_recibir`
  // corre en el hilo principal con lo que entregue cada instancia siguiente. Sin nadie que tenga el
  // candado, un socket que nadie atiende (o que atiende otro usuario) se reemplaza. Si alguien lo
  // tiene y nadie responde en 5 s, o quien escucha no atiende en 10 s, falla. El error es un texto
  // para el usuario.
  std::expected<Papel, std::string> iniciar(std::string_view nombre,
                                            const std::vector<std::string>& argumentos,
                                            const std::string& carpeta, AlRecibir al_recibir);

  // Deja de escuchar, borra el socket (si sigue siendo el suyo) y suelta el candado; antes de
  // reemplazar el proceso con execv, para que el nuevo pueda escuchar. Se puede llamar más de una
  // vez.
  void cerrar();

 private:
  struct Conexion {
    guint fuente = 0;
    std::string datos;
  };
  static gboolean al_conectarse(gint fd, GIOCondition, gpointer datos);
  static gboolean al_leer(gint fd, GIOCondition, gpointer datos);

  int escucha_ = -1;
  guint fuente_ = 0;
  Descriptor candado_;  // tomado mientras esta instancia escucha
  Descriptor carpeta_;  // la del socket
  std::string nombre_socket_;
  dev_t dispositivo_ = 0;
  ino_t inodo_ = 0;
  AlRecibir al_recibir_;
  std::map<int, Conexion> conexiones_;
};

// Una carpeta abierta y comprobada (abrir_carpeta_privada) y la ruta con que se abrió.
struct CarpetaAbierta {
  Descriptor descriptor;
  std::filesystem::path ruta;
};

// Dónde se encuentran las instancias de un usuario y una casa. Lo que decide cuál es la primera va
// atado a la casa: en las carpetas que varias casas pueden compartir, el candado y el socket llevan
// el nombre de la casa.
struct LugarDeInstancia {
  // La carpeta "<nombre>" de la caché de la casa ($XDG_CACHE_HOME, si no ~/.cache; la casa es
  // $HOME, si no la de la base de usuarios), creada con 0700, con "<nombre>.lock" y
  // "<nombre>.socket". Nada si no se pudo crear ni abrir, o si es un enlace o de otro usuario; una
  // propia abierta a otros se cierra a 0700.
  std::optional<CarpetaAbierta> cache;
  // La carpeta de ejecución ($XDG_RUNTIME_DIR, si es una carpeta del usuario cerrada a otros), que
  // nunca se crea ni se cambia.
  std::optional<CarpetaAbierta> ejecucion;
  // La propia de la temporal (carpeta_en_la_temporal) si ya existe; se crea cuando hace falta.
  std::optional<CarpetaAbierta> temporal;
  // El nombre del candado y del socket en la de ejecución y en la temporal, que varias casas pueden
  // compartir: "<nombre>-K", con K el comienzo del SHA-256 de la ruta de la carpeta de la caché
  // (sin abrir nada: la misma aunque la carpeta se borre o no se pueda usar); sin ninguna casa,
  // "<nombre>".
  std::string nombre_compartido;
};
// Sin crear la temporal.
LugarDeInstancia lugar_de_instancia(std::string_view nombre);

// La propia de la temporal, que comparten todos los usuarios: "<nombre>-<uid>", o si otro usuario
// la tomó antes (o es un enlace), la "<nombre>-<uid>-XXXXXX" propia de menor nombre que ya hay. Una
// propia abierta a otros se cierra a 0700. Con `crear`, la que falta se crea (una de nombre al azar
// si la fija no sirve); sin él, falla si no hay ninguna.
std::expected<CarpetaAbierta, std::string> carpeta_en_la_temporal(std::string_view nombre, bool crear);

// Solo se acepta un par del mismo usuario (SO_PEERCRED); falso también si no se puede saber.
bool par_del_mismo_usuario(int fd);

// El mensaje de una instancia a la primera: la carpeta y cada argumento, cada uno terminado en NUL.
std::string codificar_entrega(const std::vector<std::string>& argumentos, const std::string& carpeta);
struct Entrega {
  std::vector<std::string> argumentos;
  std::string carpeta;
  bool operator==(const Entrega&) const = default;
};
// Nada si el mensaje no tiene esa forma.
std::optional<Entrega> decodificar_entrega(std::string_view mensaje);

}  // namespace pellicord
