// Analizador JSON propio: estricto y con línea y columna de cada valor, que la biblioteca
// no da para los errores de los registros (ni rechaza claves repetidas ni la marca BOM).
#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf8.hpp"
#include "registros/profundidad_json.hpp"
#include "registros/registro.hpp"

namespace pellicord::lector {

namespace {

class ParserJson {
 public:
  explicit ParserJson(std::string_view s) : s_(s) {}

  std::expected<Valor, ErrorLector> valor_suelto() {
    Valor v;
    if (!valor(v, 0)) return std::unexpected(std::move(*error_));
    return v;
  }

  // Tras el valor solo puede haber espacios.
  bool fin_del_texto() {
    saltar_blancos();
    if (i_ < s_.size()) return fallar_aqui("trailing characters");
    return true;
  }

  std::size_t desplazamiento() const { return i_; }
  ErrorLector tomar_error() { return std::move(*error_); }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  std::uint32_t linea_ = 1;
  std::uint32_t columna_ = 0;  // columna del último carácter consumido
  std::optional<ErrorLector> error_;

  bool hay() const { return i_ < s_.size(); }
  unsigned char mirar() const { return static_cast<unsigned char>(s_[i_]); }
  Posicion actual() const { return {linea_, columna_}; }
  Posicion siguiente() const { return {linea_, columna_ + 1}; }

  void avanzar() {
    unsigned char ch = mirar();
    if (ch == '\n') {
      ++linea_;
      columna_ = 0;
    } else if (!es_continuacion_utf8(ch)) {
      ++columna_;  // los bytes de continuación no abren columna
    }
    ++i_;
  }

  bool fallar(std::string mensaje, Posicion p) {
    if (!error_) error_ = ErrorLector{std::move(mensaje), p, {}, {}};
    return false;
  }
  bool fallar_aqui(std::string mensaje) { return fallar(std::move(mensaje), siguiente()); }
  // Al acabarse el texto el error queda en el último carácter leído.
  bool fallar_eof(std::string mensaje) { return fallar(std::move(mensaje), actual()); }

  void saltar_blancos() {
    while (hay()) {
      unsigned char ch = mirar();
      if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') break;
      avanzar();
    }
  }

  bool valor(Valor& v, int profundidad) {
    saltar_blancos();
    if (!hay()) return fallar_eof("EOF while parsing a value");
    v.inicio = siguiente();
    unsigned char ch = mirar();
    bool ok;
    switch (ch) {
      case 'n': ok = literal("null"); v.clase = Clase::Nulo; break;
      case 't': ok = literal("true"); v.clase = Clase::Booleano; v.booleano = true; break;
      case 'f': ok = literal("false"); v.clase = Clase::Booleano; v.booleano = false; break;
      case '"':
        v.clase = Clase::Texto;
        ok = texto(v.texto);
        break;
      case '[':
        if (profundidad >= profundidad_maxima_json)
          return fallar_aqui(std::string(texto_profundidad_excedida));
        ok = secuencia(v, profundidad + 1);
        break;
      case '{':
        if (profundidad >= profundidad_maxima_json)
          return fallar_aqui(std::string(texto_profundidad_excedida));
        ok = objeto(v, profundidad + 1);
        break;
      default:
        if (ch == '-' || (ch >= '0' && ch <= '9')) {
          ok = numero(v);
          break;
        }
        return fallar_aqui("expected value");
    }
    v.fin = actual();
    return ok;
  }

  bool literal(std::string_view palabra) {
    for (char esperado : palabra) {
      if (!hay()) return fallar_eof("EOF while parsing a value");
      if (mirar() != static_cast<unsigned char>(esperado)) return fallar_aqui("expected ident");
      avanzar();
    }
    return true;
  }

  static bool es_digito(unsigned char ch) { return ch >= '0' && ch <= '9'; }

  // Números de RFC 8259. Enteros que caben en 64 bits, negativos aparte; el resto es flotante.
  bool numero(Valor& v) {
    std::size_t inicio = i_;
    bool negativo = false;
    if (mirar() == '-') {
      negativo = true;
      avanzar();
    }
    if (!hay()) return fallar_eof("EOF while parsing a value");
    if (!es_digito(mirar())) return fallar_aqui("invalid number");
    bool fraccion = false;
    if (mirar() == '0') {
      avanzar();
      if (hay() && es_digito(mirar())) return fallar_aqui("invalid number");
    } else {
      while (hay() && es_digito(mirar())) avanzar();
    }
    if (hay() && mirar() == '.') {
      fraccion = true;
      avanzar();
      if (!hay()) return fallar_eof("EOF while parsing a value");
      if (!es_digito(mirar())) return fallar_aqui("invalid number");
      while (hay() && es_digito(mirar())) avanzar();
    }
    if (hay() && (mirar() == 'e' || mirar() == 'E')) {
      fraccion = true;
      avanzar();
      if (hay() && (mirar() == '+' || mirar() == '-')) avanzar();
      if (!hay()) return fallar_eof("EOF while parsing a value");
      if (!es_digito(mirar())) return fallar_aqui("invalid number");
      while (hay() && es_digito(mirar())) avanzar();
    }
    std::string_view escrito = s_.substr(inicio, i_ - inicio);
    if (!fraccion) {
      std::string_view digitos = negativo ? escrito.substr(1) : escrito;
      std::uint64_t n = 0;
      auto [p, ec] = std::from_chars(digitos.data(), digitos.data() + digitos.size(), n);
      if (ec == std::errc()) {
        constexpr std::uint64_t kMinimo = std::uint64_t{1} << 63;
        if (!negativo) {
          v.clase = Clase::Entero;
          v.entero = n;
          return true;
        }
        if (n <= kMinimo) {
          v.clase = Clase::Negativo;
          v.negativo = n == kMinimo ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(n);
          return true;
        }
      }
      // demasiado grande para un entero: queda como flotante
    }
    return flotante(v, escrito);
  }

  bool flotante(Valor& v, std::string_view escrito) {
    double d = 0;
    auto [p, ec] = std::from_chars(escrito.data(), escrito.data() + escrito.size(), d);
    if (ec == std::errc::result_out_of_range) {
      if (desborda(escrito)) return fallar(std::string("number out of range"), actual());
      d = escrito.front() == '-' ? -0.0 : 0.0;  // demasiado pequeño: cero
    } else if (ec != std::errc() || !std::isfinite(d)) {
      return fallar(std::string("number out of range"), actual());
    }
    v.clase = Clase::Flotante;
    v.flotante = d;
    return true;
  }

  // Si un número fuera de rango lo está por grande (y no por pequeño).
  static bool desborda(std::string_view n) {
    std::size_t k = n.front() == '-' ? 1 : 0;
    long long enteros = 0, ceros_fraccion = 0;
    bool visto = false;
    for (; k < n.size() && es_digito(n[k]); ++k) {
      if (n[k] != '0') visto = true;
      if (visto) ++enteros;
    }
    if (k < n.size() && n[k] == '.') {
      for (++k; k < n.size() && es_digito(n[k]); ++k) {
        if (!visto && n[k] == '0') ++ceros_fraccion;
        if (n[k] != '0') visto = true;
      }
    }
    long long exponente = 0;
    if (k < n.size() && (n[k] == 'e' || n[k] == 'E')) {
      ++k;
      bool menos = false;
      if (k < n.size() && (n[k] == '+' || n[k] == '-')) menos = n[k++] == '-';
      for (; k < n.size(); ++k) exponente = std::min<long long>(exponente * 10 + (n[k] - '0'), 1'000'000);
      if (menos) exponente = -exponente;
    }
    long long magnitud = enteros > 0 ? enteros - 1 + exponente : exponente - ceros_fraccion - 1;
    return magnitud > 0;
  }

  static int valor_hex(unsigned char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  }

  bool hex4(std::uint32_t& cp) {
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      if (!hay()) return fallar_eof("EOF while parsing a string");
      int h = valor_hex(mirar());
      if (h < 0) return fallar_aqui("invalid escape");
      cp = cp * 16 + static_cast<std::uint32_t>(h);
      avanzar();
    }
    return true;
  }

  bool escape(std::string& r) {
    if (!hay()) return fallar_eof("EOF while parsing a string");
    unsigned char ch = mirar();
    switch (ch) {
      case '"': r += '"'; break;
      case '\\': r += '\\'; break;
      case '/': r += '/'; break;
      case 'b': r += '\b'; break;
      case 'f': r += '\f'; break;
      case 'n': r += '\n'; break;
      case 'r': r += '\r'; break;
      case 't': r += '\t'; break;
      case 'u': {
        avanzar();
        std::uint32_t cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fallar(std::string("lone leading surrogate in hex escape"), actual());
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (!hay()) return fallar_eof("EOF while parsing a string");
          if (mirar() != '\\') return fallar_aqui("unexpected end of hex escape");
          avanzar();
          if (!hay()) return fallar_eof("EOF while parsing a string");
          if (mirar() != 'u') return fallar_aqui("unexpected end of hex escape");
          avanzar();
          std::uint32_t bajo;
          if (!hex4(bajo)) return false;
          if (bajo < 0xDC00 || bajo > 0xDFFF)
            return fallar(std::string("lone leading surrogate in hex escape"), actual());
          cp = 0x10000 + ((cp - 0xD800) << 10) + (bajo - 0xDC00);
        }
        agregar_utf8(r, cp);
        return true;
      }
      default:
        return fallar_aqui("invalid escape");
    }
    avanzar();
    return true;
  }

  // Una secuencia UTF-8 bien formada (sin sobrelargas ni sustitutos), copiada tal cual.
  bool utf8(std::string& r) {
    auto c = leer_utf8(s_, i_);
    if (!c.valido) return fallar_aqui("invalid unicode code point");
    r.append(s_.substr(i_, c.largo));
    for (std::size_t k = 0; k < c.largo; ++k) avanzar();
    return true;
  }

  bool texto(std::string& r) {
    avanzar();  // comilla de apertura
    while (true) {
      // tramo sin nada especial, de una vez
      std::size_t desde = i_;
      while (hay()) {
        unsigned char ch = mirar();
        if (ch == '"' || ch == '\\' || ch < 0x20 || ch >= 0x80) break;
        ++i_;
        ++columna_;
      }
      r.append(s_.substr(desde, i_ - desde));
      if (!hay()) return fallar_eof("EOF while parsing a string");
      unsigned char ch = mirar();
      if (ch == '"') {
        avanzar();
        return true;
      }
      if (ch == '\\') {
        avanzar();
        if (!escape(r)) return false;
      } else if (ch < 0x20) {
        return fallar_aqui("control character (\\u0000-\\u001F) found while parsing a string");
      } else if (!utf8(r)) {
        return false;
      }
    }
  }

  bool secuencia(Valor& v, int profundidad) {
    v.clase = Clase::Secuencia;
    avanzar();
    saltar_blancos();
    if (!hay()) return fallar_eof("EOF while parsing a list");
    if (mirar() == ']') {
      avanzar();
      return true;
    }
    while (true) {
      if (!valor(v.elementos.emplace_back(), profundidad)) return false;
      saltar_blancos();
      if (!hay()) return fallar_eof("EOF while parsing a list");
      unsigned char ch = mirar();
      if (ch == ']') {
        avanzar();
        return true;
      }
      if (ch != ',') return fallar_aqui("expected `,` or `]`");
      avanzar();
      saltar_blancos();
      if (hay() && mirar() == ']') return fallar_aqui("trailing comma");
    }
  }

  bool objeto(Valor& v, int profundidad) {
    v.clase = Clase::Mapa;
    avanzar();
    saltar_blancos();
    if (!hay()) return fallar_eof("EOF while parsing an object");
    if (mirar() == '}') {
      avanzar();
      return true;
    }
    while (true) {
      saltar_blancos();
      if (!hay()) return fallar_eof("EOF while parsing an object");
      if (mirar() != '"') return fallar_aqui("key must be a string");
      Miembro& m = v.miembros.emplace_back();
      m.inicio_clave = siguiente();
      if (!texto(m.clave)) return false;
      m.fin_clave = actual();
      saltar_blancos();
      if (!hay()) return fallar_eof("EOF while parsing an object");
      if (mirar() != ':') return fallar_aqui("expected `:`");
      avanzar();
      if (!valor(m.valor, profundidad)) return false;
      saltar_blancos();
      if (!hay()) return fallar_eof("EOF while parsing an object");
      unsigned char ch = mirar();
      if (ch == '}') {
        avanzar();
        return true;
      }
      if (ch != ',') return fallar_aqui("expected `,` or `}`");
      avanzar();
      saltar_blancos();
      if (hay() && mirar() == '}') return fallar_aqui("trailing comma");
    }
  }
};

}  // namespace

std::expected<Valor, ErrorLector> parsear_json_valor(std::string_view texto, std::size_t& fin) {
  ParserJson p(texto);
  auto v = p.valor_suelto();
  fin = p.desplazamiento();
  return v;
}

std::expected<Valor, ErrorLector> parsear_json(std::string_view texto) {
  ParserJson p(texto);
  auto v = p.valor_suelto();
  if (!v) return v;
  if (!p.fin_del_texto()) return std::unexpected(p.tomar_error());
  return v;
}

std::optional<ErrorLector> leer_json_en(std::string_view texto, void* destino, FuncionLectura leer) {
  ParserJson p(texto);
  auto v = p.valor_suelto();
  if (!v) return std::move(v.error());
  Contexto c(Formato::Json);
  if (!leer(*v, destino, c)) return std::move(c.error);
  // Lo que sigue al valor se mira después de leerlo, como quien lee de corrido.
  if (!p.fin_del_texto()) return p.tomar_error();
  return std::nullopt;
}

}  // namespace pellicord::lector
