// Lado TOML del lector: toml++ analiza, y aquí su árbol pasa a Valor con las claves de cada
// tabla en el orden del documento (toml++ las recorre ordenadas por nombre).
#include <fmt/format.h>

#include <algorithm>
#include <toml++/toml.h>

#include "base/utf8.hpp"
#include "registros/registro.hpp"

namespace pellicord {
namespace lector {

namespace {

std::string_view sin_bom(std::string_view t) {
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  return t;
}

Posicion posicion(const toml::source_position& p) { return {p.line, p.column}; }

bool antes(const Posicion& a, const Posicion& b) {
  return a.linea != b.linea ? a.linea < b.linea : a.columna < b.columna;
}

Valor convertir(const toml::node& n) {
  Valor v;
  v.inicio = posicion(n.source().begin);
  v.fin = posicion(n.source().end);
  switch (n.type()) {
    case toml::node_type::table: {
      v.clase = Clase::Mapa;
      const toml::table& t = *n.as_table();
      v.miembros.reserve(t.size());
      for (auto&& [clave, hijo] : t) {
        Miembro& m = v.miembros.emplace_back();
        m.clave = std::string(clave.str());
        m.inicio_clave = posicion(clave.source().begin);
        m.fin_clave = posicion(clave.source().end);
        m.valor = convertir(hijo);
        if (m.inicio_clave.linea == 0) m.inicio_clave = m.valor.inicio;
      }
      // Cada clave de una tabla está en un lugar distinto del texto: el orden queda fijo.
      std::sort(v.miembros.begin(), v.miembros.end(), [](const Miembro& a, const Miembro& b) {
        return antes(a.inicio_clave, b.inicio_clave) || (a.inicio_clave == b.inicio_clave && a.clave < b.clave);
      });
      break;
    }
    case toml::node_type::array: {
      v.clase = Clase::Secuencia;
      const toml::array& a = *n.as_array();
      v.elementos.reserve(a.size());
      for (const toml::node& e : a) v.elementos.push_back(convertir(e));
      break;
    }
    case toml::node_type::string:
      v.clase = Clase::Texto;
      v.texto = n.as_string()->get();
      break;
    case toml::node_type::integer: {
      std::int64_t i = n.as_integer()->get();
      if (i >= 0) {
        v.clase = Clase::Entero;
        v.entero = static_cast<std::uint64_t>(i);
      } else {
        v.clase = Clase::Negativo;
        v.negativo = i;
      }
      break;
    }
    case toml::node_type::floating_point:
      v.clase = Clase::Flotante;
      v.flotante = n.as_floating_point()->get();
      break;
    case toml::node_type::boolean:
      v.clase = Clase::Booleano;
      v.booleano = n.as_boolean()->get();
      break;
    default:  // fechas y horas
      v.clase = Clase::Fecha;
      break;
  }
  return v;
}

// Byte en que empieza la columna `columna` (desde 1, en caracteres) de una línea.
std::size_t byte_de_columna(std::string_view linea, std::uint32_t columna) {
  std::size_t i = 0;
  for (std::uint32_t c = 1; c < columna && i < linea.size(); ++c) {
    ++i;
    while (i < linea.size() && es_continuacion_utf8(static_cast<unsigned char>(linea[i]))) ++i;
  }
  return i;
}

std::string_view linea_numero(std::string_view t, std::uint32_t numero) {
  std::size_t inicio = 0;
  for (std::uint32_t n = 1; n < numero; ++n) {
    std::size_t salto = t.find('\n', inicio);
    if (salto == std::string_view::npos) return {};
    inicio = salto + 1;
  }
  std::size_t fin = t.find('\n', inicio);
  std::string_view linea = t.substr(inicio, fin == std::string_view::npos ? std::string_view::npos : fin - inicio);
  if (linea.ends_with('\r')) linea.remove_suffix(1);
  return linea;
}

}  // namespace

std::expected<Valor, ErrorLector> parsear_toml(std::string_view texto) {
  std::string_view t = sin_bom(texto);
  try {
    toml::table tabla = toml::parse(t, std::string_view{});
    Valor v = convertir(tabla);
    v.inicio = {1, 1};
    return v;
  } catch (const toml::parse_error& e) {
    return std::unexpected(ErrorLector{std::string(e.description()), posicion(e.source().begin),
                                       posicion(e.source().end), {}});
  }
}

std::optional<ErrorLector> leer_toml_en(std::string_view texto, void* destino, FuncionLectura leer) {
  auto v = parsear_toml(texto);
  if (!v) return std::move(v.error());
  Contexto c(Formato::Toml);
  if (!leer(*v, destino, c)) return std::move(c.error);
  return std::nullopt;
}

}  // namespace lector

Fallo fallo_desde_toml(const lector::ErrorLector& e, std::string_view texto) {
  std::string_view t = lector::sin_bom(texto);
  std::string r;
  const bool con_posicion = e.posicion.linea > 0;
  if (con_posicion) {
    const std::uint32_t linea = e.posicion.linea;
    const std::uint32_t columna = std::max<std::uint32_t>(e.posicion.columna, 1);
    std::string_view extracto = lector::linea_numero(t, linea);
    std::string margen(fmt::formatted_size("{}", linea) + 1, ' ');
    std::size_t desde = lector::byte_de_columna(extracto, columna);
    std::size_t hasta = desde + 1;
    if (e.fin.linea == linea && e.fin.columna > columna)
      hasta = lector::byte_de_columna(extracto, e.fin.columna);
    else if (e.fin.linea > linea)
      hasta = extracto.size();
    // Al menos una marca, y sin pasar del fin de la línea.
    std::size_t ancho = std::max<std::size_t>(std::min(hasta, extracto.size()) - std::min(desde, extracto.size()), 1);
    r += fmt::format("TOML parse error at line {}, column {}\n", linea, columna);
    r += margen + "|\n";
    r += fmt::format("{} | {}\n", linea, extracto);
    r += margen + "|" + std::string(columna, ' ') + std::string(ancho, '^') + "\n";
  }
  r += e.mensaje;
  r += '\n';
  if (!con_posicion && !e.ruta.empty()) {
    std::string ruta;
    for (const auto& clave : e.ruta) ruta += (ruta.empty() ? "" : ".") + clave;
    r += fmt::format("in `{}`\n", ruta);
  }
  // El extracto cita la línea tal cual: lo que no es UTF-8 pasa a U+FFFD.
  return Fallo::formato_invalido(texto_con_reemplazo(r));
}

}  // namespace pellicord
