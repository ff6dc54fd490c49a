#include "remoto/servidores.hpp"

#include <gtest/gtest.h>

#include "base/entorno.hpp"

namespace pellicord {
namespace {

TEST(Servidores, ListaSegunLoConfigurado) {
  Entorno e = entorno_de_compilacion({});
  e.servidor_primario = "https://primario.example:8443/pellicord/";
  e.servidor_respaldo = "https://respaldo.example/";
  const std::string p = "https://primario.example:8443/pellicord/";
  const std::string r = "https://respaldo.example/";
  struct Caso {
    std::string configurado;
    std::vector<std::string> lista;
  };
  const Caso casos[] = {
      {"", {p, r}},
      {" \t\n", {p, r}},
      // espacio de no separación y espacio ideográfico también se recortan
      {"\u00A0\u3000", {p, r}},
      {"  https://mio.example:9000/base/  ", {"https://mio.example:9000/base/", p, r}},
      {"\u2003https://Mio.example/x\u2003", {"https://Mio.example/x", p, r}},
      {"HTTPS://PRIMARIO.EXAMPLE:8443/PELLICORD//", {p, r}},
      {"https://respaldo.example", {p, r}},
      {"https://primario.example/pellicord/", {"https://primario.example/pellicord/", p, r}},
      {"https://primario.example:8443/otra/", {"https://primario.example:8443/otra/", p, r}},
      // solo se pliegan letras ASCII; el puerto escrito hace otra dirección
      {"https://respaldo.example:443/", {"https://respaldo.example:443/", p, r}},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(listar_servidores(e, c.configurado), c.lista) << c.configurado;
    // Lo que se guarda en los ajustes es lo que encabeza la lista si no es un integrado.
    EXPECT_EQ(servidor_configurado(e, c.configurado), c.lista.size() == 3 ? c.lista[0] : "") << c.configurado;
  }
}

}  // namespace
}  // namespace pellicord
