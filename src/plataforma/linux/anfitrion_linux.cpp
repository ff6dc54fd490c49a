#include "plataforma/linux/anfitrion_linux.hpp"

#include <sys/sysinfo.h>

#include <cctype>
#include <system_error>

#include "launcher/procesos.hpp"
#include "base/archivos.hpp"
#include "base/texto.hpp"

namespace pellicord {

namespace {

// Con read(2) y sin excepciones: leer un proceso que acaba de terminar da ESRCH.
bool leer_todo(const std::filesystem::path& ruta, std::string& contenido) {
  auto leido = leer_entero(ruta);
  if (!leido) return false;
  contenido = std::move(*leido);
  return true;
}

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

}  // namespace

std::optional<ProcesoSistema> leer_proceso(const std::filesystem::path& carpeta_pid) {
  std::string datos;
  ProcesoSistema p;
  // Una línea que no se puede leer deja la lista vacía; el proceso cuenta igual.
  if (leer_todo(carpeta_pid / "cmdline", datos)) p.argumentos = partir_cmdline(datos);
  std::string_view programa =
      nombre_de_programa(p.argumentos.empty() ? std::string_view() : p.argumentos.front());
  if (!programa.empty()) {
    // El programa ya da el nombre: se ahorra leer comm
    p.nombre = std::string(programa);
    return p;
  }
  // Sin línea de órdenes (hilos del núcleo, zombis) o con un programa sin nombre
  if (!leer_todo(carpeta_pid / "comm", datos)) return std::nullopt;
  if (!datos.empty() && datos.back() == '\n') datos.pop_back();
  p.nombre = texto_con_reemplazo(datos);
  return p;
}

std::vector<ProcesoSistema> AnfitrionLinux::listar_procesos() {
  std::vector<ProcesoSistema> procesos;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec), fin;
  for (; !ec && it != fin; it.increment(ec)) {
    auto nombre = it->path().filename().string();
    if (!es_pid(nombre)) continue;
    // Un proceso que termina mientras se lee simplemente no aparece
    if (auto p = leer_proceso(it->path())) procesos.push_back(std::move(*p));
  }
  return procesos;
}

std::uint64_t AnfitrionLinux::memoria_total() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

}  // namespace pellicord
