// El único tipo de error del núcleo: cada operación devuelve su valor o un Fallo.
#pragma once

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace pellicord {

enum class TipoFallo : int {
  Red = 0,
  Archivos = 1,
  FirmaInvalida = 2,
  HashDistinto = 3,
  RutaNoPermitida = 4,
  SitioNoPermitido = 5,
  FormatoInvalido = 6,
  LauncherAbierto = 7,
  JuegoAbierto = 8,
  SinLauncher = 9,
  SinRespaldo = 10,
  Otro = 11,
};

// Un fallo: la variante y, cuando la tiene, el texto de su carga. Para Red es el
// texto del error del cliente HTTP; para Archivos, el del error de E/S.
struct Fallo {
  TipoFallo tipo = TipoFallo::Otro;
  std::string texto;

  static Fallo red(std::string texto) { return {TipoFallo::Red, std::move(texto)}; }
  static Fallo archivos(std::string texto) { return {TipoFallo::Archivos, std::move(texto)}; }
  static Fallo firma_invalida(std::string t) { return {TipoFallo::FirmaInvalida, std::move(t)}; }
  static Fallo hash_distinto(std::string t) { return {TipoFallo::HashDistinto, std::move(t)}; }
  static Fallo ruta_no_permitida(std::string t) { return {TipoFallo::RutaNoPermitida, std::move(t)}; }
  static Fallo sitio_no_permitido(std::string t) { return {TipoFallo::SitioNoPermitido, std::move(t)}; }
  static Fallo formato_invalido(std::string t) { return {TipoFallo::FormatoInvalido, std::move(t)}; }
  static Fallo launcher_abierto() { return {TipoFallo::LauncherAbierto, {}}; }
  static Fallo juego_abierto() { return {TipoFallo::JuegoAbierto, {}}; }
  static Fallo sin_launcher() { return {TipoFallo::SinLauncher, {}}; }
  static Fallo sin_respaldo() { return {TipoFallo::SinRespaldo, {}}; }
  static Fallo otro(std::string t) { return {TipoFallo::Otro, std::move(t)}; }

  bool operator==(const Fallo&) const = default;
};

template <class T>
using Resultado = std::expected<T, Fallo>;
using Vacio = Resultado<void>;

inline std::unexpected<Fallo> error(Fallo f) { return std::unexpected<Fallo>(std::move(f)); }

// Texto de un error de E/S: el mensaje del sistema y " (os error N)"; para un error
// propio del programa o de la biblioteca estándar, su descripción sola.
std::string texto_error_es(const std::error_code& ec);
// Archivos a partir de un error del sistema.
Fallo fallo_archivos(const std::error_code& ec);
// Archivos a partir de errno (tras una llamada POSIX que falló).
Fallo fallo_errno(int numero = errno);

// El mensaje para el usuario, en UTF-8 válido (lo que no lo es en la carga pasa a U+FFFD).
std::string describir_fallo(const Fallo& f);
// El código que la página usa para decidir qué ofrecer: "red", "seguridad", "launcher_abierto",
// "juego_abierto", "sin_launcher" u "otro".
std::string_view codigo_fallo(const Fallo& f);

}  // namespace pellicord
