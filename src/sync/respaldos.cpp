#include "sync/respaldos.hpp"

#include <algorithm>
#include <ctime>
#include <optional>

#include "base/archivos.hpp"
#include "sync/carpetas.hpp"
#include "sync/estado_esquema.hpp"
#include "sync/ruta_segura.hpp"

template <>
struct pellicord::lector::Esquema<pellicord::Respaldo> {
  static const Registro& registro() {
    static const Registro r{
        "Respaldo",
        {campo("fecha", &Respaldo::fecha), campo("estadoAnterior", &Respaldo::estadoAnterior),
         campo("agregados", &Respaldo::agregados), campo("guardados", &Respaldo::guardados)}};
    return r;
  }
};

namespace pellicord {

namespace fs = std::filesystem;

Resultado<Respaldo> respaldo_desde_texto(std::string_view texto) { return leer_json<Respaldo>(texto); }

Resultado<std::string> respaldo_a_texto(const Respaldo& r) { return escribir_json(r, 2); }

std::error_code renombrar_sistema(const fs::path& de, const fs::path& a) { return renombrar_archivo(de, a); }

namespace {

constexpr const char* patron_sello = "%Y%m%d-%H%M%S";

std::string formatear(const std::tm& t) {
  char texto[32];
  std::size_t n = std::strftime(texto, sizeof texto, patron_sello, &t);
  return std::string(texto, n);
}

// El sello siguiente a `nombre` (un segundo después), o nada si `nombre` no es un sello válido.
// La cuenta es de calendario, sin zona horaria: el resultado es siempre el sello que sigue.
std::optional<std::string> sello_siguiente(const std::string& nombre) {
  if (nombre.size() != 15 || nombre[8] != '-') return std::nullopt;
  for (std::size_t i = 0; i < nombre.size(); ++i)
    if (i != 8 && (nombre[i] < '0' || nombre[i] > '9')) return std::nullopt;
  auto num = [&](std::size_t desde, std::size_t largo) { return std::stoi(nombre.substr(desde, largo)); };
  std::tm t{};
  t.tm_year = num(0, 4) - 1900;
  t.tm_mon = num(4, 2) - 1;
  t.tm_mday = num(6, 2);
  t.tm_hour = num(9, 2);
  t.tm_min = num(11, 2);
  t.tm_sec = num(13, 2);
  std::time_t s = ::timegm(&t);
  // Una fecha imposible (mes 13) se normaliza a otra: no es un sello.
  if (formatear(t) != nombre) return std::nullopt;
  s += 1;
  std::tm siguiente{};
  ::gmtime_r(&s, &siguiente);
  return formatear(siguiente);
}

Vacio crear_padres(const fs::path& p) { return crear_carpetas(p.parent_path()); }

Vacio mover(const FuncionRenombrar& renombrar, const fs::path& de, const fs::path& a) {
  if (auto ec = renombrar(de, a)) return error(fallo_archivos(ec));
  return {};
}

}  // namespace

std::string sello_respaldo(const fs::path& carpeta_respaldos, std::chrono::system_clock::time_point ahora) {
  std::time_t s = std::chrono::system_clock::to_time_t(ahora);
  std::tm local{};
  ::localtime_r(&s, &local);
  std::string sello = formatear(local);
  // Toda carpeta con nombre de sello cuenta, tenga registro o no: nunca se reutiliza una.
  for (const auto& entrada : entradas_carpeta(carpeta_respaldos)) {
    auto siguiente = sello_siguiente(entrada.filename().string());
    // Los sellos tienen ancho fijo: el orden de texto es el orden del tiempo.
    if (siguiente && *siguiente > sello) sello = *siguiente;
  }
  return sello;
}

Resultado<Respaldo> armar_respaldo(std::string fecha, const Plan& plan, const fs::path& carpeta_perfil) {
  Respaldo r;
  r.fecha = std::move(fecha);
  r.estadoAnterior = plan.anterior;
  r.guardados = plan.quitar;
  for (const auto& a : plan.descargar) {
    auto destino = ruta_segura(carpeta_perfil, a.ruta);
    if (!destino) return error(destino.error());
    (existe(*destino) ? r.guardados : r.agregados).push_back(a.ruta);
  }
  return r;
}

Vacio escribir_respaldo(const fs::path& ruta, const Respaldo& r) {
  auto texto = respaldo_a_texto(r);
  if (!texto) return error(texto.error());
  return escribir_reemplazando(ruta, *texto, ruta_temporal_sin_extension);
}

namespace {

// Todas las rutas se comprueban antes de mover nada: una ruta rechazada no deja el perfil a medias.
struct Movimiento {
  fs::path de, a;
};

Resultado<std::vector<Movimiento>> movimientos(const std::vector<std::string>& rutas, const fs::path& base_de,
                                               const fs::path& base_a) {
  std::vector<Movimiento> salida;
  for (const auto& ruta : rutas) {
    auto de = ruta_segura(base_de, ruta);
    if (!de) return error(de.error());
    auto a = ruta_segura(base_a, ruta);
    if (!a) return error(a.error());
    salida.push_back({std::move(*de), std::move(*a)});
  }
  return salida;
}

}  // namespace

Vacio aplicar_cambios(const std::vector<std::string>& guardados, const fs::path& carpeta_perfil,
                      const fs::path& carpeta_respaldo, const std::vector<ArchivoRemoto>& descargar,
                      const fs::path& staging, const FuncionRenombrar& renombrar) {
  auto a_respaldo = movimientos(guardados, carpeta_perfil, carpeta_copias_respaldo(carpeta_respaldo));
  if (!a_respaldo) return error(a_respaldo.error());
  std::vector<Movimiento> a_su_sitio;
  for (std::size_t i = 0; i < descargar.size(); ++i) {
    auto destino = ruta_segura(carpeta_perfil, descargar[i].ruta);
    if (!destino) return error(destino.error());
    a_su_sitio.push_back({archivo_staging(staging, i), std::move(*destino)});
  }
  // Cada carpeta que gana o pierde una entrada (también las que se crean) va al disco al final.
  CarpetasTocadas tocadas;
  for (const auto& m : *a_respaldo) {
    if (auto r = crear_padres(m.a); !r) return r;
    if (auto r = mover(renombrar, m.de, m.a); !r) return r;
    tocadas.agregar(m.de, carpeta_perfil);
    tocadas.agregar(m.a, carpeta_respaldo.parent_path());
  }
  for (const auto& m : a_su_sitio) {
    if (auto r = crear_padres(m.a); !r) return r;
    if (auto r = mover(renombrar, m.de, m.a); !r) return r;
    tocadas.agregar(m.a, carpeta_perfil);
  }
  return tocadas.llevar_al_disco();
}

Vacio restaurar_respaldo(const fs::path& carpeta_perfil, const fs::path& carpeta_respaldo,
                         const FuncionRenombrar& renombrar) {
  auto texto = leer_entero(ruta_registro_respaldo(carpeta_respaldo));
  if (!texto) return error(texto.error());
  auto registro = respaldo_desde_texto(*texto);
  if (!registro) return error(registro.error());

  std::vector<fs::path> a_borrar;
  for (const auto& ruta : registro->agregados) {
    auto destino = ruta_segura(carpeta_perfil, ruta);
    if (!destino) return error(destino.error());
    a_borrar.push_back(std::move(*destino));
  }
  auto de_vuelta =
      movimientos(registro->guardados, carpeta_copias_respaldo(carpeta_respaldo), carpeta_perfil);
  if (!de_vuelta) return error(de_vuelta.error());

  // Las carpetas del perfil que cambian van al disco antes del estado que las describe.
  CarpetasTocadas tocadas;
  for (const auto& p : a_borrar) {
    const bool estaba = existe(p);
    if (auto r = borrar_archivo(p); !r) return r;
    if (estaba) tocadas.agregar(p, carpeta_perfil);
  }
  for (const auto& m : *de_vuelta) {
    // Ya devuelta en una pasada anterior, o nunca movida: el destino queda como está.
    if (!existe_entrada(m.de)) continue;
    if (auto r = borrar_archivo(m.a); !r) return r;
    if (auto r = crear_padres(m.a); !r) return r;
    if (auto r = mover(renombrar, m.de, m.a); !r) return r;
    tocadas.agregar(m.a, carpeta_perfil);
  }
  if (auto r = tocadas.llevar_al_disco(); !r) return r;
  if (auto r = escribir_estado(ruta_estado(carpeta_perfil), registro->estadoAnterior); !r) return r;
  return borrar_carpeta_entera(carpeta_respaldo);
}

std::vector<fs::path> listar_respaldos(const fs::path& carpeta_respaldos) {
  std::vector<fs::path> lista;
  for (auto& entrada : entradas_carpeta(carpeta_respaldos)) {
    if (existe(ruta_registro_respaldo(entrada))) lista.push_back(std::move(entrada));
  }
  std::sort(lista.begin(), lista.end());
  return lista;
}

void podar_respaldos(const fs::path& carpeta_respaldos) {
  auto lista = listar_respaldos(carpeta_respaldos);
  if (lista.size() <= 3) return;
  // Un respaldo viejo que no se puede borrar queda para la próxima poda.
  for (std::size_t i = 0; i + 3 < lista.size(); ++i) (void)borrar_carpeta_entera(lista[i]);
}

Vacio restaurar_ultimo_respaldo(const fs::path& carpeta_perfil) {
  auto lista = listar_respaldos(carpeta_respaldos(carpeta_perfil));
  if (lista.empty()) return error(Fallo::sin_respaldo());
  return restaurar_respaldo(carpeta_perfil, lista.back());
}

}  // namespace pellicord
