#include "app/actualizacion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "app/salida.hpp"
#include "base/archivos.hpp"
#include "pellicord/valores.hpp"
#include "registros/registro.hpp"
#include "remoto/catalogo_remoto.hpp"
#include "remoto/http.hpp"
#include "remoto/minisign.hpp"
#include "remoto/url.hpp"

namespace pellicord {

namespace fs = std::filesystem;

namespace {

// La entrada del manifiesto de esta plataforma.
constexpr std::string_view plataforma = "linux-x86_64";
// El ejecutable se junta entero en memoria para verificarlo antes de escribir nada.
constexpr std::size_t maximo_ejecutable = 256u << 20;

struct EjecutableManifiesto {
  std::string url;
  std::string firma;  // el texto .minisig del ejecutable
};

struct Manifiesto {
  std::string version;
  std::map<std::string, EjecutableManifiesto> plataformas;
};

}  // namespace

template <>
struct lector::Esquema<EjecutableManifiesto> {
  static const Registro& registro() {
    static const Registro r{
        "EjecutableManifiesto",
        {campo("url", &EjecutableManifiesto::url), campo("firma", &EjecutableManifiesto::firma)}};
    return r;
  }
};

template <>
struct lector::Esquema<Manifiesto> {
  static const Registro& registro() {
    static const Registro r{
        "Manifiesto",
        {campo("version", &Manifiesto::version), campo("plataformas", &Manifiesto::plataformas)}};
    return r;
  }
};

namespace {

// ---------------------------------------------------------------------------------------------
// Versiones semánticas

struct VersionSemantica {
  std::string_view mayor, menor, parche;  // números sin ceros a la izquierda
  std::vector<std::string_view> previa;   // identificadores de la versión previa
};

std::vector<std::string_view> partir(std::string_view texto, char separador) {
  std::vector<std::string_view> partes;
  for (;;) {
    auto fin = texto.find(separador);
    partes.push_back(texto.substr(0, fin));
    if (fin == std::string_view::npos) return partes;
    texto.remove_prefix(fin + 1);
  }
}

bool es_numerico(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool es_identificador(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

bool sin_ceros_a_la_izquierda(std::string_view s) { return s.size() == 1 || s.front() != '0'; }

std::optional<VersionSemantica> leer_version(std::string_view texto) {
  // La compilación ("+…") no cuenta en el orden, pero tiene que estar bien formada.
  if (auto mas = texto.find('+'); mas != std::string_view::npos) {
    for (auto id : partir(texto.substr(mas + 1), '.'))
      if (!es_identificador(id)) return std::nullopt;
    texto = texto.substr(0, mas);
  }
  VersionSemantica v;
  if (auto guion = texto.find('-'); guion != std::string_view::npos) {
    v.previa = partir(texto.substr(guion + 1), '.');
    for (auto id : v.previa)
      if (!es_identificador(id) || (es_numerico(id) && !sin_ceros_a_la_izquierda(id))) return std::nullopt;
    texto = texto.substr(0, guion);
  }
  auto nucleo = partir(texto, '.');
  if (nucleo.size() != 3) return std::nullopt;
  for (auto n : nucleo)
    if (!es_numerico(n) || !sin_ceros_a_la_izquierda(n)) return std::nullopt;
  v.mayor = nucleo[0];
  v.menor = nucleo[1];
  v.parche = nucleo[2];
  return v;
}

// Números de cualquier largo, sin ceros a la izquierda: el más largo es el mayor.
std::strong_ordering comparar_numeros(std::string_view a, std::string_view b) {
  if (auto c = a.size() <=> b.size(); c != 0) return c;
  return a <=> b;
}

std::strong_ordering comparar_previas(const std::vector<std::string_view>& a,
                                      const std::vector<std::string_view>& b) {
  // Sin versión previa va después que con ella: 1.0.0-rc.1 < 1.0.0.
  if (a.empty() || b.empty()) return b.size() <=> a.size();
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool na = es_numerico(a[i]), nb = es_numerico(b[i]);
    std::strong_ordering c = na && nb   ? comparar_numeros(a[i], b[i])
                             : na != nb ? (na ? std::strong_ordering::less : std::strong_ordering::greater)
                                        : a[i] <=> b[i];
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

std::strong_ordering comparar(const VersionSemantica& a, const VersionSemantica& b) {
  if (auto c = comparar_numeros(a.mayor, b.mayor); c != 0) return c;
  if (auto c = comparar_numeros(a.menor, b.menor); c != 0) return c;
  if (auto c = comparar_numeros(a.parche, b.parche); c != 0) return c;
  return comparar_previas(a.previa, b.previa);
}

// ---------------------------------------------------------------------------------------------
// El actualizador

// Lo que llega a la página: un Otro con un texto propio se queda; los demás, con su mensaje.
Fallo como_otro(const Fallo& f) { return f.tipo == TipoFallo::Otro ? f : Fallo::otro(describir_fallo(f)); }

Resultado<Url> url_permitida(std::string_view texto, std::string_view que) {
  auto url = parsear_url(texto);
  if (!url) return error(Fallo::formato_invalido(fmt::format("URL {}: {}", que, url.error())));
  if (auto r = exigir_https(*url); !r) return error(std::move(r.error()));
  return std::move(*url);
}

// ¿Es `palabra` una de las palabras de `texto` (separadas por espacios o tabuladores)?
bool tiene_palabra(std::string_view texto, std::string_view palabra) {
  constexpr std::string_view blancos = " \t\r\n\v\f";
  while (!texto.empty()) {
    auto inicio = texto.find_first_not_of(blancos);
    if (inicio == std::string_view::npos) return false;
    texto.remove_prefix(inicio);
    auto fin = std::min(texto.find_first_of(blancos), texto.size());
    if (texto.substr(0, fin) == palabra) return true;
    texto.remove_prefix(fin);
  }
  return false;
}

class ActualizadorReal final : public Actualizador {
 public:
  ActualizadorReal(const Contexto& contexto, fs::path programa)
      : cliente_(contexto.cliente_http()),
        parada_(&contexto.parada()),
        direcciones_(contexto.entorno().actualizacion),
        llave_(contexto.entorno().llave_actualizacion),
        programa_(std::move(programa)) {}

  Resultado<std::optional<ActualizacionDisponible>> comprobar() override {
    if (direcciones_.empty()) return error(Fallo::otro("Updater does not have any endpoints set."));
    auto actual = leer_version(valores::version);
    if (!actual)
      return error(Fallo::otro(fmt::format("versión del programa no válida: {}", valores::version)));
    // La primera dirección que da un manifiesto válido decide; si ninguna, el fallo de la última.
    Fallo ultimo;
    for (const std::string& direccion : direcciones_) {
      if (parada_->pedida()) return error(fallo_detenido());
      auto m = leer_manifiesto(direccion);
      if (!m) {
        // Cortada por la salida: no se prueba otra dirección.
        if (parada_->pedida()) return error(fallo_detenido());
        ultimo = std::move(m.error());
        continue;
      }
      auto nueva = leer_version(m->version);
      if (!nueva) {
        ultimo = Fallo::formato_invalido(fmt::format("versión del manifiesto no válida: {}", m->version));
        continue;
      }
      if (comparar(*nueva, *actual) != std::strong_ordering::greater) return std::nullopt;
      auto it = m->plataformas.find(std::string(plataforma));
      if (it == m->plataformas.end()) {
        return error(
            Fallo::otro(fmt::format("La versión {} no trae un ejecutable para {}.", m->version, plataforma)));
      }
      return ActualizacionDisponible{m->version, std::move(it->second.url), std::move(it->second.firma)};
    }
    return error(como_otro(ultimo));
  }

  Vacio descargar_e_instalar(const ActualizacionDisponible& a, const std::function<void()>& al_verificar) override {
    auto url = url_permitida(a.url, "del ejecutable");
    if (!url) return error(como_otro(url.error()));
    auto datos = descargar_ejecutable(*url);
    if (!datos) return error(como_otro(datos.error()));
    std::span<const unsigned char> firma(reinterpret_cast<const unsigned char*>(a.firma.data()),
                                         a.firma.size());
    auto comentario = verificar_minisign_comentario(llave_, firma, *datos);
    if (!comentario) return error(como_otro(comentario.error()));
    // La firma de una versión vieja no sirve para hacerla pasar por nueva.
    if (!tiene_palabra(*comentario, a.version)) {
      return error(como_otro(Fallo::firma_invalida(
          fmt::format("el comentario de confianza no nombra la versión {}", a.version))));
    }
    // Pedida la salida mientras tanto: el programa no cambia debajo de ella.
    if (parada_->pedida()) return error(fallo_detenido());
    if (al_verificar) al_verificar();
    if (auto r = reemplazar_programa(*datos); !r) return error(como_otro(r.error()));
    return {};
  }

 private:
  Resultado<Manifiesto> leer_manifiesto(const std::string& direccion) const {
    auto url = url_permitida(direccion, "del manifiesto");
    if (!url) return error(std::move(url.error()));
    auto bytes =
        descargar_en_memoria(cliente_, url->href(), cliente_->limite_solicitud(), std::nullopt, parada_);
    if (!bytes) return error(std::move(bytes.error()));
    return leer_json<Manifiesto>({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  }

  Resultado<std::vector<unsigned char>> descargar_ejecutable(const Url& url) const {
    std::vector<unsigned char> datos;
    Transferencia t;
    t.url = url.href();
    t.cabeceras = {"Accept: application/octet-stream"};
    // Sin límite total (puede ser grande y la línea lenta), pero no detenido para siempre.
    t.limite_sin_datos = cliente_->limite_sin_datos();
    t.revisar_estado = [](long estado) -> Vacio {
      if (estado >= 200 && estado <= 299) return {};
      return error(Fallo::otro(fmt::format("Download request failed with status: {}", texto_estado(estado))));
    };
    t.al_recibir = [&datos](std::span<const unsigned char> trozo) -> Vacio {
      if (trozo.size() > maximo_ejecutable - datos.size()) {
        return error(
            Fallo::otro(fmt::format("El ejecutable nuevo pasa de {} MiB.", maximo_ejecutable >> 20)));
      }
      datos.insert(datos.end(), trozo.begin(), trozo.end());
      return {};
    };
    LoteHttp lote(cliente_, 1, parada_);
    lote.agregar(std::move(t));
    if (auto r = lote.ejecutar(); !r) return error(std::move(r.error()));
    return datos;
  }

  // Solo con los bytes ya verificados: un temporal nuevo junto al programa, y el rename sobre él.
  Vacio reemplazar_programa(std::span<const unsigned char> datos) const {
    fs::path carpeta = programa_.parent_path();
    std::random_device azar;
    std::uint64_t sufijo = (std::uint64_t{azar()} << 32) | azar();
    fs::path temporal = carpeta / fmt::format(".{}.nuevo-{:016x}", programa_.filename().string(), sufijo);
    if (auto r = crear_archivo_nuevo(temporal, datos, 0755); !r) return r;
    if (auto ec = renombrar_archivo(temporal, programa_)) {
      (void)borrar_archivo(temporal);
      return error(fallo_archivos(ec));
    }
    // El rename ya está hecho: si la carpeta no llega al disco no hay nada que deshacer.
    (void)llevar_carpeta_al_disco(carpeta);
    return {};
  }

  std::shared_ptr<ClienteHttp> cliente_;
  const SolicitudParada* parada_;  // la salida del programa corta el manifiesto y el ejecutable
  std::vector<std::string> direcciones_;
  std::string llave_;
  fs::path programa_;
};

}  // namespace

std::unique_ptr<Actualizador> crear_actualizador(const Contexto& contexto, fs::path programa) {
  return std::make_unique<ActualizadorReal>(contexto, std::move(programa));
}

std::optional<std::strong_ordering> comparar_versiones(std::string_view a, std::string_view b) {
  auto va = leer_version(a), vb = leer_version(b);
  if (!va || !vb) return std::nullopt;
  return comparar(*va, *vb);
}

Resultado<std::optional<std::string>> buscar_actualizacion(Aplicacion& aplicacion) {
  auto a = aplicacion.actualizador.comprobar();
  if (!a) return error(como_otro(a.error()));
  if (!*a) return std::optional<std::string>{};
  return std::optional<std::string>((*a)->version);
}

Resultado<bool> instalar_actualizacion(Aplicacion& aplicacion) {
  // Se comprueba otra vez: la respuesta de una búsqueda anterior no vale (pudo retirarse).
  auto a = aplicacion.actualizador.comprobar();
  if (!a) return error(como_otro(a.error()));
  if (!*a) return false;
  if (auto r = aplicacion.actualizador.descargar_e_instalar(**a, {}); !r) return error(como_otro(r.error()));
  terminar(aplicacion, FormaSalida::Reiniciar);
  return true;
}

}  // namespace pellicord
