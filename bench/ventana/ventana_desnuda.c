/* Lo mínimo con WebKitGTK: una ventana de 980 x 700 con una vista que abre la página desde el disco
 * (file://). Escribe "cargada" cuando la página terminó de cargar, y termina. */
#include <stdio.h>
#include <webkit2/webkit2.h>

static void al_cambiar_carga(WebKitWebView* vista, WebKitLoadEvent evento, gpointer dato) {
  (void)vista;
  (void)dato;
  if (evento != WEBKIT_LOAD_FINISHED) return;
  puts("cargada");
  fflush(stdout);
  gtk_main_quit();
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "uso: %s file:///…/index.html\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(ventana), 980, 700);
  GtkWidget* vista = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(ventana), vista);
  g_signal_connect(vista, "load-changed", G_CALLBACK(al_cambiar_carga), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vista), argv[1]);
  gtk_widget_show_all(ventana);
  gtk_main();
  return 0;
}
