/*
 * Starts the program under test as a child process, with a chosen environment, resource limits and
 * wiring of its standard descriptors, and copies its standard output and errors into files from
 * background threads. It also provides helpers that drive it from outside: over D-Bus through a
 * simulated notification area and the icon's menu, and over a private Xvfb display where its
 * windows are found, closed or photographed. `Programa`'s constructor builds the command line and
 * environment, sets up the pipes for the chosen `Salidas`, spawns the child and only then starts
 * the copier threads. `sigue` reaps the child and caches its exit code, and `esperar_fin` and the
 * destructor rely on that cache. The destructor raises `dejar_de_copiar_` so the copiers drain and
 * stop. `PantallaPropia` launches Xvfb, and `PantallaX` connects to it by its name.
 */
#include "programa/programa_prueba.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "fixtures/carpeta_temporal.hpp"

extern char** environ;

namespace pellicord::prueba {

namespace fs = std::filesystem;

// Points HOME and the XDG directories inside `casa`, so the child never uses the real user's
// directories. Only the runtime directory is created here, and its permissions are replaced with
// owner-only access.
CambiosEntorno entorno_en(const fs::path& casa) {
  fs::create_directories(casa / "ejecucion");
  fs::permissions(casa / "ejecucion", fs::perms::owner_all, fs::perm_options::replace);
  return {
      {"HOME", casa.string()},
      {"XDG_CONFIG_HOME", (casa / "config").string()},
      {"XDG_CACHE_HOME", (casa / "cache").string()},
      {"XDG_DATA_HOME", (casa / "datos").string()},
      {"XDG_RUNTIME_DIR", (casa / "ejecucion").string()},
  };
}

// Packs the arguments into an `Arranque`; its other fields keep their default values.
Programa::Programa(const fs::path& casa, std::vector<std::string> argumentos, CambiosEntorno cambios,
                   std::optional<std::uint64_t> tope_archivos)
    : Programa(casa, Arranque{std::move(argumentos), std::move(cambios), tope_archivos}) {}

namespace {

// Un tubo de la prueba: lectura y escritura, sin pasar a otros programas que ella arranque.
std::pair<int, int> tubo_nuevo() {
  int tubo[2];
  // O_CLOEXEC keeps the test's ends out of any spawned child. The descriptors the child should
  // have are given with dup2, which clears the flag on the copy.
  if (::pipe2(tubo, O_CLOEXEC) != 0) throw std::runtime_error("no se pudo crear un tubo");
  return {tubo[0], tubo[1]};
}

// Un tubo de una sola página, lleno hasta que ya no entra nada más; da los dos extremos.
std::pair<int, int> tubo_lleno() {
  auto [lectura, escritura] = tubo_nuevo();
  // A one-page pipe fills quickly. Non-blocking mode lets the fill loops end on EAGAIN instead of
  // hanging once nothing more fits.
  if (::fcntl(escritura, F_SETPIPE_SZ, 4096) < 0) throw std::runtime_error("no se pudo achicar el tubo");
  const int banderas = ::fcntl(escritura, F_GETFL);
  ::fcntl(escritura, F_SETFL, banderas | O_NONBLOCK);
  const std::string relleno(512, 'x');
  while (::write(escritura, relleno.data(), relleno.size()) > 0) {
  }
  // The 512-byte writes stop when a whole chunk no longer fits, and these single bytes top up
  // whatever space is left.
  while (::write(escritura, "x", 1) > 0) {
  }
  // El hijo recibe el tubo como lo recibiría de un lector detenido: sus escrituras esperan.
  ::fcntl(escritura, F_SETFL, banderas);
  return {lectura, escritura};
}

}  // namespace

Programa::Programa(const fs::path& casa, Arranque arranque) {
  // The counter numbers the files 1, 2, ... across the whole test process, so two programs started
  // in the same `casa` never share their errors or output files.
  static std::atomic<int> cuenta{0};
  const std::string n = std::to_string(++cuenta);
  errores_.archivo = casa / ("errores-" + n + ".txt");
  salida_.archivo = casa / ("salida-" + n + ".txt");
  fs::create_directories(casa);

  // prlimit pone el tope, nohup ignora SIGHUP, env ignora SIGINT, y cada uno se reemplaza por el que
  // sigue: el pid es el del programa.
  std::vector<std::string> linea;
  // For example, a limit of 16 with `sin_core` gives "/usr/bin/prlimit --fsize=16 --core=0 --
  // <program> <args>"; with neither option, the program is run directly.
  if (arranque.tope_archivos || arranque.sin_core) {
    linea = {"/usr/bin/prlimit"};
    if (arranque.tope_archivos) linea.push_back("--fsize=" + std::to_string(*arranque.tope_archivos));
    if (arranque.sin_core) linea.push_back("--core=0");
    linea.push_back("--");
  }
  if (arranque.sighup_ignorada) linea.push_back("/usr/bin/nohup");
  if (arranque.sigint_ignorada) linea.insert(linea.end(), {"/usr/bin/env", "--ignore-signal=INT"});
  linea.push_back(PELLICORD_PROGRAMA);
  linea.insert(linea.end(), arranque.argumentos.begin(), arranque.argumentos.end());
  std::vector<char*> argv;
  // The pointers point into the strings in `linea`, which must stay alive until the spawn.
  for (auto& a : linea) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> variables;
  // Variables named in `cambios` are dropped from the inherited environment. Only those with a
  // value are added back, so a name without a value removes the variable. For example, {"DISPLAY":
  // ":5"} replaces the parent's DISPLAY=:0.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (!arranque.cambios.contains(v.substr(0, v.find('=')))) variables.push_back(std::move(v));
  }
  for (const auto& [nombre, valor] : arranque.cambios)
    if (valor) variables.push_back(nombre + "=" + *valor);
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);

  // Los extremos que van al hijo y los que se copian aquí.
  std::vector<int> del_hijo;
  int lee_errores = -1, lee_salida = -1;
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  // Un extremo de escritura de la prueba que el hijo recibe como su descriptor `destino`.
  auto dar_al_hijo = [&](int escritura, int destino) {
    del_hijo.push_back(escritura);
    posix_spawn_file_actions_adddup2(&acciones, escritura, destino);
  };
  const Salidas s = arranque.salidas;
  // Lo que espera el lector lento antes de empezar a leer la salida de errores.
  const auto retraso_errores =
      s == Salidas::ErroresLeidosTarde ? std::chrono::milliseconds(300) : std::chrono::milliseconds(0);
  // Standard input comes from /dev/null unless all three descriptors are closed. With
  // `EstandarLlena`, the output pipe is full and its read end is held but never read, so the
  // child's writes block instead of failing.
  if (s == Salidas::TodasCerradas) {
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addclose(&acciones, fd);
  } else if (s == Salidas::EstandarLlena) {
    posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
    auto [lectura, escritura] = tubo_lleno();
    lector_sin_leer_ = lectura;
    dar_al_hijo(escritura, 1);
  } else {
    posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
    auto [lectura, escritura] = tubo_nuevo();
    lee_salida = lectura;
    dar_al_hijo(escritura, 1);
  }
  // Standard error is wired separately for each case. `TodasCerradas` already closed descriptor 2
  // above.
  switch (s) {
    case Salidas::Leidas:
    case Salidas::EstandarLlena: {
      auto [lectura, escritura] = tubo_nuevo();
      lee_errores = lectura;
      dar_al_hijo(escritura, 2);
      break;
    }
    case Salidas::ErroresEnDispositivoLleno:
      // Writes to /dev/full always fail with ENOSPC.
      posix_spawn_file_actions_addopen(&acciones, 2, "/dev/full", O_WRONLY, 0);
      break;
    case Salidas::ErroresSinLector: {
      // With the read end already closed, the child's writes to standard error get EPIPE or
      // SIGPIPE.
      auto [lectura, escritura] = tubo_nuevo();
      ::close(lectura);
      dar_al_hijo(escritura, 2);
      break;
    }
    case Salidas::ErroresLlenos: {
      auto [lectura, escritura] = tubo_lleno();
      lector_sin_leer_ = lectura;
      dar_al_hijo(escritura, 2);
      break;
    }
    // The pipe starts full, but its copier begins reading after `retraso_errores`. The child's
    // writes therefore block for about 300 ms and then proceed.
    case Salidas::ErroresLeidosTarde: {
      auto [lectura, escritura] = tubo_lleno();
      lee_errores = lectura;
      dar_al_hijo(escritura, 2);
      break;
    }
    case Salidas::ErroresCerrada:
      posix_spawn_file_actions_addclose(&acciones, 2);
      break;
    case Salidas::TodasCerradas:
      break;
  }
  { std::ofstream(errores_.archivo, std::ios::trunc); }
  { std::ofstream(salida_.archivo, std::ios::trunc); }
  // posix_spawn returns an error number instead of setting errno. `argv[0]` is an absolute path,
  // so there is no PATH search. The output files were emptied just before because `copiar` only
  // appends.
  int r = ::posix_spawn(&pid_, argv[0], &acciones, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&acciones);
  // The write ends are closed in the parent whether or not the spawn succeeded.
  for (int fd : del_hijo) ::close(fd);
  if (r != 0) {
    for (int fd : {lee_errores, lee_salida, lector_sin_leer_})
      if (fd >= 0) ::close(fd);
    throw std::runtime_error("no se pudo arrancar " + linea[0]);
  }
  // The copier threads start only after a successful spawn, each owning its read end until end of
  // file or a stop request.
  if (lee_errores >= 0)
    errores_.hilo = std::thread([this, lee_errores, retraso_errores] {
      std::this_thread::sleep_for(retraso_errores);
      copiar(lee_errores, errores_.archivo);
    });
  if (lee_salida >= 0)
    salida_.hilo = std::thread([this, lee_salida] { copiar(lee_salida, salida_.archivo); });
}

Programa::~Programa() {
  // A child that is still running is killed and reaped, so it never lingers after the test.
  if (sigue()) {
    ::kill(pid_, SIGKILL);
    int estado = 0;
    ::waitpid(pid_, &estado, 0);
  }
  // Los procesos web de WebKit heredan los tubos y pueden tardar en soltarlos.
  dejar_de_copiar_ = true;
  for (Copia* c : {&errores_, &salida_})
    if (c->hilo.joinable()) c->hilo.join();
  if (lector_sin_leer_ >= 0) ::close(lector_sin_leer_);
}

// This releases a child blocked on full errors by starting to copy the held read end. It does
// nothing when no end is held or when a copier already runs; with `EstandarLlena`, for instance,
// the held end belongs to standard output and `errores_.hilo` is already running. std::exchange
// hands the descriptor to the thread, so the destructor won't close it again.
void Programa::leer_errores_llenos() {
  if (lector_sin_leer_ < 0 || errores_.hilo.joinable()) return;
  std::ofstream(errores_.archivo, std::ios::binary | std::ios::app);
  errores_.hilo = std::thread([this, tubo = std::exchange(lector_sin_leer_, -1)] {
    copiar(tubo, errores_.archivo);
  });
}

void Programa::copiar(int tubo, const fs::path& destino) {
  std::ofstream archivo(destino, std::ios::binary | std::ios::app);
  char bloque[4096];
  // Pedida la parada, lo que ya está en el tubo se copia igual.
  for (;;) {
    pollfd p{tubo, POLLIN, 0};
    // Until a stop is requested, poll wakes every 100 ms to check the flag. After that, a timeout
    // of 0 drains what is ready and ends at the first empty poll.
    const int listo = ::poll(&p, 1, dejar_de_copiar_ ? 0 : 100);
    if (listo < 0 && errno == EINTR) continue;
    if (listo <= 0) {
      if (dejar_de_copiar_) break;
      continue;
    }
    const ssize_t n = ::read(tubo, bloque, sizeof bloque);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means every writer closed its end (end of file).
    if (n <= 0) break;
    archivo.write(bloque, n);
    // Flushing each block lets `errores()` and `salida()` see the text while the child still runs.
    archivo.flush();
  }
  ::close(tubo);
}

bool Programa::sigue() {
  if (codigo_) return false;
  int estado = 0;
  // waitpid returns 0 while the child runs, and -1 on error; both count as still running.
  if (::waitpid(pid_, &estado, WNOHANG) != pid_) return true;
  // The code is cached because a reaped child cannot be waited for again. A signal maps to 128
  // plus its number, so SIGTERM (15) gives 143.
  codigo_ = WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
  return false;
}

std::optional<int> Programa::esperar_fin(std::chrono::milliseconds plazo) {
  auto limite = std::chrono::steady_clock::now() + plazo;
  while (sigue()) {
    if (std::chrono::steady_clock::now() > limite) return std::nullopt;
    // Pending GLib events, such as D-Bus replies, are dispatched between checks. The loop sleeps 5
    // ms only when nothing was dispatched.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return codigo_;
}

std::string Programa::errores() const { return leer_archivo(errores_.archivo); }
std::string Programa::salida() const { return leer_archivo(salida_.archivo); }

ServicioSimulado area_de_notificacion() {
  // The script is located from this source file's directory through __FILE__.
  const auto plantilla =
      fs::path(__FILE__).parent_path().parent_path() / "plataforma_linux" / "area_notificacion.py";
  return ServicioSimulado({"-t", plantilla.string(), "-p", "{}"}, "org.kde.StatusNotifierWatcher");
}

std::vector<std::string> iconos_registrados(const ServicioSimulado& area) {
  std::vector<std::string> nombres;
  // Keeps the first argument of each recorded RegisterStatusNotifierItem call, including repeats.
  for (const auto& l : area.llamadas("/StatusNotifierWatcher"))
    if (l.metodo == "RegisterStatusNotifierItem") nombres.push_back(ServicioSimulado::texto(l, 0));
  return nombres;
}

std::optional<std::string> icono_de(const ServicioSimulado& area, pid_t pid) {
  for (const std::string& icono : iconos_registrados(area)) {
    // Asks the bus daemon which process owns each registered name. A failed lookup just skips that
    // name.
    auto r = llamar("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID", g_variant_new("(s)", icono.c_str()));
    guint32 suyo = 0;
    if (r) g_variant_get(r.get(), "(u)", &suyo);
    if (r && suyo == static_cast<guint32>(pid)) return icono;
  }
  return std::nullopt;
}

bool elegir_en_menu(const std::string& icono, const std::string& etiqueta) {
  // Un programa trabado no responde: la llamada se rinde y la elección falla.
  try {
    // Fetches the whole menu tree, from root 0 with unlimited depth and all properties. It then
    // sends "clicked" to the first item whose label matches, and returns false when there is none.
    auto disposicion = llamar(icono, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!disposicion) return false;
    for (const ElementoMenu& e : hijos(disposicion.get())) {
      if (e.etiqueta != etiqueta) continue;
      return static_cast<bool>(llamar(icono, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                      g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u)));
    }
  } catch (const std::runtime_error&) {
  }
  return false;
}

PantallaPropia::PantallaPropia() {
  auto [lectura, escritura] = tubo_nuevo();
  // Xvfb elige un número libre y lo escribe en su descriptor 3.
  std::vector<std::string> linea = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
                                    "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& a : linea) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, escritura, 3);
  // Xvfb's own messages are discarded.
  posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
  const int r = ::posix_spawnp(&pid_, "Xvfb", &acciones, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  ::close(escritura);
  std::string numero;
  char c = 0;
  pollfd p{lectura, POLLIN, 0};
  while (r == 0 && ::poll(&p, 1, 10000) > 0 && ::read(lectura, &c, 1) == 1 && c != '\n') numero += c;
  ::close(lectura);
  // An Xvfb that started but gave no number is killed and reaped before the exception.
  if (r == 0 && numero.empty()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (r != 0 || numero.empty()) throw std::runtime_error("Xvfb no dio su número de pantalla");
  nombre_ = ":" + numero;
}

PantallaPropia::~PantallaPropia() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

PantallaX::PantallaX(const char* nombre) : d_(XOpenDisplay(nombre)) {
  if (d_ == nullptr) throw std::runtime_error("no se pudo abrir la pantalla X");
  // Una ventana puede desaparecer entre que se lista y que se la mira (las de los procesos web,
  // por ejemplo): esa consulta falla y nada más, en vez de terminar la prueba.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

PantallaX::~PantallaX() { XCloseDisplay(d_); }

std::vector<unsigned long> PantallaX::ventanas_de(pid_t pid) {
  const Atom atomo_pid = XInternAtom(d_, "_NET_WM_PID", False);
  Window raiz = 0, padre = 0;
  Window* hijos = nullptr;
  unsigned int n = 0;
  std::vector<unsigned long> encontradas;
  // Only the root window's direct children are examined.
  if (!XQueryTree(d_, DefaultRootWindow(d_), &raiz, &padre, &hijos, &n)) return encontradas;
  for (unsigned int i = 0; i < n; ++i) {
    Atom tipo = 0;
    int formato = 0;
    unsigned long cuantos = 0, quedan = 0;
    unsigned char* datos = nullptr;
    if (XGetWindowProperty(d_, hijos[i], atomo_pid, 0, 1, False, XA_CARDINAL, &tipo, &formato, &cuantos,
                           &quedan, &datos) != Success)
      continue;
    // With format 32, Xlib returns the property as an array of long, hence the read as unsigned
    // long.
    bool suyo = datos != nullptr && cuantos == 1 &&
                *reinterpret_cast<unsigned long*>(datos) == static_cast<unsigned long>(pid);
    if (datos != nullptr) XFree(datos);
    char* nombre = nullptr;
    if (suyo && XFetchName(d_, hijos[i], &nombre) && nombre != nullptr) {
      // A window needs both the child's pid and the title "Pellicord".
      if (std::string(nombre) == "Pellicord") encontradas.push_back(hijos[i]);
      XFree(nombre);
    }
  }
  if (hijos != nullptr) XFree(hijos);
  return encontradas;
}

bool PantallaX::visible_la(unsigned long ventana) {
  XWindowAttributes atributos{};
  // IsViewable requires the window and all of its ancestors to be mapped.
  return XGetWindowAttributes(d_, ventana, &atributos) && atributos.map_state == IsViewable;
}

bool PantallaX::visible(pid_t pid) {
  for (unsigned long w : ventanas_de(pid))
    if (visible_la(w)) return true;
  return false;
}

bool PantallaX::pedir_cierre(pid_t pid) {
  bool pedido = false;
  for (unsigned long w : ventanas_de(pid)) {
    if (!visible_la(w)) continue;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    // This is the WM_DELETE_WINDOW request a window manager would send, and it goes only to
    // visible windows.
    e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &e);
    pedido = true;
  }
  // Xlib buffers requests, so without the flush the messages might not reach the server.
  XFlush(d_);
  return pedido;
}

// `ancho` and `alto` are set only when a photo is taken.
std::vector<unsigned char> PantallaX::foto(int& ancho, int& alto) {
  const Window raiz = DefaultRootWindow(d_);
  XWindowAttributes atributos{};
  if (!XGetWindowAttributes(d_, raiz, &atributos)) return {};
  XImage* imagen = XGetImage(d_, raiz, 0, 0, atributos.width, atributos.height, AllPlanes, ZPixmap);
  if (imagen == nullptr) return {};
  ancho = atributos.width;
  alto = atributos.height;
  std::vector<unsigned char> rgb(static_cast<std::size_t>(ancho) * alto * 3);
  for (int y = 0; y < alto; ++y) {
    for (int x = 0; x < ancho; ++x) {
      unsigned long p = XGetPixel(imagen, x, y);
      unsigned char* destino = &rgb[(static_cast<std::size_t>(y) * ancho + x) * 3];
      // The shifts suit the 24-bit screen Xvfb is given: with masks 0xff0000, 0xff00 and 0xff,
      // pixel 0x336699 becomes the bytes 0x33, 0x66 and 0x99.
      destino[0] = static_cast<unsigned char>((p & imagen->red_mask) >> 16);
      destino[1] = static_cast<unsigned char>((p & imagen->green_mask) >> 8);
      destino[2] = static_cast<unsigned char>(p & imagen->blue_mask);
    }
  }
  XDestroyImage(imagen);
  return rgb;
}

bool PantallaX::capturar(const fs::path& archivo, std::chrono::milliseconds plazo) {
  auto limite = std::chrono::steady_clock::now() + plazo;
  int ancho = 0, alto = 0;
  std::vector<unsigned char> rgb;
  bool dibujada = false;
  // Dibujada: más colores que el fondo de la pantalla y el de la ventana vacía.
  while (!dibujada && std::chrono::steady_clock::now() < limite) {
    g_main_context_iteration(nullptr, FALSE);
    rgb = foto(ancho, alto);
    std::set<std::uint32_t> colores;
    // Counting stops at 17 distinct colours, which is already enough to decide.
    for (std::size_t i = 0; i + 2 < rgb.size() && colores.size() <= 16; i += 3)
      colores.insert(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
    dibujada = colores.size() > 16;
    if (!dibujada) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The last photo is saved even when the screen never looked drawn, but then the result is false.
  if (rgb.empty()) return false;
  fs::create_directories(archivo.parent_path());
  // The pixbuf uses `rgb` without copying it, so `rgb` must outlive it. Rows are packed, so each
  // row is `ancho * 3` bytes long.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, ancho, alto,
                                               ancho * 3, nullptr, nullptr);
  bool guardada = gdk_pixbuf_save(pixbuf, archivo.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return guardada && dibujada;
}

}  // namespace pellicord::prueba
