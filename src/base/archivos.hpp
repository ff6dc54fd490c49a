// La capa de archivos: cada llamada al sistema de archivos que hace el núcleo pasa por aquí, así
// la regla de durabilidad es una sola (temporal hermano, fsync, rename, fsync de la carpeta). La
// versión Linux de la plataforma (src/plataforma/linux: /proc, su propio ejecutable, la carpeta
// actual) no es núcleo y llama al sistema por su cuenta.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/fallo.hpp"

namespace pellicord {

// Un descriptor abierto que se cierra al salir de cualquier camino.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& o) noexcept : fd_(o.entregar()) {}
  Descriptor& operator=(Descriptor&& o) noexcept;
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int fd() const { return fd_; }
  bool abierto() const { return fd_ >= 0; }
  // Cierra ya, con el error del cierre (un error de escritura diferida aparece aquí).
  Vacio cerrar();
  // Entrega el descriptor, que sigue abierto, a quien lo recibe: el Descriptor queda vacío y ya no
  // lo cierra.
  int entregar() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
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
// syncfs(2): todo lo pendiente del sistema de archivos de `fd` (datos y metadatos de cada archivo)
// queda en el disco, como con un fsync de cada uno. Da los fallos de escritura de ese sistema de
// archivos ocurridos desde que se abrió `fd` (Linux 5.8 en adelante).
Vacio llevar_sistema_al_disco(int fd);

// ¿Hay algo con ese nombre (archivo, carpeta u otra cosa)? Un fallo al mirar cuenta como ausente.
bool existe(const std::filesystem::path& ruta);
// Lo mismo sin seguir un enlace simbólico: un enlace roto también es algo.
bool existe_entrada(const std::filesystem::path& ruta);
// rename(2): reemplaza el destino; el error del sistema, o vacío si salió bien.
std::error_code renombrar_archivo(const std::filesystem::path& de, const std::filesystem::path& a);
// Borra un archivo, nunca una carpeta (EISDIR). Que no exista no es un fallo.
Vacio borrar_archivo(const std::filesystem::path& ruta);
// Crea la carpeta y las de arriba que falten; que ya exista no es un fallo.
Vacio crear_carpetas(const std::filesystem::path& carpeta);
// Qué se hace con una carpeta propia que grupo u otros pueden abrir.
enum class SiEstaAbierta { Rechazar, Cerrar };
// Una carpeta propia dentro de una que comparten otros usuarios (la temporal), abierta sin seguir un
// enlace: con `crear`, se crea con 0700 si falta. Si es un enlace, no es una carpeta o es de otro
// usuario, Archivos "la carpeta … no es segura: …"; si grupo u otros pueden abrirla, se rechaza así o
// se cierra a 0700, según `abierta`. Los otros fallos también nombran la carpeta.
Resultado<Descriptor> abrir_carpeta_privada(const std::filesystem::path& carpeta, bool crear,
                                            SiEstaAbierta abierta);
// `nombre` dentro de la carpeta abierta, por su descriptor (/proc/self/fd/N/nombre): la misma carpeta
// que se revisó aunque después alguien ponga otra cosa en su ruta.
std::filesystem::path ruta_en_carpeta(const Descriptor& carpeta, const std::filesystem::path& nombre);
// Borra una carpeta con todo lo que tiene, sin seguir enlaces; que no exista no es un fallo.
Vacio borrar_carpeta_entera(const std::filesystem::path& carpeta);
// Las rutas de las entradas de una carpeta, sin orden; ninguna si no existe o no se puede leer.
std::vector<std::filesystem::path> entradas_carpeta(const std::filesystem::path& carpeta);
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
// Cómo se nombra el temporal de un destino (ruta_temporal, ruta_temporal_sin_extension u otro
// nombre fijo): se aplica al destino real, así el temporal queda en su misma carpeta.
using NombreTemporal = std::filesystem::path (*)(const std::filesystem::path& destino);

// Un temporal nuevo, para escribir: lo que haya con ese nombre (un temporal que dejó un corte, un
// enlace plantado, nunca una carpeta) se borra sin seguirlo, y el archivo se crea nuevo (O_EXCL,
// sin seguir enlaces). Con `modo`, ese es su modo (antes de escribir nada); sin él, el de siempre
// (0666 menos la umask).
Resultado<Descriptor> crear_temporal(const std::filesystem::path& ruta, std::optional<mode_t> modo = {});

// Los permisos (y bits especiales) de un archivo regular, siguiendo enlaces; nada si no lo hay.
std::optional<mode_t> modo_archivo(const std::filesystem::path& ruta);

// El archivo al que lleva `ruta` si es un enlace simbólico (siguiendo la cadena, aunque el último
// no exista todavía); `ruta` misma si no lo es.
Resultado<std::filesystem::path> resolver_enlaces(const std::filesystem::path& ruta);

// Reemplaza `destino` de una vez: escribe `bytes` en un temporal nuevo (crear_temporal, nombrado
// por `temporal`), lo lleva al disco, lo renombra sobre el destino y lleva al disco la carpeta. Un
// destino que es un enlace simbólico se escribe en el archivo al que lleva (el temporal va junto a
// ese archivo, con el nombre de `temporal` y un sufijo al azar que ningún archivo tiene: nada de lo
// que ya hay ahí se borra) y sigue siendo un enlace; si al final del enlace hay algo que no es un
// archivo regular (un dispositivo, un FIFO, una carpeta), falla nombrándolo sin tocar nada. El archivo
// nuevo tiene `modo`, o si no el del que reemplaza (un archivo con datos de la cuenta no queda
// legible para otros tras reescribirlo). La carpeta del destino ya existe. Los fallos son
// Archivos, y tras uno el temporal no queda.
Vacio escribir_por_temporal(const std::filesystem::path& destino, NombreTemporal temporal,
                            std::string_view bytes, std::optional<mode_t> modo = {});
// Lo mismo creando antes las carpetas que falten.
Vacio escribir_reemplazando(const std::filesystem::path& destino, std::string_view bytes,
                            NombreTemporal temporal = ruta_temporal);

// Un archivo que no existía, con `bytes` y en el disco: O_EXCL (nunca uno que ya está) y
// O_NOFOLLOW (tampoco a través de un enlace en su lugar), con `modo` exacto, sin la máscara del
// proceso. Si algo falla después de crearlo, se borra.
Vacio crear_archivo_nuevo(const std::filesystem::path& ruta, std::span<const unsigned char> bytes,
                          mode_t modo);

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
