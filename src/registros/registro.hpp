// Registros: el lector estricto, el mismo para JSON y TOML, y la única forma de escribirlos.
//
// Cada registro se declara una vez con una tabla de campos (nombre exacto, presencia, miembro)
// y se lee de un objeto/tabla o de un arreglo posicional, con las reglas y los textos de error
// de siempre ("missing field `x`", "invalid type: {}, expected {}", …). La misma tabla lo escribe
// como objeto JSON: cada campo en el orden de la tabla, null para un opcional vacío.
//
// Cómo declarar y leer un registro:
//
//   struct Estado { std::string perfil; std::optional<std::string> version;
//                   std::map<std::string, std::string> archivos; };
//
//   template <>
//   struct pellicord::lector::Esquema<Estado> {
//     static const Registro& registro() {
//       static const Registro r{"Estado", {campo("perfil", &Estado::perfil),
//                                          campo("version", &Estado::version, Presencia::Opcional),
//                                          campo("archivos", &Estado::archivos)}};
//       return r;
//     }
//   };
//
//   Resultado<Estado> e = leer_json<Estado>(texto);   // el error ya es FormatoInvalido
//   Resultado<std::string> t = escribir_json(*e, 2);   // {"perfil": …, "version": …, …}
//
// La especialización tiene que verse en cada unidad que lea el registro (también como parte de
// otro: Respaldo con su Estado anterior). Los valores por defecto son los del constructor por
// defecto del registro (inicializadores de sus miembros).
//
// Presencia:
//   Requerido  falta en el objeto: "missing field"; falta en el arreglo: "invalid length".
//   Opcional   falta en el objeto: se queda el valor por defecto; el arreglo tiene que llegar a él.
//   PorDefecto falta en el objeto o al final del arreglo: se queda el valor por defecto.
//
// Tipos de miembro que se saben leer: std::string, bool, std::uint32_t, std::uint64_t,
// std::optional<T> (null: ninguno), std::vector<T> ("a sequence"), std::map y
// std::unordered_map de texto a T ("a map"; una clave repetida: gana la última) y cualquier
// registro con Esquema (objeto o arreglo, "struct Nombre").
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/fallo.hpp"

namespace pellicord {
namespace lector {

// Línea y columna desde 1, la columna en caracteres. Línea 0: posición desconocida.
struct Posicion {
  std::uint32_t linea = 0;
  std::uint32_t columna = 0;
  bool operator==(const Posicion&) const = default;
};

enum class Clase { Nulo, Booleano, Entero, Negativo, Flotante, Texto, Secuencia, Mapa, Fecha };

struct Miembro;

// Un valor leído de JSON o de TOML, con su posición en el texto.
struct Valor {
  Clase clase = Clase::Nulo;
  bool booleano = false;
  std::uint64_t entero = 0;   // Entero: no negativo
  std::int64_t negativo = 0;  // Negativo: entero con signo menos
  double flotante = 0;
  std::string texto;
  std::vector<Valor> elementos;   // Secuencia
  std::vector<Miembro> miembros;  // Mapa: en el orden del documento, con repetidos (JSON)
  // JSON: primer y último carácter. TOML: inicio y fin (exclusivo) de la región.
  Posicion inicio;
  Posicion fin;
};

struct Miembro {
  std::string clave;
  Posicion inicio_clave;
  Posicion fin_clave;
  Valor valor;
};

// Un error del lector: su descripción, dónde (si se sabe) y la ruta de claves hasta él.
struct ErrorLector {
  std::string mensaje;
  Posicion posicion;
  Posicion fin;  // solo TOML: fin exclusivo de lo marcado
  std::vector<std::string> ruta;
};

enum class Formato { Json, Toml };

// Estado de una lectura: el formato (cambia posiciones y la forma de arreglo) y el primer error.
class Contexto {
 public:
  explicit Contexto(Formato f) : formato(f) {}
  Formato formato;
  std::vector<std::string> ruta;
  std::optional<ErrorLector> error;

  // Todas devuelven false para poder escribir `return c.tipo_invalido(v, "a string");`.
  bool fallar(std::string mensaje, Posicion posicion, Posicion fin = {});
  // "invalid type: {}, expected {}", en el valor.
  bool tipo_invalido(const Valor& v, std::string_view esperado);
  // "invalid value: {}, expected {}", en el valor.
  bool valor_invalido(const Valor& v, std::string_view esperado);
  // En el valor (JSON: último carácter de un escalar, apertura de un contenedor).
  bool fallar_en(const Valor& v, std::string mensaje);
  // Al cierre del objeto o arreglo (JSON) o en la tabla entera (TOML).
  bool fallar_al_cierre(const Valor& v, std::string mensaje);
};

// Lo que se encontró, como lo nombran los mensajes: `string "x"`, "integer `5`", "map", …
std::string describir_encontrado(const Valor& v);

enum class Presencia { Requerido, Opcional, PorDefecto };

struct Campo {
  std::string_view nombre;
  Presencia presencia = Presencia::Requerido;
  std::function<bool(const Valor&, void*, Contexto&)> leer;
  std::function<void(const void*, nlohmann::ordered_json&)> escribir;
};

struct Registro {
  std::string_view nombre;  // "Catalogo" → "struct Catalogo"
  std::vector<Campo> campos;
};

// Se especializa por registro (ver arriba).
template <class R>
struct Esquema;

template <class R>
concept EsRegistro = requires {
  { Esquema<R>::registro() } -> std::same_as<const Registro&>;
};

// Lee v como registro: objeto (claves exactas) o arreglo posicional. `destino` es un R.
bool leer_registro(const Valor& v, void* destino, const Registro& registro, Contexto& c);

// Cómo se lee cada tipo de miembro.
template <class T>
struct Lectura;

template <>
struct Lectura<std::string> {
  static bool leer(const Valor& v, std::string& x, Contexto& c);
};
template <>
struct Lectura<bool> {
  static bool leer(const Valor& v, bool& x, Contexto& c);
};
template <>
struct Lectura<std::uint32_t> {
  static bool leer(const Valor& v, std::uint32_t& x, Contexto& c);
};
template <>
struct Lectura<std::uint64_t> {
  static bool leer(const Valor& v, std::uint64_t& x, Contexto& c);
};

template <class T>
struct Lectura<std::optional<T>> {
  static bool leer(const Valor& v, std::optional<T>& x, Contexto& c) {
    if (v.clase == Clase::Nulo) {
      x.reset();
      return true;
    }
    return Lectura<T>::leer(v, x.emplace(), c);
  }
};

template <class T>
struct Lectura<std::vector<T>> {
  static bool leer(const Valor& v, std::vector<T>& x, Contexto& c) {
    if (v.clase != Clase::Secuencia) return c.tipo_invalido(v, "a sequence");
    x.clear();
    x.reserve(v.elementos.size());
    for (const Valor& e : v.elementos)
      if (!Lectura<T>::leer(e, x.emplace_back(), c)) return false;
    return true;
  }
};

// Mapas de texto a T: cada clave en orden; una repetida reemplaza a la anterior.
template <class M>
bool leer_mapa(const Valor& v, M& x, Contexto& c) {
  if (v.clase != Clase::Mapa) return c.tipo_invalido(v, "a map");
  x.clear();
  for (const Miembro& m : v.miembros) {
    typename M::mapped_type valor{};
    c.ruta.push_back(m.clave);
    bool ok = Lectura<typename M::mapped_type>::leer(m.valor, valor, c);
    c.ruta.pop_back();
    if (!ok) return false;
    x.insert_or_assign(m.clave, std::move(valor));
  }
  return true;
}

template <class T>
struct Lectura<std::map<std::string, T>> {
  static bool leer(const Valor& v, std::map<std::string, T>& x, Contexto& c) { return leer_mapa(v, x, c); }
};
template <class T>
struct Lectura<std::unordered_map<std::string, T>> {
  static bool leer(const Valor& v, std::unordered_map<std::string, T>& x, Contexto& c) {
    return leer_mapa(v, x, c);
  }
};

template <EsRegistro R>
struct Lectura<R> {
  static bool leer(const Valor& v, R& x, Contexto& c) {
    x = R{};
    return leer_registro(v, &x, Esquema<R>::registro(), c);
  }
};

// Cómo se escribe cada tipo de miembro: el mismo conjunto que se sabe leer.
template <class T>
struct Escritura {
  // Texto, booleano y enteros: tal cual.
  static void escribir(const T& x, nlohmann::ordered_json& j) { j = x; }
};

template <class T>
struct Escritura<std::optional<T>> {
  static void escribir(const std::optional<T>& x, nlohmann::ordered_json& j) {
    if (x)
      Escritura<T>::escribir(*x, j);
    else
      j = nullptr;
  }
};

template <class T>
struct Escritura<std::vector<T>> {
  static void escribir(const std::vector<T>& x, nlohmann::ordered_json& j) {
    j = nlohmann::ordered_json::array();
    for (const T& e : x) Escritura<T>::escribir(e, j.emplace_back());
  }
};

// Mapas de texto a T: un objeto con las claves en el orden del mapa.
template <class M>
void escribir_mapa(const M& x, nlohmann::ordered_json& j) {
  j = nlohmann::ordered_json::object();
  for (const auto& [clave, valor] : x) Escritura<typename M::mapped_type>::escribir(valor, j[clave]);
}

template <class T>
struct Escritura<std::map<std::string, T>> {
  static void escribir(const std::map<std::string, T>& x, nlohmann::ordered_json& j) { escribir_mapa(x, j); }
};
template <class T>
struct Escritura<std::unordered_map<std::string, T>> {
  static void escribir(const std::unordered_map<std::string, T>& x, nlohmann::ordered_json& j) {
    escribir_mapa(x, j);
  }
};

// Un registro: un objeto con sus campos en el orden de la tabla.
void escribir_registro(const void* origen, const Registro& registro, nlohmann::ordered_json& j);

template <EsRegistro R>
struct Escritura<R> {
  static void escribir(const R& x, nlohmann::ordered_json& j) {
    escribir_registro(&x, Esquema<R>::registro(), j);
  }
};

// Un campo de la tabla: su clave exacta, el miembro donde queda y su presencia.
template <class R, class T>
Campo campo(std::string_view nombre, T R::*miembro, Presencia presencia = Presencia::Requerido) {
  return Campo{nombre, presencia,
               [miembro](const Valor& v, void* r, Contexto& c) {
                 return Lectura<T>::leer(v, static_cast<R*>(r)->*miembro, c);
               },
               [miembro](const void* r, nlohmann::ordered_json& j) {
                 Escritura<T>::escribir(static_cast<const R*>(r)->*miembro, j);
               }};
}

// JSON estricto (RFC 8259): espacios, UTF-8 y números estrictos, sin marca de orden de bytes,
// a lo más 128 niveles. Solo el primer valor; `fin` queda tras él.
std::expected<Valor, ErrorLector> parsear_json_valor(std::string_view texto, std::size_t& fin);
// El texto entero: un valor y después solo espacios ("trailing characters").
std::expected<Valor, ErrorLector> parsear_json(std::string_view texto);
// Un documento TOML (se salta una marca de orden de bytes inicial); las claves de cada tabla
// en el orden del documento.
std::expected<Valor, ErrorLector> parsear_toml(std::string_view texto);

using FuncionLectura = bool (*)(const Valor&, void*, Contexto&);
// Lee el texto entero con `leer` sobre `destino`: sintaxis, registro y lo que sigue al valor.
std::optional<ErrorLector> leer_json_en(std::string_view texto, void* destino, FuncionLectura leer);
std::optional<ErrorLector> leer_toml_en(std::string_view texto, void* destino, FuncionLectura leer);

template <class T>
bool leer_borrado(const Valor& v, void* destino, Contexto& c) {
  return Lectura<T>::leer(v, *static_cast<T*>(destino), c);
}

}  // namespace lector

// FormatoInvalido con "{} at line {} column {}", o la descripción sola sin posición.
Fallo fallo_desde_json(const lector::ErrorLector& e);
Fallo fallo_desde_json(std::string_view descripcion, std::size_t linea, std::size_t columna);
// FormatoInvalido con el informe de varias líneas del lector TOML; `texto` es el leído.
Fallo fallo_desde_toml(const lector::ErrorLector& e, std::string_view texto);

// Un registro (o cualquier tipo que Lectura sepa leer) desde un texto JSON entero.
template <class T>
Resultado<T> leer_json(std::string_view texto) {
  T r{};
  if (auto e = lector::leer_json_en(texto, &r, &lector::leer_borrado<T>)) return error(fallo_desde_json(*e));
  return r;
}

// Un registro (o cualquier tipo que Escritura sepa escribir) como valor JSON.
template <class T>
nlohmann::ordered_json a_json(const T& r) {
  nlohmann::ordered_json j;
  lector::Escritura<T>::escribir(r, j);
  return j;
}

// El texto de un valor JSON: compacto (sangria < 0) o con esa sangría. Un texto que no es UTF-8 es
// FormatoInvalido con el mensaje del escritor.
Resultado<std::string> texto_json(const nlohmann::ordered_json& j, int sangria = -1);
// Compacto; lo que no es UTF-8 se escribe con U+FFFD en vez de fallar.
std::string texto_json_con_reemplazo(const nlohmann::ordered_json& j);

// Un registro escrito como texto JSON.
template <class T>
Resultado<std::string> escribir_json(const T& r, int sangria = -1) {
  return texto_json(a_json(r), sangria);
}

// Un registro desde un documento TOML (su tabla principal).
template <class T>
Resultado<T> leer_toml(std::string_view texto) {
  T r{};
  if (auto e = lector::leer_toml_en(texto, &r, &lector::leer_borrado<T>))
    return error(fallo_desde_toml(*e, texto));
  return r;
}

}  // namespace pellicord
