#include "app/vista_perfil.hpp"

#include <fmt/format.h>

#include "app/vista_perfil_esquema.hpp"
#include "base/archivos.hpp"
#include "base/texto.hpp"
#include "base/utf8.hpp"
#include "launcher/fabric.hpp"
#include "launcher/launcher_perfil.hpp"
#include "sync/carpetas.hpp"
#include "sync/respaldos.hpp"

namespace pellicord {

namespace fs = std::filesystem;

std::string nombre_launcher(std::string_view nombre) { return fmt::format("Ostrel – {}", nombre); }

std::optional<VistaOpcion> armar_vista_opcion(const Seleccion& seleccion, const ArchivoRemoto& archivo) {
  if (!archivo.opcion) return std::nullopt;
  const auto& o = *archivo.opcion;
  return VistaOpcion{o.clave, o.nombre, o.descripcion, o.categoria, resolver_marcado(archivo, seleccion)};
}

Seleccion seleccion_de(const Ajustes& ajustes, std::string_view id) {
  auto it = ajustes.selecciones.find(std::string(id));
  if (it == ajustes.selecciones.end()) return {};
  return Seleccion(it->second.begin(), it->second.end());
}

ResumenPlan resumen_de(const Plan& plan) {
  return {plan.descargar.size(), plan.quitar.size(), !plan.anterior.archivos.empty()};
}

namespace {

// La carpeta del perfil bajo la de Minecraft dada, o bajo la primera por defecto (o ninguna).
Resultado<fs::path> carpeta_de_la_vista(const Contexto& contexto, const PerfilCatalogo& perfil,
                                        const std::optional<fs::path>& carpeta_minecraft) {
  fs::path base;
  if (carpeta_minecraft) {
    base = *carpeta_minecraft;
  } else if (const auto& defecto = contexto.entorno().carpetas_minecraft_por_defecto; !defecto.empty()) {
    base = defecto.front();
  }
  return carpeta_perfil(base, perfil.id);
}

}  // namespace

Resultado<VistaPerfil> armar_vista_perfil(const Contexto& contexto, const PerfilCatalogo& perfil,
                                          const ContenidoPack& contenido, const Ajustes& ajustes,
                                          const std::optional<fs::path>& carpeta_minecraft,
                                          Sistema& sistema) {
  auto carpeta = carpeta_de_la_vista(contexto, perfil, carpeta_minecraft);
  if (!carpeta) return error(std::move(carpeta.error()));
  auto plan =
      calcular_plan(contexto.bloqueante(), perfil.id, contenido, seleccion_de(ajustes, perfil.id), *carpeta)
          .get();
  if (!plan) return error(std::move(plan.error()));
  return armar_vista_con_plan(contexto, perfil, contenido, ajustes, carpeta_minecraft, sistema,
                              resumen_de(*plan));
}

Resultado<VistaPerfil> armar_vista_con_plan(const Contexto& contexto, const PerfilCatalogo& perfil,
                                            const ContenidoPack& contenido, const Ajustes& ajustes,
                                            const std::optional<fs::path>& carpeta_minecraft,
                                            Sistema& sistema, const ResumenPlan& plan) {
  const Seleccion seleccion = seleccion_de(ajustes, perfil.id);
  auto carpeta = carpeta_de_la_vista(contexto, perfil, carpeta_minecraft);
  if (!carpeta) return error(std::move(carpeta.error()));

  std::string lanzador = nombre_launcher(perfil.nombre);
  auto entrada = armar_perfil_launcher(sistema, perfil, lanzador,
                                       id_version_fabric(perfil.loader.version, perfil.minecraft), *carpeta,
                                       ajustes.ramMb);
  bool al_dia = carpeta_minecraft && perfil_launcher_al_dia(*carpeta_minecraft, entrada);

  bool existe_carpeta = existe(*carpeta);
  std::string estado;
  if (!plan.instalado && !existe_carpeta) {
    estado = "no_instalado";
  } else if (plan.descargar == 0 && plan.quitar == 0 && al_dia) {
    estado = "al_dia";
  } else {
    estado = "actualizar";
  }

  VistaPerfil v;
  v.id = perfil.id;
  v.nombre = perfil.nombre;
  v.nombreLauncher = std::move(lanzador);
  v.descripcion = perfil.descripcion;
  v.minecraft = perfil.minecraft;
  v.loader = fmt::format("Fabric {}", perfil.loader.version);
  v.estado = std::move(estado);
  v.descargar = plan.descargar;
  v.quitar = plan.quitar;
  for (const auto& archivo : contenido.archivos)
    if (auto o = armar_vista_opcion(seleccion, archivo)) v.opciones.push_back(std::move(*o));
  v.carpeta = texto_con_reemplazo(carpeta->native());
  if (auto lista = listar_respaldos(carpeta_respaldos(*carpeta)); !lista.empty()) {
    auto nombre = lista.back().filename();
    if (!nombre.empty()) v.respaldo = texto_con_reemplazo(nombre.native());
  }
  // El mismo límite que el -Xmx de la entrada.
  v.ramMb = limite_ram_mb(medir_ram_total(sistema), ajustes.ramMb, perfil.ramMinimaMB);
  v.ramMinimaMb = perfil.ramMinimaMB;
  v.servidor = perfil.servidor;
  return v;
}

Resultado<std::string> serializar_vista_perfil(const VistaPerfil& vista) { return escribir_json(vista); }

}  // namespace pellicord
