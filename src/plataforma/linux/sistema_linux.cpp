#include "plataforma/linux/sistema_linux.hpp"

#include <spawn.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <fmt/format.h>

#include <cctype>
#include <csignal>
#include <system_error>
#include <thread>
#include <vector>

#include "base/archivos.hpp"
#include "base/bitacora.hpp"
#include "base/senales.hpp"
#include "base/texto.hpp"
#include "base/utf8.hpp"

extern char** environ;

namespace pellicord {

namespace fs = std::filesystem;

namespace {

bool es_pid(const std::string& nombre) {
  if (nombre.empty()) return false;
  for (unsigned char c : nombre)
    if (!std::isdigit(c)) return false;
  return true;
}

// cmdline: argumentos separados por NUL, con un NUL al final. Un proceso que
// reescribió su línea puede no terminar en NUL: el último trozo cuenta igual.
std::vector<std::string> partir_cmdline(std::string_view datos) {
  std::vector<std::string> argumentos;
  if (!datos.empty() && datos.back() == '\0') datos.remove_suffix(1);
  if (datos.empty()) return argumentos;
  std::size_t inicio = 0;
  while (true) {
    std::size_t fin = datos.find('\0', inicio);
    argumentos.push_back(texto_con_reemplazo(datos.substr(inicio, fin - inicio)));
    if (fin == std::string_view::npos) break;
    inicio = fin + 1;
  }
  return argumentos;
}

// Un argumento entre comillas de la línea Exec: \, ", ` y $ van con barra.
std::string entre_comillas_exec(std::string_view argumento) {
  std::string r = "\"";
  for (char c : argumento) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') r += '\\';
    r += c;
  }
  return r + "\"";
}

// El escape de un valor de texto de una entrada de escritorio (se aplica después de las comillas).
std::string escapar_valor(std::string_view valor) {
  std::string r;
  for (char c : valor) {
    switch (c) {
      case '\\':
        r += "\\\\";
        break;
      case '\n':
        r += "\\n";
        break;
      case '\t':
        r += "\\t";
        break;
      case '\r':
        r += "\\r";
        break;
      default:
        r += c;
    }
  }
  return r;
}

std::string texto_entrada(const fs::path& programa) {
  return "[Desktop Entry]\nType=Application\nName=Pellicord\nExec=" + linea_exec_inicio(programa) +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

}  // namespace

std::string linea_exec_inicio(const fs::path& programa) {
  // "%" abre un código de campo: se dobla antes de poner las comillas.
  std::string ruta;
  for (char c : programa.native()) {
    ruta += c;
    if (c == '%') ruta += '%';
  }
  return escapar_valor(entre_comillas_exec(ruta) + " --oculto");
}

std::optional<ProcesoSistema> leer_proceso(const fs::path& carpeta_pid) {
  ProcesoSistema p;
  // Una línea que no se puede leer deja la lista vacía; el proceso cuenta igual. Con read(2) y sin
  // excepciones: leer un proceso que acaba de terminar da ESRCH.
  if (auto datos = leer_entero(carpeta_pid / "cmdline")) p.argumentos = partir_cmdline(*datos);
  std::string_view programa =
      nombre_de_programa(p.argumentos.empty() ? std::string_view() : p.argumentos.front());
  if (!programa.empty()) {
    // El programa ya da el nombre: se ahorra leer comm
    p.nombre = std::string(programa);
    return p;
  }
  // Sin línea de órdenes (hilos del núcleo, zombis) o con un programa sin nombre
  auto comm = leer_entero(carpeta_pid / "comm");
  if (!comm) return std::nullopt;
  if (!comm->empty() && comm->back() == '\n') comm->pop_back();
  p.nombre = texto_con_reemplazo(*comm);
  return p;
}

fs::path programa_en_ejecucion() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

SistemaLinux::SistemaLinux(std::optional<fs::path> carpeta_configuracion, fs::path programa,
                           std::string abridor)
    : carpeta_configuracion_(std::move(carpeta_configuracion)),
      programa_(std::move(programa)),
      abridor_(std::move(abridor)) {}

std::vector<ProcesoSistema> SistemaLinux::listar_procesos() {
  std::vector<ProcesoSistema> procesos;
  std::error_code ec;
  fs::directory_iterator it("/proc", ec), fin;
  for (; !ec && it != fin; it.increment(ec)) {
    auto nombre = it->path().filename().string();
    if (!es_pid(nombre)) continue;
    // Un proceso que termina mientras se lee simplemente no aparece
    if (auto p = leer_proceso(it->path())) procesos.push_back(std::move(*p));
  }
  return procesos;
}

std::uint64_t SistemaLinux::memoria_total() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

Vacio SistemaLinux::abrir_carpeta(const fs::path& carpeta) {
  // Absoluta: una ruta que empieza con "-" no puede pasar por una opción del abridor.
  std::error_code ec;
  fs::path absoluta = fs::absolute(carpeta, ec);
  if (ec) return error(fallo_archivos(ec));
  if (absoluta.native().find('\0') != std::string::npos)
    return error(Fallo::ruta_no_permitida(texto_con_reemplazo(carpeta.native())));
  std::string programa = abridor_;
  std::string argumento = absoluta.native();
  char* argv[] = {programa.data(), argumento.data(), nullptr};
  // El abridor, y el gestor de archivos que arranca, pueden vivir más que el programa: las señales
  // que el programa ignora vuelven a su acción de siempre, y su salida de errores es la del usuario,
  // no el tubo que se cierra cuando el programa termina.
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  sigset_t de_siempre;
  sigemptyset(&de_siempre);
  for (int senal : senales::kIgnoradas) sigaddset(&de_siempre, senal);
  posix_spawnattr_setsigdefault(&atributos, &de_siempre);
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  if (const int errores = salida_de_errores_de_siempre(); errores != STDERR_FILENO)
    posix_spawn_file_actions_adddup2(&acciones, errores, STDERR_FILENO);
  pid_t pid;
  const int r = ::posix_spawnp(&pid, programa.c_str(), &acciones, &atributos, argv, environ);
  posix_spawn_file_actions_destroy(&acciones);
  posix_spawnattr_destroy(&atributos);
  if (r != 0) return error(fallo_errno(r));
  std::thread([pid] {
    int estado = 0;
    while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::optional<fs::path> SistemaLinux::entrada_inicio() const {
  if (!carpeta_configuracion_) return std::nullopt;
  return *carpeta_configuracion_ / "autostart" / "pellicord.desktop";
}

bool SistemaLinux::inicio_con_sesion() {
  auto entrada = entrada_inicio();
  if (!entrada) return false;
  auto texto = leer_entero(*entrada);
  if (!texto) return false;
  const std::string buscada = "\nExec=" + linea_exec_inicio(programa_) + "\n";
  return ("\n" + *texto + "\n").find(buscada) != std::string::npos;
}

Vacio SistemaLinux::activar_inicio_con_sesion() {
  auto entrada = entrada_inicio();
  if (!entrada) return error(Fallo::otro("No hay carpeta de configuración para el inicio con la sesión."));
  // Una entrada de escritorio es texto UTF-8: la sesión no leería una con otros bytes.
  if (!es_utf8_valido(programa_.native()))
    return error(Fallo::archivos(fmt::format(
        "el programa {} no se puede anotar en el inicio con la sesión: su ruta no es UTF-8", programa_.string())));
  return escribir_reemplazando(*entrada, texto_entrada(programa_));
}

Vacio SistemaLinux::desactivar_inicio_con_sesion() {
  auto entrada = entrada_inicio();
  if (!entrada) return {};
  return borrar_archivo(*entrada);
}

}  // namespace pellicord
