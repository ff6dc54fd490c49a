#include "app/ciclo.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "app/actualizador.hpp"
#include "app/salida.hpp"
#include "app/sincronizar.hpp"
#include "app/vista_perfil.hpp"
#include "base/bitacora.hpp"
#include "base/texto.hpp"
#include "registros/registro.hpp"
#include "remoto/catalogo_remoto.hpp"
#include "remoto/red.hpp"
#include "sync/carpetas.hpp"
#include "sync/estado.hpp"

namespace pellicord {

namespace {

using namespace std::chrono_literals;

constexpr auto primera_espera = 15s;
constexpr auto espera_normal = 1800s;
constexpr auto espera_pronto = 120s;

// Un texto como carga JSON de un evento.
std::string cadena_json(const std::string& texto) {
  return texto_json_con_reemplazo(nlohmann::ordered_json(texto));
}

std::string texto_cambios(std::uint64_t n) { return n == 1 ? "1 cambio" : fmt::format("{} cambios", n); }

// La versión nueva del programa: a la página si la ventana se ve; si no, se instala cuando ninguna
// sincronización corre. Todo fallo se calla. Verdadero si el programa ya se está reiniciando.
bool revisar_programa(Aplicacion& aplicacion) {
  auto comprobada = aplicacion.actualizador.comprobar();
  if (!comprobada || !*comprobada) return false;
  const ActualizacionDisponible& nueva = **comprobada;
  if (aplicacion.escritorio.ventana_visible()) {
    aplicacion.escritorio.emitir("actualizacion-app", cadena_json(nueva.version));
    return false;
  }
  // Con una sincronización en curso se deja para otra pasada. Solo se mira que esté libre: la
  // instalación no lo retiene (la salida que sigue lo espera por su cuenta).
  if (!aplicacion.app.candado_sync.intentar()) return false;
  // El aviso recién cuando la firma del ejecutable nuevo se verificó, no antes de descargarlo.
  auto avisar = [&] {
    notificar(aplicacion, "Actualizando Pellicord",
              fmt::format("Se está instalando la versión {}.", nueva.version));
  };
  if (!aplicacion.actualizador.descargar_e_instalar(nueva, avisar)) return false;
  terminar(aplicacion, FormaSalida::Reiniciar);
  return true;
}

// El catálogo del primer servidor que lo sirve; la conexión no se guarda. Cada servidor que falla
// ya dejó su línea en la salida de errores.
std::optional<Catalogo> descargar_solo_catalogo(const Contexto& contexto, const std::string& servidor) {
  auto remoto = descargar_catalogo(contexto.entorno(), red_de(contexto, servidor));
  if (!remoto) return std::nullopt;
  return std::move(remoto->catalogo);
}

// El anuncio del servidor, una vez por texto distinto (comparado tal cual, sin recortar).
void revisar_anuncio(Aplicacion& aplicacion, const Catalogo& catalogo, const Ajustes& foto) {
  if (!catalogo.anuncio) return;
  const std::string& anuncio = *catalogo.anuncio;
  if (recortar_unicode(anuncio).empty() || foto.anuncioVisto == anuncio) return;
  notificar(aplicacion, fmt::format("Aviso de {}", catalogo.nombre), anuncio);
  aplicacion.app.con_ajustes([&](Ajustes& ajustes) {
    ajustes.anuncioVisto = anuncio;
    // Si no se guarda, queda en memoria: en esta corrida no vuelve a mostrarse.
    (void)guardar_ajustes_archivo(aplicacion, ajustes);
  });
  aplicacion.escritorio.emitir("anuncio", cadena_json(anuncio));
}

// Qué hacer con lo que dio la sincronización automática de un perfil. Verdadero si quedó pospuesta.
bool atender_resultado(Aplicacion& aplicacion, const PerfilCatalogo& perfil,
                       const Resultado<Sincronizacion>& resultado) {
  if (resultado) {
    if (resultado->cambios == 0) return false;
    aplicacion.app.quitar_avisado(perfil.id);
    notificar(aplicacion, "Perfil actualizado",
              fmt::format("«{}» quedó al día ({}). Ya puedes jugar.", nombre_launcher(perfil.nombre),
                          texto_cambios(resultado->cambios)));
    aplicacion.escritorio.emitir("perfil-actualizado", cadena_json(perfil.id));
    return false;
  }
  const Fallo& fallo = resultado.error();
  if (fallo.tipo == TipoFallo::LauncherAbierto || fallo.tipo == TipoFallo::JuegoAbierto) {
    if (aplicacion.app.agregar_avisado(perfil.id)) {
      const char* cuando =
          fallo.tipo == TipoFallo::LauncherAbierto ? "cierres el launcher" : "cierres Minecraft";
      notificar(aplicacion, "Hay una actualización",
                fmt::format("«{}» se actualizará solo cuando {}.", nombre_launcher(perfil.nombre), cuando));
    }
    return true;
  }
  // Cortada porque el programa se cierra: no es un fallo que contar.
  if (aplicacion.contexto.parada().pedida()) return false;
  a_salida_de_errores(fmt::format("revisión automática de {}: {}", perfil.id, describir_fallo(fallo)));
  return false;
}

// Los perfiles instalados, uno tras otro, cada uno con el candado de sincronización tomado.
bool revisar_perfiles(Aplicacion& aplicacion, const Catalogo& catalogo, const Ajustes& foto) {
  if (!foto.autoActualizar) return false;
  const Entorno& entorno = aplicacion.contexto.entorno();
  auto minecraft = buscar_carpeta_minecraft(entorno, foto.dirMinecraft);
  if (!minecraft) return false;
  bool volver_pronto = false;
  for (const PerfilCatalogo& perfil : catalogo.perfiles) {
    auto carpeta = carpeta_perfil(*minecraft, perfil.id);
    if (!carpeta || leer_estado(*carpeta).archivos.empty()) continue;
    // El programa se cierra: no se empieza otro perfil.
    if (aplicacion.contexto.parada().pedida()) return false;
    auto candado = aplicacion.app.candado_sync.intentar();
    // Alguien sincroniza o deshace: este perfil y los que siguen esperan a la próxima pasada.
    if (!candado) return true;
    // Los ajustes de ahora, no los del principio de la pasada: una selección o una memoria que el
    // usuario guardó mientras tanto no se revierte. La carpeta de Minecraft y el servidor siguen
    // siendo los de la pasada, en los que se vio que el perfil está instalado.
    Ajustes ajustes = copiar_ajustes(aplicacion.app);
    ajustes.servidor = foto.servidor;
    ajustes.dirMinecraft = foto.dirMinecraft;
    auto resultado = sincronizar_perfil(aplicacion.contexto, ajustes, seleccion_de(ajustes, perfil.id),
                                        perfil.id, true, aplicacion.sistema, emitir_progreso(aplicacion));
    volver_pronto |= atender_resultado(aplicacion, perfil, resultado);
  }
  return volver_pronto;
}

}  // namespace

void notificar(Aplicacion& aplicacion, const std::string& titulo, const std::string& cuerpo) {
  aplicacion.escritorio.avisar(titulo, cuerpo);
}

bool revisar_automaticamente(Aplicacion& aplicacion) {
  if (revisar_programa(aplicacion)) return false;

  const Ajustes foto = copiar_ajustes(aplicacion.app);
  auto catalogo = descargar_solo_catalogo(aplicacion.contexto, foto.servidor);
  if (!catalogo) return false;
  revisar_anuncio(aplicacion, *catalogo, foto);
  return revisar_perfiles(aplicacion, *catalogo, foto);
}

void revisar_periodicamente(Aplicacion& aplicacion) {
  const SolicitudParada& parada = aplicacion.contexto.parada();
  if (!aplicacion.reloj.dormir(primera_espera, &parada)) return;
  for (;;) {
    const bool pronto = revisar_automaticamente(aplicacion);
    // La espera cuenta desde el final de la pasada.
    if (!aplicacion.reloj.dormir(pronto ? espera_pronto : espera_normal, &parada)) return;
  }
}

void revisar_desde_bandeja(Aplicacion& aplicacion) {
  (void)revisar_automaticamente(aplicacion);
  aplicacion.escritorio.emitir("perfil-actualizado", "null");
}

}  // namespace pellicord
