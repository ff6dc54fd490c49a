// URL según el estándar URL de WHATWG: análisis, resolución relativa, serialización y origen.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellicord {

// Una URL absoluta ya analizada. Los campos guardan la forma serializada de cada parte.
struct Url {
  std::string esquema;                 // sin ":" ("https")
  std::string usuario;                 // codificado
  std::string clave;                   // codificada
  std::optional<std::string> host;     // serializado: dominio en minúsculas, IPv4 decimal, "[v6]"
  std::optional<std::uint16_t> puerto; // nulo si no se escribió o es el puerto por defecto
  bool ruta_opaca = false;             // URL que no puede ser base ("mailto:x")
  std::vector<std::string> ruta;       // segmentos (si ruta_opaca, un solo elemento con la ruta)
  std::optional<std::string> consulta; // sin "?"
  std::optional<std::string> fragmento;// sin "#"

  // Serialización completa (el "href").
  std::string href() const;
  // El "pathname" serializado.
  std::string ruta_texto() const;
  bool es_especial() const;

  // Las partes como las da la API de URL del estándar.
  std::string protocolo() const;        // "https:"
  std::string host_texto() const;       // "hostname": el host serializado o ""
  std::string host_y_puerto() const;    // "host": hostname y ":puerto" si lo hay
  std::string puerto_texto() const;     // "port": "" si es nulo
  std::string consulta_texto() const;   // "search": "?…" o "" si está vacía o no hay
  std::string fragmento_texto() const;  // "hash": "#…" o "" si está vacío o no hay
  // El puerto escrito o, si no hay, el del esquema (nulo si el esquema no tiene).
  std::optional<std::uint16_t> puerto_efectivo() const;

  bool operator==(const Url&) const = default;
};

// Puerto por defecto de un esquema especial (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<std::uint16_t> puerto_por_defecto(std::string_view esquema);

// Analiza `entrada` (relativa a `base` si se da). El error es el mensaje del analizador en
// inglés: "empty host", "invalid port number", "relative URL without a base", …
std::expected<Url, std::string> parsear_url(std::string_view entrada, const Url* base = nullptr);

// El texto de una URL sin la información de usuario de su autoridad ("usuario:clave@"), para los
// mensajes: una dirección con credenciales nunca llega entera a un error ni a la salida de errores.
// Trabaja sobre el texto tal como se escribió (también uno que no se pudo analizar); lo demás queda
// igual, byte a byte.
std::string url_sin_usuario(std::string_view url);

// Origen de una URL: (esquema, host, puerto efectivo) para http, https, ws, wss y ftp;
// el de la URL interna para blob:; opaco (igual solo a sí mismo) para el resto.
struct Origen {
  bool opaco = true;
  std::string esquema;
  std::string host;
  std::uint16_t puerto = 0;

  // "null" si es opaco; si no, "esquema://host" y ":puerto" cuando no es el de defecto.
  std::string serializar() const;
};
Origen origen_de(const Url& url);
// Dos orígenes opacos nunca son iguales.
bool mismo_origen(const Url& a, const Url& b);

}  // namespace pellicord
