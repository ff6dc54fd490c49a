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
#include <iterator>
#include <set>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pellicord::prueba {

namespace fs = std::filesystem;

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

Programa::Programa(const fs::path& casa, std::vector<std::string> argumentos, CambiosEntorno cambios,
                   std::optional<std::uint64_t> tope_archivos) {
  static std::atomic<int> cuenta{0};
  archivo_errores_ = casa / ("errores-" + std::to_string(++cuenta) + ".txt");
  fs::create_directories(casa);

  // prlimit pone el tope y se reemplaza por el programa: el pid es el del programa.
  std::vector<std::string> linea;
  if (tope_archivos) linea = {"/usr/bin/prlimit", "--fsize=" + std::to_string(*tope_archivos), "--"};
  linea.push_back(PELLICORD_PROGRAMA);
  linea.insert(linea.end(), argumentos.begin(), argumentos.end());
  std::vector<char*> argv;
  for (auto& a : linea) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (!cambios.contains(v.substr(0, v.find('=')))) variables.push_back(std::move(v));
  }
  for (const auto& [nombre, valor] : cambios)
    if (valor) variables.push_back(nombre + "=" + *valor);
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);

  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) throw std::runtime_error("no se pudo crear el tubo de errores");
  { std::ofstream(archivo_errores_, std::ios::trunc); }
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&acciones, tubo[1], 2);
  int r = ::posix_spawn(&pid_, argv[0], &acciones, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&acciones);
  ::close(tubo[1]);
  if (r != 0) {
    ::close(tubo[0]);
    throw std::runtime_error("no se pudo arrancar " + linea[0]);
  }
  copia_errores_ = std::thread([this, lectura = tubo[0]] { copiar_errores(lectura); });
}

Programa::~Programa() {
  if (sigue()) {
    ::kill(pid_, SIGKILL);
    int estado = 0;
    ::waitpid(pid_, &estado, 0);
  }
  // Los procesos web de WebKit heredan el tubo y pueden tardar en soltarlo.
  dejar_de_copiar_ = true;
  copia_errores_.join();
}

void Programa::copiar_errores(int tubo) {
  std::ofstream archivo(archivo_errores_, std::ios::binary | std::ios::app);
  char bloque[4096];
  // Pedida la parada, lo que ya está en el tubo se copia igual.
  for (;;) {
    pollfd p{tubo, POLLIN, 0};
    const int listo = ::poll(&p, 1, dejar_de_copiar_ ? 0 : 100);
    if (listo < 0 && errno == EINTR) continue;
    if (listo <= 0) {
      if (dejar_de_copiar_) break;
      continue;
    }
    const ssize_t n = ::read(tubo, bloque, sizeof bloque);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    archivo.write(bloque, n);
    archivo.flush();
  }
  ::close(tubo);
}

bool Programa::sigue() {
  if (codigo_) return false;
  int estado = 0;
  if (::waitpid(pid_, &estado, WNOHANG) != pid_) return true;
  codigo_ = WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
  return false;
}

std::optional<int> Programa::esperar_fin(std::chrono::milliseconds plazo) {
  auto limite = std::chrono::steady_clock::now() + plazo;
  while (sigue()) {
    if (std::chrono::steady_clock::now() > limite) return std::nullopt;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return codigo_;
}

std::string Programa::errores() const {
  std::ifstream f(archivo_errores_, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

PantallaX::PantallaX() : d_(XOpenDisplay(nullptr)) {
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
  if (!XQueryTree(d_, DefaultRootWindow(d_), &raiz, &padre, &hijos, &n)) return encontradas;
  for (unsigned int i = 0; i < n; ++i) {
    Atom tipo = 0;
    int formato = 0;
    unsigned long cuantos = 0, quedan = 0;
    unsigned char* datos = nullptr;
    if (XGetWindowProperty(d_, hijos[i], atomo_pid, 0, 1, False, XA_CARDINAL, &tipo, &formato, &cuantos,
                           &quedan, &datos) != Success)
      continue;
    bool suyo = datos != nullptr && cuantos == 1 &&
                *reinterpret_cast<unsigned long*>(datos) == static_cast<unsigned long>(pid);
    if (datos != nullptr) XFree(datos);
    char* nombre = nullptr;
    if (suyo && XFetchName(d_, hijos[i], &nombre) && nombre != nullptr) {
      if (std::string(nombre) == "Pellicord") encontradas.push_back(hijos[i]);
      XFree(nombre);
    }
  }
  if (hijos != nullptr) XFree(hijos);
  return encontradas;
}

bool PantallaX::visible_la(unsigned long ventana) {
  XWindowAttributes atributos{};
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
    e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &e);
    pedido = true;
  }
  XFlush(d_);
  return pedido;
}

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
    for (std::size_t i = 0; i + 2 < rgb.size() && colores.size() <= 16; i += 3)
      colores.insert(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
    dibujada = colores.size() > 16;
    if (!dibujada) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (rgb.empty()) return false;
  fs::create_directories(archivo.parent_path());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, ancho, alto,
                                               ancho * 3, nullptr, nullptr);
  bool guardada = gdk_pixbuf_save(pixbuf, archivo.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return guardada && dibujada;
}

}  // namespace pellicord::prueba
