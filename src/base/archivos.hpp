// La capa de archivos: cada llamada al sistema de archivos que hace el núcleo pasa por aquí, así
// la regla de durabilidad es una sola (temporal hermano, fsync, rename, fsync de la carpeta).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/fallo.hpp"

namespace pellicord {

// Un descriptor abierto que se cierra al salir de cualquier camino.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& o) noexcept : fd_(o.soltar()) {}
  Descriptor& operator=(Descriptor&& o) noexcept;
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int fd() const { return fd_; }
  bool abierto() const { return fd_ >= 0; }
  // Cierra ya, con el error del cierre (un error de escritura diferida aparece aquí).
  Vacio cerrar();

 private:
  int soltar() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  int fd_ = -1;
};

// open(2) con O_CLOEXEC; Archivos con el texto del sistema si falla.
Resultado<Descriptor> abrir_archivo(const std::filesystem::path& ruta, int banderas, mode_t modo = 0666);
// Un archivo para leer de principio a fin, o nada si no existe (tampoco cuando un componente de la
// ruta no es una carpeta, como en otros sistemas) o si lo que hay no es un archivo regular (un
// FIFO, un socket, un dispositivo: leerlo podría no terminar nunca). Nunca espera a otro proceso.
// Una carpeta en su lugar es Archivos (EISDIR).
Resultado<std::optional<Descriptor>> abrir_para_leer_si_existe(const std::filesystem::path& ruta);
// Un read(2) (reintenta los interrumpidos): los bytes leídos, 0 al final.
Resultado<std::size_t> leer_parte(int fd, std::span<unsigned char> bufer);
// Escribe todos los bytes (reintenta las escrituras cortas y las interrumpidas).
Vacio escribir_todo(int fd, std::span<const unsigned char> bytes);
inline Vacio escribir_todo(int fd, std::string_view bytes) {
  return escribir_todo(fd, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}
// fsync(2) de un archivo abierto.
Vacio llevar_al_disco(int fd);
// Pide que ese tramo empiece a escribirse en el disco (sync_file_range) sin esperar a que termine
// (puede bloquear mientras el disco está ocupado): así el fsync final de un archivo grande no lo
// escribe todo de una vez. Un fallo se ignora: el fsync decide.
void adelantar_al_disco(int fd, off_t desde, off_t largo);
// fsync(2) de una carpeta: sus entradas (nombres nuevos, borrados, renombres) quedan en el disco.
Vacio llevar_carpeta_al_disco(const std::filesystem::path& carpeta);

// ¿Hay algo con ese nombre (archivo, carpeta u otra cosa)? Un fallo al mirar cuenta como ausente.
bool existe(const std::filesystem::path& ruta);
// Lo mismo sin seguir un enlace simbólico: un enlace roto también es algo.
bool existe_entrada(const std::filesystem::path& ruta);
// rename(2): reemplaza el destino; el error del sistema, o vacío si salió bien.
std::error_code renombrar_archivo(const std::filesystem::path& de, const std::filesystem::path& a);
// Borra un archivo, nunca una carpeta (EISDIR). Que no exista no es un fallo.
Vacio borrar_archivo(const std::filesystem::path& ruta);
// El texto de Archivos para algo que no es un archivo regular ni una carpeta.
inline constexpr std::string_view texto_no_regular = "no es un archivo regular";
// El archivo entero; Archivos con el texto del sistema si no se puede leer (también una carpeta),
// o con texto_no_regular si no es un archivo regular. Nunca espera a otro proceso.
Resultado<std::string> leer_entero(const std::filesystem::path& ruta);

// El temporal de un destino: su nombre entero y ".tmp" (a.json → a.json.tmp), así dos destinos
// de la misma carpeta nunca comparten temporal.
std::filesystem::path ruta_temporal(const std::filesystem::path& destino);
// El temporal con la extensión cambiada por "tmp" (estado.json → estado.tmp), para los archivos
// cuyo temporal tiene ese nombre fijo.
std::filesystem::path ruta_temporal_sin_extension(const std::filesystem::path& destino);

// Escribe `bytes` en `temporal` (creado o truncado), lo lleva al disco, lo renombra sobre
// `destino` y lleva al disco la carpeta. La carpeta del destino ya existe. Los fallos son Archivos.
Vacio escribir_por_temporal(const std::filesystem::path& destino, const std::filesystem::path& temporal,
                            std::string_view bytes);
// Lo mismo creando antes las carpetas que falten; sin `temporal`, ruta_temporal(destino).
Vacio escribir_reemplazando(const std::filesystem::path& destino, std::string_view bytes,
                            const std::filesystem::path& temporal = {});

// Las carpetas que cambiaron (entradas nuevas, movidas o borradas), para llevarlas al disco de una
// vez: cada ruta suma su carpeta y las de arriba hasta su base (incluida).
class CarpetasTocadas {
 public:
  void agregar(const std::filesystem::path& ruta, const std::filesystem::path& base);
  // Todas, de la más honda a la más alta; sigue con las demás tras un fallo y da el primero.
  Vacio llevar_al_disco() const;
  bool vacia() const { return carpetas_.empty(); }

 private:
  std::set<std::filesystem::path> carpetas_;
};

}  // namespace pellicord
