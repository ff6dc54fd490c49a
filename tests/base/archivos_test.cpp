#include "base/archivos.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fixtures/carpeta_temporal.hpp"
#include "fixtures/fifo.hpp"
#include "fixtures/imprimir.hpp"
#include "fixtures/topes_proceso.hpp"
#include "fixtures/resultado.hpp"

namespace pellicord {
namespace {

namespace fs = std::filesystem;
using prueba::arbol;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;

// Entregado, el descriptor sigue abierto y ya no es del Descriptor: ni cerrar ni su destructor lo
// cierran (al revés que soltar una guardia del candado, que suelta lo que tiene).
TEST(Descriptor, EntregadoSigueAbiertoParaQuienLoRecibe) {
  int fd = -1;
  {
    Descriptor d(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(d.abierto());
    fd = d.entregar();
    EXPECT_FALSE(d.abierto());
    EXPECT_TRUE(d.cerrar());
  }
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  ::close(fd);
}

class EscribirPorTemporal : public ::testing::Test {
 protected:
  fs::path destino() const { return t / "a.json"; }
  CarpetaTemporal t;
};

TEST_F(EscribirPorTemporal, ConservaLosPermisosDelQueReemplaza) {
  for (mode_t m : {0600, 0640, 0604, 0755}) {
    SCOPED_TRACE(m);
    escribir_archivo(destino(), "viejo");
    ASSERT_EQ(::chmod(destino().c_str(), m), 0);
    ASSERT_TRUE(escribir_por_temporal(destino(), ruta_temporal, "nuevo"));
    EXPECT_EQ(leer_archivo(destino()), "nuevo");
    EXPECT_EQ(prueba::permisos(destino()), m);
  }
  // Un modo pedido gana; sin archivo previo ni modo, el de siempre.
  ASSERT_TRUE(escribir_por_temporal(destino(), ruta_temporal, "x", 0600));
  EXPECT_EQ(prueba::permisos(destino()), 0600u);
  const mode_t mascara = ::umask(022);
  ::umask(mascara);
  ASSERT_TRUE(escribir_por_temporal(t / "nuevo.json", ruta_temporal, "x"));
  EXPECT_EQ(prueba::permisos(t / "nuevo.json"), 0666u & ~mascara);
}

TEST_F(EscribirPorTemporal, UnEnlaceSeEscribeEnSuDestinoYSigueSiendoEnlace) {
  escribir_archivo(t / "otra/real.json", "viejo");
  ASSERT_EQ(::chmod((t / "otra/real.json").c_str(), 0600), 0);
  fs::create_symlink("otra/real.json", t / "intermedio.json");
  fs::create_symlink(t / "intermedio.json", destino());  // una cadena: relativo y absoluto
  ASSERT_TRUE(escribir_por_temporal(destino(), ruta_temporal, "nuevo"));
  EXPECT_EQ(arbol(t.ruta()), (std::map<std::string, std::string>{
                                 {"a.json", "<enlace> " + (t / "intermedio.json").string()},
                                 {"intermedio.json", "<enlace> otra/real.json"},
                                 {"otra", "<carpeta>"},
                                 {"otra/real.json", "nuevo"},
                             }));
  EXPECT_EQ(prueba::permisos(t / "otra/real.json"), 0600u);

  // Un enlace roto: se crea el archivo al que lleva.
  fs::create_symlink("falta.json", t / "roto.json");
  ASSERT_TRUE(escribir_por_temporal(t / "roto.json", ruta_temporal, "hecho"));
  EXPECT_TRUE(fs::is_symlink(t / "roto.json"));
  EXPECT_EQ(leer_archivo(t / "falta.json"), "hecho");

  // Un bucle de enlaces es un fallo, no una espera.
  fs::create_symlink("bucle2", t / "bucle1");
  fs::create_symlink("bucle1", t / "bucle2");
  EXPECT_EQ(prueba::fallo_de(escribir_por_temporal(t / "bucle1", ruta_temporal, "x")),
            Fallo::archivos("Too many levels of symbolic links (os error 40)"));
}

// Lo que quedó con el nombre del temporal (un corte a medias, un enlace plantado) no impide la
// escritura, y un enlace nunca se sigue: el archivo al que lleva queda igual.
TEST_F(EscribirPorTemporal, UnTemporalViejoOUnEnlacePlantadoNoSeSiguen) {
  escribir_archivo(destino(), "viejo");
  escribir_archivo(ruta_temporal(destino()), "resto de un corte");
  ASSERT_TRUE(escribir_por_temporal(destino(), ruta_temporal, "uno"));
  EXPECT_EQ(leer_archivo(destino()), "uno");

  escribir_archivo(t / "ajeno.txt", "no tocar");
  fs::create_symlink(t / "ajeno.txt", ruta_temporal(destino()));
  ASSERT_TRUE(escribir_por_temporal(destino(), ruta_temporal, "dos"));
  EXPECT_EQ(arbol(t.ruta()),
            (std::map<std::string, std::string>{{"a.json", "dos"}, {"ajeno.txt", "no tocar"}}));

  // Una carpeta con ese nombre no se borra: es un fallo y el destino queda igual.
  fs::create_directories(ruta_temporal(destino()) / "dentro");
  EXPECT_EQ(prueba::fallo_de(escribir_por_temporal(destino(), ruta_temporal, "tres")),
            Fallo::archivos("Is a directory (os error 21)"));
  EXPECT_EQ(leer_archivo(destino()), "dos");
}

TEST_F(EscribirPorTemporal, ElTemporalNombradoJuntoAlDestinoReal) {
  fs::create_directories(t / "otra");
  fs::create_symlink("otra/estado.json", t / "estado.json");
  ASSERT_TRUE(escribir_por_temporal(t / "estado.json", ruta_temporal_sin_extension, "e"));
  // Un temporal plantado junto al enlace no se toca: el temporal es otra/estado.tmp.
  escribir_archivo(t / "estado.tmp", "ajeno");
  ASSERT_TRUE(escribir_por_temporal(t / "estado.json", ruta_temporal_sin_extension, "f"));
  EXPECT_EQ(leer_archivo(t / "estado.tmp"), "ajeno");
  EXPECT_EQ(leer_archivo(t / "otra/estado.json"), "f");
  EXPECT_FALSE(fs::exists(t / "otra/estado.tmp"));
}

// Una escritura que falla da su fallo y deja la carpeta como estaba: el destino intacto y ningún
// temporal.
void falla_sin_dejar_temporal(const fs::path& carpeta, const fs::path& destino, const Fallo& esperado) {
  auto nombres = [&] {
    std::vector<std::string> r;
    for (const auto& [ruta, contenido] : arbol(carpeta)) r.push_back(ruta);
    return r;
  };
  const auto antes = arbol(carpeta);
  const auto nombres_antes = nombres();
  EXPECT_EQ(prueba::fallo_de(escribir_por_temporal(destino, ruta_temporal, std::string(256 * 1024, 'x'))),
            esperado);
  EXPECT_EQ(nombres(), nombres_antes);
  EXPECT_TRUE(arbol(carpeta) == antes);
}

TEST_F(EscribirPorTemporal, UnFalloAlEscribirOAlRenombrarNoDejaElTemporal) {
  escribir_archivo(destino(), "viejo");
  {
    prueba::LimiteDeTamano tope(4096);
    falla_sin_dejar_temporal(t.ruta(), destino(), fallo_errno(EFBIG));
  }
  // El rename no puede reemplazar una carpeta.
  escribir_archivo(t / "carpeta/dentro.txt", "d");
  falla_sin_dejar_temporal(t.ruta(), t / "carpeta", fallo_errno(EISDIR));
}

// Corre `cuerpo` en un hilo con su propio espacio de montajes y un tmpfs de `kib` KiB en `carpeta`:
// nadie más lo ve y desaparece con el hilo. Falso si el sistema no deja montar (sin privilegios).
bool con_tmpfs_propio(const fs::path& carpeta, int kib, const std::function<void()>& cuerpo) {
  bool montado = false;
  std::thread([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return;
    const std::string opciones = "size=" + std::to_string(kib) + "k";
    if (::mount("tmpfs", carpeta.c_str(), "tmpfs", 0, opciones.c_str()) != 0) return;
    montado = true;
    cuerpo();
  }).join();
  return montado;
}

TEST_F(EscribirPorTemporal, ConElDiscoLlenoNoDejaElTemporal) {
  const bool montado = con_tmpfs_propio(t.ruta(), 64, [&] {
    escribir_archivo(destino(), "viejo");
    falla_sin_dejar_temporal(t.ruta(), destino(), fallo_errno(ENOSPC));
  });
  if (!montado) GTEST_SKIP() << "sin permiso para montar un tmpfs";
}

// Por un enlace solo se escribe en un archivo regular o en un nombre que aún no existe. Con otra
// cosa al final (un dispositivo, un FIFO, un socket, una carpeta), la escritura falla nombrándola y
// nada se crea, se borra ni se renombra.
struct FinDeEnlace {
  const char* nombre;
  std::function<void(const fs::path&)> crear;  // lo que hay al final del enlace
  bool se_escribe;
};

void escribir_por_enlace(const fs::path& carpeta, const FinDeEnlace& c) {
  SCOPED_TRACE(c.nombre);
  const fs::path fin = carpeta / "otra/fin";
  const fs::path enlace = carpeta / "config/ajustes.json";
  fs::create_directories(fin.parent_path());
  fs::create_directories(enlace.parent_path());
  c.crear(fin);
  fs::create_symlink(fin, enlace);
  const auto antes = arbol(carpeta);
  const auto tipo = fs::symlink_status(fin).type();

  auto r = escribir_por_temporal(enlace, ruta_temporal, "nuevo");
  EXPECT_TRUE(fs::is_symlink(enlace));
  if (c.se_escribe) {
    EXPECT_TRUE(r) << describir_fallo(r.error());
    auto despues = antes;
    despues["otra/fin"] = "nuevo";
    EXPECT_EQ(arbol(carpeta), despues);
    return;
  }
  const Fallo f = prueba::fallo_de(r);
  EXPECT_EQ(f, Fallo::archivos(fin.string() + ": no es un archivo regular"));
  EXPECT_EQ(describir_fallo(f), "Error de archivos: " + fin.string() + ": no es un archivo regular");
  EXPECT_EQ(arbol(carpeta), antes);
  EXPECT_EQ(fs::symlink_status(fin).type(), tipo);
}

TEST(EscribirPorEnlace, SoloAUnArchivoRegularOAUnNombreNuevo) {
  const FinDeEnlace casos[] = {
      {"archivo regular", [](const fs::path& p) { escribir_archivo(p, "viejo"); }, true},
      {"nombre que no existe", [](const fs::path&) {}, true},
      // El temporal junto al final no es nuestro: un archivo del usuario con ese nombre se queda.
      {"archivo regular con un fin.tmp ajeno al lado",
       [](const fs::path& p) {
         escribir_archivo(p, "viejo");
         escribir_archivo(ruta_temporal(p), "ajeno");
       },
       true},
      {"FIFO", prueba::crear_fifo, false},
      {"socket", prueba::crear_socket, false},
      {"carpeta", [](const fs::path& p) { escribir_archivo(p / "dentro.txt", "d"); }, false},
  };
  for (const auto& c : casos) {
    CarpetaTemporal t;
    escribir_por_enlace(t.ruta(), c);
  }
}

// Un dispositivo (con los números de /dev/null) en un tmpfs propio: si el arreglo faltara, lo que se
// reemplaza es ese nodo y no uno de la máquina.
TEST(EscribirPorEnlace, NuncaAUnDispositivo) {
  CarpetaTemporal t;
  auto crear_nulo = [](const fs::path& p) {
    return ::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  };
  bool se_puede = false;
  const bool montado = con_tmpfs_propio(t.ruta(), 64, [&] {
    se_puede = crear_nulo(t / "sonda") && fs::remove(t / "sonda");
    if (se_puede)
      escribir_por_enlace(t.ruta(),
                          {"dispositivo", [&](const fs::path& p) { ASSERT_TRUE(crear_nulo(p)); }, false});
  });
  if (!montado) GTEST_SKIP() << "sin permiso para montar un tmpfs";
  if (!se_puede) GTEST_SKIP() << "sin permiso para crear un dispositivo (mknod)";
}

TEST(LeerEntero, NoEsperaAUnFifo) {
  CarpetaTemporal t;
  prueba::crear_fifo(t / "tubo");
  auto r = prueba::esperar_sin_colgarse(
      std::async(std::launch::async, [&] { return leer_entero(t / "tubo"); }), {t / "tubo"});
  EXPECT_EQ(prueba::fallo_de(r), Fallo::archivos("no es un archivo regular"));
}

std::span<const unsigned char> bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Nunca escribe sobre algo que ya está, ni a través de un enlace; el modo no depende de la máscara.
TEST(ArchivoNuevo, SoloCreaYConElModoPedido) {
  prueba::CarpetaTemporal t;
  mode_t antes = ::umask(077);
  auto r = crear_archivo_nuevo(t / "nuevo", bytes("hola"), 0755);
  ::umask(antes);
  ASSERT_TRUE(r);
  EXPECT_EQ(leer_archivo(t / "nuevo"), "hola");
  EXPECT_EQ(fs::status(t / "nuevo").permissions(), static_cast<fs::perms>(0755));

  EXPECT_EQ(prueba::fallo_de(crear_archivo_nuevo(t / "nuevo", bytes("otro"), 0755)), fallo_errno(EEXIST));
  EXPECT_EQ(leer_archivo(t / "nuevo"), "hola");

  prueba::escribir_archivo(t / "destino", "intacto");
  fs::create_symlink(t / "destino", t / "enlace");
  EXPECT_FALSE(crear_archivo_nuevo(t / "enlace", bytes("otro"), 0755));
  EXPECT_EQ(leer_archivo(t / "destino"), "intacto");
  EXPECT_TRUE(fs::is_symlink(t / "enlace"));
}

}  // namespace
}  // namespace pellicord
