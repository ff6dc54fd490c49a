#include "plataforma/linux/menu_dbus.hpp"

#include <string_view>

#include "plataforma/linux/bus_sesion.hpp"

namespace pellicord {

namespace {

constexpr const char* kInterfaz = "com.canonical.dbusmenu";

constexpr const char* kDescripcion = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

// El menú no cambia nunca: una sola revisión.
constexpr guint32 kRevision = 1;

// En dbusmenu "_" marca la tecla de acceso; el texto se muestra tal cual.
std::string etiqueta(std::string_view texto) {
  std::string resultado;
  for (char c : texto) {
    if (c == '_') resultado += '_';
    resultado += c;
  }
  return resultado;
}

bool pedida(GVariant* nombres, const char* nombre) {
  if (g_variant_n_children(nombres) == 0) return true;  // sin lista: todas
  GVariantIter it;
  const gchar* n = nullptr;
  g_variant_iter_init(&it, nombres);
  while (g_variant_iter_next(&it, "&s", &n))
    if (std::string_view(n) == nombre) return true;
  return false;
}

GDBusInterfaceInfo* interfaz() {
  static GDBusNodeInfo* nodo = g_dbus_node_info_new_for_xml(kDescripcion, nullptr);
  return g_dbus_node_info_lookup_interface(nodo, kInterfaz);
}

}  // namespace

MenuDbus::MenuDbus(GDBusConnection* bus, std::vector<ItemMenuBandeja> items, AlElegir al_elegir)
    : bus_(bus), items_(std::move(items)), al_elegir_(std::move(al_elegir)) {}

std::expected<std::unique_ptr<MenuDbus>, std::string> MenuDbus::publicar(GDBusConnection* bus,
                                                                         const char* ruta,
                                                                         std::vector<ItemMenuBandeja> items,
                                                                         AlElegir al_elegir) {
  std::unique_ptr<MenuDbus> menu(new MenuDbus(bus, std::move(items), std::move(al_elegir)));
  static const GDBusInterfaceVTable tabla = {&MenuDbus::atender, &MenuDbus::propiedad, nullptr, {}};
  GError* error = nullptr;
  menu->registro_ =
      g_dbus_connection_register_object(bus, ruta, interfaz(), &tabla, menu.get(), nullptr, &error);
  if (menu->registro_ == 0) {
    std::string texto = "no se pudo publicar el menú en el bus de sesión: " + texto_de_error(error);
    g_clear_error(&error);
    return std::unexpected(std::move(texto));
  }
  return menu;
}

MenuDbus::~MenuDbus() {
  if (registro_ != 0) g_dbus_connection_unregister_object(bus_, registro_);
}

bool MenuDbus::existe(int id) const { return id >= 0 && static_cast<std::size_t>(id) <= items_.size(); }

GVariant* MenuDbus::propiedades(int id, GVariant* nombres) const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    if (pedida(nombres, "children-display"))
      g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else {
    const auto& item = items_[id - 1];
    if (pedida(nombres, "label"))
      g_variant_builder_add(&b, "{sv}", "label",
                            g_variant_new_take_string(g_strdup(etiqueta(item.texto).c_str())));
    if (pedida(nombres, "enabled")) g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    if (pedida(nombres, "visible")) g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&b);
}

GVariant* MenuDbus::disposicion(int id, int profundidad, GVariant* nombres) const {
  GVariantBuilder hijos;
  g_variant_builder_init(&hijos, G_VARIANT_TYPE("av"));
  // Solo la raíz tiene hijos; profundidad -1 es "todo", 0 es "sin hijos".
  if (id == 0 && profundidad != 0)
    for (std::size_t i = 0; i < items_.size(); ++i)
      g_variant_builder_add(&hijos, "v", disposicion(static_cast<int>(i + 1), profundidad - 1, nombres));
  return g_variant_new("(i@a{sv}av)", id, propiedades(id, nombres), &hijos);
}

bool MenuDbus::evento(int id, const char* tipo) {
  if (!existe(id)) return false;
  if (id != 0 && std::string_view(tipo) == "clicked") pendientes_.push_back(items_[id - 1].id);
  return true;
}

void MenuDbus::atender(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* metodo,
                       GVariant* parametros, GDBusMethodInvocation* invocacion, gpointer datos) {
  auto* menu = static_cast<MenuDbus*>(datos);
  std::string_view m = metodo;
  auto id_desconocido = [&] {
    g_dbus_method_invocation_return_error(invocacion, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "id de menú desconocido");
  };
  if (m == "GetLayout") {
    gint32 id = 0, profundidad = 0;
    GVariant* nombres = nullptr;
    g_variant_get(parametros, "(ii@as)", &id, &profundidad, &nombres);
    if (menu->existe(id))
      g_dbus_method_invocation_return_value(
          invocacion,
          g_variant_new("(u@(ia{sv}av))", kRevision, menu->disposicion(id, profundidad, nombres)));
    else
      id_desconocido();
    g_variant_unref(nombres);
  } else if (m == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* nombres = nullptr;
    g_variant_get(parametros, "(@ai@as)", &ids, &nombres);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    gsize n = 0;
    const gint32* lista = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
    for (gsize i = 0; i < n; ++i)
      if (menu->existe(lista[i]))
        g_variant_builder_add(&b, "(i@a{sv})", lista[i], menu->propiedades(lista[i], nombres));
    g_dbus_method_invocation_return_value(invocacion, g_variant_new("(a(ia{sv}))", &b));
    g_variant_unref(ids);
    g_variant_unref(nombres);
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* nombre = nullptr;
    g_variant_get(parametros, "(i&s)", &id, &nombre);
    GVariant* valor = nullptr;
    if (menu->existe(id)) {
      GVariant* nombres = g_variant_ref_sink(g_variant_new_strv(&nombre, 1));
      GVariant* todas = g_variant_ref_sink(menu->propiedades(id, nombres));
      valor = g_variant_lookup_value(todas, nombre, nullptr);
      g_variant_unref(todas);
      g_variant_unref(nombres);
    }
    if (valor != nullptr) {
      g_dbus_method_invocation_return_value(invocacion, g_variant_new("(v)", valor));
      g_variant_unref(valor);
    } else {
      g_dbus_method_invocation_return_error(invocacion, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "propiedad desconocida");
    }
  } else if (m == "Event") {
    gint32 id = 0;
    const gchar* tipo = nullptr;
    g_variant_get(parametros, "(i&svu)", &id, &tipo, nullptr, nullptr);
    if (menu->evento(id, tipo))
      g_dbus_method_invocation_return_value(invocacion, nullptr);
    else
      id_desconocido();
  } else if (m == "EventGroup") {
    GVariantIter* eventos = nullptr;
    g_variant_get(parametros, "(a(isvu))", &eventos);
    GVariantBuilder errores;
    g_variant_builder_init(&errores, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const gchar* tipo = nullptr;
    while (g_variant_iter_next(eventos, "(i&svu)", &id, &tipo, nullptr, nullptr))
      if (!menu->evento(id, tipo)) g_variant_builder_add(&errores, "i", id);
    g_variant_iter_free(eventos);
    g_dbus_method_invocation_return_value(invocacion, g_variant_new("(ai)", &errores));
  } else if (m == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(parametros, "(i)", &id);
    if (menu->existe(id))
      g_dbus_method_invocation_return_value(invocacion, g_variant_new("(b)", FALSE));
    else
      id_desconocido();
  } else if (m == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(parametros, "(@ai)", &ids);
    GVariantBuilder errores;
    g_variant_builder_init(&errores, G_VARIANT_TYPE("ai"));
    gsize n = 0;
    const gint32* lista = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
    for (gsize i = 0; i < n; ++i)
      if (!menu->existe(lista[i])) g_variant_builder_add(&errores, "i", lista[i]);
    g_dbus_method_invocation_return_value(invocacion, g_variant_new("(aiai)", nullptr, &errores));
    g_variant_unref(ids);
  } else {
    g_dbus_method_invocation_return_error(invocacion, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "método desconocido");
  }

  // La respuesta ya salió: quien elige "Salir" puede terminar el programa desde aquí.
  if (menu->pendientes_.empty()) return;
  auto elegidos = std::move(menu->pendientes_);
  menu->pendientes_.clear();
  AlElegir al_elegir = menu->al_elegir_;
  for (const auto& id : elegidos)
    if (al_elegir) al_elegir(id);
}

GVariant* MenuDbus::propiedad(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nombre,
                              GError**, gpointer) {
  std::string_view n = nombre;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

}  // namespace pellicord
