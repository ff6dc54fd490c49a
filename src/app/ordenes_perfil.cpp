#include "app/ordenes_perfil.hpp"

#include <exception>
#include <filesystem>
#include <utility>

#include "app/sincronizar.hpp"
#include "app/vista_perfil_esquema.hpp"
#include "base/texto.hpp"
#include "launcher/launcher_perfil.hpp"
#include "launcher/procesos.hpp"
#include "pellicord/valores.hpp"
#include "remoto/catalogo_remoto.hpp"
#include "remoto/pack_remoto.hpp"
#include "remoto/perfil_remoto.hpp"
#include "remoto/red.hpp"
#include "sync/carpetas.hpp"

template <>
struct pellicord::lector::Esquema<pellicord::VistaPrincipal> {
  static const Registro& registro() {
    using V = VistaPrincipal;
    static const Registro r{
        "VistaPrincipal",
        {campo("versionApp", &V::versionApp), campo("servidor", &V::servidor),
         campo("nombreServidor", &V::nombreServidor), campo("anuncio", &V::anuncio),
         campo("perfiles", &V::perfiles), campo("ramTotalMb", &V::ramTotalMb),
         campo("ramElegidaMb", &V::ramElegidaMb), campo("avisoMinecraft", &V::avisoMinecraft),
         campo("segundoPlano", &V::segundoPlano), campo("autoActualizar", &V::autoActualizar)}};
    return r;
  }
};

namespace pellicord {

namespace fs = std::filesystem;

namespace {

// La carpeta de Minecraft de los ajustes, o nada si no se encontró.
std::optional<fs::path> carpeta_minecraft_o_nada(const Aplicacion& aplicacion, const Ajustes& ajustes,
                                                 std::optional<std::string>* aviso = nullptr) {
  auto minecraft = buscar_carpeta_minecraft(aplicacion.contexto.entorno(), ajustes.dirMinecraft);
  if (minecraft) return std::move(*minecraft);
  if (aviso) *aviso = describir_fallo(minecraft.error());
  return std::nullopt;
}

}  // namespace

Resultado<std::string> cargar(Aplicacion& aplicacion) {
  const Entorno& entorno = aplicacion.contexto.entorno();
  const Ajustes ajustes = copiar_ajustes(aplicacion.app);
  auto remoto = descargar_catalogo(entorno, red_de(aplicacion.contexto, ajustes.servidor));
  if (!remoto) return error(std::move(remoto.error()));

  VistaPrincipal v;
  v.versionApp = valores::version;
  v.servidor = remoto->conexion.base.href();
  v.nombreServidor = remoto->catalogo.nombre;
  if (const auto& anuncio = remoto->catalogo.anuncio; anuncio && !recortar_unicode(*anuncio).empty())
    v.anuncio = *anuncio;
  // Una sola búsqueda para todos los perfiles.
  const auto minecraft = carpeta_minecraft_o_nada(aplicacion, ajustes, &v.avisoMinecraft);

  // De a uno: el pack, su verificación y su plan, y recién entonces el siguiente.
  for (const PerfilCatalogo& perfil : remoto->catalogo.perfiles) {
    auto contenido = leer_pack_remoto(remoto->conexion, perfil);
    if (!contenido) return error(std::move(contenido.error()));
    auto vista =
        armar_vista_perfil(aplicacion.contexto, perfil, *contenido, ajustes, minecraft, aplicacion.sistema);
    if (!vista) return error(std::move(vista.error()));
    v.perfiles.push_back(std::move(*vista));
  }

  v.ramTotalMb = medir_ram_total(aplicacion.sistema);
  v.ramElegidaMb = ajustes.ramMb;
  v.segundoPlano = ajustes.segundoPlano;
  v.autoActualizar = ajustes.autoActualizar;
  return escribir_json(v);
}

Resultado<std::string> revisar(Aplicacion& aplicacion, const std::string& perfil,
                               const Seleccion& seleccion) {
  // Solo en la copia: lo que el usuario está probando no llega a los ajustes compartidos.
  Ajustes ajustes = copiar_ajustes(aplicacion.app);
  ajustes.selecciones[perfil] = seleccion;
  auto remoto = buscar_perfil_remoto(aplicacion.contexto.entorno(),
                                     red_de(aplicacion.contexto, ajustes.servidor), perfil);
  if (!remoto) return error(std::move(remoto.error()));
  const auto minecraft = carpeta_minecraft_o_nada(aplicacion, ajustes);
  auto vista = armar_vista_perfil(aplicacion.contexto, remoto->perfil, remoto->contenido, ajustes, minecraft,
                                  aplicacion.sistema);
  if (!vista) return error(std::move(vista.error()));
  return serializar_vista_perfil(*vista);
}

Resultado<std::string> sincronizar(Aplicacion& aplicacion, CandadoSync::Guardia candado,
                                   const std::string& perfil, const Seleccion& seleccion,
                                   const FuncionRenombrar& renombrar) {
  App& app = aplicacion.app;
  // La selección queda en memoria aunque el guardado falle: la escribe el próximo que salga bien.
  auto copia = app.con_ajustes([&](Ajustes& compartidos) -> Resultado<Ajustes> {
    compartidos.selecciones[perfil] = seleccion;
    if (auto r = guardar_ajustes_archivo(aplicacion, compartidos); !r) return error(std::move(r.error()));
    return compartidos;
  });
  if (!copia) return error(std::move(copia.error()));

  auto corrida = sincronizar_perfil(aplicacion.contexto, *copia, seleccion, perfil, false, aplicacion.sistema,
                                    emitir_progreso(aplicacion), renombrar);
  if (corrida) app.quitar_avisado(perfil);
  candado.soltar();
  if (!corrida) return error(std::move(corrida.error()));
  return serializar_vista_perfil(corrida->vista);
}

// El candado se suelta al volver, con la restauración ya hecha.
Vacio deshacer(Aplicacion& aplicacion, [[maybe_unused]] CandadoSync::Guardia candado,
               const std::string& perfil) {
  const Ajustes ajustes = copiar_ajustes(aplicacion.app);
  auto minecraft = buscar_carpeta_minecraft(aplicacion.contexto.entorno(), ajustes.dirMinecraft);
  if (!minecraft) return error(std::move(minecraft.error()));
  // El id viene de la página: tiene que ser un solo componente antes de mirar nada del perfil.
  auto carpeta = carpeta_perfil(*minecraft, perfil);
  if (!carpeta) return error(std::move(carpeta.error()));
  // El launcher abierto no importa: deshacer no toca su archivo.
  if (juego_en_ejecucion(aplicacion.sistema, *carpeta)) return error(Fallo::juego_abierto());

  auto trabajo = aplicacion.contexto.bloqueante().enviar(
      [carpeta = std::move(*carpeta)] { return restaurar_ultimo_respaldo(carpeta); });
  try {
    return trabajo.get();
  } catch (const std::exception& e) {
    return error(Fallo::otro(e.what()));
  } catch (...) {
    return error(Fallo::otro("el trabajo de deshacer terminó de forma inesperada"));
  }
}

}  // namespace pellicord
