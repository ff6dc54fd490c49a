#include "sync/instalar.hpp"

#include <fcntl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/archivos.hpp"
#include "base/hash.hpp"
#include "sync/carpetas.hpp"
#include "sync/estado.hpp"

namespace pellicord {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t bufer_recepcion = 256u << 10;  // lo más que libcurl entrega de una vez
constexpr std::size_t trozo_cola = 512u << 10;       // cada bloque de la cola
constexpr off_t tramo_adelanto = 8 << 20;            // cada cuánto se empieza a escribir al disco
constexpr std::uint64_t tramo_asiento = 64 << 20;    // cada cuánto se lleva al disco (fsync)

// Los bloques de la cola de una etapa de descargas: se piden cuando faltan y se reusan de un
// archivo al otro hasta el final de la etapa, así ningún byte recibido cae en memoria recién
// pedida al sistema. Nunca hay más que los que llenan a la vez las colas de la ventana.
class Bloques {
 public:
  using Bloque = std::unique_ptr<unsigned char[]>;

  Bloque tomar() {
    {
      std::lock_guard l(mutex_);
      if (!libres_.empty()) {
        Bloque b = std::move(libres_.back());
        libres_.pop_back();
        return b;
      }
    }
    return std::make_unique_for_overwrite<unsigned char[]>(trozo_cola);
  }
  void devolver(Bloque b) {
    std::lock_guard l(mutex_);
    libres_.push_back(std::move(b));
  }

 private:
  std::mutex mutex_;
  std::vector<Bloque> libres_;  // el último devuelto sale primero: sigue en la caché
};

// Lo mandado al disco en toda una etapa de descargas. Cada vez que pasa otro tramo, quien lo
// cruza lleva su archivo al disco (fsync), y el disco, con él, lo que ya recibió de los demás: así
// el disco (y, en una máquina virtual, el del anfitrión) escribe mientras llega el resto, y lo que
// queda para el final no crece con lo descargado.
class Asientos {
 public:
  // ¿Le toca el fsync a quien acaba de mandar estos bytes?
  bool mandados(off_t bytes) {
    const std::uint64_t antes = mandado_.fetch_add(static_cast<std::uint64_t>(bytes));
    return (antes + static_cast<std::uint64_t>(bytes)) / tramo_asiento != antes / tramo_asiento;
  }

 private:
  std::atomic<std::uint64_t> mandado_{0};
};

// Un archivo del juego que llega. El hilo del lote copia cada trozo en el bloque que llena, y cada
// bloque lleno (y el último, al terminar el cuerpo) pasa a la cola; dos trabajos del grupo
// bloqueante la recorren en orden a la vez, uno resume y otro escribe. Con la cola llena la
// transferencia se pausa (las demás siguen) hasta que hay lugar. Un tercero, aparte de la cola,
// va mandando al disco lo ya escrito, así el disco trabaja durante la descarga. Cuando terminan,
// el último cierra el archivo (antes lo lleva al disco, o empieza a escribir lo que falta si quien
// llama lleva después todo el sistema de archivos al disco), compara el resumen y avisa al lote.
class Escritor : public std::enable_shared_from_this<Escritor> {
 public:
  Escritor(const ArchivoRemoto& a, fs::path staged, PoolHilos& pool, std::shared_ptr<Bloques> bloques,
           std::shared_ptr<Asientos> asientos, bool al_disco, LoteHttp::Reanudar reanudar,
           const std::function<void(std::size_t)>& al_pausar)
      : ruta_(a.ruta),
        formato_(a.formato_hash),
        hash_(a.hash),
        staged_(std::move(staged)),
        pool_(pool),
        bloques_(std::move(bloques)),
        asientos_(std::move(asientos)),
        al_disco_(al_disco),
        reanudar_(std::move(reanudar)),
        al_pausar_(al_pausar) {}

  // Hilo del lote, antes del primer trozo: el archivo creado de nuevo y el resumen.
  Vacio comenzar() {
    auto fd = crear_temporal(staged_);
    if (!fd) return error(std::move(fd.error()));
    fd_ = std::move(*fd);
    auto h = crear_hasher(formato_);
    if (!h) return error(std::move(h.error()));
    hasher_.emplace(std::move(*h));
    return {};
  }

  // Hilo del lote: ¿cabe el trozo siguiente? Si no, la transferencia se pausa hasta que haya lugar.
  // Con la cola llena hay bloques cerrados que las etapas vacían: la pausa siempre termina.
  bool hay_lugar(std::size_t bytes) {
    std::size_t en_cola;
    {
      std::lock_guard l(mutex_);
      if (fallo_ || cancelado_ || en_cola_ == 0 || en_cola_ + bytes <= cola_por_descarga) return true;
      esperando_lugar_ = true;
      en_cola = en_cola_;
    }
    if (al_pausar_) al_pausar_(en_cola);
    return false;
  }

  // Hilo del lote: al bloque que se llena (solo lo toca este hilo hasta que pasa a la cola).
  Vacio recibir(std::span<const unsigned char> trozo) {
    while (!trozo.empty()) {
      if (!actual_) actual_ = bloques_->tomar();
      const std::size_t n = std::min(trozo.size(), trozo_cola - en_actual_);
      std::memcpy(actual_.get() + en_actual_, trozo.data(), n);
      en_actual_ += n;
      trozo = trozo.subspan(n);
      std::lock_guard l(mutex_);
      if (fallo_) return error(*fallo_);
      if (cancelado_) return error(fallo_detenido());
      en_cola_ += n;
      if (en_actual_ == trozo_cola) cerrar_bloque();
    }
    return {};
  }

  // Hilo del lote: el cuerpo llegó entero. El resultado llega después por `pendiente`.
  Vacio terminar(LoteHttp::Pendiente pendiente, std::function<void()> al_exito) {
    std::lock_guard l(mutex_);
    if (fallo_) return error(*fallo_);
    if (en_actual_ > 0) cerrar_bloque();
    fin_ = true;
    pendiente_ = std::move(pendiente);
    al_exito_ = std::move(al_exito);
    lanzar(Resumir);
    lanzar(Escribir);
    return {};
  }

  // Cualquier hilo: lo que falta se descarta y los trabajos terminan en cuanto pueden.
  void cancelar() {
    std::lock_guard l(mutex_);
    cancelado_ = true;
    cv_.notify_all();
  }

  // Hasta que ningún trabajo toque el archivo.
  void esperar() {
    std::unique_lock l(mutex_);
    cv_.wait(l, [&] {
      return !etapas_[Resumir].trabajando && !etapas_[Escribir].trabajando && !adelantando_ && !entregando_;
    });
  }

 private:
  enum Etapa { Resumir = 0, Escribir = 1 };
  struct EstadoEtapa {
    std::uint64_t proximo = 0;  // número del próximo bloque
    bool trabajando = false;
    bool al_final = false;  // recorrió el cuerpo entero
  };
  struct Lleno {
    Bloques::Bloque datos;
    std::size_t largo;
    int hechas = 0;  // etapas que ya pasaron por él
  };

  // Con el mutex tomado: el bloque que se llenaba pasa a la cola y las etapas lo ven.
  void cerrar_bloque() {
    cola_.push_back({std::move(actual_), en_actual_});
    en_actual_ = 0;
    lanzar(Resumir);
    lanzar(Escribir);
  }

  // Con el mutex tomado: un trabajo para la etapa si tiene qué hacer y no hay otro.
  void lanzar(Etapa etapa) {
    EstadoEtapa& e = etapas_[etapa];
    if (e.trabajando || e.al_final) return;
    if (e.proximo == base_ + cola_.size() && !fin_) return;
    e.trabajando = true;
    // Quien descarga espera con el grupo bloqueante sin detener (el contexto lo detiene después
    // de las tareas, de donde salen las descargas): no se rechaza.
    (void)pool_.lanzar([yo = shared_from_this(), etapa] { yo->trabajar(etapa); });
  }

  void trabajar(Etapa etapa) {
    EstadoEtapa& e = etapas_[etapa];
    for (;;) {
      std::span<const unsigned char> datos;
      {
        std::unique_lock l(mutex_);
        if (!cancelado_ && !fallo_ && e.proximo < base_ + cola_.size()) {
          const Lleno& b = cola_[e.proximo - base_];
          datos = {b.datos.get(), b.largo};
        } else {
          if (!cancelado_ && !fallo_ && fin_) e.al_final = true;
          e.trabajando = false;
          cv_.notify_all();
          return entregar(std::move(l));
        }
      }
      // Un bloque de la cola no cambia ni se devuelve mientras alguna etapa no pasó por él.
      Vacio r;
      if (etapa == Resumir)
        actualizar_hasher(*hasher_, datos);
      else
        r = escribir_todo(fd_.fd(), datos);
      bool reanudar;
      {
        std::lock_guard l(mutex_);
        if (!r && !fallo_) fallo_ = std::move(r.error());
        if (etapa == Escribir) {
          escrito_ += static_cast<off_t>(datos.size());
          lanzar_adelanto();
        }
        ++cola_[e.proximo - base_].hechas;
        ++e.proximo;
        while (!cola_.empty() && cola_.front().hechas == 2) {
          en_cola_ -= cola_.front().largo;
          bloques_->devolver(std::move(cola_.front().datos));
          cola_.pop_front();
          ++base_;
        }
        reanudar = toca_reanudar();
        cv_.notify_all();
      }
      if (reanudar) reanudar_();
    }
  }

  // Con el mutex tomado: con la mitad de la cola libre (o con un fallo que dar), la transferencia
  // pausada sigue. Verdadero si quien llama la tiene que reanudar, ya sin el mutex.
  bool toca_reanudar() {
    if (!esperando_lugar_ || (en_cola_ > cola_por_descarga / 2 && !fallo_)) return false;
    esperando_lugar_ = false;
    return true;
  }

  // Con el mutex tomado: manda al disco lo escrito, de a tramos enteros; lo que queda al final es
  // de finalizar.
  void lanzar_adelanto() {
    if (adelantando_ || cancelado_ || escrito_ - adelantado_ < tramo_adelanto) return;
    adelantando_ = true;
    // Como el de las etapas, no se rechaza mientras la descarga espera.
    (void)pool_.lanzar([yo = shared_from_this()] { yo->adelantar(); });
  }

  // Bloquea mientras el disco escribe: por eso no es parte de la cola, que sigue vaciándose.
  void adelantar() {
    for (;;) {
      off_t desde, hasta;
      {
        std::unique_lock l(mutex_);
        desde = adelantado_;
        hasta = escrito_;
        if (cancelado_ || fallo_ || hasta - desde < tramo_adelanto) {
          adelantando_ = false;
          cv_.notify_all();
          return entregar(std::move(l));
        }
      }
      Vacio r = mandar_al_disco(desde, hasta - desde);
      bool reanudar;
      {
        std::lock_guard l(mutex_);
        adelantado_ = hasta;
        if (!r && !fallo_) fallo_ = std::move(r.error());
        reanudar = toca_reanudar();
      }
      if (reanudar) reanudar_();
    }
  }

  // Empieza a escribir ese tramo y, si le toca, lleva el archivo al disco. Un fallo de ese fsync
  // es el del archivo: el siguiente fsync del mismo descriptor ya no lo daría.
  Vacio mandar_al_disco(off_t desde, off_t largo) {
    adelantar_al_disco(fd_.fd(), desde, largo);
    if (asientos_->mandados(largo)) return llevar_al_disco(fd_.fd());
    return {};
  }

  // Con el mutex tomado, al dejar una etapa. Con el cuerpo entero y las dos etapas al final (o un
  // fallo sin ninguna en marcha), el resultado va una sola vez al lote: su continuación corre en
  // el hilo del lote y da el progreso.
  void entregar(std::unique_lock<std::mutex> l) {
    const bool quietos = !etapas_[Resumir].trabajando && !etapas_[Escribir].trabajando && !adelantando_;
    if (cancelado_) {
      // El último en dejarla suelta la cola: otra etapa puede estar leyendo un bloque.
      if (quietos) {
        cola_.clear();
        pendiente_.reset();
      }
      return;
    }
    const bool listo = etapas_[Resumir].al_final && etapas_[Escribir].al_final && quietos;
    const bool fallido = fallo_ && fin_ && quietos;
    if (entregando_ || !pendiente_ || !(listo || fallido)) return;
    entregando_ = true;
    auto pendiente = std::move(*pendiente_);
    pendiente_.reset();
    auto al_exito = std::move(al_exito_);
    std::optional<Fallo> fallo = fallo_;
    l.unlock();

    Vacio r = fallo ? Vacio(error(std::move(*fallo))) : finalizar();
    pendiente.completar([r = std::move(r), al_exito = std::move(al_exito)]() -> Vacio {
      if (!r) return r;
      if (al_exito) al_exito();
      return {};
    });
    l.lock();
    entregando_ = false;
    cv_.notify_all();
  }

  // Al disco (o, si quien llama lleva después todo el sistema de archivos al disco, lo que queda
  // empezado a escribir), cerrado y comparado. Un resumen distinto borra el archivo.
  Vacio finalizar() {
    if (al_disco_) {
      if (auto r = llevar_al_disco(fd_.fd()); !r) return r;
    } else if (escrito_ > adelantado_) {
      if (auto r = mandar_al_disco(adelantado_, escrito_ - adelantado_); !r) return r;
    }
    if (auto r = fd_.cerrar(); !r) return r;
    if (!hash_coincide(hash_, finalizar_hasher(std::move(*hasher_)))) {
      (void)borrar_archivo(staged_);
      return error(Fallo::hash_distinto(ruta_));
    }
    return {};
  }

  const std::string ruta_, formato_, hash_;
  const fs::path staged_;
  PoolHilos& pool_;
  const std::shared_ptr<Bloques> bloques_;
  const std::shared_ptr<Asientos> asientos_;
  const bool al_disco_;  // un fsync por archivo
  const LoteHttp::Reanudar reanudar_;
  const std::function<void(std::size_t)> al_pausar_;

  // El archivo lo escribe solo la etapa de escritura (y lo adelanta al disco el tercero), el
  // resumen lo lleva la de resumen; comenzar va antes y finalizar después de todos.
  Descriptor fd_;
  std::optional<Hasher> hasher_;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Lleno> cola_;   // los bloques llenos, en orden
  std::uint64_t base_ = 0;   // número del primer bloque de la cola
  std::size_t en_cola_ = 0;  // bytes recibidos que no pasaron por las dos etapas (con los de actual_)
  Bloques::Bloque actual_;   // el que se llena: solo lo toca el hilo del lote
  std::size_t en_actual_ = 0;
  EstadoEtapa etapas_[2];
  bool fin_ = false;  // llegó el cuerpo entero
  bool cancelado_ = false;
  bool esperando_lugar_ = false;  // su transferencia está pausada
  bool entregando_ = false;
  off_t escrito_ = 0, adelantado_ = 0;  // bytes escritos y ya mandados al disco
  bool adelantando_ = false;
  std::optional<Fallo> fallo_;
  std::optional<LoteHttp::Pendiente> pendiente_;
  std::function<void()> al_exito_;
};

// Las descargas de una etapa: un lote y un escritor por archivo. A lo más `ventana` archivos
// empezados y sin terminar de escribir (los en vuelo y los que aún se escriben o van al disco):
// así la memoria de las colas queda acotada aunque el disco vaya más lento que la red. El primer
// fallo (o la parada) cancela los escritores; ejecutar() vuelve cuando ninguno toca ya su archivo.
class EtapaDescarga {
 public:
  // `al_disco`: cada archivo va al disco antes de darse por terminado; si no, queda empezado a
  // escribir y quien llama lleva después su sistema de archivos al disco.
  EtapaDescarga(const Descargas& d, std::size_t en_vuelo, std::size_t ventana, bool al_disco)
      : pool_(d.bloqueante),
        al_pausar_(d.al_pausar),
        limite_(d.red.cliente->limite_sin_datos()),
        ventana_(ventana),
        al_disco_(al_disco),
        lote_(d.red.cliente, en_vuelo, d.red.parada) {
    if (d.red.parada) aviso_ = d.red.parada->al_pedir([this] { cancelar(); });
  }
  ~EtapaDescarga() {
    aviso_ = {};
    cancelar();
    esperar();
  }

  void agregar(const ArchivoRemoto& archivo, fs::path staged, std::function<void()> al_exito = {}) {
    esperando_.push_back({&archivo, std::move(staged), std::move(al_exito)});
  }

  Vacio ejecutar() {
    while (empezados_ < ventana_ && soltar_uno()) {
    }
    auto r = lote_.ejecutar();
    if (!r) cancelar();
    esperar();
    return r;
  }

 private:
  struct Espera {
    const ArchivoRemoto* archivo;
    fs::path staged;
    std::function<void()> al_exito;
  };

  // Hilo del lote: el siguiente archivo en orden pasa al lote.
  bool soltar_uno() {
    if (esperando_.empty()) return false;
    Espera p = std::move(esperando_.front());
    esperando_.pop_front();
    ++empezados_;
    const ArchivoRemoto& archivo = *p.archivo;
    auto e = std::make_shared<Escritor>(archivo, std::move(p.staged), pool_, bloques_, asientos_, al_disco_,
                                        lote_.reanudador(), al_pausar_);
    {
      std::lock_guard l(mutex_);
      escritores_.push_back(e);
    }
    Transferencia t;
    t.url = archivo.url.href();
    // Sin límite total (un archivo grande tarda lo que tarde), pero sí sin datos.
    t.limite_sin_datos = limite_;
    t.bufer = bufer_recepcion;
    t.al_comenzar = [e] { return e->comenzar(); };
    t.hay_lugar = [e](std::size_t bytes) { return e->hay_lugar(bytes); };
    t.al_recibir = [e](std::span<const unsigned char> trozo) { return e->recibir(trozo); };
    // Escrito y comparado: deja su lugar al siguiente.
    auto listo = [this, yo = e.get(), al_exito = std::move(p.al_exito)] {
      if (al_exito) al_exito();
      olvidar(yo);
      soltar_uno();
    };
    t.al_terminar = [this, e, listo = std::move(listo)] { return e->terminar(lote_.pendiente(), listo); };
    lote_.agregar(std::move(t));
    return true;
  }

  // Hilo del lote: uno que terminó ya no se cancela ni se espera (su último trabajo lo mantiene
  // vivo lo que tarde en soltarlo).
  void olvidar(const Escritor* e) {
    std::lock_guard l(mutex_);
    std::erase_if(escritores_, [e](const auto& p) { return p.get() == e; });
  }
  void cancelar() {
    std::lock_guard l(mutex_);
    for (auto& e : escritores_) e->cancelar();
  }
  void esperar() {
    std::vector<std::shared_ptr<Escritor>> todos;
    {
      std::lock_guard l(mutex_);
      todos = escritores_;
    }
    for (auto& e : todos) e->esperar();
  }

  PoolHilos& pool_;
  const std::function<void(std::size_t)>& al_pausar_;
  std::chrono::milliseconds limite_;
  const std::size_t ventana_;
  const bool al_disco_;
  const std::shared_ptr<Bloques> bloques_ = std::make_shared<Bloques>();
  const std::shared_ptr<Asientos> asientos_ = std::make_shared<Asientos>();
  std::deque<Espera> esperando_;  // solo en el hilo del lote
  std::size_t empezados_ = 0;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Escritor>> escritores_;  // los empezados que no terminaron
  LoteHttp lote_;
  SolicitudParada::Aviso aviso_;  // el último: se quita antes que lo demás
};

// Lo que quede de staging tras un fallo: si no se puede borrar, la próxima corrida lo borra.
void borrar_carpeta(const fs::path& carpeta) { (void)borrar_carpeta_entera(carpeta); }

void avisar(const EmitirProgreso& emitir, FaseProgreso fase, std::uint64_t hecho, std::uint64_t total,
            std::string detalle = {}) {
  if (emitir) emitir(Progreso{fase, hecho, total, std::move(detalle)});
}

// Las descargas en el orden de la lista, cuatro a la vez; el primer fallo corta las demás. El
// progreso de cada archivo terminado sale del hilo del lote, en orden de llegada.
Vacio descargar_todo(const std::vector<ArchivoRemoto>& lista, const Descargas& d, const fs::path& staging,
                     const EmitirProgreso& emitir) {
  if (lista.empty()) return {};
  const std::uint64_t total = lista.size();
  std::uint64_t hechas = 0;
  EtapaDescarga etapa(d, descargas_en_vuelo, 2 * descargas_en_vuelo, false);
  for (std::size_t i = 0; i < lista.size(); ++i) {
    etapa.agregar(lista[i], archivo_staging(staging, i), [&, i] {
      avisar(emitir, FaseProgreso::Descargando, ++hechas, total, detalle_progreso(lista[i].ruta));
    });
  }
  return etapa.ejecutar();
}

}  // namespace

Vacio descargar_archivo(const Descargas& d, const ArchivoRemoto& archivo, const fs::path& staged) {
  EtapaDescarga etapa(d, 1, 1, true);
  etapa.agregar(archivo, staged);
  return etapa.ejecutar();
}

Vacio instalar_plan(Plan plan, const fs::path& carpeta_perfil, const Descargas& descargas,
                    const EmitirProgreso& emitir, const std::function<Vacio()>& antes_de_aplicar,
                    const FuncionRenombrar& renombrar) {
  const fs::path staging = carpeta_staging(carpeta_perfil);
  borrar_carpeta(staging);
  if (auto r = crear_carpetas(staging); !r) return r;
  // Abierta antes del primer archivo: su syncfs da también los fallos de escritura de lo que se
  // descargue desde ahora.
  auto staging_abierta = abrir_archivo(staging, O_RDONLY | O_DIRECTORY);
  if (!staging_abierta) {
    borrar_carpeta(staging);
    return error(std::move(staging_abierta.error()));
  }

  // Un pedido de parada hasta que se empieza a aplicar: staging se borra y nada se mueve.
  auto detenida = [&]() -> Vacio {
    if (!descargas.red.detenida()) return {};
    borrar_carpeta(staging);
    return error(fallo_detenido());
  };

  avisar(emitir, FaseProgreso::Descargando, 0, plan.descargar.size());
  if (auto r = descargar_todo(plan.descargar, descargas, staging, emitir); !r) {
    borrar_carpeta(staging);
    return r;
  }
  // Cada archivo de staging, en el disco antes de moverlo: un solo syncfs del sistema de archivos
  // de staging (el del perfil) en lugar de un fsync por archivo. Una parada que llegó con el último
  // archivo no espera a que el disco lo escriba todo.
  if (!plan.descargar.empty()) {
    if (auto r = detenida(); !r) return r;
    if (auto r = llevar_sistema_al_disco(staging_abierta->fd()); !r) {
      borrar_carpeta(staging);
      return r;
    }
  }

  if (plan.descargar.empty() && plan.quitar.empty())
    return escribir_estado(ruta_estado(carpeta_perfil), plan.nuevo);

  // Lo que pudo cambiar mientras se descargaba o iba al disco (la parada, el juego abierto): nada
  // se mueve entonces. Desde aquí la aplicación sigue hasta el final.
  if (auto r = detenida(); !r) return r;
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
