// El sistema en Linux: /proc para los procesos, sysinfo(2) para la memoria, xdg-open para abrir
// carpetas y la entrada de inicio automático XDG del usuario para el inicio con la sesión.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "plataforma/sistema.hpp"

namespace pellicord {

// La ruta absoluta del programa en ejecución (/proc/self/exe); vacía si no se puede leer.
std::filesystem::path programa_en_ejecucion();

class SistemaLinux : public Sistema {
 public:
  // `carpeta_configuracion`: la del entorno ($XDG_CONFIG_HOME o $HOME/.config); la entrada de
  // inicio va en su carpeta "autostart". `programa`: la ruta absoluta que esa entrada arranca.
  // `abridor`: el programa que abre las carpetas (se busca en PATH).
  explicit SistemaLinux(std::optional<std::filesystem::path> carpeta_configuracion = std::nullopt,
                        std::filesystem::path programa = programa_en_ejecucion(),
                        std::string abridor = "xdg-open");

  std::vector<ProcesoSistema> listar_procesos() override;
  std::uint64_t memoria_total() override;
  // El abridor con la carpeta (absoluta) como su único argumento, sin intérprete de órdenes; no se
  // lo espera, pero un hilo aparte recoge su fin para que no quede un proceso zombi.
  Vacio abrir_carpeta(const std::filesystem::path& carpeta) override;

  // Puesto: la entrada existe y arranca este programa.
  bool inicio_con_sesion() override;
  Vacio activar_inicio_con_sesion() override;
  // Borra la entrada; que no exista no es un fallo.
  Vacio desactivar_inicio_con_sesion() override;

  // carpeta_configuracion/autostart/pellicord.desktop; nada sin carpeta de configuración.
  std::optional<std::filesystem::path> entrada_inicio() const;

 private:
  std::optional<std::filesystem::path> carpeta_configuracion_;
  std::filesystem::path programa_;
  std::string abridor_;
};

// Un proceso leído de /proc/<pid>; nada si ya terminó o no se puede ver.
std::optional<ProcesoSistema> leer_proceso(const std::filesystem::path& carpeta_pid);

// La línea Exec de la entrada de inicio: el programa entre comillas, con los escapes que piden las
// entradas de escritorio de XDG, y "--oculto".
std::string linea_exec_inicio(const std::filesystem::path& programa);

}  // namespace pellicord
