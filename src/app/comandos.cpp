#include "app/comandos.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "app/actualizacion.hpp"
#include "app/fallo_json.hpp"
#include "app/ordenes_perfil.hpp"
#include "app/salida.hpp"
#include "base/archivos.hpp"
#include "estado_mc/consulta.hpp"
#include "remoto/servidores.hpp"
#include "sync/carpetas.hpp"

namespace pellicord {

namespace {

using Json = nlohmann::json;

// ── Los argumentos de la página ──────────────────────────────────────────────────────────────

enum class Tipo {
  Texto,        // un texto
  Seleccion,    // un objeto: clave de la opción → booleano
  TextoONulo,   // un texto o null
  EnteroONulo,  // un entero no negativo de 64 bits, o null
  Booleano,
};

struct Argumento {
  std::string_view clave;
  Tipo tipo;
  bool puede_faltar = false;
};

// Un argumento ya leído; monostate: ausente o null (solo donde se permite).
using ValorArgumento = std::variant<std::monostate, std::string, Seleccion, std::uint64_t, bool>;

class Argumentos {
 public:
  void poner(std::string_view clave, ValorArgumento v) { valores_[clave] = std::move(v); }
  const std::string& texto(std::string_view clave) const { return std::get<std::string>(valores_.at(clave)); }
  const Seleccion& seleccion(std::string_view clave) const { return std::get<Seleccion>(valores_.at(clave)); }
  bool booleano(std::string_view clave) const { return std::get<bool>(valores_.at(clave)); }
  std::optional<std::string> texto_o_nada(std::string_view clave) const {
    if (auto* t = std::get_if<std::string>(&valores_.at(clave))) return *t;
    return std::nullopt;
  }
  std::optional<std::uint64_t> entero_o_nada(std::string_view clave) const {
    if (auto* n = std::get_if<std::uint64_t>(&valores_.at(clave))) return *n;
    return std::nullopt;
  }

 private:
  std::map<std::string_view, ValorArgumento> valores_;
};

// Cómo se nombra en un rechazo lo que llegó.
std::string encontrado(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.dump());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string:
      return fmt::format("string {}", v.dump());
    case Json::value_t::array:
      return "a sequence";
    default:
      return "a map";
  }
}

std::string_view esperado(Tipo tipo) {
  switch (tipo) {
    case Tipo::Texto:
      return "a string";
    case Tipo::Seleccion:
      return "a map of booleans";
    case Tipo::TextoONulo:
      return "a string or null";
    case Tipo::EnteroONulo:
      return "a non-negative 64-bit integer or null";
    case Tipo::Booleano:
      return "a boolean";
  }
  return "";
}

// El valor, o la descripción de lo que está mal.
std::expected<ValorArgumento, std::string> leer_valor(const Json& v, Tipo tipo) {
  auto mal = [&] {
    return std::unexpected(fmt::format("expected {}, found {}", esperado(tipo), encontrado(v)));
  };
  switch (tipo) {
    case Tipo::TextoONulo:
      if (v.is_null()) return std::monostate{};
      [[fallthrough]];
    case Tipo::Texto:
      if (!v.is_string()) return mal();
      return v.get<std::string>();
    case Tipo::EnteroONulo:
      if (v.is_null()) return std::monostate{};
      // Un número negativo, con fracción o que no cabe en 64 bits no es un entero no negativo.
      if (!v.is_number_unsigned()) return mal();
      return v.get<std::uint64_t>();
    case Tipo::Booleano:
      if (!v.is_boolean()) return mal();
      return v.get<bool>();
    case Tipo::Seleccion: {
      if (!v.is_object()) return mal();
      Seleccion s;
      for (const auto& [clave, marcado] : v.items()) {
        if (!marcado.is_boolean())
          return std::unexpected(fmt::format("expected a boolean for option {}, found {}", Json(clave).dump(),
                                             encontrado(marcado)));
        s[clave] = marcado.get<bool>();
      }
      return s;
    }
  }
  return mal();
}

// En el orden de la tabla; el primero que falla es el que se dice. Las claves que la orden no toma
// no se miran.
std::expected<Argumentos, std::string> decodificar(std::string_view orden,
                                                   const std::vector<Argumento>& tabla,
                                                   std::string_view json) {
  Json objeto = Json::parse(json, nullptr, false);
  if (!objeto.is_object()) objeto = Json::object();
  Argumentos argumentos;
  for (const auto& a : tabla) {
    auto it = objeto.find(a.clave);
    if (it == objeto.end()) {
      if (a.puede_faltar) {
        argumentos.poner(a.clave, std::monostate{});
        continue;
      }
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: missing required key `{}`",
                                         a.clave, orden, a.clave));
    }
    auto valor = leer_valor(*it, a.tipo);
    if (!valor)
      return std::unexpected(
          fmt::format("invalid args `{}` for command `{}`: {}", a.clave, orden, valor.error()));
    argumentos.poner(a.clave, std::move(*valor));
  }
  return argumentos;
}

// ── Las respuestas ───────────────────────────────────────────────────────────────────────────

// Lo que da un cuerpo: la respuesta, o nada cuando no hay que responder (el programa se reinicia).
using Salida = std::optional<RespuestaOrden>;

Salida valor(std::string json) { return RespuestaOrden{RespuestaOrden::Clase::Valor, std::move(json)}; }
Salida fallo(const Fallo& f) {
  return RespuestaOrden{RespuestaOrden::Clase::Fallo, serializar_fallo(f).dump()};
}
Salida rechazo(std::string texto) { return RespuestaOrden{RespuestaOrden::Clase::Rechazo, std::move(texto)}; }

// El JSON que ya trae el resultado, o su Fallo.
Salida json_o_fallo(Resultado<std::string> resultado) {
  if (resultado) return valor(std::move(*resultado));
  return fallo(resultado.error());
}

Salida nulo_o_fallo(const Vacio& resultado) {
  if (resultado) return valor("null");
  return fallo(resultado.error());
}

// Una respuesta que no llegará nunca (el programa se reinicia): se guarda hasta el final del
// proceso para que nadie la dé por perdida.
void retener(Responder r) {
  static std::mutex mutex;
  static auto* retenidas = new std::vector<Responder>();
  std::lock_guard l(mutex);
  retenidas->push_back(std::move(r));
}

// ── Las órdenes que corren en la tabla ───────────────────────────────────────────────────────

Vacio guardar_ajustes(Aplicacion& aplicacion, const Argumentos& a) {
  const std::string servidor =
      servidor_configurado(aplicacion.contexto.entorno(), a.texto_o_nada("servidor").value_or(""));
  const bool segundo_plano = a.booleano("segundoPlano");
  Vacio guardado = aplicacion.app.con_ajustes([&](Ajustes& ajustes) {
    ajustes.servidor = servidor;
    ajustes.ramMb = a.entero_o_nada("ramMb");
    ajustes.segundoPlano = segundo_plano;
    ajustes.autoActualizar = a.booleano("autoActualizar");
    return guardar_ajustes_archivo(aplicacion, ajustes);
  });
  // Sin guardar, la entrada de inicio queda como estaba.
  if (!guardado) return guardado;
  aplicar_inicio_automatico(aplicacion, segundo_plano);
  return {};
}

Vacio abrir_carpeta(Aplicacion& aplicacion, const std::string& perfil) {
  const Ajustes ajustes = copiar_ajustes(aplicacion.app);
  auto minecraft = buscar_carpeta_minecraft(aplicacion.contexto.entorno(), ajustes.dirMinecraft);
  if (!minecraft) return error(minecraft.error());
  auto carpeta = carpeta_perfil(*minecraft, perfil);
  if (!carpeta) return error(carpeta.error());
  if (auto r = crear_carpetas(*carpeta); !r) return r;
  return aplicacion.sistema.abrir_carpeta(*carpeta);
}

// ── La tabla ─────────────────────────────────────────────────────────────────────────────────

// EnLinea: en el hilo que entrega la llamada. Tarea: en el grupo de las tareas. ConCandado: como
// tarea, con el candado de sincronización, que se pide sin ocupar un hilo mientras se espera.
enum class Modo { EnLinea, Tarea, ConCandado };

using Cuerpo = Salida (*)(Aplicacion&, const Argumentos&);
using CuerpoConCandado = Salida (*)(Aplicacion&, const Argumentos&, CandadoSync::Guardia);

struct Orden {
  std::string_view nombre;
  Modo modo;
  std::vector<Argumento> argumentos;
  std::variant<Cuerpo, CuerpoConCandado> cuerpo;
  // Lo que se hace después de responder.
  void (*despues)(Aplicacion&) = nullptr;
};

const std::vector<Orden>& tabla() {
  using A = const Argumentos&;
  static const std::vector<Orden> ordenes = {
      {"cargar", Modo::Tarea, {}, [](Aplicacion& ap, A) { return json_o_fallo(cargar(ap)); }},
      {"revisar",
       Modo::Tarea,
       {{"perfil", Tipo::Texto}, {"seleccion", Tipo::Seleccion}},
       [](Aplicacion& ap, A a) {
         return json_o_fallo(revisar(ap, a.texto("perfil"), a.seleccion("seleccion")));
       }},
      {"sincronizar",
       Modo::ConCandado,
       {{"perfil", Tipo::Texto}, {"seleccion", Tipo::Seleccion}},
       [](Aplicacion& ap, A a, CandadoSync::Guardia g) {
         return json_o_fallo(sincronizar(ap, std::move(g), a.texto("perfil"), a.seleccion("seleccion")));
       }},
      {"deshacer",
       Modo::ConCandado,
       {{"perfil", Tipo::Texto}},
       [](Aplicacion& ap, A a, CandadoSync::Guardia g) {
         return nulo_o_fallo(deshacer(ap, std::move(g), a.texto("perfil")));
       }},
      {"abrir_carpeta",
       Modo::EnLinea,
       {{"perfil", Tipo::Texto}},
       [](Aplicacion& ap, A a) { return nulo_o_fallo(abrir_carpeta(ap, a.texto("perfil"))); }},
      {"estado_servidor",
       Modo::Tarea,
       {{"direccion", Tipo::Texto}},
       [](Aplicacion&, A a) { return valor(serializar_estado(estado_servidor(a.texto("direccion")))); }},
      {"guardar_ajustes",
       Modo::EnLinea,
       {{"servidor", Tipo::TextoONulo, true},
        {"ramMb", Tipo::EnteroONulo, true},
        {"segundoPlano", Tipo::Booleano},
        {"autoActualizar", Tipo::Booleano}},
       [](Aplicacion& ap, A a) { return nulo_o_fallo(guardar_ajustes(ap, a)); }},
      {"buscar_actualizacion",
       Modo::Tarea,
       {},
       [](Aplicacion& ap, A) {
         auto version = buscar_actualizacion(ap);
         if (!version) return fallo(version.error());
         return valor(*version ? Json(**version).dump() : "null");
       }},
      {"instalar_actualizacion",
       Modo::Tarea,
       {},
       [](Aplicacion& ap, A) {
         auto instalada = instalar_actualizacion(ap);
         if (!instalada) return fallo(instalada.error());
         return *instalada ? Salida() : valor("null");
       }},
      // La respuesta sale antes de la salida, que espera a la sincronización en su propio hilo.
      {"salir",
       Modo::EnLinea,
       {},
       [](Aplicacion&, A) { return valor("null"); },
       [](Aplicacion& ap) { terminar(ap, FormaSalida::Salir); }},
  };
  return ordenes;
}

// Corre `cuerpo` hasta la respuesta. Una falla inesperada se responde como rechazo.
template <class F>
void responder_con(Aplicacion& aplicacion, const Orden& orden, Responder responder, F&& cuerpo) {
  Salida salida;
  try {
    salida = std::forward<F>(cuerpo)();
  } catch (const std::exception& e) {
    salida = rechazo(fmt::format("Error interno en {}: {}", orden.nombre, e.what()));
  }
  if (!salida) return retener(std::move(responder));
  responder(std::move(*salida));
  if (orden.despues) orden.despues(aplicacion);
}

// Decodifica y corre una llamada hasta su respuesta.
void correr(Aplicacion& aplicacion, const Orden& orden, std::string_view json, Responder responder) {
  responder_con(aplicacion, orden, std::move(responder), [&]() -> Salida {
    auto argumentos = decodificar(orden.nombre, orden.argumentos, json);
    if (!argumentos) return rechazo(std::move(argumentos.error()));
    return std::get<Cuerpo>(orden.cuerpo)(aplicacion, *argumentos);
  });
}

// Los argumentos se miran primero (un rechazo no espera el candado); después se pide el candado y
// el cuerpo corre con él como tarea nueva. Pedida la salida antes de tenerlo, se responde detenido
// sin empezar nada.
void correr_con_candado(Aplicacion& aplicacion, const Orden& orden, std::string_view json,
                        Responder responder) {
  auto argumentos = decodificar(orden.nombre, orden.argumentos, json);
  if (!argumentos)
    return responder_con(aplicacion, orden, std::move(responder),
                         [&] { return rechazo(std::move(argumentos.error())); });
  aplicacion.app.candado_sync.pedir(
      aplicacion.contexto.parada(), aplicacion.contexto.tareas(),
      [&aplicacion, &orden, a = std::move(*argumentos),
       r = std::move(responder)](std::optional<CandadoSync::Guardia> candado) mutable {
        responder_con(aplicacion, orden, std::move(r), [&]() -> Salida {
          if (!candado) return fallo(fallo_detenido());
          return std::get<CuerpoConCandado>(orden.cuerpo)(aplicacion, a, std::move(*candado));
        });
      });
}

}  // namespace

bool despachar_comando(Aplicacion& aplicacion, std::string_view nombre, std::string_view argumentos_json,
                       Responder& responder) {
  for (const Orden& orden : tabla()) {
    if (orden.nombre != nombre) continue;
    switch (orden.modo) {
      case Modo::EnLinea:
        correr(aplicacion, orden, argumentos_json, std::move(responder));
        break;
      case Modo::Tarea:
        // Rechazada solo con las tareas detenidas (el contexto se cierra): la orden no corre y la
        // página no recibe respuesta.
        (void)aplicacion.contexto.tareas().lanzar(
            [&aplicacion, &orden, json = std::string(argumentos_json), r = std::move(responder)]() mutable {
              correr(aplicacion, orden, json, std::move(r));
            });
        break;
      case Modo::ConCandado:
        correr_con_candado(aplicacion, orden, argumentos_json, std::move(responder));
        break;
    }
    return true;
  }
  return false;
}

void aplicar_inicio_automatico(Aplicacion& aplicacion, bool activar) {
  // Una consulta que falla cuenta como ausente: se pone si hay que ponerla, no se toca si no.
  if (aplicacion.sistema.inicio_con_sesion() == activar) return;
  // El resultado no se mira: segundoPlano no cambia si la entrada no lo puede seguir.
  if (activar) {
    (void)aplicacion.sistema.activar_inicio_con_sesion();
  } else {
    (void)aplicacion.sistema.desactivar_inicio_con_sesion();
  }
}

}  // namespace pellicord
