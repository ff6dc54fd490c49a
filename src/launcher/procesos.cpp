#include "launcher/procesos.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/texto.hpp"
#include "base/utf8.hpp"

namespace pellicord {

namespace {

constexpr std::array<std::string_view, 3> nombres_juego = {"javaw.exe", "java.exe", "java"};
constexpr std::array<std::string_view, 4> nombres_launcher = {"minecraftlauncher.exe", "minecraft.exe",
                                                              "minecraft.windows.exe", "minecraft-launcher"};

template <std::size_t N>
bool es_uno_de(const std::string& nombre, const std::array<std::string_view, N>& nombres) {
  return std::find(nombres.begin(), nombres.end(), nombre) != nombres.end();
}

}  // namespace

std::string nombre_proceso(const ProcesoSistema& proceso) {
  std::string_view programa =
      nombre_de_programa(proceso.argumentos.empty() ? std::string_view() : proceso.argumentos.front());
  return minusculas_ascii(programa.empty() ? std::string_view(proceso.nombre) : programa);
}

bool juego_en_ejecucion(Sistema& sistema, const std::filesystem::path& carpeta_perfil) {
  const std::string carpeta = minusculas_ascii(texto_con_reemplazo(carpeta_perfil.native()));
  for (const auto& proceso : sistema.listar_procesos()) {
    if (!es_uno_de(nombre_proceso(proceso), nombres_juego)) continue;
    for (const auto& argumento : proceso.argumentos)
      if (minusculas_ascii(argumento).find(carpeta) != std::string::npos) return true;
  }
  return false;
}

bool launcher_en_ejecucion(Sistema& sistema) {
  for (const auto& proceso : sistema.listar_procesos())
    if (es_uno_de(nombre_proceso(proceso), nombres_launcher)) return true;
  return false;
}

}  // namespace pellicord
