// Respaldos: cada actualización que cambia archivos se puede deshacer; se guardan los tres últimos.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/fallo.hpp"
#include "remoto/contenido.hpp"
#include "sync/estado.hpp"
#include "sync/plan.hpp"

namespace pellicord {

struct Respaldo {
  std::string fecha;  // "%Y%m%d-%H%M%S", también el nombre de la carpeta
  Estado estadoAnterior;
  std::vector<std::string> agregados;  // descargas sin archivo previo: deshacer las borra
  std::vector<std::string> guardados;  // lo que se quita o se reemplaza: su copia va a "archivos"
  bool operator==(const Respaldo&) const = default;
};

// Objeto con "fecha", "estadoAnterior", "agregados" y "guardados", con dos espacios de sangría.
Resultado<std::string> respaldo_a_texto(const Respaldo& r);
// Lectura estricta (objeto o arreglo de cuatro valores); FormatoInvalido con el mensaje del lector.
Resultado<Respaldo> respaldo_desde_texto(std::string_view texto);

// El renombrado que usan aplicar_cambios y restaurar_respaldo (las pruebas lo hacen fallar).
using FuncionRenombrar =
    std::function<std::error_code(const std::filesystem::path& de, const std::filesystem::path& a)>;
std::error_code renombrar_sistema(const std::filesystem::path& de, const std::filesystem::path& a);

// El sello del próximo respaldo: la hora local `ahora`, o el sello más nuevo de la carpeta más un
// segundo si ese es posterior. Así dos respaldos nunca comparten carpeta y el orden se mantiene
// aunque el reloj retroceda.
std::string sello_respaldo(const std::filesystem::path& carpeta_respaldos,
                           std::chrono::system_clock::time_point ahora = std::chrono::system_clock::now());

// El registro de un plan: guardados = quitar y luego cada descarga cuyo destino ya existe;
// agregados = las demás descargas.
Resultado<Respaldo> armar_respaldo(std::string fecha, const Plan& plan,
                                   const std::filesystem::path& carpeta_perfil);

// Escribe respaldo.json (y crea la carpeta del respaldo) a través de respaldo.tmp.
Vacio escribir_respaldo(const std::filesystem::path& ruta, const Respaldo& r);

// Lleva cada guardado a respaldo/archivos y cada descarga de staging/i a su sitio, y luego lleva
// al disco las carpetas que cambiaron (las del perfil y las del respaldo). Se detiene en
// el primer fallo sin deshacer nada: de eso se ocupa restaurar_respaldo.
Vacio aplicar_cambios(const std::vector<std::string>& guardados, const std::filesystem::path& carpeta_perfil,
                      const std::filesystem::path& carpeta_respaldo,
                      const std::vector<ArchivoRemoto>& descargar, const std::filesystem::path& staging,
                      const FuncionRenombrar& renombrar = renombrar_sistema);

// Vuelve al estado del respaldo (tras un fallo al aplicar o para deshacer) y borra el respaldo.
// Si falla a medias, correrla otra vez termina el trabajo.
Vacio restaurar_respaldo(const std::filesystem::path& carpeta_perfil,
                         const std::filesystem::path& carpeta_respaldo,
                         const FuncionRenombrar& renombrar = renombrar_sistema);

// Las carpetas con respaldo.json, de la más vieja a la más nueva. Nunca falla.
std::vector<std::filesystem::path> listar_respaldos(const std::filesystem::path& carpeta_respaldos);
// Borra todos menos los tres más nuevos; un fallo al borrar uno se ignora.
void podar_respaldos(const std::filesystem::path& carpeta_respaldos);

// Deshacer: restaura el respaldo más nuevo del perfil, o SinRespaldo si no hay ninguno.
Vacio restaurar_ultimo_respaldo(const std::filesystem::path& carpeta_perfil);

}  // namespace pellicord
