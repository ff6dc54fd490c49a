// Lo que el núcleo pide al sistema: procesos, memoria, abrir una carpeta y el inicio con la
// sesión. Interfaz pura: el núcleo recibe un Sistema& y no sabe nada de la plataforma; las
// pruebas le pasan uno falso que registra.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fallo.hpp"

namespace pellicord {

// Un proceso en marcha: el nombre que da el sistema (en Linux, la última parte
// del programa o, si no la hay, /proc/<pid>/comm) y su línea de órdenes, el
// primer argumento siendo el programa tal como se lanzó. Textos en UTF-8 (lo que
// no lo era llega con U+FFFD); una línea que no se pudo leer queda vacía.
struct ProcesoSistema {
  std::string nombre;
  std::vector<std::string> argumentos;
  bool operator==(const ProcesoSistema&) const = default;
};

class Sistema {
 public:
  virtual ~Sistema() = default;

  // Una foto nueva de los procesos en cada llamada: nada se guarda entre llamadas.
  virtual std::vector<ProcesoSistema> listar_procesos() = 0;
  // La memoria física total en bytes, consultada cada vez; 0 si la consulta falla.
  virtual std::uint64_t memoria_total() = 0;
  // Abre la carpeta en el gestor de archivos y vuelve sin esperarlo.
  virtual Vacio abrir_carpeta(const std::filesystem::path& carpeta) = 0;

  // El inicio con la sesión del usuario: si está puesto para este programa, y ponerlo o quitarlo.
  virtual bool inicio_con_sesion() = 0;
  virtual Vacio activar_inicio_con_sesion() = 0;
  virtual Vacio desactivar_inicio_con_sesion() = 0;
};

}  // namespace pellicord
