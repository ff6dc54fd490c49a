#include "config/puente.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "config/permisos.hpp"
#include "registros/profundidad_json.hpp"

namespace pellicord {

namespace {

using Json = nlohmann::ordered_json;

// Lo muy anidado no se lee: dump() y las copias del árbol recursan y agotarían la pila.
std::optional<Json> parsear(std::string_view texto) {
  if (exceso_de_profundidad_json(texto)) return std::nullopt;
  Json valor = Json::parse(texto, nullptr, false);
  if (valor.is_discarded()) return std::nullopt;
  return valor;
}

// Un argumento de una operación del shell; el error nombra el argumento y la operación.
template <class T>
std::expected<T, std::string> argumento(const Json& args, std::string_view clave, std::string_view operacion) {
  auto it = args.find(clave);
  bool bien = false;
  if (it != args.end()) {
    if constexpr (std::is_same_v<T, std::string>) {
      bien = it->is_string();
    } else {
      bien = it->is_number_unsigned() || (it->is_number_integer() && it->template get<std::int64_t>() >= 0);
    }
  }
  if (!bien) {
    return std::unexpected(fmt::format("Argumento '{}' inválido para {}: se esperaba {}", clave, operacion,
                                       std::is_same_v<T, std::string> ? "un texto" : "un entero positivo"));
  }
  return it->template get<T>();
}

}  // namespace

std::expected<MensajePagina, std::string> leer_mensaje(std::string_view texto) {
  auto mensaje = parsear(texto);
  if (!mensaje || !mensaje->is_object()) return std::unexpected("Mensaje inválido de la página: no es un objeto JSON");
  auto nombre = mensaje->find("nombre");
  if (nombre == mensaje->end() || !nombre->is_string()) {
    return std::unexpected("Mensaje inválido de la página: falta el nombre");
  }
  MensajePagina salida{nombre->get<std::string>(), "{}"};
  if (auto args = mensaje->find("args"); args != mensaje->end() && !args->is_null()) {
    if (!args->is_object()) {
      return std::unexpected(fmt::format("Los argumentos de {} deben ser un objeto", salida.nombre));
    }
    salida.args = args->dump();
  }
  return salida;
}

std::string sobre_valor(std::string_view json) {
  if (!Json::accept(json)) return sobre_rechazo("Respuesta inválida del núcleo: no es JSON");
  return fmt::format("{{\"ok\":{}}}", json);
}

std::string sobre_fallo(std::string_view json_fallo) {
  auto fallo = parsear(json_fallo);
  if (!fallo || !fallo->is_object() || !fallo->contains("codigo") || !fallo->contains("mensaje")) {
    return sobre_rechazo("Respuesta inválida del núcleo: el fallo no es {codigo, mensaje}");
  }
  return fmt::format("{{\"fallo\":{}}}", json_fallo);
}

std::string sobre_rechazo(std::string_view texto) {
  Json sobre = {{"rechazo", texto}};
  return sobre.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> mensaje_evento(std::string_view evento, std::string_view carga_json,
                                          const std::vector<std::uint64_t>& ids) {
  if (!Json::accept(carga_json)) return std::nullopt;
  Json sobre = {{"event", evento}, {"ids", ids}};
  std::string texto = sobre.dump(-1, ' ', false, Json::error_handler_t::replace);
  // La carga ya es JSON válido: va tal cual, sin volver a escribirla.
  texto.pop_back();
  return fmt::format("{},\"payload\":{}}}", texto, carga_json);
}

void Suscripciones::suscribir(const std::string& evento, std::uint64_t id) { por_evento_[evento].insert(id); }

void Suscripciones::desuscribir(const std::string& evento, std::uint64_t id) {
  auto it = por_evento_.find(evento);
  if (it == por_evento_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) por_evento_.erase(it);
}

std::vector<std::uint64_t> Suscripciones::oyentes(const std::string& evento) const {
  auto it = por_evento_.find(evento);
  if (it == por_evento_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

void Suscripciones::limpiar() { por_evento_.clear(); }

std::string atender_operacion(Suscripciones& suscripciones, const MensajePagina& mensaje) {
  bool suscribir = mensaje.nombre == operacion_suscribir;
  if (!suscribir && mensaje.nombre != operacion_desuscribir) return orden_no_encontrada(mensaje.nombre);

  Json args = parsear(mensaje.args).value_or(Json::object());
  auto evento = argumento<std::string>(args, "evento", mensaje.nombre);
  if (!evento) return sobre_rechazo(evento.error());
  auto id = argumento<std::uint64_t>(args, "id", mensaje.nombre);
  if (!id) return sobre_rechazo(id.error());
  if (suscribir) {
    suscripciones.suscribir(*evento, *id);
  } else {
    suscripciones.desuscribir(*evento, *id);
  }
  return sobre_valor("null");
}

std::string orden_no_encontrada(std::string_view nombre) {
  return sobre_rechazo(fmt::format("Command {} not found", nombre));
}

}  // namespace pellicord
