// El proceso hijo de la prueba de una sincronización que muere a mitad de aplicar: sincroniza el
// perfil que dice su configuración y se mata con SIGKILL justo antes del renombrado número
// "matar_en". Si llega al final sin morir, sale con 3.
#include <signal.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/sincronizar.hpp"
#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/contexto.hpp"
#include "fixtures/entorno_json.hpp"
#include "fixtures/sistema_falso.hpp"

int main(int argc, char** argv) {
  using namespace pellicord;
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::fprintf(stderr, "uso: %s configuración.json\n", argv[0]);
    return 2;
  }
  auto j = nlohmann::json::parse(prueba::leer_archivo(argv[1]));
  prueba::ContextoPrueba contexto(prueba::entorno_desde_json(j));
  Ajustes ajustes;
  ajustes.dirMinecraft = j["minecraft"];
  const int k = j["matar_en"];
  int n = 0;
  FuncionRenombrar se_mata = [&](const fs::path& de, const fs::path& a) {
    if (++n == k) ::raise(SIGKILL);
    return renombrar_sistema(de, a);
  };
  prueba::SistemaFalso sistema;
  auto r = sincronizar_perfil(contexto, ajustes, {}, j["id"].get<std::string>(), false, sistema, {}, nullptr,
                              se_mata);
  std::fprintf(stderr, "terminó sin morir: %s\n", r ? "bien" : describir_fallo(r.error()).c_str());
  return 3;
}
