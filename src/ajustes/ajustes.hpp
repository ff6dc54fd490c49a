// Los ajustes del usuario y su archivo "ajustes.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "base/entorno.hpp"
#include "base/fallo.hpp"

namespace pellicord {

struct Ajustes {
  std::string servidor;
  std::unordered_map<std::string, std::unordered_map<std::string, bool>> selecciones;
  std::optional<std::uint64_t> ramMb;
  std::optional<std::string> dirMinecraft;
  bool segundoPlano = true;
  bool autoActualizar = true;
  std::optional<std::string> anuncioVisto;
  bool avisoBandejaMostrado = false;
  bool operator==(const Ajustes&) const = default;
};

Ajustes ajustes_por_defecto();
// `archivo` es el del entorno (Entorno::ruta_ajustes). Nunca falla: un archivo ausente,
// ilegible o inválido da los valores por defecto, y también, en la carpeta temporal compartida, una
// carpeta de los ajustes que no es privada del usuario (abrir_carpeta_privada).
Ajustes leer_ajustes(const RutaAjustes& archivo);
// Los bytes del archivo a ajustes; inválidos dan los valores por defecto enteros.
Ajustes ajustes_desde_json(std::string_view bytes);
// Guarda el registro entero (archivo temporal hermano, fsync y rename). En la carpeta temporal
// compartida, la carpeta de los ajustes se crea privada (0700) y una que no lo es no se usa.
// Los fallos (crear la carpeta, una carpeta que no es segura, escribir) son Archivos, un texto que
// no se puede escribir FormatoInvalido; el registro en memoria no cambia.
Vacio escribir_ajustes(const RutaAjustes& archivo, const Ajustes& ajustes);

}  // namespace pellicord
