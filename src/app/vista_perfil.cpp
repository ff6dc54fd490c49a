#include "app/vista_perfil.hpp"

#include <fmt/format.h>

#include "registros/error_json.hpp"
#include "base/archivos.hpp"
#include "launcher/fabric.hpp"
#include "launcher/launcher_perfil.hpp"
#include "base/texto.hpp"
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

Resultado<VistaPerfil> armar_vista_perfil(const Contexto& contexto, const PerfilCatalogo& perfil, const ContenidoPack& contenido,
                                          const Ajustes& ajustes,
                                          const std::optional<fs::path>& carpeta_minecraft,
                                          Sistema& sistema) {
  Seleccion seleccion;
  if (auto it = ajustes.selecciones.find(perfil.id); it != ajustes.selecciones.end())
    seleccion = Seleccion(it->second.begin(), it->second.end());

  fs::path base;
  if (carpeta_minecraft) {
    base = *carpeta_minecraft;
  } else if (const auto& defecto = contexto.entorno().carpetas_minecraft; !defecto.empty()) {
    base = defecto.front();
  }
  auto carpeta = carpeta_perfil(base, perfil.id);
  if (!carpeta) return error(std::move(carpeta.error()));

  auto plan = calcular_plan(contexto.bloqueante(), perfil.id, contenido, seleccion, *carpeta).get();
  if (!plan) return error(std::move(plan.error()));

  std::string lanzador = nombre_launcher(perfil.nombre);
  auto entrada = armar_perfil_launcher(sistema, perfil, lanzador,
                                       id_version_fabric(perfil.loader.version, perfil.minecraft), *carpeta,
                                       ajustes.ramMb);
  bool al_dia = carpeta_minecraft && perfil_launcher_al_dia(*carpeta_minecraft, entrada);

  bool existe_carpeta = existe(*carpeta);
  std::string estado;
  if (plan->anterior.archivos.empty() && !existe_carpeta) {
    estado = "no_instalado";
  } else if (plan->descargar.empty() && plan->quitar.empty() && al_dia) {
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
  v.descargar = plan->descargar.size();
  v.quitar = plan->quitar.size();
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

nlohmann::ordered_json vista_perfil_a_json(const VistaPerfil& v) {
  nlohmann::ordered_json opciones = nlohmann::ordered_json::array();
  for (const auto& o : v.opciones) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["clave"] = o.clave;
    j["nombre"] = o.nombre;
    j["descripcion"] = o.descripcion;
    j["categoria"] = o.categoria;
    j["marcado"] = o.marcado;
    opciones.push_back(std::move(j));
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = v.id;
  j["nombre"] = v.nombre;
  j["nombreLauncher"] = v.nombreLauncher;
  j["descripcion"] = v.descripcion;
  j["minecraft"] = v.minecraft;
  j["loader"] = v.loader;
  j["estado"] = v.estado;
  j["descargar"] = v.descargar;
  j["quitar"] = v.quitar;
  j["opciones"] = std::move(opciones);
  j["carpeta"] = v.carpeta;
  j["respaldo"] = v.respaldo ? nlohmann::ordered_json(*v.respaldo) : nlohmann::ordered_json(nullptr);
  j["ramMb"] = v.ramMb;
  j["ramMinimaMb"] = v.ramMinimaMb;
  if (v.servidor) {
    nlohmann::ordered_json s = nlohmann::ordered_json::object();
    s["nombre"] = v.servidor->nombre;
    s["ip"] = v.servidor->ip;
    j["servidor"] = std::move(s);
  } else {
    j["servidor"] = nullptr;
  }
  return j;
}

Resultado<std::string> serializar_vista_perfil(const VistaPerfil& vista) {
  try {
    return vista_perfil_a_json(vista).dump();
  } catch (const nlohmann::json::exception& e) {
    return error(fallo_de_json(e));
  }
}

}  // namespace pellicord
