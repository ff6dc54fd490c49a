#include "launcher/icono.hpp"

#include <openssl/evp.h>

#include "pellicord/recursos/icono_png.hpp"

namespace pellicord {

std::span<const unsigned char> icono_png() { return recursos::icono_png; }

const std::string& icono_perfil() {
  static const std::string texto = [] {
    const auto png = icono_png();
    // Base64 estándar con relleno, sin saltos de línea
    std::string base64(4 * ((png.size() + 2) / 3) + 1, '\0');
    int largo = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), png.data(),
                                static_cast<int>(png.size()));
    base64.resize(static_cast<std::size_t>(largo));
    return "data:image/png;base64," + base64;
  }();
  return texto;
}

}  // namespace pellicord
