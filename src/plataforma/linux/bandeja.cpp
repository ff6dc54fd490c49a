#include "plataforma/linux/bandeja.hpp"

#include <unistd.h>

#include <atomic>
#include <string_view>

namespace pellicord {

namespace {

constexpr const char* kRutaIcono = "/StatusNotifierItem";
constexpr const char* kRutaMenu = "/MenuBar";
constexpr const char* kInterfazIcono = "org.kde.StatusNotifierItem";
constexpr const char* kArea = "org.kde.StatusNotifierWatcher";
constexpr const char* kRutaArea = "/StatusNotifierWatcher";
// Lo que puede tardar el área en responder al registro.
constexpr int kEsperaAreaMs = 5000;
// Un ícono más grande que esto no es un ícono.
constexpr int kLadoMaximo = 1024;

constexpr const char* kDescripcion = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interfaz() {
  static GDBusNodeInfo* nodo = g_dbus_node_info_new_for_xml(kDescripcion, nullptr);
  return g_dbus_node_info_lookup_interface(nodo, kInterfazIcono);
}

GVariant* texto(const std::string& t) { return g_variant_new_take_string(g_strdup(t.c_str())); }

GVariant* sin_imagenes() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Una llamada síncrona al propio bus (org.freedesktop.DBus): la responde el demonio, no un par.
GVariant* llamar_al_bus(GDBusConnection* bus, const char* metodo, GVariant* parametros, const char* tipo,
                        GError** error) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", metodo, parametros, G_VARIANT_TYPE(tipo),
                                     G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
}

}  // namespace

std::expected<std::unique_ptr<Bandeja>, FalloBandeja> Bandeja::crear(OpcionesBandeja opciones) {
  const bool medidas = opciones.ancho > 0 && opciones.alto > 0 && opciones.ancho <= kLadoMaximo &&
                       opciones.alto <= kLadoMaximo;
  if (!medidas || opciones.rgba.size() != static_cast<std::size_t>(opciones.ancho) * opciones.alto * 4)
    return std::unexpected(FalloBandeja{FalloBandeja::Tipo::SinImagen, {}});
  std::unique_ptr<Bandeja> bandeja(new Bandeja());
  auto hecho = bandeja->publicar(opciones);
  if (hecho) hecho = bandeja->registrar_en_area();
  if (!hecho) return std::unexpected(FalloBandeja{FalloBandeja::Tipo::Bus, std::move(hecho.error())});
  // Si el área se reinicia, el ícono vuelve a ella.
  bandeja->vigilancia_ = g_bus_watch_name_on_connection(
      bandeja->bus_.get(), kArea, G_BUS_NAME_WATCHER_FLAGS_NONE, &Bandeja::area_aparecio,
      &Bandeja::area_desaparecio, bandeja.get(), nullptr);
  return bandeja;
}

std::expected<void, std::string> Bandeja::publicar(OpcionesBandeja& opciones) {
  auto bus = bus_de_sesion();
  if (!bus) return std::unexpected(std::move(bus.error()));
  bus_ = std::move(*bus);
  id_ = std::move(opciones.id);
  titulo_ = std::move(opciones.titulo);
  ancho_ = opciones.ancho;
  alto_ = opciones.alto;
  al_evento_ = std::move(opciones.al_evento);
  // RGBA → ARGB32 en orden de red: A, R, G, B.
  argb_.resize(opciones.rgba.size());
  for (std::size_t i = 0; i < opciones.rgba.size(); i += 4) {
    argb_[i] = opciones.rgba[i + 3];
    argb_[i + 1] = opciones.rgba[i];
    argb_[i + 2] = opciones.rgba[i + 1];
    argb_[i + 3] = opciones.rgba[i + 2];
  }

  // Sin área de notificación no vale la pena publicar nada.
  GError* error = nullptr;
  GVariant* dueno = llamar_al_bus(bus_.get(), "GetNameOwner", g_variant_new("(s)", kArea), "(s)", &error);
  if (dueno == nullptr) {
    g_clear_error(&error);
    return std::unexpected(std::string("nadie ofrece ") + kArea + " en el bus de sesión");
  }
  const gchar* unico = nullptr;
  g_variant_get(dueno, "(&s)", &unico);
  dueno_area_ = unico;
  g_variant_unref(dueno);

  static std::atomic<int> contador{0};
  nombre_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++contador);
  // 4: DBUS_NAME_FLAG_DO_NOT_QUEUE; 1: DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
  GVariant* respuesta =
      llamar_al_bus(bus_.get(), "RequestName", g_variant_new("(su)", nombre_.c_str(), 4u), "(u)", &error);
  if (respuesta == nullptr) {
    std::string t =
        "no se pudo tomar el nombre " + nombre_ + " en el bus de sesión: " + texto_de_error(error);
    g_clear_error(&error);
    return std::unexpected(std::move(t));
  }
  guint32 codigo = 0;
  g_variant_get(respuesta, "(u)", &codigo);
  g_variant_unref(respuesta);
  if (codigo != 1) return std::unexpected("el nombre " + nombre_ + " ya tiene dueño en el bus de sesión");
  nombre_tomado_ = true;

  auto menu =
      MenuDbus::publicar(bus_.get(), kRutaMenu, std::move(opciones.menu), std::move(opciones.al_elegir));
  if (!menu) return std::unexpected(std::move(menu.error()));
  menu_ = std::move(*menu);

  static const GDBusInterfaceVTable tabla = {&Bandeja::atender, &Bandeja::propiedad, nullptr, {}};
  registro_ =
      g_dbus_connection_register_object(bus_.get(), kRutaIcono, interfaz(), &tabla, this, nullptr, &error);
  if (registro_ == 0) {
    std::string t = "no se pudo publicar el ícono en el bus de sesión: " + texto_de_error(error);
    g_clear_error(&error);
    return std::unexpected(std::move(t));
  }
  return {};
}

std::expected<void, std::string> Bandeja::registrar_en_area() {
  // El área puede consultar al ícono antes de responder: se espera iterando el contexto en el
  // que el ícono atiende, nunca bloqueándolo.
  struct Espera {
    bool lista = false;
    GError* error = nullptr;
  } espera;
  GMainContext* contexto = g_main_context_ref_thread_default();
  g_dbus_connection_call(
      bus_.get(), dueno_area_.c_str(), kRutaArea, kArea, "RegisterStatusNotifierItem",
      g_variant_new("(s)", nombre_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kEsperaAreaMs, nullptr,
      [](GObject* fuente, GAsyncResult* resultado, gpointer datos) {
        auto* e = static_cast<Espera*>(datos);
        GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(fuente), resultado, &e->error);
        if (v != nullptr) g_variant_unref(v);
        e->lista = true;
      },
      &espera);
  while (!espera.lista) g_main_context_iteration(contexto, TRUE);
  g_main_context_unref(contexto);
  if (espera.error != nullptr) {
    std::string t = "el área de notificación no aceptó el ícono: " + texto_de_error(espera.error);
    g_clear_error(&espera.error);
    dueno_area_.clear();
    return std::unexpected(std::move(t));
  }
  return {};
}

Bandeja::~Bandeja() {
  if (vigilancia_ != 0) g_bus_unwatch_name(vigilancia_);
  if (registro_ != 0) g_dbus_connection_unregister_object(bus_.get(), registro_);
  menu_.reset();
  if (nombre_tomado_)
    g_dbus_connection_call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", nombre_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void Bandeja::area_aparecio(GDBusConnection* bus, const gchar*, const gchar* dueno, gpointer datos) {
  auto* bandeja = static_cast<Bandeja*>(datos);
  if (bandeja->dueno_area_ == dueno) return;  // la misma área donde ya está
  bandeja->dueno_area_ = dueno;
  // Sin esperar respuesta: si esta área tampoco lo acepta, no hay nada más que hacer.
  g_dbus_connection_call(bus, dueno, kRutaArea, kArea, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bandeja->nombre_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, nullptr, nullptr);
}

void Bandeja::area_desaparecio(GDBusConnection*, const gchar*, gpointer datos) {
  static_cast<Bandeja*>(datos)->dueno_area_.clear();
}

void Bandeja::atender(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* metodo,
                      GVariant*, GDBusMethodInvocation* invocacion, gpointer datos) {
  auto* bandeja = static_cast<Bandeja*>(datos);
  std::string_view m = metodo;
  EventoIcono evento;
  if (m == "Activate")
    evento = EventoIcono::ClicIzquierdoSoltado;
  else if (m == "SecondaryActivate")
    evento = EventoIcono::ClicMedio;
  else if (m == "ContextMenu")
    evento = EventoIcono::MenuPedido;
  else if (m == "Scroll")
    evento = EventoIcono::Rueda;
  else {
    g_dbus_method_invocation_return_error(invocacion, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "método desconocido");
    return;
  }
  // Primero la respuesta: el aviso puede terminar el programa.
  g_dbus_method_invocation_return_value(invocacion, nullptr);
  auto al_evento = bandeja->al_evento_;
  if (al_evento) al_evento(evento);
}

GVariant* Bandeja::propiedad(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nombre,
                             GError**, gpointer datos) {
  auto* b = static_cast<Bandeja*>(datos);
  std::string_view n = nombre;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return texto(b->id_);
  if (n == "Title") return texto(b->titulo_);
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconPixmap") {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, b->argb_.data(), b->argb_.size(), 1);
    GVariant* imagen = g_variant_new("(ii@ay)", b->ancho_, b->alto_, bytes);
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &imagen, 1);
  }
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return sin_imagenes();
  if (n == "ToolTip")
    return g_variant_new("(s@a(iiay)@s@s)", "", sin_imagenes(), texto(b->titulo_), g_variant_new_string(""));
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kRutaMenu);
  return g_variant_new_string("");  // IconName, OverlayIconName, AttentionIconName, AttentionMovieName
}

}  // namespace pellicord
