#include "bus_prueba.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "plataforma/linux/bus_sesion.hpp"

namespace pellicord::prueba {

namespace {

GDBusConnection* bus() {
  static GDBusConnection* conexion = [] {
    auto b = bus_de_sesion();
    if (!b) throw std::runtime_error(b.error());
    return b->release();
  }();
  return conexion;
}

std::vector<char*> argv_de(const std::vector<std::string>& argumentos) {
  std::vector<char*> argv;
  for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

bool esperar_que(const std::function<bool()>& condicion, std::chrono::milliseconds plazo) {
  auto limite = std::chrono::steady_clock::now() + plazo;
  while (!condicion()) {
    if (std::chrono::steady_clock::now() > limite) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string dueno_de(const std::string& nombre) {
  GVariant* r = g_dbus_connection_call_sync(bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetNameOwner",
                                            g_variant_new("(s)", nombre.c_str()), G_VARIANT_TYPE("(s)"),
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (r == nullptr) return {};
  const gchar* dueno = nullptr;
  g_variant_get(r, "(&s)", &dueno);
  std::string resultado = dueno;
  g_variant_unref(r);
  return resultado;
}

ServicioSimulado::ServicioSimulado(std::vector<std::string> argumentos, std::string nombre)
    : nombre_(std::move(nombre)) {
  // El python3 del sistema: uno anterior en PATH puede no ver python3-dbusmock.
  std::vector<std::string> linea = {"/usr/bin/python3", "-m", "dbusmock", "--session"};
  linea.insert(linea.end(), argumentos.begin(), argumentos.end());
  auto argv = argv_de(linea);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
                     nullptr, nullptr, &pid_, &error)) {
    std::string texto = error->message;
    g_error_free(error);
    throw std::runtime_error("no arrancó dbusmock: " + texto);
  }
  bool murio = false;
  bool listo = esperar_que([&] {
    int estado = 0;
    if (::waitpid(pid_, &estado, WNOHANG) == pid_) murio = true;
    return murio || !dueno_de(nombre_).empty();
  });
  if (murio) pid_ = 0;
  if (!listo || murio) {
    terminar();
    throw std::runtime_error("dbusmock no tomó " + nombre_);
  }
}

ServicioSimulado::~ServicioSimulado() { terminar(); }

void ServicioSimulado::terminar() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int estado = 0;
  ::waitpid(pid_, &estado, 0);
  pid_ = 0;
  esperar_que([&] { return dueno_de(nombre_).empty(); });
}

std::vector<ServicioSimulado::Llamada> ServicioSimulado::llamadas(const std::string& ruta) const {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus(), nombre_.c_str(), ruta.c_str(), "org.freedesktop.DBus.Mock",
                                            "GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"),
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (r == nullptr) {
    std::string texto = error->message;
    g_error_free(error);
    throw std::runtime_error("GetCalls: " + texto);
  }
  std::vector<Llamada> lista;
  GVariantIter* it = nullptr;
  g_variant_get(r, "(a(tsav))", &it);
  const gchar* metodo = nullptr;
  GVariant* argumentos = nullptr;
  while (g_variant_iter_next(it, "(t&s@av)", nullptr, &metodo, &argumentos))
    lista.push_back({metodo, Variante(argumentos)});
  g_variant_iter_free(it);
  g_variant_unref(r);
  return lista;
}

std::string ServicioSimulado::texto(const Llamada& llamada, std::size_t i) {
  Variante v(g_variant_get_child_value(llamada.argumentos.get(), i));
  Variante dentro(g_variant_get_variant(v.get()));
  return g_variant_get_string(dentro.get(), nullptr);
}

Variante llamar(const std::string& destino, const std::string& ruta, const std::string& interfaz,
                const std::string& metodo, GVariant* parametros, std::string* error) {
  struct Respuesta {
    bool lista = false;
    GVariant* valor = nullptr;
    GError* error = nullptr;
  } respuesta;
  g_dbus_connection_call(
      bus(), destino.c_str(), ruta.c_str(), interfaz.c_str(), metodo.c_str(), parametros, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      [](GObject* fuente, GAsyncResult* resultado, gpointer datos) {
        auto* r = static_cast<Respuesta*>(datos);
        r->valor = g_dbus_connection_call_finish(G_DBUS_CONNECTION(fuente), resultado, &r->error);
        r->lista = true;
      },
      &respuesta);
  if (!esperar_que([&] { return respuesta.lista; }, std::chrono::seconds(15)))
    throw std::runtime_error("sin respuesta de " + metodo);
  if (respuesta.error != nullptr) {
    if (error != nullptr) *error = respuesta.error->message;
    g_error_free(respuesta.error);
  }
  return Variante(respuesta.valor);
}

Salida correr_hijo(const std::vector<std::string>& argumentos, const std::filesystem::path& carpeta,
                   const std::map<std::string, std::string>& entorno_extra) {
  gchar** entorno = g_get_environ();
  for (const auto& [nombre, valor] : entorno_extra)
    entorno = g_environ_setenv(entorno, nombre.c_str(), valor.c_str(), TRUE);
  auto argv = argv_de(argumentos);
  GPid pid = 0;
  gint errores = -1;
  GError* error = nullptr;
  bool lanzado = g_spawn_async_with_pipes(carpeta.c_str(), argv.data(), entorno, G_SPAWN_DO_NOT_REAP_CHILD,
                                          nullptr, nullptr, &pid, nullptr, nullptr, &errores, &error);
  g_strfreev(entorno);
  if (!lanzado) {
    std::string texto = error->message;
    g_error_free(error);
    throw std::runtime_error("no se pudo lanzar el hijo: " + texto);
  }
  struct Fin {
    bool listo = false;
    gint estado = 0;
  } fin;
  g_child_watch_add(
      pid,
      [](GPid p, gint estado, gpointer datos) {
        auto* f = static_cast<Fin*>(datos);
        f->estado = estado;
        f->listo = true;
        g_spawn_close_pid(p);
      },
      &fin);
  if (!esperar_que([&] { return fin.listo; }, std::chrono::seconds(30))) {
    ::kill(pid, SIGKILL);
    esperar_que([&] { return fin.listo; });
  }
  Salida salida;
  if (WIFEXITED(fin.estado)) salida.codigo = WEXITSTATUS(fin.estado);
  char bufer[4096];
  ssize_t n;
  while ((n = ::read(errores, bufer, sizeof bufer)) > 0)
    salida.errores.append(bufer, static_cast<std::size_t>(n));
  ::close(errores);
  return salida;
}

}  // namespace pellicord::prueba
