#include "remoto/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/bitacora.hpp"
#include "base/texto.hpp"
#include "pellicord/valores.hpp"
#include "remoto/url.hpp"

namespace pellicord {

namespace {

using Monotono = std::chrono::steady_clock;

constexpr int maximo_redirecciones = 10;

// Solo para lo que ningún servidor, disco ni red puede provocar (sin memoria, un curl roto). La
// línea sale si la salida de errores la toma en un momento.
[[noreturn]] void abortar(const char* que) {
  ultima_linea_de_errores(fmt::format("cliente http: {}", que));
  std::abort();
}

void iniciar_curl() {
  static std::once_flag una_vez;
  std::call_once(una_vez, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) abortar("curl_global_init");
  });
}

// Los textos de error nombran la URL sin usuario ni clave.
std::string texto_envio(std::string_view url) {
  return fmt::format("error sending request for url ({})", url_sin_usuario(url));
}
std::string texto_cuerpo(std::string_view url) {
  return fmt::format("request or response body error for url ({})", url_sin_usuario(url));
}
std::string texto_redireccion(std::string_view url) {
  return fmt::format("error following redirect for url ({})", url_sin_usuario(url));
}
std::string texto_construccion(std::string_view url) {
  return fmt::format("builder error for url ({})", url_sin_usuario(url));
}

// Esquema y host de una URL (vacíos si no se puede leer).
std::pair<std::string, std::string> esquema_y_host(const char* url) {
  CURLU* u = curl_url();
  if (u == nullptr) abortar("curl_url");
  std::pair<std::string, std::string> partes;
  if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK) {
    char* esquema = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &esquema, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      partes = {minusculas_ascii(esquema), minusculas_ascii(host)};
    }
    curl_free(esquema);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return partes;
}

bool es_redireccion(long estado) {
  return estado == 301 || estado == 302 || estado == 303 || estado == 307 || estado == 308;
}

}  // namespace

bool es_host_local(std::string_view h) { return h == "127.0.0.1" || h == "localhost"; }

// Una redirección solo va a https; a http únicamente de la propia máquina a la propia máquina,
// para que un servidor de afuera no pueda mandar una solicitud a un servicio local.
bool redireccion_permitida(const std::string& actual, const char* destino) {
  auto [esquema, host] = esquema_y_host(destino);
  if (esquema == "https") return true;
  return esquema == "http" && es_host_local(host) && es_host_local(esquema_y_host(actual.c_str()).second);
}

// ---------------------------------------------------------------------------------------------
// Estados y sus frases

// Las frases del registro de códigos de estado HTTP de IANA. Los que el registro no asigna, y 418,
// que marca sin uso, no tienen frase: el texto lleva solo el número. Del 510 se toma la frase sin
// su marca de obsoleto.
constexpr std::pair<long, std::string_view> frases[] = {
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

std::string_view frase_estado(long estado) {
  for (const auto& [codigo, frase] : frases) {
    if (codigo == estado) return frase;
  }
  return {};
}

std::string texto_estado(long estado) {
  std::string_view frase = frase_estado(estado);
  return frase.empty() ? fmt::format("{}", estado) : fmt::format("{} {}", estado, frase);
}

std::optional<std::string> texto_error_estado(long estado, std::string_view url) {
  if (estado < 400 || estado > 599) return std::nullopt;
  std::string_view clase = estado < 500 ? "client" : "server";
  return fmt::format("HTTP status {} error ({}) for url ({})", clase, texto_estado(estado),
                     url_sin_usuario(url));
}

// ---------------------------------------------------------------------------------------------
// Cliente

struct ClienteHttp::Compartido {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> candados;

  static void bloquear(CURL*, curl_lock_data dato, curl_lock_access, void* yo) {
    static_cast<Compartido*>(yo)->candados[dato].lock();
  }
  static void liberar(CURL*, curl_lock_data dato, void* yo) {
    static_cast<Compartido*>(yo)->candados[dato].unlock();
  }
};

// Antes de 8.10 curl entrega el mismo SSL_SESSION de OpenSSL a las conexiones de todos los hilos,
// que lo leen y lo cambian a la vez durante el saludo TLS: con esas versiones cada lote negocia sus
// sesiones.
bool comparte_sesiones_tls(unsigned int version_curl) { return version_curl >= 0x080a00; }

std::string agente_http() { return fmt::format("Pellicord/{} (ostrel)", valores::version); }

ClienteHttp::ClienteHttp(const Entorno& entorno)
    : agente_(agente_http()),
      espera_conexion_(entorno.espera_conexion),
      limite_solicitud_(entorno.limite_solicitud),
      limite_sin_datos_(entorno.limite_sin_datos),
      limite_cuerpo_(entorno.limite_cuerpo),
      archivo_ca_(entorno.archivo_ca),
      compartido_(std::make_unique<Compartido>()) {
  iniciar_curl();
  CURLSH* s = curl_share_init();
  if (s == nullptr) abortar("curl_share_init");
  compartido_->share = s;
  if (curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &Compartido::bloquear) != CURLSHE_OK ||
      curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &Compartido::liberar) != CURLSHE_OK ||
      curl_share_setopt(s, CURLSHOPT_USERDATA, compartido_.get()) != CURLSHE_OK ||
      curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
    abortar("curl_share_setopt");
  }
  if (comparte_sesiones_tls(curl_version_info(CURLVERSION_NOW)->version_num) &&
      curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    abortar("curl_share_setopt");
  }
}

ClienteHttp::~ClienteHttp() {
  if (compartido_ && compartido_->share) curl_share_cleanup(compartido_->share);
}

// ---------------------------------------------------------------------------------------------
// Lote

namespace {

struct Activa {
  Transferencia t;
  CURL* easy = nullptr;
  // Las cabeceras propias de la solicitud: viven mientras viva el manejador.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> cabeceras{nullptr, &curl_slist_free_all};
  std::string url_actual;
  int redirecciones = 0;
  bool cabecera = false;      // respuesta final aceptada
  bool redirigiendo = false;  // la respuesta actual es una redirección que se seguirá
  bool pausada = false;       // su hay_lugar la pausó: espera a LoteHttp::Reanudar
  bool ubicacion = false;     // la respuesta actual trae Location
  std::size_t recibidos = 0;  // bytes del cuerpo ya entregados
  std::optional<Fallo> fallo;
  Monotono::time_point inicio;
  Monotono::time_point ultimo_byte;
  char errbuf[CURL_ERROR_SIZE] = {};

  // Un fallo de la red con la transferencia en curso: antes de la respuesta final, el del envío;
  // después, el del cuerpo.
  Fallo fallo_en_curso() const {
    return Fallo::red(cabecera ? texto_cuerpo(url_actual) : texto_envio(url_actual));
  }

  // La respuesta final llegó: revisa el estado y avisa al dueño. Falso aborta la transferencia.
  bool aceptar_cabecera() {
    cabecera = true;
    long estado = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &estado);
    if (t.revisar_estado) {
      if (auto r = t.revisar_estado(estado); !r) {
        fallo = std::move(r.error());
        return false;
      }
    } else if (auto texto = texto_error_estado(estado, url_actual)) {
      fallo = Fallo::red(std::move(*texto));
      return false;
    }
    curl_off_t anunciado = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &anunciado);
    if (t.limite_cuerpo && anunciado > 0 && static_cast<std::uint64_t>(anunciado) > *t.limite_cuerpo) {
      fallo = Fallo::red(texto_cuerpo(url_actual));
      return false;
    }
    if (t.al_comenzar) {
      if (auto r = t.al_comenzar(); !r) {
        fallo = std::move(r.error());
        return false;
      }
    }
    return true;
  }

  static std::size_t al_cabecera(char* datos, std::size_t, std::size_t n, void* yo) {
    auto& a = *static_cast<Activa*>(yo);
    a.ultimo_byte = Monotono::now();
    if (a.cabecera) return n;  // trailers
    std::string_view linea(datos, n);
    if (linea.starts_with("HTTP/")) {
      a.ubicacion = false;
      a.redirigiendo = false;
    } else if (linea.size() > 9 && iguales_sin_mayusculas_ascii(linea.substr(0, 9), "location:")) {
      a.ubicacion = true;
    } else if (linea == "\r\n" || linea == "\n") {
      long estado = 0;
      curl_easy_getinfo(a.easy, CURLINFO_RESPONSE_CODE, &estado);
      if (estado >= 100 && estado < 200) return n;
      if (es_redireccion(estado) && a.ubicacion) {
        a.redirigiendo = true;
        return n;
      }
      if (!a.aceptar_cabecera()) return 0;
    }
    return n;
  }

  static std::size_t al_cuerpo(char* datos, std::size_t, std::size_t n, void* yo) {
    auto& a = *static_cast<Activa*>(yo);
    a.ultimo_byte = Monotono::now();
    if (a.redirigiendo) return n;  // el cuerpo de una redirección no interesa
    if (!a.cabecera && !a.aceptar_cabecera()) return 0;
    if (a.t.limite_cuerpo && n > *a.t.limite_cuerpo - a.recibidos) {
      a.fallo = Fallo::red(texto_cuerpo(a.url_actual));
      return 0;
    }
    if (n == 0 || !a.t.al_recibir) {
      a.recibidos += n;
      return n;
    }
    if (a.t.hay_lugar && !a.t.hay_lugar(n)) {
      a.pausada = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (auto r = a.t.al_recibir({reinterpret_cast<const unsigned char*>(datos), n}); !r) {
      a.fallo = std::move(r.error());
      return 0;
    }
    a.recibidos += n;
    return n;
  }
};

}  // namespace

// Lo que llega al lote desde otros hilos: continuaciones de los Pendiente y el despertador.
struct LoteHttp::Buzon {
  std::mutex mutex;
  CURLM* multi = nullptr;  // nulo cuando el lote ya no corre: nadie más lo despierta
  std::deque<std::function<Vacio()>> listos;
  std::size_t abiertos = 0;
  bool reanudar = false;

  // Con el mutex tomado. Sin despertador (curl no lo tiene si al crear el lote no quedaba un
  // descriptor libre), el lote lo ve igual en su próxima vuelta: nunca espera más de un segundo.
  void despertar() {
    if (multi) (void)curl_multi_wakeup(multi);
  }
};

void LoteHttp::Reanudar::operator()() const {
  if (!buzon_) return;
  std::lock_guard l(buzon_->mutex);
  buzon_->reanudar = true;
  buzon_->despertar();
}

LoteHttp::Pendiente::Pendiente(Pendiente&& o) noexcept : buzon_(std::move(o.buzon_)) {}

LoteHttp::Pendiente& LoteHttp::Pendiente::operator=(Pendiente&& o) noexcept {
  if (this != &o) {
    completar({});
    buzon_ = std::move(o.buzon_);
  }
  return *this;
}

LoteHttp::Pendiente::~Pendiente() { completar({}); }

void LoteHttp::Pendiente::completar(std::function<Vacio()> en_el_lote) {
  if (!buzon_) return;
  std::lock_guard l(buzon_->mutex);
  --buzon_->abiertos;
  if (buzon_->multi) {
    if (en_el_lote) buzon_->listos.push_back(std::move(en_el_lote));
    buzon_->despertar();
  }
  buzon_.reset();
}

struct LoteHttp::Estado {
  std::shared_ptr<ClienteHttp> cliente;
  std::size_t maximo;
  CURLM* multi = nullptr;
  const SolicitudParada* parada = nullptr;
  std::shared_ptr<Buzon> buzon = std::make_shared<Buzon>();
  std::deque<Transferencia> pendientes;
  std::list<std::unique_ptr<Activa>> activas;

  ~Estado() {
    cancelar();
    {
      std::lock_guard l(buzon->mutex);
      buzon->multi = nullptr;
      buzon->listos.clear();
    }
    if (multi) curl_multi_cleanup(multi);
  }

  // Corre las continuaciones que llegaron; la primera que falla termina el lote.
  Vacio correr_listos() {
    for (;;) {
      std::function<Vacio()> f;
      {
        std::lock_guard l(buzon->mutex);
        if (buzon->listos.empty()) return {};
        f = std::move(buzon->listos.front());
        buzon->listos.pop_front();
      }
      if (auto r = f(); !r) return r;
    }
  }

  bool nada_por_llegar() {
    std::lock_guard l(buzon->mutex);
    return buzon->abiertos == 0 && buzon->listos.empty();
  }

  bool hay_listos() {
    std::lock_guard l(buzon->mutex);
    return !buzon->listos.empty() || buzon->reanudar;
  }

  // Las pausadas siguen si alguien pidió reanudar; cada una puede volver a pausarse enseguida.
  // curl entrega ahí mismo el trozo que retenía: si su dueño lo rechaza (un fallo de escritura
  // que llegó durante la pausa), la transferencia termina con su fallo, como cualquier otra.
  Vacio reanudar_pausadas() {
    {
      std::lock_guard l(buzon->mutex);
      if (!buzon->reanudar) return {};
      buzon->reanudar = false;
    }
    for (auto& a : activas) {
      if (!a->pausada) continue;
      a->pausada = false;
      a->ultimo_byte = Monotono::now();
      if (CURLcode codigo = curl_easy_pause(a->easy, CURLPAUSE_CONT); codigo != CURLE_OK)
        return terminar(*a, codigo);
    }
    return {};
  }

  // La espera de curl falla cuando poll no puede (otro proceso bajó el tope de descriptores del
  // programa en marcha, sin memoria): el lote falla con el error de la primera transferencia en
  // curso. Sin ninguna, solo falta trabajo de otros hilos: se espera sin curl, y el lote lo ve en su
  // próxima vuelta, como sin despertador.
  Vacio esperar(Monotono::duration espera) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(espera).count();
    if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long long>(ms, 1)), nullptr) == CURLM_OK)
      return {};
    if (!activas.empty()) return error(activas.front()->fallo_en_curso());
    std::this_thread::sleep_for(espera);
    return {};
  }

  void quitar(Activa* a) {
    curl_multi_remove_handle(multi, a->easy);
    curl_easy_cleanup(a->easy);
    activas.remove_if([a](const auto& p) { return p.get() == a; });
  }

  void cancelar() {
    for (auto& a : activas) {
      curl_multi_remove_handle(multi, a->easy);
      curl_easy_cleanup(a->easy);
    }
    activas.clear();
    pendientes.clear();
  }

  void configurar(Activa& a) {
    CURL* e = a.easy;
    const ClienteHttp& c = *cliente;
    bool ok = curl_easy_setopt(e, CURLOPT_USERAGENT, c.agente().c_str()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                               static_cast<long>(c.espera_conexion().count())) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              // Las redirecciones se siguen a mano para aplicar la regla de destinos.
              curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SHARE, c.compartido().share) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_ERRORBUFFER, a.errbuf) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PRIVATE, &a) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Activa::al_cabecera) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HEADERDATA, &a) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Activa::al_cuerpo) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEDATA, &a) == CURLE_OK;
    if (ok && !c.archivo_ca().empty())
      ok = curl_easy_setopt(e, CURLOPT_CAINFO, c.archivo_ca().c_str()) == CURLE_OK;
    if (ok && a.t.bufer)
      ok = curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(*a.t.bufer)) == CURLE_OK;
    for (const std::string& c : a.t.cabeceras) {
      curl_slist* lista = curl_slist_append(a.cabeceras.get(), c.c_str());
      if (lista == nullptr) abortar("curl_slist_append");
      a.cabeceras.release();
      a.cabeceras.reset(lista);
    }
    if (ok && a.cabeceras) ok = curl_easy_setopt(e, CURLOPT_HTTPHEADER, a.cabeceras.get()) == CURLE_OK;
    if (!ok) abortar("curl_easy_setopt");
  }

  // La URL viene de afuera (un índice, una redirección): curl rechaza una demasiado larga, y eso
  // es un fallo de la transferencia.
  static Vacio poner_url(Activa& a) {
    if (curl_easy_setopt(a.easy, CURLOPT_URL, a.url_actual.c_str()) != CURLE_OK)
      return error(Fallo::red(texto_construccion(a.url_actual)));
    return {};
  }

  Vacio iniciar_pendientes() {
    while (activas.size() < maximo && !pendientes.empty()) {
      // En la lista desde ya: si algo falla, cancelar la suelta.
      Activa& a = *activas.emplace_back(std::make_unique<Activa>());
      a.t = std::move(pendientes.front());
      pendientes.pop_front();
      a.url_actual = a.t.url;
      a.easy = curl_easy_init();
      if (a.easy == nullptr) abortar("curl_easy_init");
      configurar(a);
      if (auto r = poner_url(a); !r) return r;
      a.inicio = a.ultimo_byte = Monotono::now();
      if (curl_multi_add_handle(multi, a.easy) != CURLM_OK) abortar("curl_multi_add_handle");
    }
    return {};
  }

  // Una transferencia terminó en curl, o una pausada no pudo seguir (`codigo` es entonces el de
  // curl_easy_pause): sigue la redirección, o da su resultado.
  Vacio terminar(Activa& a, CURLcode codigo) {
    if (a.fallo) return error(std::move(*a.fallo));
    if (codigo != CURLE_OK) {
      if (!a.cabecera && a.redirecciones == 0 &&
          (codigo == CURLE_URL_MALFORMAT || codigo == CURLE_UNSUPPORTED_PROTOCOL)) {
        return error(Fallo::red(texto_construccion(a.url_actual)));
      }
      return error(a.fallo_en_curso());
    }
    if (a.redirigiendo) {
      char* destino = nullptr;
      curl_easy_getinfo(a.easy, CURLINFO_REDIRECT_URL, &destino);
      if (destino == nullptr || a.redirecciones >= maximo_redirecciones ||
          !redireccion_permitida(a.url_actual, destino)) {
        return error(Fallo::red(texto_redireccion(a.url_actual)));
      }
      std::string nueva = destino;
      curl_multi_remove_handle(multi, a.easy);
      a.url_actual = std::move(nueva);
      ++a.redirecciones;
      a.redirigiendo = a.ubicacion = false;
      if (auto r = poner_url(a); !r) return r;
      if (curl_multi_add_handle(multi, a.easy) != CURLM_OK) abortar("curl_multi_add_handle");
      return {};
    }
    if (!a.cabecera && !a.aceptar_cabecera()) return error(std::move(*a.fallo));
    Vacio r = a.t.al_terminar ? a.t.al_terminar() : Vacio{};
    quitar(&a);
    return r;
  }

  // Corta la primera transferencia que pasó uno de sus límites; da también el tiempo hasta el
  // próximo límite.
  Vacio revisar_plazos(Monotono::duration& espera) {
    auto ahora = Monotono::now();
    for (auto& p : activas) {
      Activa& a = *p;
      auto vencida = [&](std::optional<std::chrono::milliseconds> limite, Monotono::time_point desde) {
        if (!limite) return false;
        auto plazo = desde + *limite;
        if (plazo <= ahora) return true;
        espera = std::min<Monotono::duration>(espera, plazo - ahora);
        return false;
      };
      if (vencida(a.t.limite_total, a.inicio) ||
          (!a.pausada && vencida(a.t.limite_sin_datos, a.ultimo_byte))) {
        return error(a.fallo_en_curso());
      }
    }
    return {};
  }

  Vacio ejecutar() {
    // El pedido de parada despierta la espera de curl_multi_poll.
    SolicitudParada::Aviso aviso;
    if (parada) {
      aviso = parada->al_pedir([b = buzon] {
        std::lock_guard l(b->mutex);
        b->despertar();
      });
    }
    for (;;) {
      if (parada && parada->pedida()) {
        cancelar();
        return error(fallo_detenido());
      }
      Vacio listo = correr_listos();
      if (listo) listo = iniciar_pendientes();
      if (listo) listo = reanudar_pausadas();
      if (!listo) {
        cancelar();
        return listo;
      }
      if (activas.empty()) {
        if (nada_por_llegar()) return {};
        // Solo falta trabajo de otros hilos: se espera a que avise.
        if (auto r = esperar(std::chrono::seconds(1)); !r) return r;
        continue;
      }
      int corriendo = 0;
      if (curl_multi_perform(multi, &corriendo) != CURLM_OK) abortar("curl_multi_perform");
      int quedan = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &quedan)) {
        if (m->msg != CURLMSG_DONE) continue;
        Activa* a = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &a);
        CURLcode codigo = m->data.result;
        if (auto r = terminar(*a, codigo); !r) {
          cancelar();
          return r;
        }
      }
      Monotono::duration espera = std::chrono::seconds(1);
      if (auto r = revisar_plazos(espera); !r) {
        cancelar();
        return r;
      }
      if (activas.empty() || (activas.size() < maximo && !pendientes.empty()) || hay_listos()) continue;
      if (auto r = esperar(espera); !r) {
        cancelar();
        return r;
      }
    }
  }
};

LoteHttp::LoteHttp(std::shared_ptr<ClienteHttp> cliente, std::size_t maximo_en_vuelo,
                   const SolicitudParada* parada)
    : e_(std::make_unique<Estado>()) {
  iniciar_curl();
  e_->cliente = std::move(cliente);
  e_->maximo = std::max<std::size_t>(maximo_en_vuelo, 1);
  e_->parada = parada;
  e_->multi = curl_multi_init();
  if (e_->multi == nullptr) abortar("curl_multi_init");
  e_->buzon->multi = e_->multi;
}

LoteHttp::Reanudar LoteHttp::reanudador() { return Reanudar(e_->buzon); }

LoteHttp::Pendiente LoteHttp::pendiente() {
  std::lock_guard l(e_->buzon->mutex);
  ++e_->buzon->abiertos;
  return Pendiente(e_->buzon);
}

LoteHttp::~LoteHttp() = default;

void LoteHttp::agregar(Transferencia t) { e_->pendientes.push_back(std::move(t)); }

Vacio LoteHttp::ejecutar() { return e_->ejecutar(); }

Transferencia transferencia_a_memoria(std::string url, std::vector<unsigned char>& destino,
                                      std::optional<std::chrono::milliseconds> limite_total,
                                      std::optional<std::chrono::milliseconds> limite_sin_datos,
                                      std::size_t limite_cuerpo) {
  Transferencia t;
  t.url = std::move(url);
  t.limite_total = limite_total;
  t.limite_sin_datos = limite_sin_datos;
  t.limite_cuerpo = limite_cuerpo;
  t.al_recibir = [&destino](std::span<const unsigned char> trozo) -> Vacio {
    destino.insert(destino.end(), trozo.begin(), trozo.end());
    return {};
  };
  return t;
}

Resultado<std::vector<unsigned char>> descargar_en_memoria(
    std::shared_ptr<ClienteHttp> cliente, std::string url,
    std::optional<std::chrono::milliseconds> limite_total,
    std::optional<std::chrono::milliseconds> limite_sin_datos, const SolicitudParada* parada) {
  std::vector<unsigned char> cuerpo;
  const std::size_t limite_cuerpo = cliente->limite_cuerpo();
  LoteHttp lote(std::move(cliente), 1, parada);
  lote.agregar(
      transferencia_a_memoria(std::move(url), cuerpo, limite_total, limite_sin_datos, limite_cuerpo));
  if (auto r = lote.ejecutar(); !r) return error(std::move(r.error()));
  return cuerpo;
}

}  // namespace pellicord
