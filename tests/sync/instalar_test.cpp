#include "sync/instalar.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/constructor_pack.hpp"
#include "fixtures/imprimir.hpp"
#include "fixtures/topes_proceso.hpp"
#include "fixtures/resultado.hpp"
#include "fixtures/servidor_http.hpp"
#include "sync/carpetas.hpp"
#include "syncfs_espiado.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prueba::arbol;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::RespuestaPrueba;
using prueba::ServidorHttp;

// El archivo `ruta` del perfil, servido en `url` con `bytes` (con un formato que no es sha1 ni
// sha256, un resumen cualquiera).
ArchivoRemoto archivo_remoto(const std::string& url, std::string ruta, std::string_view bytes,
                             std::string formato = "sha1") {
  ArchivoRemoto a;
  a.ruta = std::move(ruta);
  a.url = parsear_url(url).value();
  a.formato_hash = formato;
  a.hash = formato == "sha1" || formato == "sha256" ? prueba::resumen_hex(formato, bytes) : "00";
  return a;
}

// Un plan que solo instala ese archivo.
Plan plan_de(const ArchivoRemoto& a) {
  Plan plan;
  plan.descargar = {a};
  plan.nuevo = {"perfil", "1", {{a.ruta, a.formato_hash + ":" + a.hash}}};
  return plan;
}

// Un archivo suelto.
class DescargarArchivo : public ::testing::Test {
 protected:
  ArchivoRemoto archivo(const std::string& ruta, std::string_view bytes, std::string formato = "sha1") {
    return archivo_remoto(servidor_.url(ruta), "mods/x.jar", bytes, std::move(formato));
  }

  // Holgado: una máquina cargada puede tardar en la conexión TLS; los servidores detenidos
  // de las pruebas callan bastante más que esto.
  static Entorno con_limite() {
    Entorno e = entorno_de_compilacion({});
    e.limite_sin_datos = 1500ms;
    return e;
  }

  ServidorHttp servidor_;
  CarpetaTemporal carpeta_;
  PoolHilos bloqueante_{2};
  Descargas descargas_{{std::make_shared<ClienteHttp>(con_limite())}, bloqueante_};
};

TEST_F(DescargarArchivo, QuedaEnStagingSoloSiCoincide) {
  const std::string grande(3'000'000, 'g');
  servidor_.servir("/grande", grande);
  fs::path staged = carpeta_ / "0";
  escribir_archivo(staged, "lo que había antes, más largo que nada");
  ASSERT_TRUE(descargar_archivo(descargas_, archivo("/grande", grande), staged));
  EXPECT_EQ(leer_archivo(staged), grande);

  // Un enlace plantado en staging no se sigue: el archivo al que lleva queda igual.
  escribir_archivo(carpeta_ / "ajeno.txt", "no tocar");
  fs::create_symlink(carpeta_ / "ajeno.txt", carpeta_ / "2");
  ASSERT_TRUE(descargar_archivo(descargas_, archivo("/grande", grande), carpeta_ / "2"));
  EXPECT_EQ(leer_archivo(carpeta_ / "2"), grande);
  EXPECT_EQ(leer_archivo(carpeta_ / "ajeno.txt"), "no tocar");

  // Hash en mayúsculas: vale igual.
  auto a = archivo("/grande", grande, "sha256");
  for (auto& c : a.hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(descargar_archivo(descargas_, a, carpeta_ / "1"));

  // Un resumen distinto solo en su último dígito: tampoco.
  auto casi = archivo("/grande", grande, "sha256");
  casi.hash = prueba::otro_digito(casi.hash);
  EXPECT_EQ(prueba::fallo_de(descargar_archivo(descargas_, casi, carpeta_ / "3")),
            Fallo::hash_distinto("mods/x.jar"));
  EXPECT_FALSE(fs::exists(carpeta_ / "3"));

  // Otro contenido: se borra y se nombra la ruta.
  servidor_.servir("/otro", "otro contenido");
  EXPECT_EQ(prueba::fallo_de(descargar_archivo(descargas_, archivo("/otro", "esperado"), staged)),
            Fallo::hash_distinto("mods/x.jar"));
  EXPECT_FALSE(fs::exists(staged));
}

// Sin límite total y con el límite sin datos contado desde el último byte: un archivo que llega
// despacio pero sin pararse, durante el doble de ese límite, se descarga entero.
TEST_F(DescargarArchivo, LentaPeroConstanteTermina) {
  RespuestaPrueba constante;
  constante.cuerpo = "0123456789";
  constante.goteo = 300ms;
  servidor_.responder("/constante", constante);
  ASSERT_TRUE(descargar_archivo(descargas_, archivo("/constante", constante.cuerpo), carpeta_ / "0"));
  EXPECT_EQ(leer_archivo(carpeta_ / "0"), "0123456789");
}

TEST_F(DescargarArchivo, Fallos) {
  servidor_.servir("/x", "datos");
  RespuestaPrueba lenta;
  lenta.cuerpo = "0123456789";
  lenta.pausa_en = 2;
  lenta.pausa = 5s;
  servidor_.responder("/lenta", lenta);
  RespuestaPrueba sin_cabecera;
  sin_cabecera.cuerpo = "x";
  sin_cabecera.demora = 5s;
  servidor_.responder("/sin-cabecera", sin_cabecera);
  struct Caso {
    const char* nombre;
    ArchivoRemoto archivo;
    fs::path staged;
    Fallo esperado;
    std::optional<std::string> queda;  // el archivo de staging después
  };
  const Caso casos[] = {
      {"404: ni se crea", archivo("/falta", ""), carpeta_ / "a",
       Fallo::red("HTTP status client error (404 Not Found) for url (" + servidor_.url("/falta") + ")"),
       std::nullopt},
      {"formato desconocido: queda vacío", archivo("/x", "datos", "md5"), carpeta_ / "b",
       Fallo::formato_invalido("formato de hash no soportado: md5"), ""},
      {"carpeta que no existe", archivo("/x", "datos"), carpeta_ / "no/hay",
       Fallo::archivos("No such file or directory (os error 2)"), std::nullopt},
      {"sin bytes durante el cuerpo", archivo("/lenta", "0123456789"), carpeta_ / "c",
       Fallo::red("request or response body error for url (" + servidor_.url("/lenta") + ")"), ""},
      {"sin cabecera", archivo("/sin-cabecera", "x"), carpeta_ / "d",
       Fallo::red("error sending request for url (" + servidor_.url("/sin-cabecera") + ")"), std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(prueba::fallo_de(descargar_archivo(descargas_, c.archivo, c.staged)), c.esperado);
    if (c.queda) {
      EXPECT_EQ(leer_archivo(c.staged), *c.queda);
    } else {
      EXPECT_FALSE(fs::exists(c.staged));
    }
  }
}

// Una parada que llega con el último archivo descargado, o mientras staging va al disco (su
// syncfs), o un syncfs de staging que falla: la instalación termina con eso sin mover nada, sin
// estado y sin staging. La parada que llega con el último archivo ni espera al syncfs.
TEST(AntesDeAplicar, NadaSeMueve) {
  enum class Que { ParadaConElUltimo, ParadaEnElSyncfs, SyncfsFallido };
  const struct {
    const char* nombre;
    Que que;
    Fallo esperado;
    int syncfs;  // los pedidos
  } casos[] = {
      {"parada con el último archivo", Que::ParadaConElUltimo, fallo_detenido(), 0},
      {"parada durante el syncfs", Que::ParadaEnElSyncfs, fallo_detenido(), 1},
      {"syncfs fallido", Que::SyncfsFallido, Fallo::archivos("Input/output error (os error 5)"), 1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ServidorHttp servidor;
    servidor.servir("/a", "contenido");
    CarpetaTemporal carpeta;
    PoolHilos bloqueante{2};
    SolicitudParada parada;
    Descargas descargas{{std::make_shared<ClienteHttp>(entorno_de_compilacion({})), &parada}, bloqueante};
    const Plan plan = plan_de(archivo_remoto(servidor.url("/a"), "mods/a.jar", "contenido"));
    const fs::path perfil = carpeta / "perfil";
    escribir_archivo(perfil / "mods/viejo.jar", "viejo");
    const auto antes = arbol(perfil);

    std::atomic<int> syncfs_pedidos = 0;
    prueba::EspiaSyncfs espia([&] {
      ++syncfs_pedidos;
      if (c.que == Que::ParadaEnElSyncfs) parada.pedir();
      return c.que == Que::SyncfsFallido && syncfs_pedidos == 1 ? EIO : 0;
    });
    bool ultimo = false;
    auto emitir = [&](Progreso p) {
      if (p.fase != FaseProgreso::Descargando || p.hecho != 1 || p.total != 1) return;
      ultimo = true;
      if (c.que == Que::ParadaConElUltimo) parada.pedir();
    };
    EXPECT_EQ(prueba::fallo_de(instalar_plan(plan, perfil, descargas, emitir)), c.esperado);
    EXPECT_TRUE(ultimo);
    EXPECT_EQ(arbol(perfil, {".pellicord"}), antes);
    EXPECT_FALSE(fs::exists(carpeta_staging(perfil)));
    EXPECT_FALSE(fs::exists(ruta_estado(perfil)));
    EXPECT_EQ(syncfs_pedidos, c.syncfs);
  }
}

// Un archivo mucho más grande que la cola de su descarga, con el escritor retenido: los dos hilos
// del grupo bloqueante quedan ocupados hasta que la transferencia se pausa con la cola llena.
class ColaLlena : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bytes que no se repiten de un bloque al otro: un bloque fuera de orden cambia el archivo.
    cuerpo_.resize(6 * cola_por_descarga);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& c : cuerpo_) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
    servidor_.servir("/grande", cuerpo_);
    auto liberado = soltar_.get_future().share();
    for (std::size_t i = 0; i < bloqueante_.hilos(); ++i)
      ASSERT_TRUE(bloqueante_.lanzar([liberado] { liberado.wait(); }));
    descargas_.al_pausar = [this](std::size_t en_cola) {
      std::lock_guard l(mutex_);
      colas_en_pausa_.push_back(en_cola);
      if (colas_en_pausa_.size() == 1) pausada_.set_value();
    };
  }
  void TearDown() override {
    soltar();
    if (instalacion_.valid() && instalacion_.wait_for(0s) != std::future_status::ready) {
      parada_.pedir();
      instalacion_.wait();
    }
  }

  fs::path perfil() const { return carpeta_ / "perfil"; }

  // La instalación del archivo, en otro hilo.
  void instalar() {
    Plan plan = plan_de(archivo_remoto(servidor_.url("/grande"), "mods/grande.jar", cuerpo_, "sha256"));
    instalacion_ = std::async(std::launch::async, [this, plan = std::move(plan)]() mutable {
      return instalar_plan(std::move(plan), perfil(), descargas_, {});
    });
  }

  void soltar() {
    if (!soltado_.exchange(true)) soltar_.set_value();
  }

  // Holgado: solo sirve para que la prueba falle en lugar de colgarse.
  static constexpr auto plazo = 30s;

  std::string cuerpo_;
  ServidorHttp servidor_;
  CarpetaTemporal carpeta_;
  PoolHilos bloqueante_{2};
  SolicitudParada parada_;
  Descargas descargas_{{std::make_shared<ClienteHttp>(entorno_de_compilacion({})), &parada_}, bloqueante_};
  std::promise<void> soltar_;
  std::atomic<bool> soltado_{false};
  std::mutex mutex_;
  std::vector<std::size_t> colas_en_pausa_;
  std::promise<void> pausada_;
  std::future<Vacio> instalacion_;
};

// Retenido el escritor, la transferencia se pausa con la cola llena y sin pasarse de ella; suelto,
// la transferencia sigue y el archivo queda entero y en orden.
TEST_F(ColaLlena, LaTransferenciaPausadaSigueCuandoElEscritorVaciaLaCola) {
  instalar();
  ASSERT_EQ(pausada_.get_future().wait_for(plazo), std::future_status::ready) << "nunca se llenó la cola";
  soltar();
  ASSERT_EQ(instalacion_.wait_for(plazo), std::future_status::ready) << "la transferencia pausada no siguió";
  auto r = instalacion_.get();
  ASSERT_TRUE(r) << describir_fallo(r.error());
  EXPECT_TRUE(leer_archivo(perfil() / "mods/grande.jar") == cuerpo_);
  EXPECT_FALSE(fs::exists(carpeta_staging(perfil())));
  std::lock_guard l(mutex_);
  for (std::size_t en_cola : colas_en_pausa_) EXPECT_LE(en_cola, cola_por_descarga);
}

// Una parada mientras la transferencia está pausada: nada queda en staging ni en el perfil.
TEST_F(ColaLlena, UnaParadaEnPausaNoDejaStaging) {
  instalar();
  ASSERT_EQ(pausada_.get_future().wait_for(plazo), std::future_status::ready) << "nunca se llenó la cola";
  parada_.pedir();
  soltar();
  ASSERT_EQ(instalacion_.wait_for(plazo), std::future_status::ready);
  EXPECT_EQ(prueba::fallo_de(instalacion_.get()), fallo_detenido());
  EXPECT_FALSE(fs::exists(carpeta_staging(perfil())));
  EXPECT_FALSE(fs::exists(perfil() / "mods/grande.jar"));
  EXPECT_FALSE(fs::exists(ruta_estado(perfil())));
}

// La escritura falla con la transferencia pausada: al reanudarla para que termine, curl entrega
// enseguida el trozo que retenía y el escritor lo rechaza. La instalación falla con ese fallo de
// archivos (el proceso sigue) y nada queda en staging ni en el perfil.
TEST_F(ColaLlena, UnaEscrituraFallidaEnPausaHaceFallarLaDescarga) {
  instalar();
  ASSERT_EQ(pausada_.get_future().wait_for(plazo), std::future_status::ready) << "nunca se llenó la cola";
  {
    prueba::LimiteDeTamano limite(64u << 10);
    soltar();
    ASSERT_EQ(instalacion_.wait_for(plazo), std::future_status::ready);
  }
  EXPECT_EQ(prueba::fallo_de(instalacion_.get()), Fallo::archivos("File too large (os error 27)"));
  EXPECT_FALSE(fs::exists(carpeta_staging(perfil())));
  EXPECT_FALSE(fs::exists(perfil() / "mods/grande.jar"));
  EXPECT_FALSE(fs::exists(ruta_estado(perfil())));
}

}  // namespace
}  // namespace pellicord
