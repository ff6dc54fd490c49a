#include "estado_mc/protocolo.hpp"

#include <algorithm>
#include <cstring>

namespace pellicord {

namespace {

constexpr std::int32_t kVersionProtocolo = -1;  // "cualquiera": basta para pedir el estado
constexpr std::int32_t kEstadoSiguiente = 1;    // estado, no inicio de sesión
constexpr std::int32_t kIdPaquete = 0;
constexpr std::size_t kBloqueLectura = 64 * 1024;

// El miembro de un objeto; con claves repetidas vale la última, como en un mapa.
const lector::Valor* miembro(const lector::Valor* v, std::string_view clave) {
  if (v == nullptr || v->clase != lector::Clase::Mapa) return nullptr;
  const lector::Valor* encontrado = nullptr;
  for (const lector::Miembro& m : v->miembros)
    if (m.clave == clave) encontrado = &m.valor;
  return encontrado;
}

// Entero no negativo: sus 32 bits bajos. Cualquier otra cosa: 0.
std::uint32_t bits_bajos(const lector::Valor* v) {
  if (v == nullptr || v->clase != lector::Clase::Entero) return 0;
  return static_cast<std::uint32_t>(v->entero);
}

// Exactamente `largo` bytes; el búfer crece a medida que llegan, no de una vez.
Resultado<std::string> leer_exacto(FuenteBytes& fuente, std::size_t largo) {
  std::string texto;
  while (texto.size() < largo) {
    std::size_t antes = texto.size();
    texto.resize(std::min(largo, antes + kBloqueLectura));
    auto leidos =
        fuente.leer(std::span(reinterpret_cast<std::uint8_t*>(texto.data()) + antes, texto.size() - antes));
    if (!leidos) return error(leidos.error());
    if (*leidos == 0) return error(Fallo::red(std::string(kTextoFinConexion)));
    texto.resize(antes + *leidos);
  }
  return texto;
}

}  // namespace

void escribir_varint(std::int32_t valor, std::vector<std::uint8_t>& bufer) {
  auto resto = static_cast<std::uint32_t>(valor);
  for (;;) {
    if (resto <= 0x7F) {
      bufer.push_back(static_cast<std::uint8_t>(resto));
      return;
    }
    bufer.push_back(static_cast<std::uint8_t>((resto & 0x7F) | 0x80));
    resto >>= 7;
  }
}

std::vector<std::uint8_t> armar_paquete(std::span<const std::uint8_t> carga) {
  std::vector<std::uint8_t> cuerpo;
  escribir_varint(kIdPaquete, cuerpo);
  cuerpo.insert(cuerpo.end(), carga.begin(), carga.end());
  std::vector<std::uint8_t> paquete;
  escribir_varint(static_cast<std::int32_t>(cuerpo.size()), paquete);
  paquete.insert(paquete.end(), cuerpo.begin(), cuerpo.end());
  return paquete;
}

std::vector<std::uint8_t> armar_saludo(std::string_view host, std::uint16_t puerto) {
  std::vector<std::uint8_t> carga;
  escribir_varint(kVersionProtocolo, carga);
  escribir_varint(static_cast<std::int32_t>(host.size()), carga);
  carga.insert(carga.end(), host.begin(), host.end());
  carga.push_back(static_cast<std::uint8_t>(puerto >> 8));
  carga.push_back(static_cast<std::uint8_t>(puerto & 0xFF));
  escribir_varint(kEstadoSiguiente, carga);
  return armar_paquete(carga);
}

Resultado<std::size_t> FuenteMemoria::leer(std::span<std::uint8_t> destino) {
  std::size_t n = std::min(destino.size(), datos_.size());
  if (n > 0) std::memcpy(destino.data(), datos_.data(), n);
  datos_ = datos_.subspan(n);
  return n;
}

Resultado<std::int32_t> leer_varint(FuenteBytes& fuente) {
  std::uint32_t resultado = 0;
  for (int i = 0; i < 5; ++i) {
    std::uint8_t b = 0;
    auto leidos = fuente.leer(std::span(&b, 1));
    if (!leidos) return error(leidos.error());
    if (*leidos == 0) return error(Fallo::red(std::string(kTextoFinConexion)));
    resultado |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return static_cast<std::int32_t>(resultado);
  }
  return error(Fallo::red(std::string(kTextoVarintLargo)));
}

std::optional<std::string> leer_nombre_jugador(const lector::Valor& elemento) {
  const lector::Valor* nombre = miembro(&elemento, "name");
  if (nombre == nullptr || nombre->clase != lector::Clase::Texto) return std::nullopt;
  return nombre->texto;
}

Resultado<EstadoServidor> estado_desde_json(std::string_view json) {
  auto raiz = lector::parsear_json(json);
  if (!raiz) return error(fallo_desde_json(raiz.error()));
  const lector::Valor* jugadores = miembro(&*raiz, "players");
  EstadoServidor estado;
  estado.enLinea = true;
  estado.jugadores = bits_bajos(miembro(jugadores, "online"));
  estado.maximo = bits_bajos(miembro(jugadores, "max"));
  if (const lector::Valor* v = miembro(miembro(&*raiz, "version"), "name");
      v && v->clase == lector::Clase::Texto)
    estado.version = v->texto;
  if (const lector::Valor* m = miembro(jugadores, "sample"); m && m->clase == lector::Clase::Secuencia)
    for (const lector::Valor& e : m->elementos)
      if (auto nombre = leer_nombre_jugador(e)) estado.nombres.push_back(std::move(*nombre));
  return estado;
}

Resultado<EstadoServidor> leer_respuesta(FuenteBytes& fuente) {
  auto largo = leer_varint(fuente);
  if (!largo) return error(largo.error());
  if (*largo < 1 || *largo > kMaximoRespuestaMc)
    return error(Fallo::red(std::string(kTextoRespuestaInvalida)));
  if (auto id = leer_varint(fuente); !id) return error(id.error());
  auto largo_json = leer_varint(fuente);
  if (!largo_json) return error(largo_json.error());
  auto a_leer = std::min<std::uint32_t>(static_cast<std::uint32_t>(*largo_json), kMaximoRespuestaMc);
  auto json = leer_exacto(fuente, a_leer);
  if (!json) return error(json.error());
  return estado_desde_json(*json);
}

}  // namespace pellicord
