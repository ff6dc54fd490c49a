// Lo que la página muestra de un perfil del catálogo.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ajustes/ajustes.hpp"
#include "base/contexto.hpp"
#include "base/fallo.hpp"
#include "plataforma/sistema.hpp"
#include "remoto/catalogo.hpp"
#include "remoto/contenido.hpp"
#include "sync/plan.hpp"

namespace pellicord {

struct VistaOpcion {
  std::string clave;
  std::string nombre;
  std::string descripcion;
  std::string categoria;
  bool marcado = false;
  bool operator==(const VistaOpcion&) const = default;
};

struct VistaPerfil {
  std::string id;
  std::string nombre;
  std::string nombreLauncher;
  std::string descripcion;
  std::string minecraft;
  std::string loader;
  std::string estado;  // "no_instalado", "actualizar" o "al_dia"
  std::uint64_t descargar = 0;
  std::uint64_t quitar = 0;
  std::vector<VistaOpcion> opciones;
  std::string carpeta;
  std::optional<std::string> respaldo;
  std::uint64_t ramMb = 0;
  std::uint64_t ramMinimaMb = 0;
  std::optional<ServidorMc> servidor;
  bool operator==(const VistaPerfil&) const = default;
};

// "Ostrel – {nombre}": el nombre del perfil en el launcher oficial.
std::string nombre_launcher(std::string_view nombre);

// La selección de un perfil en los ajustes: una copia de su entrada, vacía si no tiene.
Seleccion seleccion_de(const Ajustes& ajustes, std::string_view id);

// Lo que la vista toma del plan: cuánto bajar y quitar, y si el estado instalado registra algo.
struct ResumenPlan {
  std::uint64_t descargar = 0;
  std::uint64_t quitar = 0;
  bool instalado = false;
};
ResumenPlan resumen_de(const Plan& plan);

// Nada si el archivo no es un extra opcional.
std::optional<VistaOpcion> armar_vista_opcion(const Seleccion& seleccion, const ArchivoRemoto& archivo);

// Una vista nueva contra el disco tal como está (calcula el plan en el grupo bloqueante del
// contexto). Sin carpeta de Minecraft usa la primera por defecto del entorno (o ninguna) y la
// entrada del launcher no cuenta como al día. Solo falla el plan o un id que la regla de rutas no
// acepta. Bloqueante.
Resultado<VistaPerfil> armar_vista_perfil(const Contexto& contexto, const PerfilCatalogo& perfil,
                                          const ContenidoPack& contenido, const Ajustes& ajustes,
                                          const std::optional<std::filesystem::path>& carpeta_minecraft,
                                          Sistema& sistema);

// La misma vista con el plan ya conocido (el de la selección de los ajustes contra la carpeta del
// perfil tal como está): no lee ni resume ningún archivo del perfil. Bloqueante.
Resultado<VistaPerfil> armar_vista_con_plan(const Contexto& contexto, const PerfilCatalogo& perfil,
                                            const ContenidoPack& contenido, const Ajustes& ajustes,
                                            const std::optional<std::filesystem::path>& carpeta_minecraft,
                                            Sistema& sistema, const ResumenPlan& plan);

// JSON compacto con las quince claves en su orden ("opciones" con las cinco de cada opción);
// FormatoInvalido con el texto del escritor si un texto no se puede escribir.
Resultado<std::string> serializar_vista_perfil(const VistaPerfil& vista);

}  // namespace pellicord
