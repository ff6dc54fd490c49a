#include "app/sincronizar.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "base/archivos.hpp"
#include "launcher/fabric.hpp"
#include "launcher/launcher_perfil.hpp"
#include "launcher/procesos.hpp"
#include "remoto/perfil_remoto.hpp"
#include "remoto/red.hpp"
#include "sync/carpetas.hpp"

namespace pellicord {

Resultado<Sincronizacion> sincronizar_perfil(const Contexto& contexto, const Ajustes& ajustes,
                                             const Seleccion& seleccion, std::string_view id, bool automatico,
                                             Sistema& sistema, const EmitirProgreso& emitir,
                                             const FuncionRenombrar& renombrar) {
  const Entorno& entorno = contexto.entorno();
  // Cada descarga y cada espera larga de la corrida, con el cliente y la parada del contexto.
  const Red red = red_de(contexto, ajustes.servidor);
  if (red.detenida()) return error(fallo_detenido());
  auto minecraft = buscar_carpeta_minecraft(entorno, ajustes.dirMinecraft);
  if (!minecraft) return error(std::move(minecraft.error()));
  auto remoto = buscar_perfil_remoto(entorno, red, id);
  if (!remoto) return error(std::move(remoto.error()));
  const PerfilCatalogo& perfil = remoto->perfil;
  auto carpeta = carpeta_perfil(*minecraft, perfil.id);
  if (!carpeta) return error(std::move(carpeta.error()));
  auto plan =
      calcular_plan(contexto.bloqueante(), perfil.id, remoto->contenido, seleccion, *carpeta, red.parada)
          .get();
  if (!plan) return error(std::move(plan.error()));

  auto entrada = armar_perfil_launcher(sistema, perfil, nombre_launcher(perfil.nombre),
                                       id_version_fabric(perfil.loader.version, perfil.minecraft), *carpeta,
                                       ajustes.ramMb);
  // Una entrada que no se podría anotar (una carpeta cuya ruta no es UTF-8): nada se instala.
  if (auto valores = entradas_perfil_launcher(entrada); !valores) return error(std::move(valores.error()));
  const bool al_dia = perfil_launcher_al_dia(*minecraft, entrada);
  const std::uint64_t cambios = plan->descargar.size() + plan->quitar.size();

  // La vista del final sale de lo que la corrida ya sabe, sin resumir otra vez la carpeta: con la
  // selección de los ajustes (la que usa la vista), el plan de la corrida es el de la vista. Con
  // otra selección la vista calcula el suyo.
  const bool misma_seleccion = seleccion == seleccion_de(ajustes, perfil.id);
  auto vista = [&](const ResumenPlan& resumen) -> Resultado<Sincronizacion> {
    auto v =
        misma_seleccion
            ? armar_vista_con_plan(contexto, perfil, remoto->contenido, ajustes, *minecraft, sistema, resumen)
            : armar_vista_perfil(contexto, perfil, remoto->contenido, ajustes, *minecraft, sistema);
    if (!v) return error(std::move(v.error()));
    return Sincronizacion{std::move(*v), cambios};
  };
  if (automatico && cambios == 0 && al_dia) return vista(resumen_de(*plan));

  if (juego_en_ejecucion(sistema, *carpeta)) return error(Fallo::juego_abierto());
  if (!al_dia && launcher_en_ejecucion(sistema)) return error(Fallo::launcher_abierto());
  if (perfil.loader.tipo != "fabric")
    return error(Fallo::otro(fmt::format("Loader no soportado todavía: {}", perfil.loader.tipo)));
  if (red.detenida()) return error(fallo_detenido());
  if (auto r = instalar_version_fabric(entorno, *minecraft, perfil.minecraft, perfil.loader.version, red); !r)
    return error(std::move(r.error()));
  if (auto r = crear_carpetas(*carpeta); !r) return error(std::move(r.error()));

  // El juego pudo abrirse mientras se descargaba: nada se mueve con él abierto.
  auto sin_juego = [&]() -> Vacio {
    if (juego_en_ejecucion(sistema, *carpeta)) return error(Fallo::juego_abierto());
    return {};
  };
  // Tras instalar, la carpeta tiene lo que el plan quería y el estado es el nuevo: volver a
  // planificar no daría nada que bajar ni quitar.
  const ResumenPlan al_final{0, 0, !plan->nuevo.archivos.empty()};
  const Descargas descargas{red, contexto.bloqueante()};
  if (auto r = instalar_plan(std::move(*plan), *carpeta, descargas, emitir, sin_juego, renombrar); !r)
    return error(std::move(r.error()));

  if (!al_dia) {
    // El launcher pudo abrirse durante la descarga: reescribiría su archivo encima del nuestro.
    // Los archivos ya quedaron; la próxima vez solo falta la entrada.
    if (launcher_en_ejecucion(sistema)) return error(Fallo::launcher_abierto());
    if (auto r = escribir_perfil_launcher(*minecraft, entrada); !r) return error(std::move(r.error()));
  }
  return vista(al_final);
}

}  // namespace pellicord
