#include "plataforma/linux/avisos.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "fixtures/bus_prueba.hpp"

namespace pellicord {
namespace {

using prueba::ServicioSimulado;

constexpr const char* kRutaAvisos = "/org/freedesktop/Notifications";

ServicioSimulado servidor_de_avisos() {
  return ServicioSimulado({"-t", "notification_daemon"}, "org.freedesktop.Notifications");
}

// Espera a que el servidor haya recibido `n` avisos y los devuelve.
std::vector<ServicioSimulado::Llamada> avisos_recibidos(const ServicioSimulado& servidor, std::size_t n) {
  std::vector<ServicioSimulado::Llamada> llamadas;
  prueba::esperar_que([&] {
    llamadas = servidor.llamadas(kRutaAvisos);
    return llamadas.size() >= n;
  });
  return llamadas;
}

TEST(Avisos, LlegaConElNombreElTituloYElCuerpoEscapado) {
  auto servidor = servidor_de_avisos();
  Avisos avisos;
  avisos.notificar("Aviso de A&B <Sur>", "Tom & Jerry <b>ya</b> \"dijo\" 'hola' — ñandú");

  auto llamadas = avisos_recibidos(servidor, 1);
  ASSERT_EQ(llamadas.size(), 1u);
  EXPECT_EQ(llamadas[0].metodo, "Notify");
  GVariant* a = llamadas[0].argumentos.get();
  ASSERT_EQ(g_variant_n_children(a), 8u);
  EXPECT_EQ(ServicioSimulado::texto(llamadas[0], 0), "Pellicord");
  GVariant* reemplaza = g_variant_get_child_value(a, 1);
  GVariant* r = g_variant_get_variant(reemplaza);
  EXPECT_EQ(g_variant_get_uint32(r), 0u);
  g_variant_unref(r);
  g_variant_unref(reemplaza);
  // El resumen es texto llano; solo el cuerpo admite marcado.
  EXPECT_EQ(ServicioSimulado::texto(llamadas[0], 3), "Aviso de A&B <Sur>");
  EXPECT_EQ(ServicioSimulado::texto(llamadas[0], 4),
            "Tom &amp; Jerry &lt;b&gt;ya&lt;/b&gt; &quot;dijo&quot; &apos;hola&apos; — ñandú");
  GVariant* plazo = g_variant_get_child_value(a, 7);
  GVariant* p = g_variant_get_variant(plazo);
  EXPECT_EQ(g_variant_get_int32(p), -1);  // el plazo que elija el servidor
  g_variant_unref(p);
  g_variant_unref(plazo);
}

TEST(Avisos, SeEnvianDesdeCualquierHilo) {
  auto servidor = servidor_de_avisos();
  const Avisos avisos;
  std::vector<std::thread> hilos;
  for (int i = 0; i < 8; ++i)
    hilos.emplace_back(
        [&avisos, i] { avisos.notificar("Perfil actualizado", "cuerpo " + std::to_string(i)); });
  for (auto& h : hilos) h.join();

  auto llamadas = avisos_recibidos(servidor, 8);
  std::set<std::string> cuerpos;
  for (const auto& l : llamadas) cuerpos.insert(ServicioSimulado::texto(l, 4));
  std::set<std::string> esperados;
  for (int i = 0; i < 8; ++i) esperados.insert("cuerpo " + std::to_string(i));
  EXPECT_EQ(cuerpos, esperados);
}

TEST(Avisos, SinServidorDeAvisosSeDejaPasar) {
  Avisos avisos;
  avisos.notificar("Hay una actualización", "nadie lo verá");
  // La conexión sigue sirviendo cuando el servidor aparece.
  auto servidor = servidor_de_avisos();
  avisos.notificar("Perfil actualizado", "este sí");
  auto llamadas = avisos_recibidos(servidor, 1);
  ASSERT_EQ(llamadas.size(), 1u);
  EXPECT_EQ(ServicioSimulado::texto(llamadas[0], 4), "este sí");
}

TEST(Avisos, SinBusDeSesionNoHacenNada) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        Avisos avisos;
        avisos.notificar("Pellicord", "sin bus");
        Avisos(nullptr).notificar("Pellicord", "sin conexión");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Avisos, EscaparMarcado) {
  struct Caso {
    std::string entrada;
    std::string esperado;
  } casos[] = {
      {"Se está instalando la versión 1.2.0.", "Se está instalando la versión 1.2.0."},
      {"a<b>c&d\"e'f", "a&lt;b&gt;c&amp;d&quot;e&apos;f"},
      {"ya &amp; escapado", "ya &amp;amp; escapado"},
      {"mal \xff formado", "mal \xEF\xBF\xBD formado"},
      // Un NUL no corta el texto: pasa a U+FFFD, como lo mal formado.
      {std::string("antes\0después", 14), "antes\xEF\xBF\xBD""después"},
  };
  for (const auto& c : casos) EXPECT_EQ(escapar_marcado(c.entrada), c.esperado) << c.entrada;
}

}  // namespace
}  // namespace pellicord
