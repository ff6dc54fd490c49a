#include "sync/instalar.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/archivos.hpp"
#include "base/hash.hpp"
#include "sync/carpetas.hpp"
#include "sync/estado.hpp"

namespace pellicord {

namespace fs = std::filesystem;

namespace {

// Lo que una descarga en curso necesita entre un trozo y otro. Al descartarse (la descarga se
// cortó) cierra su archivo; el archivo a medias queda hasta que se borre staging.
struct Descarga {
  std::string ruta;
  std::string formato;
  std::string hash;
  fs::path staged;
  int fd = -1;
  std::optional<Hasher> hasher;
  std::function<void()> al_exito;

  ~Descarga() {
    if (fd >= 0) ::close(fd);
  }

  Vacio comenzar() {
    fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return error(fallo_errno());
    auto h = crear_hasher(formato);
    if (!h) return error(std::move(h.error()));
    hasher.emplace(std::move(*h));
    return {};
  }

  // Cada trozo se resume y se escribe entero antes de aceptar el siguiente.
  Vacio recibir(std::span<const unsigned char> trozo) {
    actualizar_hasher(*hasher, trozo);
    return escribir_todo(fd, trozo);
  }

  Vacio terminar() {
    int cerrado = ::close(fd);
    fd = -1;
    if (cerrado != 0) return error(fallo_errno());
    if (!hash_coincide(hash, finalizar_hasher(std::move(*hasher)))) {
      ::unlink(staged.c_str());
      return error(Fallo::hash_distinto(ruta));
    }
    if (al_exito) al_exito();
    return {};
  }
};

void borrar_carpeta(const fs::path& carpeta) {
  std::error_code ec;
  fs::remove_all(carpeta, ec);
}

void avisar(const EmitirProgreso& emitir, FaseProgreso fase, std::uint64_t hecho, std::uint64_t total,
            std::string detalle = {}) {
  if (emitir) emitir(Progreso{fase, hecho, total, std::move(detalle)});
}

// Las descargas en el orden de la lista, cuatro a la vez; el primer fallo corta las demás.
Vacio descargar_todo(const std::vector<ArchivoRemoto>& lista, std::shared_ptr<ClienteHttp> cliente,
                     const fs::path& staging, const EmitirProgreso& emitir) {
  if (lista.empty()) return {};
  const std::uint64_t total = lista.size();
  std::atomic<std::uint64_t> hechas{0};
  const auto limite = cliente->limite_sin_datos();
  LoteHttp lote(std::move(cliente), descargas_en_vuelo);
  for (std::size_t i = 0; i < lista.size(); ++i) {
    lote.agregar(transferencia_archivo(lista[i], archivo_staging(staging, i), limite, [&, i] {
      avisar(emitir, FaseProgreso::Descargando, ++hechas, total, detalle_progreso(lista[i].ruta));
    }));
  }
  return lote.ejecutar();
}

}  // namespace

Transferencia transferencia_archivo(const ArchivoRemoto& archivo, fs::path staged,
                                    std::chrono::milliseconds limite_sin_datos, std::function<void()> al_exito) {
  auto d = std::make_shared<Descarga>();
  d->ruta = archivo.ruta;
  d->formato = archivo.formato_hash;
  d->hash = archivo.hash;
  d->staged = std::move(staged);
  d->al_exito = std::move(al_exito);
  Transferencia t;
  t.url = archivo.url.href();
  // Sin límite total (un archivo grande tarda lo que tarde), pero sí sin datos.
  t.limite_sin_datos = limite_sin_datos;
  t.al_comenzar = [d] { return d->comenzar(); };
  t.al_recibir = [d](std::span<const unsigned char> trozo) { return d->recibir(trozo); };
  t.al_terminar = [d] { return d->terminar(); };
  return t;
}

Vacio descargar_archivo(std::shared_ptr<ClienteHttp> cliente, const ArchivoRemoto& archivo,
                        const fs::path& staged) {
  const auto limite = cliente->limite_sin_datos();
  LoteHttp lote(std::move(cliente), 1);
  lote.agregar(transferencia_archivo(archivo, staged, limite));
  return lote.ejecutar();
}

Vacio instalar_plan(Plan plan, std::shared_ptr<ClienteHttp> cliente, const fs::path& carpeta_perfil,
                    const EmitirProgreso& emitir, const std::function<Vacio()>& antes_de_aplicar,
                    const FuncionRenombrar& renombrar) {
  const fs::path staging = carpeta_staging(carpeta_perfil);
  borrar_carpeta(staging);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return error(fallo_archivos(ec));

  avisar(emitir, FaseProgreso::Descargando, 0, plan.descargar.size());
  if (auto r = descargar_todo(plan.descargar, std::move(cliente), staging, emitir); !r) {
    borrar_carpeta(staging);
    return r;
  }

  if (plan.descargar.empty() && plan.quitar.empty())
    return escribir_estado(ruta_estado(carpeta_perfil), plan.nuevo);

  // Lo que pudo cambiar mientras se descargaba (el juego abierto): nada se mueve entonces.
  if (antes_de_aplicar) {
    if (auto r = antes_de_aplicar(); !r) {
      borrar_carpeta(staging);
      return r;
    }
  }

  avisar(emitir, FaseProgreso::Aplicando, 0, 1);
  const fs::path respaldos = carpeta_respaldos(carpeta_perfil);
  std::string sello = sello_respaldo(respaldos);
  const fs::path carpeta_respaldo = respaldos / sello;
  auto registro = armar_respaldo(std::move(sello), plan, carpeta_perfil);
  if (!registro) return error(std::move(registro.error()));
  if (auto r = escribir_respaldo(ruta_registro_respaldo(carpeta_respaldo), *registro); !r) return r;

  if (auto r = aplicar_cambios(registro->guardados, carpeta_perfil, carpeta_respaldo, plan.descargar, staging,
                               renombrar);
      !r) {
    (void)restaurar_respaldo(carpeta_perfil, carpeta_respaldo, renombrar);
    borrar_carpeta(staging);
    return r;
  }
  if (auto r = escribir_estado(ruta_estado(carpeta_perfil), plan.nuevo); !r) return r;
  borrar_carpeta(staging);
  podar_respaldos(respaldos);
  avisar(emitir, FaseProgreso::Listo, 1, 1);
  return {};
}

}  // namespace pellicord
