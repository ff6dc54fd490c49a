#include "remoto/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace pellicord {

namespace {

constexpr std::string_view codificacion_invalida = "Invalid encoding in minisign data";
constexpr std::string_view algoritmo_no_soportado =
    "This signature algorithm is not supported by this implementation";
constexpr std::string_view prefijo_confiable = "trusted comment: ";

void iniciar_sodium() {
  // sodium_init es seguro de llamar varias veces y desde varios hilos.
  if (sodium_init() < 0) std::abort();
}

// Las primeras `n` líneas: separadas por LF, sin el CR que precede al LF; la última cuenta
// aunque no termine en LF.
std::vector<std::string_view> primeras_lineas(std::string_view texto, std::size_t n) {
  std::vector<std::string_view> lineas;
  while (!texto.empty() && lineas.size() < n) {
    auto fin = texto.find('\n');
    std::string_view linea = texto.substr(0, fin);
    if (fin != std::string_view::npos && linea.ends_with('\r')) linea.remove_suffix(1);
    lineas.push_back(linea);
    texto = fin == std::string_view::npos ? std::string_view() : texto.substr(fin + 1);
  }
  return lineas;
}

// Base64 estándar con relleno, estricto, de toda la línea.
std::optional<std::vector<unsigned char>> base64(std::string_view linea) {
  std::vector<unsigned char> bin(linea.size() / 4 * 3 + 3);
  std::size_t largo = 0;
  const char* fin = nullptr;
  if (sodium_base642bin(bin.data(), bin.size(), linea.data(), linea.size(), nullptr, &largo, &fin,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      fin != linea.data() + linea.size()) {
    return std::nullopt;
  }
  bin.resize(largo);
  return bin;
}

struct Llave {
  std::array<unsigned char, 8> id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publica;
};

Resultado<Llave> leer_llave(std::string_view texto) {
  auto invalida = [](std::string_view motivo) {
    return error(Fallo::firma_invalida(fmt::format("llave pública inválida: {}", motivo)));
  };
  auto lineas = primeras_lineas(texto, 2);
  if (lineas.size() < 2) return invalida(codificacion_invalida);
  auto bin = base64(lineas[1]);
  if (!bin || bin->size() != 42) return invalida(codificacion_invalida);
  if ((*bin)[0] != 'E' || ((*bin)[1] != 'd' && (*bin)[1] != 'D')) return invalida(algoritmo_no_soportado);
  Llave l;
  std::memcpy(l.id.data(), bin->data() + 2, 8);
  std::memcpy(l.publica.data(), bin->data() + 10, l.publica.size());
  return l;
}

struct Firma {
  std::array<unsigned char, 2> algoritmo;
  std::array<unsigned char, 8> id;
  std::array<unsigned char, crypto_sign_BYTES> firma;
  std::string_view comentario_confiable;
  std::array<unsigned char, crypto_sign_BYTES> firma_global;
};

Resultado<Firma> leer_firma(std::string_view texto) {
  auto mal = [] { return error(Fallo::firma_invalida(std::string(codificacion_invalida))); };
  auto lineas = primeras_lineas(texto, 4);
  if (lineas.size() < 1) return mal();
  if (lineas.size() < 2) return mal();
  auto bin = base64(lineas[1]);
  if (!bin || bin->size() != 74) return mal();
  if (lineas.size() < 3) return mal();
  if (lineas.size() < 4) return mal();
  auto global = base64(lineas[3]);
  if (!global) return mal();
  if (global->size() != crypto_sign_BYTES || lineas[2].size() < prefijo_confiable.size()) return mal();
  if (!lineas[2].starts_with(prefijo_confiable)) return mal();
  Firma f;
  std::memcpy(f.algoritmo.data(), bin->data(), 2);
  if (!(f.algoritmo[0] == 'E' && (f.algoritmo[1] == 'd' || f.algoritmo[1] == 'D'))) {
    return error(Fallo::firma_invalida(std::string(algoritmo_no_soportado)));
  }
  std::memcpy(f.id.data(), bin->data() + 2, 8);
  std::memcpy(f.firma.data(), bin->data() + 10, f.firma.size());
  f.comentario_confiable = lineas[2].substr(prefijo_confiable.size());
  std::memcpy(f.firma_global.data(), global->data(), f.firma_global.size());
  return f;
}

}  // namespace

Resultado<std::string> verificar_minisign_comentario(std::string_view llave_texto,
                                                     std::span<const unsigned char> firma_bytes,
                                                     std::span<const unsigned char> datos) {
  iniciar_sodium();
  std::string_view firma_texto(reinterpret_cast<const char*>(firma_bytes.data()), firma_bytes.size());
  if (!es_utf8_valido(firma_texto)) return error(Fallo::firma_invalida("firma no es texto"));
  auto llave = leer_llave(llave_texto);
  if (!llave) return error(std::move(llave.error()));
  auto firma = leer_firma(firma_texto);
  if (!firma) return error(std::move(firma.error()));
  // La llave antes que el algoritmo: una firma antigua de otra llave informa la llave.
  if (firma->id != llave->id) {
    return error(
        Fallo::firma_invalida("The signature was created with a different key than the one provided"));
  }
  if (firma->algoritmo[1] != 'D') return error(Fallo::firma_invalida("Unexpected signature algorithm"));
  std::array<unsigned char, crypto_generichash_BYTES_MAX> resumen;
  crypto_generichash(resumen.data(), resumen.size(), datos.data(), datos.size(), nullptr, 0);
  auto fallida = [] { return error(Fallo::firma_invalida("The signature verification failed")); };
  if (crypto_sign_verify_detached(firma->firma.data(), resumen.data(), resumen.size(),
                                  llave->publica.data()) != 0) {
    return fallida();
  }
  std::vector<unsigned char> global(firma->firma.begin(), firma->firma.end());
  global.insert(global.end(), firma->comentario_confiable.begin(), firma->comentario_confiable.end());
  if (crypto_sign_verify_detached(firma->firma_global.data(), global.data(), global.size(),
                                  llave->publica.data()) != 0) {
    return fallida();
  }
  return std::string(firma->comentario_confiable);
}

Vacio verificar_minisign(std::string_view llave, std::span<const unsigned char> firma,
                         std::span<const unsigned char> datos) {
  auto r = verificar_minisign_comentario(llave, firma, datos);
  if (!r) return error(std::move(r.error()));
  return {};
}

}  // namespace pellicord
