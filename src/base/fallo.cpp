#include "base/fallo.hpp"

#include <array>
#include <string.h>

#include <cstring>
#include <fmt/format.h>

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

std::string describir_fallo(const Fallo& f) {
  switch (f.tipo) {
    case TipoFallo::Red:
      return fmt::format("No se pudo conectar con el servidor: {}", f.texto);
    case TipoFallo::Archivos:
      return fmt::format("Error de archivos: {}", f.texto);
    case TipoFallo::FirmaInvalida:
      return fmt::format("La firma no es válida ({}). Por seguridad no se instaló nada.", f.texto);
    case TipoFallo::HashDistinto:
      return fmt::format("El archivo {} no coincide con su hash. Por seguridad no se instaló nada.",
                         f.texto);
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

std::string_view codigo_fallo(const Fallo& f) {
  // Tabla de diez códigos por etiqueta; de la 10 en adelante, "otro".
  static constexpr std::array<std::string_view, 10> codigos = {
      "red",       "otro",         "seguridad",        "seguridad",     "seguridad",
      "seguridad", "otro",         "launcher_abierto", "juego_abierto", "sin_launcher"};
  auto etiqueta = static_cast<std::size_t>(f.tipo);
  return etiqueta < codigos.size() ? codigos[etiqueta] : "otro";
}

nlohmann::ordered_json serializar_fallo(Fallo f) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["codigo"] = std::string(codigo_fallo(f));
  j["mensaje"] = describir_fallo(f);
  return j;
}

bool es_utf8_valido(std::string_view s) {
  std::size_t i = 0, n = s.size();
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    unsigned char c = b(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t largo;
    char32_t minimo;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) {
      largo = 2, minimo = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      largo = 3, minimo = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      largo = 4, minimo = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + largo > n) return false;
    for (std::size_t k = 1; k < largo; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += largo;
  }
  return true;
}

Resultado<std::string> bytes_a_texto(std::vector<unsigned char> bytes) {
  std::string texto(bytes.begin(), bytes.end());
  if (!es_utf8_valido(texto)) return error(Fallo::formato_invalido("archivo no es UTF-8"));
  return texto;
}

}  // namespace pellicord
