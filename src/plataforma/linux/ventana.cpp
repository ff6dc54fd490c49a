#include "plataforma/linux/ventana.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "app/fallo_json.hpp"
#include "base/bitacora.hpp"
#include "config/puente.hpp"
#include "plataforma/linux/automatizacion.hpp"

namespace pellicord {

namespace {

// El hilo de GTK: el que creó la ventana.
std::atomic<std::thread::id> hilo_gtk{};

gboolean correr_funcion(gpointer dato) {
  (*static_cast<std::function<void()>*>(dato))();
  return G_SOURCE_REMOVE;
}

void borrar_funcion(gpointer dato) { delete static_cast<std::function<void()>*>(dato); }

}  // namespace

void Ventana::en_hilo_principal(std::function<void()> tarea) {
  if (std::this_thread::get_id() == hilo_gtk.load()) {
    tarea();
    return;
  }
  // Siempre por el ciclo principal: g_main_context_invoke correría la tarea en este hilo si
  // nadie tuviera el contexto todavía.
  g_idle_add_full(G_PRIORITY_DEFAULT, correr_funcion, new std::function<void()>(std::move(tarea)),
                  borrar_funcion);
}

// ── Respuesta ────────────────────────────────────────────────────────────────────────────────

struct Respuesta::Estado {
  std::string nombre;
  WebKitScriptMessageReply* respuesta = nullptr;
  JSCContext* contexto_js = nullptr;
  std::atomic<bool> usada{false};

  Estado(WebKitScriptMessageReply* r, JSCContext* c)
      : respuesta(webkit_script_message_reply_ref(r)), contexto_js(JSC_CONTEXT(g_object_ref(c))) {}
  Estado(const Estado&) = delete;
  Estado& operator=(const Estado&) = delete;

  ~Estado() {
    if (!usada.load()) enviar(sobre_rechazo(fmt::format("Command {} returned no reply", nombre)));
  }

  // El primero que llega manda el sobre; la respuesta y el contexto se sueltan en el hilo principal.
  void enviar(std::string sobre) {
    if (usada.exchange(true)) return;
    Ventana::en_hilo_principal([r = respuesta, c = contexto_js, sobre = std::move(sobre)] {
      JSCValue* valor = jsc_value_new_string(c, sobre.c_str());
      webkit_script_message_reply_return_value(r, valor);
      g_object_unref(valor);
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
};

Respuesta::Respuesta(std::shared_ptr<Estado> estado) : estado_(std::move(estado)) {}

void Respuesta::resolver(std::string json) { estado_->enviar(sobre_valor(json)); }
void Respuesta::rechazar(const Fallo& fallo) { estado_->enviar(sobre_fallo(serializar_fallo(fallo).dump())); }
void Respuesta::rechazar_fallo(std::string json_fallo) { estado_->enviar(sobre_fallo(json_fallo)); }
void Respuesta::rechazar(std::string texto) { estado_->enviar(sobre_rechazo(texto)); }

// ── Ventana ──────────────────────────────────────────────────────────────────────────────────

struct Ventana::Interna {
  ContextoAplicacion contexto;
  const ConfiguracionVentana* registro = nullptr;
  GtkWidget* ventana = nullptr;
  WebKitWebView* vista = nullptr;
  WebKitWebContext* contexto_web = nullptr;
  WebKitUserContentManager* contenido = nullptr;
  GMainLoop* ciclo = nullptr;
  bool salida_pedida = false;
  int codigo = 0;
  std::atomic<bool> visible{false};
  ManejadorOrden manejador;
  ManejadorCierre cierre;
  Suscripciones suscripciones;

  // Una orden o una operación de la página, ya leída.
  void atender(const MensajePagina& mensaje, const std::shared_ptr<Respuesta::Estado>& estado) {
    const char* uri = webkit_web_view_get_uri(vista);
    auto destino =
        comprobar_acceso(contexto.permisos_pagina.tabla, {mensaje.nombre, uri ? uri : "", registro->label});
    if (!destino) return estado->enviar(sobre_rechazo(destino.error()));
    if (*destino == DestinoLlamada::OperacionShell)
      return estado->enviar(atender_operacion(suscripciones, mensaje));
    if (!manejador || !manejador(mensaje.nombre, mensaje.args, Respuesta(estado))) {
      estado->enviar(orden_no_encontrada(mensaje.nombre));
    }
  }

  void entregar_evento(const std::string& evento, const std::string& carga) {
    auto ids = suscripciones.oyentes(evento);
    if (ids.empty()) return;
    auto texto = mensaje_evento(evento, carga, ids);
    if (!texto) {
      a_salida_de_errores(fmt::format("evento {} descartado: la carga no es JSON", evento));
      return;
    }
    GVariantDict argumentos;
    g_variant_dict_init(&argumentos, nullptr);
    g_variant_dict_insert_value(&argumentos, std::string(argumento_evento).c_str(),
                                g_variant_new_string(texto->c_str()));
    webkit_web_view_call_async_javascript_function(
        vista, cuerpo_evento.data(), static_cast<gssize>(cuerpo_evento.size()),
        g_variant_dict_end(&argumentos), nullptr, nullptr, nullptr, al_terminar_evento, nullptr);
  }

  static void al_terminar_evento(GObject* vista, GAsyncResult* resultado, gpointer) {
    // Si la página todavía no tiene el puente, el evento se pierde: nadie lo escuchaba.
    JSCValue* valor =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(vista), resultado, nullptr);
    if (valor != nullptr) g_object_unref(valor);
  }

  // ── Señales ──

  static gboolean al_mensaje(WebKitUserContentManager*, JSCValue* valor, WebKitScriptMessageReply* respuesta,
                             gpointer dato) {
    auto* yo = static_cast<Interna*>(dato);
    auto estado = std::make_shared<Respuesta::Estado>(respuesta, jsc_value_get_context(valor));
    if (!jsc_value_is_string(valor)) {
      estado->enviar(sobre_rechazo("Mensaje inválido de la página: no es un texto"));
      return TRUE;
    }
    gchar* texto = jsc_value_to_string(valor);
    auto mensaje = leer_mensaje(texto);
    g_free(texto);
    if (!mensaje) {
      estado->enviar(sobre_rechazo(mensaje.error()));
      return TRUE;
    }
    estado->nombre = mensaje->nombre;
    try {
      yo->atender(*mensaje, estado);
    } catch (const std::exception& e) {
      estado->enviar(sobre_rechazo(fmt::format("Error interno en {}: {}", mensaje->nombre, e.what())));
    }
    return TRUE;
  }

  static void al_pedir_archivo(WebKitURISchemeRequest* pedido, gpointer dato) {
    auto yo = static_cast<std::weak_ptr<Interna>*>(dato)->lock();
    RespuestaPagina r;
    if (yo && es_origen_propio(webkit_uri_scheme_request_get_uri(pedido))) {
      r = responder_archivo(yo->contexto.archivos_pagina, webkit_uri_scheme_request_get_path(pedido),
                            yo->contexto.configuracion.seguridad.politica);
    }
    GBytes* bytes = g_bytes_new(r.cuerpo.data(), r.cuerpo.size());
    GInputStream* flujo = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* respuesta =
        webkit_uri_scheme_response_new(flujo, static_cast<gint64>(r.cuerpo.size()));
    webkit_uri_scheme_response_set_status(respuesta, static_cast<guint>(r.estado), nullptr);
    if (!r.mime.empty()) webkit_uri_scheme_response_set_content_type(respuesta, r.mime.c_str());
    if (r.politica) {
      // Con encabezados propios, Content-Type también tiene que ir entre ellos.
      SoupMessageHeaders* encabezados = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(encabezados, "Content-Security-Policy", r.politica->c_str());
      soup_message_headers_append(encabezados, "Content-Type", r.mime.c_str());
      webkit_uri_scheme_response_set_http_headers(respuesta, encabezados);
    }
    webkit_uri_scheme_request_finish_with_response(pedido, respuesta);
    g_object_unref(respuesta);
    g_object_unref(flujo);
    g_bytes_unref(bytes);
  }

  static void borrar_debil(gpointer dato) { delete static_cast<std::weak_ptr<Interna>*>(dato); }

  // La vista nunca sale del origen propio: ni navegaciones a otro lado ni ventanas nuevas.
  static gboolean al_decidir(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType tipo,
                             gpointer) {
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (tipo != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* accion =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(accion));
    if (uri != nullptr && es_origen_propio(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static void al_cambiar_carga(WebKitWebView*, WebKitLoadEvent evento, gpointer dato) {
    // Un documento nuevo trae su propio puente, sin oyentes.
    if (evento == WEBKIT_LOAD_COMMITTED) static_cast<Interna*>(dato)->suscripciones.limpiar();
  }

  static gboolean al_pedir_cierre(GtkWidget*, GdkEvent*, gpointer dato) {
    auto* yo = static_cast<Interna*>(dato);
    bool detener = false;
    try {
      detener = yo->cierre && yo->cierre();
    } catch (const std::exception& e) {
      a_salida_de_errores(fmt::format("error al cerrar la ventana: {}", e.what()));
    }
    if (!detener) {
      gtk_widget_hide(yo->ventana);
      yo->pedir_salida(0);
    }
    // La ventana existe hasta el final del programa: nunca se destruye al cerrarla.
    return TRUE;
  }

  static void al_cambiar_visible(GObject* objeto, GParamSpec*, gpointer dato) {
    static_cast<Interna*>(dato)->visible.store(gtk_widget_get_visible(GTK_WIDGET(objeto)));
  }

  static WebKitWebView* al_crear_vista_automatizada(WebKitAutomationSession*, gpointer dato) {
    auto* yo = static_cast<Interna*>(dato);
    gtk_widget_show(yo->ventana);
    return yo->vista;
  }

  static void al_empezar_automatizacion(WebKitWebContext*, WebKitAutomationSession* sesion, gpointer dato) {
    auto* yo = static_cast<Interna*>(dato);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, yo->contexto.configuracion.nombre_producto.c_str());
    const auto& v = yo->contexto.informacion_paquete.version;
    webkit_application_info_set_version(info, v.mayor, v.menor, v.parche);
    webkit_automation_session_set_application_info(sesion, info);
    webkit_application_info_unref(info);
    g_signal_connect(sesion, "create-web-view", G_CALLBACK(al_crear_vista_automatizada), yo);
  }

  void pedir_salida(int c) {
    codigo = c;
    salida_pedida = true;
    if (ciclo != nullptr) g_main_loop_quit(ciclo);
  }

  void armar_ventana() {
    const ConfiguracionVentana& r = *registro;
    GtkWindow* w = GTK_WINDOW(ventana);
    gtk_window_set_title(w, r.title.c_str());
    gtk_window_set_default_size(w, static_cast<gint>(r.width), static_cast<gint>(r.height));
    GdkGeometry limites{};
    int marcas = 0;
    if (r.minWidth || r.minHeight) {
      limites.min_width = static_cast<gint>(r.minWidth.value_or(0));
      limites.min_height = static_cast<gint>(r.minHeight.value_or(0));
      marcas |= GDK_HINT_MIN_SIZE;
    }
    if (r.maxWidth || r.maxHeight) {
      limites.max_width = static_cast<gint>(r.maxWidth.value_or(G_MAXSHORT));
      limites.max_height = static_cast<gint>(r.maxHeight.value_or(G_MAXSHORT));
      marcas |= GDK_HINT_MAX_SIZE;
    }
    if (marcas != 0) gtk_window_set_geometry_hints(w, nullptr, &limites, static_cast<GdkWindowHints>(marcas));
    if (r.x && r.y) {
      gtk_window_move(w, static_cast<gint>(*r.x), static_cast<gint>(*r.y));
    } else if (r.center) {
      gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_resizable(w, r.resizable);
    gtk_window_set_decorated(w, r.decorations);
    gtk_window_set_deletable(w, r.closable);
    gtk_window_set_skip_taskbar_hint(w, r.skipTaskbar);
    gtk_window_set_keep_above(w, r.alwaysOnTop);
    gtk_window_set_keep_below(w, r.alwaysOnBottom);
    if (r.maximized) gtk_window_maximize(w);
    if (r.fullscreen) gtk_window_fullscreen(w);

    if (const auto& icono = contexto.icono_ventana) {
      GBytes* bytes = g_bytes_new(icono->rgba.data(), icono->rgba.size());
      GdkPixbuf* imagen =
          gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icono->ancho),
                                    static_cast<int>(icono->alto), static_cast<int>(icono->ancho * 4));
      gtk_window_set_icon(w, imagen);
      g_object_unref(imagen);
      g_bytes_unref(bytes);
    }
  }
};

std::expected<std::unique_ptr<Ventana>, std::string> Ventana::crear(ContextoAplicacion contexto) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("no se pudo abrir la pantalla");
  hilo_gtk.store(std::this_thread::get_id());
  static std::once_flag nombres;
  std::call_once(nombres, [&] {
    if (g_get_prgname() == nullptr) g_set_prgname(contexto.informacion_paquete.nombre_paquete.c_str());
    g_set_application_name(contexto.configuracion.nombre_producto.c_str());
  });

  auto in = std::make_shared<Interna>();
  in->contexto = std::move(contexto);
  in->registro = in->contexto.configuracion.ventana(etiqueta_principal);
  if (in->registro == nullptr) return std::unexpected("la configuración no tiene la ventana main");

  // Un contexto web efímero: la página no guarda nada en disco. Sin caché: todo viene de memoria.
  in->contexto_web = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(in->contexto_web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string esquema(esquema_pagina);
  webkit_web_context_register_uri_scheme(in->contexto_web, esquema.c_str(), Interna::al_pedir_archivo,
                                         new std::weak_ptr<Interna>(in), Interna::borrar_debil);
  WebKitSecurityManager* seguridad = webkit_web_context_get_security_manager(in->contexto_web);
  webkit_security_manager_register_uri_scheme_as_secure(seguridad, esquema.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(seguridad, esquema.c_str());

  // Los guiones del puente, solo en el marco principal y solo en páginas del origen propio.
  in->contenido = webkit_user_content_manager_new();
  std::string patron = direccion_pagina("*");
  const char* permitidas[] = {patron.c_str(), nullptr};
  for (const auto& guion : in->contexto.guiones) {
    WebKitUserScript* s =
        webkit_user_script_new(guion.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, permitidas, nullptr);
    webkit_user_content_manager_add_script(in->contenido, s);
    webkit_user_script_unref(s);
  }
  std::string canal(canal_puente);
  webkit_user_content_manager_register_script_message_handler_with_reply(in->contenido, canal.c_str(),
                                                                         nullptr);
  g_signal_connect(in->contenido, ("script-message-with-reply-received::" + canal).c_str(),
                   G_CALLBACK(Interna::al_mensaje), in.get());

  const bool automatizada = automatizacion_permitida();
  if (automatizada) {
    webkit_web_context_set_automation_allowed(in->contexto_web, TRUE);
    g_signal_connect(in->contexto_web, "automation-started", G_CALLBACK(Interna::al_empezar_automatizacion),
                     in.get());
  }
  in->vista = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", in->contexto_web,
                                           "user-content-manager", in->contenido,
                                           "is-controlled-by-automation", automatizada, nullptr));
  g_signal_connect(in->vista, "decide-policy", G_CALLBACK(Interna::al_decidir), in.get());
  g_signal_connect(in->vista, "load-changed", G_CALLBACK(Interna::al_cambiar_carga), in.get());

  in->ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  in->armar_ventana();
  gtk_container_add(GTK_CONTAINER(in->ventana), GTK_WIDGET(in->vista));
  gtk_widget_show(GTK_WIDGET(in->vista));
  g_signal_connect(in->ventana, "delete-event", G_CALLBACK(Interna::al_pedir_cierre), in.get());
  g_signal_connect(in->ventana, "notify::visible", G_CALLBACK(Interna::al_cambiar_visible), in.get());
  if (in->registro->visible) gtk_widget_show(in->ventana);

  webkit_web_view_load_uri(in->vista, direccion_pagina(in->registro->url).c_str());
  return std::unique_ptr<Ventana>(new Ventana(std::move(in)));
}

Ventana::Ventana(std::shared_ptr<Interna> interna) : interna_(std::move(interna)) {}

Ventana::~Ventana() {
  Interna* in = interna_.get();
  g_signal_handlers_disconnect_by_data(in->contenido, in);
  g_signal_handlers_disconnect_by_data(in->vista, in);
  g_signal_handlers_disconnect_by_data(in->ventana, in);
  g_signal_handlers_disconnect_by_data(in->contexto_web, in);
  webkit_user_content_manager_unregister_script_message_handler(in->contenido,
                                                                std::string(canal_puente).c_str());
  gtk_widget_destroy(in->ventana);
  g_object_unref(in->contenido);
  g_object_unref(in->contexto_web);
  if (in->ciclo != nullptr) g_main_loop_unref(in->ciclo);
}

void Ventana::al_llamar(ManejadorOrden manejador) { interna_->manejador = std::move(manejador); }
void Ventana::al_cerrar(ManejadorCierre manejador) { interna_->cierre = std::move(manejador); }

void Ventana::emitir(std::string evento, std::string carga_json) {
  en_hilo_principal(
      [debil = std::weak_ptr<Interna>(interna_), evento = std::move(evento), carga = std::move(carga_json)] {
        if (auto in = debil.lock()) in->entregar_evento(evento, carga);
      });
}

void Ventana::mostrar() {
  en_hilo_principal([debil = std::weak_ptr<Interna>(interna_)] {
    if (auto in = debil.lock()) {
      GtkWindow* w = GTK_WINDOW(in->ventana);
      gtk_widget_show(in->ventana);
      gtk_window_deiconify(w);
      gtk_window_present(w);
    }
  });
}

void Ventana::ocultar() {
  en_hilo_principal([debil = std::weak_ptr<Interna>(interna_)] {
    if (auto in = debil.lock()) gtk_widget_hide(in->ventana);
  });
}

bool Ventana::es_visible() const { return interna_->visible.load(); }

int Ventana::ejecutar() {
  Interna* in = interna_.get();
  if (in->salida_pedida) return in->codigo;
  if (in->ciclo == nullptr) in->ciclo = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(in->ciclo);
  in->salida_pedida = false;
  return in->codigo;
}

void Ventana::salir(int codigo) {
  en_hilo_principal([debil = std::weak_ptr<Interna>(interna_), codigo] {
    if (auto in = debil.lock()) in->pedir_salida(codigo);
  });
}

const ContextoAplicacion& Ventana::contexto() const { return interna_->contexto; }
GtkWindow* Ventana::ventana_gtk() const { return GTK_WINDOW(interna_->ventana); }
WebKitWebView* Ventana::vista_web() const { return interna_->vista; }

}  // namespace pellicord
