#include "remoto/url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdlib>
#include <limits>

#include "base/utf8.hpp"

namespace pellicord {
namespace {

// Mensajes del analizador (los mismos que ve el usuario dentro de los textos de fallo).
constexpr std::string_view kHostVacio = "empty host";
constexpr std::string_view kIdnaInvalido = "invalid international domain name";
constexpr std::string_view kPuertoInvalido = "invalid port number";
constexpr std::string_view kIpv4Invalida = "invalid IPv4 address";
constexpr std::string_view kIpv6Invalida = "invalid IPv6 address";
constexpr std::string_view kCaracterDominio = "invalid domain character";
constexpr std::string_view kRelativaSinBase = "relative URL without a base";
constexpr std::string_view kBaseOpaca = "relative URL with a cannot-be-a-base base";
constexpr std::string_view kDemasiadoLarga = "URLs more than 4 GB are not supported";

using Fallido = std::unexpected<std::string>;
Fallido fallo(std::string_view m) { return Fallido(std::string(m)); }

bool es_alfa(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool es_digito(int c) { return c >= '0' && c <= '9'; }
bool es_hex(int c) { return es_digito(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int valor_hex(int c) {
  if (es_digito(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char a_minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

// Conjuntos de codificación por ciento.
enum class Conjunto { ControlC0, Fragmento, Consulta, ConsultaEspecial, Ruta, Usuario };

bool en_conjunto(unsigned char c, Conjunto conjunto) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (conjunto) {
    case Conjunto::ControlC0:
      return false;
    case Conjunto::Fragmento:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Conjunto::Consulta:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Conjunto::ConsultaEspecial:
      return en_conjunto(c, Conjunto::Consulta) || c == '\'';
    case Conjunto::Ruta:
      return en_conjunto(c, Conjunto::Consulta) || c == '?' || c == '`' || c == '{' || c == '}';
    case Conjunto::Usuario:
      return en_conjunto(c, Conjunto::Ruta) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

void codificar(std::string& destino, char c, Conjunto conjunto) {
  auto b = static_cast<unsigned char>(c);
  if (!en_conjunto(b, conjunto)) {
    destino += c;
    return;
  }
  constexpr char kHex[] = "0123456789ABCDEF";
  destino += '%';
  destino += kHex[b >> 4];
  destino += kHex[b & 0xF];
}

std::string codificar_todo(std::string_view s, Conjunto conjunto) {
  std::string r;
  r.reserve(s.size());
  for (char c : s) codificar(r, c, conjunto);
  return r;
}

std::string decodificar_por_ciento(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && es_hex(s[i + 1]) && es_hex(s[i + 2])) {
      r += static_cast<char>(valor_hex(s[i + 1]) * 16 + valor_hex(s[i + 2]));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

bool es_especial_esquema(std::string_view e) {
  return e == "http" || e == "https" || e == "ws" || e == "wss" || e == "ftp" || e == "file";
}

bool es_host_prohibido(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
bool es_dominio_prohibido(unsigned char c) {
  return es_host_prohibido(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- IPv4 ---

// Un número de IPv4 (decimal, 0x hexadecimal u 0 octal). Los valores mayores que 2^32
// se saturan: de todos modos no forman una dirección.
std::optional<std::uint64_t> numero_ipv4(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    base = 8;
  }
  std::uint64_t v = 0;
  constexpr std::uint64_t kTope = std::uint64_t{1} << 33;
  for (char c : s) {
    int d;
    if (base == 16 && es_hex(c))
      d = valor_hex(c);
    else if (base == 10 && es_digito(c))
      d = c - '0';
    else if (base == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (v > kTope) v = kTope;
  }
  return v;
}

std::vector<std::string_view> partir(std::string_view s, char sep) {
  std::vector<std::string_view> partes;
  std::size_t inicio = 0;
  for (;;) {
    auto p = s.find(sep, inicio);
    if (p == std::string_view::npos) {
      partes.push_back(s.substr(inicio));
      return partes;
    }
    partes.push_back(s.substr(inicio, p - inicio));
    inicio = p + 1;
  }
}

bool termina_en_numero(std::string_view s) {
  auto partes = partir(s, '.');
  if (partes.back().empty()) {
    if (partes.size() == 1) return false;
    partes.pop_back();
  }
  std::string_view ultima = partes.back();
  if (!ultima.empty() && ultima.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return numero_ipv4(ultima).has_value();
}

std::expected<std::string, std::string> parsear_ipv4(std::string_view s) {
  auto partes = partir(s, '.');
  if (partes.back().empty() && partes.size() > 1) partes.pop_back();
  if (partes.size() > 4) return fallo(kIpv4Invalida);
  std::vector<std::uint64_t> numeros;
  for (auto p : partes) {
    auto n = numero_ipv4(p);
    if (!n) return fallo(kIpv4Invalida);
    numeros.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numeros.size(); ++i)
    if (numeros[i] > 255) return fallo(kIpv4Invalida);
  if (numeros.back() >= (std::uint64_t{1} << (8 * (5 - numeros.size())))) return fallo(kIpv4Invalida);
  std::uint64_t ip = numeros.back();
  for (std::size_t i = 0; i + 1 < numeros.size(); ++i) ip += numeros[i] << (8 * (3 - i));
  std::string r;
  for (int i = 3; i >= 0; --i) {
    r += std::to_string((ip >> (8 * i)) & 0xFF);
    if (i > 0) r += '.';
  }
  return r;
}

// --- IPv6 ---

std::expected<std::string, std::string> parsear_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> dir{};
  int pieza = 0;
  int comprimir = -1;
  std::size_t p = 0;
  auto car = [&](std::size_t i) -> int { return i < s.size() ? static_cast<unsigned char>(s[i]) : -1; };
  if (car(p) == ':') {
    if (car(p + 1) != ':') return fallo(kIpv6Invalida);
    p += 2;
    comprimir = ++pieza;
  }
  while (car(p) != -1) {
    if (pieza == 8) return fallo(kIpv6Invalida);
    if (car(p) == ':') {
      if (comprimir != -1) return fallo(kIpv6Invalida);
      ++p;
      comprimir = ++pieza;
      continue;
    }
    unsigned valor = 0;
    int largo = 0;
    while (largo < 4 && es_hex(car(p))) {
      valor = valor * 16 + static_cast<unsigned>(valor_hex(car(p)));
      ++p;
      ++largo;
    }
    if (car(p) == '.') {
      if (largo == 0) return fallo(kIpv6Invalida);
      p -= static_cast<std::size_t>(largo);
      if (pieza > 6) return fallo(kIpv6Invalida);
      int vistos = 0;
      while (car(p) != -1) {
        int trozo = -1;
        if (vistos > 0) {
          if (car(p) == '.' && vistos < 4)
            ++p;
          else
            return fallo(kIpv6Invalida);
        }
        if (!es_digito(car(p))) return fallo(kIpv6Invalida);
        while (es_digito(car(p))) {
          int n = car(p) - '0';
          if (trozo == -1)
            trozo = n;
          else if (trozo == 0)
            return fallo(kIpv6Invalida);
          else
            trozo = trozo * 10 + n;
          if (trozo > 255) return fallo(kIpv6Invalida);
          ++p;
        }
        dir[static_cast<std::size_t>(pieza)] =
            static_cast<std::uint16_t>(dir[static_cast<std::size_t>(pieza)] * 0x100 + trozo);
        ++vistos;
        if (vistos == 2 || vistos == 4) ++pieza;
      }
      if (vistos != 4) return fallo(kIpv6Invalida);
      break;
    }
    if (car(p) == ':') {
      ++p;
      if (car(p) == -1) return fallo(kIpv6Invalida);
    } else if (car(p) != -1) {
      return fallo(kIpv6Invalida);
    }
    dir[static_cast<std::size_t>(pieza)] = static_cast<std::uint16_t>(valor);
    ++pieza;
  }
  if (comprimir != -1) {
    int cambios = pieza - comprimir;
    pieza = 7;
    while (pieza != 0 && cambios > 0) {
      std::swap(dir[static_cast<std::size_t>(pieza)], dir[static_cast<std::size_t>(comprimir + cambios - 1)]);
      --pieza;
      --cambios;
    }
  } else if (pieza != 8) {
    return fallo(kIpv6Invalida);
  }

  // Serialización: la racha más larga de dos o más ceros (la primera si empatan) se comprime.
  int mejor = -1, mejor_largo = 1;
  for (int i = 0; i < 8;) {
    if (dir[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && dir[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > mejor_largo) {
      mejor = i;
      mejor_largo = j - i;
    }
    i = j;
  }
  std::string r = "[";
  constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == mejor) {
      r += (i == 0) ? "::" : ":";
      i += mejor_largo - 1;
      continue;
    }
    unsigned v = dir[static_cast<std::size_t>(i)];
    std::string h;
    do {
      h.insert(h.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    r += h;
    if (i != 7) r += ':';
  }
  r += ']';
  return r;
}

// --- Dominios ---

bool es_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool empieza_xn(std::string_view etiqueta) {
  return etiqueta.size() >= 4 && (etiqueta[0] | 0x20) == 'x' && (etiqueta[1] | 0x20) == 'n' &&
         etiqueta[2] == '-' && etiqueta[3] == '-';
}

// UTS #46 no transicional con las opciones del estándar URL: bidi y CONTEXTJ comprobados,
// sin reglas STD3, sin comprobar guiones ni longitudes DNS. libidn2 aplica además la
// validez de IDNA2008, que rechaza dominios que el estándar acepta (símbolos como U+2603),
// así que se usa el UTS #46 de ICU.
const UIDNA* idna() {
  static const UIDNA* const instancia = [] {
    UErrorCode e = U_ZERO_ERROR;
    UIDNA* u = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &e);
    if (U_FAILURE(e)) std::abort();
    return u;
  }();
  return instancia;
}

std::expected<std::string, std::string> dominio_a_ascii(std::string_view dominio) {
  // Atajo equivalente: ASCII sin etiquetas "xn--" solo pasa a minúsculas.
  bool atajo = es_ascii(dominio);
  if (atajo) {
    for (auto etiqueta : partir(dominio, '.'))
      if (empieza_xn(etiqueta)) atajo = false;
  }
  std::string r;
  if (atajo) {
    r.reserve(dominio.size());
    for (char c : dominio) r += a_minuscula(c);
  } else {
    if (dominio.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2))
      return fallo(kIdnaInvalido);
    constexpr std::uint32_t kIgnorados = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    r.resize(dominio.size() + 64);  // si no basta, ICU dice cuánto hace falta
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode e = U_ZERO_ERROR;
    int32_t largo = uidna_nameToASCII_UTF8(idna(), dominio.data(), static_cast<int32_t>(dominio.size()),
                                           r.data(), static_cast<int32_t>(r.size()), &info, &e);
    if (e == U_BUFFER_OVERFLOW_ERROR) {
      r.resize(static_cast<std::size_t>(largo));
      e = U_ZERO_ERROR;
      info = UIDNA_INFO_INITIALIZER;
      largo = uidna_nameToASCII_UTF8(idna(), dominio.data(), static_cast<int32_t>(dominio.size()), r.data(),
                                     static_cast<int32_t>(r.size()), &info, &e);
    }
    if (U_FAILURE(e) || (info.errors & ~kIgnorados) != 0) return fallo(kIdnaInvalido);
    r.resize(static_cast<std::size_t>(largo));
  }
  if (r.empty()) return fallo(kIdnaInvalido);
  return r;
}

std::expected<std::string, std::string> parsear_host(std::string_view entrada, bool no_especial) {
  if (entrada.starts_with('[')) {
    if (!entrada.ends_with(']') || entrada.size() < 2) return fallo(kIpv6Invalida);
    return parsear_ipv6(entrada.substr(1, entrada.size() - 2));
  }
  if (no_especial) {
    for (char c : entrada)
      if (es_host_prohibido(static_cast<unsigned char>(c))) return fallo(kCaracterDominio);
    return codificar_todo(entrada, Conjunto::ControlC0);
  }
  std::string dominio = texto_con_reemplazo(decodificar_por_ciento(entrada));
  auto ascii = dominio_a_ascii(dominio);
  if (!ascii) return ascii;
  for (char c : *ascii)
    if (es_dominio_prohibido(static_cast<unsigned char>(c))) return fallo(kCaracterDominio);
  if (termina_en_numero(*ascii)) return parsear_ipv4(*ascii);
  return ascii;
}

// --- Rutas ---

bool es_letra_unidad(std::string_view s) {
  return s.size() == 2 && es_alfa(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool es_letra_unidad_normalizada(std::string_view s) { return es_letra_unidad(s) && s[1] == ':'; }
bool empieza_con_letra_unidad(std::string_view s) {
  if (s.size() < 2 || !es_letra_unidad(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iguales_sin_mayusculas(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a_minuscula(a[i]) != a_minuscula(b[i])) return false;
  return true;
}
bool es_punto(std::string_view s) { return s == "." || iguales_sin_mayusculas(s, "%2e"); }
bool es_punto_punto(std::string_view s) {
  return s == ".." || iguales_sin_mayusculas(s, ".%2e") || iguales_sin_mayusculas(s, "%2e.") ||
         iguales_sin_mayusculas(s, "%2e%2e");
}

void acortar_ruta(Url& url) {
  if (url.esquema == "file" && url.ruta.size() == 1 && es_letra_unidad_normalizada(url.ruta[0])) return;
  if (!url.ruta.empty()) url.ruta.pop_back();
}

void copiar_autoridad(Url& url, const Url& base) {
  url.usuario = base.usuario;
  url.clave = base.clave;
  url.host = base.host;
  url.puerto = base.puerto;
}

enum class Estado {
  InicioEsquema,
  Esquema,
  SinEsquema,
  EspecialRelativaOAutoridad,
  RutaOAutoridad,
  Relativa,
  BarraRelativa,
  BarrasAutoridadEspecial,
  IgnorarBarrasAutoridadEspecial,
  Autoridad,
  Host,
  Puerto,
  Archivo,
  BarraArchivo,
  HostArchivo,
  InicioRuta,
  Ruta,
  RutaOpaca,
  Consulta,
  Fragmento,
};

std::string limpiar_entrada(std::string_view entrada) {
  std::size_t a = 0, b = entrada.size();
  while (a < b && static_cast<unsigned char>(entrada[a]) <= 0x20) ++a;
  while (b > a && static_cast<unsigned char>(entrada[b - 1]) <= 0x20) --b;
  std::string s;
  s.reserve(b - a);
  for (std::size_t i = a; i < b; ++i)
    if (entrada[i] != '\t' && entrada[i] != '\n' && entrada[i] != '\r') s += entrada[i];
  // Lo que no es UTF-8 pasa a U+FFFD como en el decodificador del estándar Encoding (una por parte
  // mal formada más larga): el resto del analizador trabaja siempre sobre texto válido.
  return texto_con_reemplazo(s);
}

}  // namespace

std::optional<std::uint16_t> puerto_por_defecto(std::string_view esquema) {
  if (esquema == "http" || esquema == "ws") return 80;
  if (esquema == "https" || esquema == "wss") return 443;
  if (esquema == "ftp") return 21;
  return std::nullopt;
}

std::expected<Url, std::string> parsear_url(std::string_view entrada_original, const Url* base) {
  if (entrada_original.size() > std::numeric_limits<std::uint32_t>::max()) return fallo(kDemasiadoLarga);
  const std::string entrada = limpiar_entrada(entrada_original);
  const std::string_view s = entrada;
  const auto n = static_cast<std::ptrdiff_t>(s.size());

  Url url;
  Estado estado = Estado::InicioEsquema;
  std::string buffer;
  bool arroba_vista = false, dentro_corchetes = false, clave_vista = false;
  bool especial = false;

  auto car = [&](std::ptrdiff_t i) -> int {
    return (i >= 0 && i < n) ? static_cast<unsigned char>(s[static_cast<std::size_t>(i)]) : -1;
  };
  auto resto_empieza = [&](std::ptrdiff_t p, char c) { return car(p + 1) == c; };
  auto resto = [&](std::ptrdiff_t p) { return s.substr(static_cast<std::size_t>(std::min(p, n))); };

  auto empezar_consulta = [&] {
    url.consulta = std::string();
    estado = Estado::Consulta;
  };
  auto empezar_fragmento = [&] {
    url.fragmento = std::string();
    estado = Estado::Fragmento;
  };

  constexpr int kFin = -1;
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = car(p);
    switch (estado) {
      case Estado::InicioEsquema:
        if (es_alfa(c)) {
          buffer += a_minuscula(static_cast<char>(c));
          estado = Estado::Esquema;
        } else {
          estado = Estado::SinEsquema;
          --p;
        }
        break;

      case Estado::Esquema:
        if (es_alfa(c) || es_digito(c) || c == '+' || c == '-' || c == '.') {
          buffer += a_minuscula(static_cast<char>(c));
        } else if (c == ':') {
          url.esquema = std::move(buffer);
          buffer.clear();
          especial = es_especial_esquema(url.esquema);
          if (url.esquema == "file") {
            estado = Estado::Archivo;
          } else if (especial && base != nullptr && base->esquema == url.esquema) {
            estado = Estado::EspecialRelativaOAutoridad;
          } else if (especial) {
            estado = Estado::BarrasAutoridadEspecial;
          } else if (resto_empieza(p, '/')) {
            estado = Estado::RutaOAutoridad;
            ++p;
          } else {
            url.ruta_opaca = true;
            url.ruta.assign(1, std::string());
            estado = Estado::RutaOpaca;
          }
        } else {
          buffer.clear();
          estado = Estado::SinEsquema;
          p = -1;
        }
        break;

      case Estado::SinEsquema:
        if (base == nullptr) return fallo(kRelativaSinBase);
        if (base->ruta_opaca && c != '#') return fallo(kBaseOpaca);
        if (base->ruta_opaca) {
          url.esquema = base->esquema;
          especial = es_especial_esquema(url.esquema);
          url.ruta = base->ruta;
          url.ruta_opaca = true;
          url.consulta = base->consulta;
          empezar_fragmento();
        } else if (base->esquema != "file") {
          estado = Estado::Relativa;
          --p;
        } else {
          estado = Estado::Archivo;
          --p;
        }
        break;

      case Estado::EspecialRelativaOAutoridad:
        if (c == '/' && resto_empieza(p, '/')) {
          estado = Estado::IgnorarBarrasAutoridadEspecial;
          ++p;
        } else {
          estado = Estado::Relativa;
          --p;
        }
        break;

      case Estado::RutaOAutoridad:
        if (c == '/') {
          estado = Estado::Autoridad;
        } else {
          estado = Estado::Ruta;
          --p;
        }
        break;

      case Estado::Relativa:
        url.esquema = base->esquema;
        especial = es_especial_esquema(url.esquema);
        if (c == '/' || (especial && c == '\\')) {
          estado = Estado::BarraRelativa;
        } else {
          copiar_autoridad(url, *base);
          url.ruta = base->ruta;
          url.consulta = base->consulta;
          if (c == '?') {
            empezar_consulta();
          } else if (c == '#') {
            empezar_fragmento();
          } else if (c != kFin) {
            url.consulta.reset();
            acortar_ruta(url);
            estado = Estado::Ruta;
            --p;
          }
        }
        break;

      case Estado::BarraRelativa:
        if (especial && (c == '/' || c == '\\')) {
          estado = Estado::IgnorarBarrasAutoridadEspecial;
        } else if (c == '/') {
          estado = Estado::Autoridad;
        } else {
          copiar_autoridad(url, *base);
          estado = Estado::Ruta;
          --p;
        }
        break;

      case Estado::BarrasAutoridadEspecial:
        if (c == '/' && resto_empieza(p, '/')) {
          estado = Estado::IgnorarBarrasAutoridadEspecial;
          ++p;
        } else {
          estado = Estado::IgnorarBarrasAutoridadEspecial;
          --p;
        }
        break;

      case Estado::IgnorarBarrasAutoridadEspecial:
        if (c != '/' && c != '\\') {
          estado = Estado::Autoridad;
          --p;
        }
        break;

      case Estado::Autoridad:
        if (c == '@') {
          // En vez de anteponer "%40" al búfer (cuadrático con muchas "@"), se escribe directo
          // en la parte que lo recibiría.
          if (arroba_vista) (clave_vista ? url.clave : url.usuario) += "%40";
          arroba_vista = true;
          for (char b : buffer) {
            if (b == ':' && !clave_vista) {
              clave_vista = true;
              continue;
            }
            codificar(clave_vista ? url.clave : url.usuario, b, Conjunto::Usuario);
          }
          buffer.clear();
        } else if (c == kFin || c == '/' || c == '?' || c == '#' || (especial && c == '\\')) {
          if (arroba_vista && buffer.empty()) return fallo(kHostVacio);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          estado = Estado::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case Estado::Host:
        if (c == ':' && !dentro_corchetes) {
          if (buffer.empty()) return fallo(kHostVacio);
          auto h = parsear_host(buffer, !especial);
          if (!h) return Fallido(std::move(h.error()));
          url.host = std::move(*h);
          buffer.clear();
          estado = Estado::Puerto;
        } else if (c == kFin || c == '/' || c == '?' || c == '#' || (especial && c == '\\')) {
          --p;
          if (especial && buffer.empty()) return fallo(kHostVacio);
          auto h = parsear_host(buffer, !especial);
          if (!h) return Fallido(std::move(h.error()));
          url.host = std::move(*h);
          buffer.clear();
          estado = Estado::InicioRuta;
        } else {
          if (c == '[') dentro_corchetes = true;
          if (c == ']') dentro_corchetes = false;
          buffer += static_cast<char>(c);
        }
        break;

      case Estado::Puerto:
        if (es_digito(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kFin || c == '/' || c == '?' || c == '#' || (especial && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t v = 0;
            for (char d : buffer) {
              v = v * 10 + static_cast<std::uint32_t>(d - '0');
              if (v > 65535) return fallo(kPuertoInvalido);
            }
            auto defecto = puerto_por_defecto(url.esquema);
            if (defecto && *defecto == v)
              url.puerto.reset();
            else
              url.puerto = static_cast<std::uint16_t>(v);
            buffer.clear();
          }
          estado = Estado::InicioRuta;
          --p;
        } else {
          return fallo(kPuertoInvalido);
        }
        break;

      case Estado::Archivo:
        url.esquema = "file";
        especial = true;
        url.host = std::string();
        if (c == '/' || c == '\\') {
          estado = Estado::BarraArchivo;
        } else if (base != nullptr && base->esquema == "file") {
          url.host = base->host;
          url.ruta = base->ruta;
          url.consulta = base->consulta;
          if (c == '?') {
            empezar_consulta();
          } else if (c == '#') {
            empezar_fragmento();
          } else if (c != kFin) {
            url.consulta.reset();
            if (!empieza_con_letra_unidad(resto(p)))
              acortar_ruta(url);
            else
              url.ruta.clear();
            estado = Estado::Ruta;
            --p;
          }
        } else {
          estado = Estado::Ruta;
          --p;
        }
        break;

      case Estado::BarraArchivo:
        if (c == '/' || c == '\\') {
          estado = Estado::HostArchivo;
        } else {
          if (base != nullptr && base->esquema == "file") {
            url.host = base->host;
            if (!empieza_con_letra_unidad(resto(p)) && !base->ruta.empty() &&
                es_letra_unidad_normalizada(base->ruta[0]))
              url.ruta.push_back(base->ruta[0]);
          }
          estado = Estado::Ruta;
          --p;
        }
        break;

      case Estado::HostArchivo:
        if (c == kFin || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (es_letra_unidad(buffer)) {
            estado = Estado::Ruta;  // el búfer sigue y pasa a ser el primer segmento
          } else if (buffer.empty()) {
            url.host = std::string();
            estado = Estado::InicioRuta;
          } else {
            auto h = parsear_host(buffer, !especial);
            if (!h) return Fallido(std::move(h.error()));
            if (*h == "localhost") h->clear();
            url.host = std::move(*h);
            buffer.clear();
            estado = Estado::InicioRuta;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case Estado::InicioRuta:
        if (especial) {
          estado = Estado::Ruta;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          empezar_consulta();
        } else if (c == '#') {
          empezar_fragmento();
        } else if (c != kFin) {
          estado = Estado::Ruta;
          if (c != '/') --p;
        }
        break;

      case Estado::Ruta:
        if (c == kFin || c == '/' || (especial && c == '\\') || c == '?' || c == '#') {
          const bool barra = c == '/' || (especial && c == '\\');
          if (es_punto_punto(buffer)) {
            acortar_ruta(url);
            if (!barra) url.ruta.emplace_back();
          } else if (es_punto(buffer) && !barra) {
            url.ruta.emplace_back();
          } else if (!es_punto(buffer)) {
            if (url.esquema == "file" && url.ruta.empty() && es_letra_unidad(buffer)) buffer[1] = ':';
            url.ruta.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            empezar_consulta();
          } else if (c == '#') {
            empezar_fragmento();
          }
        } else {
          codificar(buffer, static_cast<char>(c), Conjunto::Ruta);
        }
        break;

      case Estado::RutaOpaca:
        if (c == '?') {
          empezar_consulta();
        } else if (c == '#') {
          empezar_fragmento();
        } else if (c != kFin) {
          codificar(url.ruta[0], static_cast<char>(c), Conjunto::ControlC0);
        }
        break;

      case Estado::Consulta:
        if (c == '#') {
          empezar_fragmento();
        } else if (c != kFin) {
          codificar(*url.consulta, static_cast<char>(c),
                    especial ? Conjunto::ConsultaEspecial : Conjunto::Consulta);
        }
        break;

      case Estado::Fragmento:
        if (c != kFin) codificar(*url.fragmento, static_cast<char>(c), Conjunto::Fragmento);
        break;
    }
    if (p >= n) break;
  }
  return url;
}

bool Url::es_especial() const { return es_especial_esquema(esquema); }

std::string Url::ruta_texto() const {
  if (ruta_opaca) return ruta.empty() ? std::string() : ruta[0];
  std::string r;
  for (const auto& segmento : ruta) {
    r += '/';
    r += segmento;
  }
  return r;
}

std::string Url::href() const {
  std::string r = esquema + ':';
  if (host) {
    r += "//";
    if (!usuario.empty() || !clave.empty()) {
      r += usuario;
      if (!clave.empty()) r += ':' + clave;
      r += '@';
    }
    r += host_y_puerto();
  } else if (!ruta_opaca && ruta.size() > 1 && ruta[0].empty()) {
    r += "/.";  // sin host, "//" al principio de la ruta se leería como autoridad
  }
  r += ruta_texto();
  if (consulta) r += '?' + *consulta;
  if (fragmento) r += '#' + *fragmento;
  return r;
}

std::string Url::protocolo() const { return esquema + ':'; }
std::string Url::host_texto() const { return host.value_or(std::string()); }
std::string Url::puerto_texto() const { return puerto ? std::to_string(*puerto) : std::string(); }
std::string Url::host_y_puerto() const {
  if (!host) return {};
  return puerto ? *host + ':' + std::to_string(*puerto) : *host;
}
std::string Url::consulta_texto() const {
  return (consulta && !consulta->empty()) ? '?' + *consulta : std::string();
}
std::string Url::fragmento_texto() const {
  return (fragmento && !fragmento->empty()) ? '#' + *fragmento : std::string();
}
std::optional<std::uint16_t> Url::puerto_efectivo() const {
  return puerto ? puerto : puerto_por_defecto(esquema);
}

Origen origen_de(const Url& url) {
  if (url.esquema == "blob") {
    auto interna = parsear_url(url.ruta_texto());
    if (interna && (interna->esquema == "http" || interna->esquema == "https")) return origen_de(*interna);
    return {};
  }
  if (url.esquema == "http" || url.esquema == "https" || url.esquema == "ws" || url.esquema == "wss" ||
      url.esquema == "ftp") {
    return Origen{false, url.esquema, url.host_texto(), *url.puerto_efectivo()};
  }
  return {};
}

std::string url_sin_usuario(std::string_view url) {
  std::size_t autoridad = 0;
  const auto dos_puntos = url.find(':');
  if (url.starts_with("//")) {
    autoridad = 2;  // relativa al esquema
  } else {
    if (dos_puntos == std::string_view::npos || dos_puntos == 0) return std::string(url);
    std::string esquema;
    for (char c : url.substr(0, dos_puntos)) {
      if (!es_alfa(c) && !es_digito(c) && c != '+' && c != '-' && c != '.') return std::string(url);
      esquema += a_minuscula(c);
    }
    // La autoridad empieza tras "//"; en un esquema especial, tras cualquier "/" o "\" (o ninguno).
    autoridad = dos_puntos + 1;
    if (es_especial_esquema(esquema) && esquema != "file") {
      while (autoridad < url.size() && (url[autoridad] == '/' || url[autoridad] == '\\')) ++autoridad;
    } else if (url.substr(autoridad, 2) == "//") {
      autoridad += 2;
    } else {
      return std::string(url);
    }
  }
  const auto fin = std::min(url.find_first_of("/?#\\", autoridad), url.size());
  // El host va tras la última "@": las anteriores son parte de la información de usuario.
  const auto arroba = url.substr(autoridad, fin - autoridad).rfind('@');
  if (arroba == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, autoridad)) + std::string(url.substr(autoridad + arroba + 1));
}

std::string Origen::serializar() const {
  if (opaco) return "null";
  std::string r = esquema + "://" + host;
  if (puerto_por_defecto(esquema) != puerto) r += ':' + std::to_string(puerto);
  return r;
}

bool mismo_origen(const Url& a, const Url& b) {
  Origen x = origen_de(a), y = origen_de(b);
  if (x.opaco || y.opaco) return false;
  return x.esquema == y.esquema && x.host == y.host && x.puerto == y.puerto;
}

}  // namespace pellicord
