#include "registros/registro.hpp"

#include <fmt/format.h>

#include <limits>

namespace pellicord {
namespace lector {

namespace {

// Texto entre comillas con los escapes de siempre, para `string "x"`.
std::string entre_comillas(std::string_view s) {
  std::string r = "\"";
  for (unsigned char ch : s) {
    switch (ch) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\t': r += "\\t"; break;
      case '\0': r += "\\0"; break;
      default:
        if (ch < 0x20 || ch == 0x7F)
          r += fmt::format("\\u{{{:x}}}", ch);
        else
          r += static_cast<char>(ch);
    }
  }
  r += '"';
  return r;
}

bool es_contenedor(const Valor& v) { return v.clase == Clase::Secuencia || v.clase == Clase::Mapa; }

std::string nombre_struct(const Registro& r) { return fmt::format("struct {}", r.nombre); }

std::string tamano_struct(const Registro& r) {
  return fmt::format("struct {} with {} element{}", r.nombre, r.campos.size(), r.campos.size() == 1 ? "" : "s");
}

template <class U>
bool leer_entero(const Valor& v, U& x, Contexto& c, std::string_view esperado) {
  switch (v.clase) {
    case Clase::Entero:
      if (v.entero > std::numeric_limits<U>::max()) return c.valor_invalido(v, esperado);
      x = static_cast<U>(v.entero);
      return true;
    case Clase::Negativo:
      // "-0" es el entero 0, que cabe
      if (v.negativo != 0) return c.valor_invalido(v, esperado);
      x = 0;
      return true;
    default:
      return c.tipo_invalido(v, esperado);
  }
}

}  // namespace

bool Contexto::fallar(std::string mensaje, Posicion posicion, Posicion fin) {
  if (!error) error = ErrorLector{std::move(mensaje), posicion, fin, ruta};
  return false;
}

bool Contexto::fallar_en(const Valor& v, std::string mensaje) {
  if (formato == Formato::Toml) return fallar(std::move(mensaje), v.inicio, v.fin);
  return fallar(std::move(mensaje), es_contenedor(v) ? v.inicio : v.fin);
}

bool Contexto::fallar_al_cierre(const Valor& v, std::string mensaje) {
  if (formato == Formato::Toml) return fallar(std::move(mensaje), v.inicio, v.fin);
  return fallar(std::move(mensaje), v.fin);
}

bool Contexto::tipo_invalido(const Valor& v, std::string_view esperado) {
  return fallar_en(v, fmt::format("invalid type: {}, expected {}", describir_encontrado(v), esperado));
}

bool Contexto::valor_invalido(const Valor& v, std::string_view esperado) {
  return fallar_en(v, fmt::format("invalid value: {}, expected {}", describir_encontrado(v), esperado));
}

std::string describir_encontrado(const Valor& v) {
  switch (v.clase) {
    case Clase::Nulo: return "null";
    case Clase::Booleano: return v.booleano ? "boolean `true`" : "boolean `false`";
    case Clase::Entero: return fmt::format("integer `{}`", v.entero);
    case Clase::Negativo: return fmt::format("integer `{}`", v.negativo);
    case Clase::Flotante: {
      // Un flotante entero se escribe con ".0", para que no parezca un entero.
      std::string n = fmt::format("{}", v.flotante);
      if (n.find_first_of(".eEn") == std::string::npos) n += ".0";
      return fmt::format("floating point `{}`", n);
    }
    case Clase::Texto: return "string " + entre_comillas(v.texto);
    case Clase::Secuencia: return "sequence";
    case Clase::Mapa:
    case Clase::Fecha: return "map";
  }
  return "map";
}

bool Lectura<std::string>::leer(const Valor& v, std::string& x, Contexto& c) {
  if (v.clase != Clase::Texto) return c.tipo_invalido(v, "a string");
  x = v.texto;
  return true;
}

bool Lectura<bool>::leer(const Valor& v, bool& x, Contexto& c) {
  if (v.clase != Clase::Booleano) return c.tipo_invalido(v, "a boolean");
  x = v.booleano;
  return true;
}

bool Lectura<std::uint32_t>::leer(const Valor& v, std::uint32_t& x, Contexto& c) {
  return leer_entero(v, x, c, "u32");
}

bool Lectura<std::uint64_t>::leer(const Valor& v, std::uint64_t& x, Contexto& c) {
  return leer_entero(v, x, c, "u64");
}

bool leer_registro(const Valor& v, void* destino, const Registro& registro, Contexto& c) {
  const auto& campos = registro.campos;
  auto leer_campo = [&](const Campo& campo, const Valor& valor) {
    c.ruta.emplace_back(campo.nombre);
    bool ok = campo.leer(valor, destino, c);
    c.ruta.pop_back();
    return ok;
  };

  if (v.clase == Clase::Mapa) {
    std::vector<bool> visto(campos.size(), false);
    for (const Miembro& m : v.miembros) {
      std::size_t i = 0;
      while (i < campos.size() && campos[i].nombre != m.clave) ++i;
      if (i == campos.size()) continue;  // clave ajena: su valor ya es válido
      if (visto[i]) return c.fallar(fmt::format("duplicate field `{}`", m.clave), m.fin_clave);
      visto[i] = true;
      if (!leer_campo(campos[i], m.valor)) return false;
    }
    // Los requeridos se buscan después de la última clave, en el orden declarado.
    for (std::size_t i = 0; i < campos.size(); ++i)
      if (!visto[i] && campos[i].presencia == Presencia::Requerido)
        return c.fallar_al_cierre(v, fmt::format("missing field `{}`", campos[i].nombre));
    return true;
  }

  if (v.clase == Clase::Secuencia) {
    const auto& elementos = v.elementos;
    for (std::size_t i = 0; i < campos.size(); ++i) {
      if (i < elementos.size()) {
        if (!leer_campo(campos[i], elementos[i])) return false;
      } else if (campos[i].presencia != Presencia::PorDefecto) {
        return c.fallar_al_cierre(v, fmt::format("invalid length {}, expected {}", i, tamano_struct(registro)));
      }
    }
    // JSON no admite elementos de más; TOML los pasa por alto.
    if (elementos.size() > campos.size() && c.formato == Formato::Json)
      return c.fallar("trailing characters", elementos[campos.size()].inicio);
    return true;
  }

  return c.tipo_invalido(v, nombre_struct(registro));
}

}  // namespace lector

Fallo fallo_desde_json(std::string_view descripcion, std::size_t linea, std::size_t columna) {
  if (linea == 0) return Fallo::formato_invalido(std::string(descripcion));
  return Fallo::formato_invalido(fmt::format("{} at line {} column {}", descripcion, linea, columna));
}

Fallo fallo_desde_json(const lector::ErrorLector& e) {
  return fallo_desde_json(e.mensaje, e.posicion.linea, e.posicion.columna);
}

}  // namespace pellicord
