/* Lo mínimo con WebKitGTK: una ventana de 980 x 700 con una vista que abre la página desde el disco
 * (file://). Escribe "cargada" cuando la página terminó de cargar, y termina.
 * Con --oculta la ventana nunca se muestra y el programa sigue corriendo después de la carga, hasta
 * SIGTERM: la base del benchmark del reposo. Un tercer argumento es un guion que se inyecta al
 * empezar el documento, en el marco principal, como el puente del programa. */
#include <glib-unix.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean oculta = FALSE;

static void al_cambiar_carga(WebKitWebView* vista, WebKitLoadEvent evento, gpointer dato) {
  (void)vista;
  (void)dato;
  if (evento != WEBKIT_LOAD_FINISHED) return;
  puts("cargada");
  fflush(stdout);
  if (!oculta) gtk_main_quit();
}

static gboolean al_terminar(gpointer dato) {
  (void)dato;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  const char* puente = NULL;
  if ((argc == 3 || argc == 4) && strcmp(argv[1], "--oculta") == 0) {
    oculta = TRUE;
    if (argc == 4) puente = argv[3];
    argv[1] = argv[2];
    argc = 2;
  }
  if (argc != 2) {
    fprintf(stderr, "uso: %s [--oculta] file:///…/index.html [puente.js]\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(ventana), 980, 700);
  WebKitUserContentManager* contenido = webkit_user_content_manager_new();
  if (puente != NULL) {
    gchar* guion = NULL;
    GError* error = NULL;
    if (!g_file_get_contents(puente, &guion, NULL, &error)) {
      fprintf(stderr, "%s\n", error->message);
      return 1;
    }
    WebKitUserScript* script = webkit_user_script_new(guion, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(contenido, script);
    webkit_user_script_unref(script);
    g_free(guion);
  }
  GtkWidget* vista = webkit_web_view_new_with_user_content_manager(contenido);
  gtk_container_add(GTK_CONTAINER(ventana), vista);
  g_signal_connect(vista, "load-changed", G_CALLBACK(al_cambiar_carga), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vista), argv[1]);
  if (oculta) {
    gtk_widget_show(vista);
    g_unix_signal_add(SIGTERM, al_terminar, NULL);
  } else {
    gtk_widget_show_all(ventana);
  }
  gtk_main();
  return 0;
}
