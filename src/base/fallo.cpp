#include "base/fallo.hpp"

#include <fmt/format.h>
#include <string.h>

#include <cstring>

#include "base/utf8.hpp"

namespace pellicord {

std::string texto_error_es(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    // El texto del sistema (strerror_r de GNU: seguro entre hilos) y su número
    char bufer[256];
    const char* texto = ::strerror_r(ec.value(), bufer, sizeof bufer);
    return fmt::format("{} (os error {})", texto, ec.value());
  }
  return ec.message();
}

Fallo fallo_archivos(const std::error_code& ec) { return Fallo::archivos(texto_error_es(ec)); }

Fallo fallo_errno(int numero) { return fallo_archivos(std::error_code(numero, std::system_category())); }

namespace {

std::string mensaje_de(const Fallo& f) {
  switch (f.tipo) {
    case TipoFallo::Red:
      return fmt::format("No se pudo conectar con el servidor: {}", f.texto);
    case TipoFallo::Archivos:
      return fmt::format("Error de archivos: {}", f.texto);
    case TipoFallo::FirmaInvalida:
      return fmt::format("La firma no es válida ({}). Por seguridad no se instaló nada.", f.texto);
    case TipoFallo::HashDistinto:
      return fmt::format("El archivo {} no coincide con su hash. Por seguridad no se instaló nada.", f.texto);
    case TipoFallo::RutaNoPermitida:
      return fmt::format("Ruta no permitida en el perfil: {}", f.texto);
    case TipoFallo::SitioNoPermitido:
      return fmt::format("Descarga desde un sitio no permitido: {}", f.texto);
    case TipoFallo::FormatoInvalido:
      return fmt::format("Formato inválido: {}", f.texto);
    case TipoFallo::LauncherAbierto:
      return "Cierra el launcher de Minecraft para continuar.";
    case TipoFallo::JuegoAbierto:
      return "Minecraft está abierto con este perfil. Ciérralo para continuar.";
    case TipoFallo::SinLauncher:
      return "No se encontró el launcher oficial de Minecraft. Ábrelo una vez y vuelve a intentar.";
    case TipoFallo::SinRespaldo:
      return "No hay ninguna versión anterior a la cual volver.";
    case TipoFallo::Otro:
      return f.texto;
  }
  return f.texto;
}

}  // namespace

// El texto de la carga puede venir de afuera (lo citado por un lector, una ruta): el mensaje siempre
// es UTF-8 válido, así la página y los avisos del escritorio lo reciben tal cual.
std::string describir_fallo(const Fallo& f) { return texto_con_reemplazo(mensaje_de(f)); }

std::string_view codigo_fallo(const Fallo& f) {
  switch (f.tipo) {
    case TipoFallo::Red:
      return "red";
    case TipoFallo::FirmaInvalida:
    case TipoFallo::HashDistinto:
    case TipoFallo::RutaNoPermitida:
    case TipoFallo::SitioNoPermitido:
      return "seguridad";
    case TipoFallo::LauncherAbierto:
      return "launcher_abierto";
    case TipoFallo::JuegoAbierto:
      return "juego_abierto";
    case TipoFallo::SinLauncher:
      return "sin_launcher";
    case TipoFallo::Archivos:
    case TipoFallo::FormatoInvalido:
    case TipoFallo::SinRespaldo:
    case TipoFallo::Otro:
      return "otro";
  }
  return "otro";
}

}  // namespace pellicord
