// Bytes cualesquiera a cada lector de JSON y TOML: un fallo es FormatoInvalido con texto UTF-8, y
// la página siempre lo puede recibir como {codigo, mensaje}.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/fallo_json.hpp"
#include "base/utf8.hpp"
#include "estado_mc/protocolo.hpp"
#include "registros/error_json.hpp"
#include "remoto/catalogo.hpp"
#include "remoto/pack.hpp"
#include "sync/estado.hpp"
#include "sync/respaldos.hpp"

using namespace pellicord;

namespace {

template <class T>
void comprobar(const Resultado<T>& r) {
  if (r) return;
  if (r.error().tipo != TipoFallo::FormatoInvalido || !es_utf8_valido(r.error().texto)) std::abort();
  try {
    auto objeto = nlohmann::ordered_json::parse(serializar_fallo(r.error()).dump());
    if (objeto.size() != 2 || !objeto["codigo"].is_string() || !objeto["mensaje"].is_string()) std::abort();
  } catch (const nlohmann::json::exception&) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  std::string_view texto(reinterpret_cast<const char*>(datos), largo);
  // Lo que hacen con su texto el archivo del launcher y la respuesta de Fabric.
  try {
    (void)nlohmann::json::parse(texto);
  } catch (const nlohmann::json::exception& e) {
    comprobar(Vacio(error(fallo_de_json(e))));
  }
  comprobar(leer_catalogo(texto));
  comprobar(estado_desde_texto(texto));
  comprobar(respaldo_desde_texto(texto));
  comprobar(estado_desde_json(texto));
  comprobar(leer_pack(texto));
  comprobar(leer_index(texto));
  comprobar(leer_meta_archivo(texto));
  return 0;
}
