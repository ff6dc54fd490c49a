// El evento "progreso" que la página muestra mientras se sincroniza un perfil.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pellicord {

enum class FaseProgreso { Descargando, Aplicando, Listo };

struct Progreso {
  FaseProgreso fase = FaseProgreso::Descargando;
  std::uint64_t hecho = 0;
  std::uint64_t total = 0;
  std::string detalle;  // el nombre del archivo que acaba de llegar, o vacío
  bool operator==(const Progreso&) const = default;
};

inline constexpr std::string_view evento_progreso = "progreso";

// "descargando", "aplicando" o "listo".
std::string_view texto_fase(FaseProgreso fase);

// JSON compacto con las claves en orden: {"fase":…,"hecho":…,"total":…,"detalle":…}
std::string serializar_progreso(const Progreso& progreso);

// El detalle de una descarga: lo que sigue al último "/" de su ruta relativa.
std::string detalle_progreso(std::string_view ruta);

// Lo que la plataforma ofrece para mandar un evento a la página (nombre y carga JSON).
using EmitirEvento = std::function<void(std::string_view nombre, const std::string& carga)>;
// El aviso de progreso que usa una sincronización; nunca falla hacia ella.
using EmitirProgreso = std::function<void(Progreso)>;

// Arma el aviso sobre la emisión de eventos: nombra el evento "progreso",
// serializa la carga y descarta en silencio cualquier fallo.
EmitirProgreso crear_emitir_progreso(EmitirEvento emitir);

}  // namespace pellicord
