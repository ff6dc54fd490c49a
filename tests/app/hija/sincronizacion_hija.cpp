// El proceso hijo de las pruebas que miran una sincronización desde afuera: sincroniza el perfil
// que dice su configuración. Con "matar_en", se mata con SIGKILL justo antes de ese renombrado y,
// si llega al final sin morir, sale con 3. Sin él, escribe después los ajustes en "ajustes" (si lo
// hay) y sale con 0, o con 1 si algo falló.
#include <signal.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "ajustes/ajustes.hpp"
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
  const int k = j.value("matar_en", 0);
  int n = 0;
  FuncionRenombrar se_mata = [&](const fs::path& de, const fs::path& a) {
    if (++n == k) ::raise(SIGKILL);
    return renombrar_sistema(de, a);
  };
  prueba::SistemaFalso sistema;
  auto r = sincronizar_perfil(contexto, ajustes, {}, j["id"].get<std::string>(), false, sistema, {}, se_mata);
  if (k == 0 && r && j.contains("ajustes")) {
    if (auto g = escribir_ajustes(RutaAjustes(j["ajustes"].get<std::string>(), false), ajustes); !g)
      r = error(std::move(g.error()));
  }
  std::fprintf(stderr, "terminó sin morir: %s\n", r ? "bien" : describir_fallo(r.error()).c_str());
  if (k == 0) return r ? 0 : 1;
  return 3;
}
