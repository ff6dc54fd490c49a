#include "sync/ruta_segura.hpp"

#include <array>

#include "base/texto.hpp"
#include "base/utf8.hpp"

namespace pellicord {

namespace {

constexpr std::array<std::string_view, 22> nombres_reservados = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Decodifica UTF-8 y busca caracteres de control (C0, DEL y C1). Un texto que no es UTF-8
// válido también se rechaza: sus bytes no dicen qué caracteres son.
bool tiene_control_o_no_es_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = leer_utf8(s, i);
    if (!c.valido || c.punto < 0x20 || (c.punto >= 0x7F && c.punto <= 0x9F)) return true;
    i += c.largo;
  }
  return false;
}

bool componente_valido(std::string_view c, bool primero) {
  if (c.empty() || c == "." || c == "..") return false;
  if (c.back() == ' ' || c.back() == '.') return false;
  std::string raiz = mayusculas_ascii(c.substr(0, c.find('.')));
  for (auto n : nombres_reservados)
    if (raiz == n) return false;
  if (primero && iguales_sin_mayusculas_ascii(c, ".pellicord")) return false;
  return true;
}

}  // namespace

Resultado<std::filesystem::path> ruta_segura(const std::filesystem::path& base, std::string_view ruta) {
  auto rechazo = [&] { return error(Fallo::ruta_no_permitida(std::string(ruta))); };
  if (ruta.empty()) return rechazo();
  if (ruta.find_first_of("\\:") != std::string_view::npos) return rechazo();
  if (ruta.front() == '/') return rechazo();
  if (tiene_control_o_no_es_utf8(ruta)) return rechazo();

  std::filesystem::path destino = base;
  std::size_t inicio = 0;
  for (bool primero = true;; primero = false) {
    std::size_t fin = ruta.find('/', inicio);
    std::string_view comp = ruta.substr(inicio, fin == std::string_view::npos ? ruta.npos : fin - inicio);
    if (!componente_valido(comp, primero)) return rechazo();
    destino /= comp;
    if (fin == std::string_view::npos) break;
    inicio = fin + 1;
  }
  return destino;
}

}  // namespace pellicord
