// La consulta del estado de un servidor del juego por TCP, con un solo límite de tiempo para
// resolver el nombre, conectar, enviar, leer y analizar la respuesta.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "estado_mc/estado.hpp"
#include "base/fallo.hpp"

namespace pellicord {

using PlazoMc = std::chrono::steady_clock::time_point;

inline constexpr std::uint16_t kPuertoMc = 25565;
inline constexpr std::chrono::seconds kLimiteConsultaMc{4};
inline constexpr std::string_view kTextoTiempoAgotado = "se agotó el tiempo de la consulta";

// El host tal como se escribió y el puerto de la conexión.
struct DestinoMc {
  std::string host;
  std::uint16_t puerto = kPuertoMc;
  bool operator==(const DestinoMc&) const = default;
};

// Corta en el último ":" sin quitar espacios. El puerto: dígitos decimales con a lo más un "+"
// delante, de 0 a 65535; sin ":", vacío o no válido, 25565 (el host es lo de antes del ":").
DestinoMc separar_direccion(std::string_view direccion);

struct DireccionSocket {
  sockaddr_storage datos{};
  socklen_t largo = 0;
};
using Direcciones = std::vector<DireccionSocket>;

// Las direcciones de un host, en el orden en que se prueban, antes del límite.
using Resolutor =
    std::function<Resultado<Direcciones>(const std::string& host, std::uint16_t puerto, PlazoMc limite)>;

// Corre una búsqueda bloqueante en un hilo propio y la espera hasta el límite; si no terminó,
// se abandona (termina allá sin efecto).
Resultado<Direcciones> buscar_con_limite(std::move_only_function<Resultado<Direcciones>()> busqueda,
                                         PlazoMc limite);
// Un literal IPv4 o IPv6 se usa tal cual; cualquier otro nombre va al servicio de nombres del
// sistema, fuera de este hilo. Un nombre sin direcciones es un fallo.
Resultado<Direcciones> resolver_host(const std::string& host, std::uint16_t puerto, PlazoMc limite);

// El intercambio entero antes del límite: conecta a la primera dirección que acepte, envía el
// saludo y la solicitud, lee la respuesta y cierra. enLinea verdadero, o el fallo (Red).
Resultado<EstadoServidor> consultar_estado(std::string_view host, std::uint16_t puerto, PlazoMc limite,
                                           const Resolutor& resolver = resolver_host);
// Lo mismo con el límite de siempre desde ahora.
Resultado<EstadoServidor> consultar_estado(std::string_view host, std::uint16_t puerto);

// La orden de la página: nunca falla; ante cualquier fallo o pasado el límite, el estado caído.
// Bloqueante (a lo más el límite): se corre en una tarea.
EstadoServidor estado_servidor(std::string_view direccion, const Resolutor& resolver = resolver_host);

}  // namespace pellicord
