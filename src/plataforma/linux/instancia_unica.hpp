// Una sola instancia por usuario: un socket Unix en la carpeta de ejecución del usuario. La
// primera instancia escucha; la siguiente le entrega sus argumentos y su carpeta de trabajo y
// termina.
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

namespace pellicord {

class InstanciaUnica {
 public:
  enum class Papel {
    Primera,    // esta instancia escucha: seguir arrancando
    Entregada,  // otra ya corre y recibió los argumentos: terminar con 0 sin crear nada más
  };
  using AlRecibir = std::function<void(std::vector<std::string> argumentos, std::string carpeta)>;

  InstanciaUnica() = default;
  ~InstanciaUnica();  // cierra y borra el socket
  InstanciaUnica(const InstanciaUnica&) = delete;
  InstanciaUnica& operator=(const InstanciaUnica&) = delete;

  // En el hilo principal, antes de crear ventana, bandeja o tareas. `nombre` nombra el socket
  // ("pellicord"). Si otra instancia del mismo usuario escucha, le entrega `argumentos` y `carpeta`
  // y devuelve Entregada. Si no, escucha en el contexto principal de GLib y devuelve Primera; desde
  // entonces `al_recibir` corre en el hilo principal con lo que entregue cada instancia siguiente.
  // Un socket que nadie atiende es de una instancia que ya no corre y se reemplaza. El error es un
  // texto para el usuario.
  std::expected<Papel, std::string> iniciar(std::string_view nombre,
                                            const std::vector<std::string>& argumentos,
                                            const std::string& carpeta, AlRecibir al_recibir);

  // Deja de escuchar y borra el socket (si sigue siendo el suyo); antes de reemplazar el proceso
  // con execv, para que el nuevo pueda escuchar. Se puede llamar más de una vez.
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
  std::filesystem::path ruta_;
  dev_t dispositivo_ = 0;
  ino_t inodo_ = 0;
  AlRecibir al_recibir_;
  std::map<int, Conexion> conexiones_;
};

// La carpeta del socket: $XDG_RUNTIME_DIR, o si no está, "<nombre>-<uid>" en la carpeta temporal,
// creada con 0700 y comprobada: una carpeta (no un enlace) de este usuario, que vuelve a 0700 si
// otros tenían permisos.
std::expected<std::filesystem::path, std::string> carpeta_de_instancia(std::string_view nombre);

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
