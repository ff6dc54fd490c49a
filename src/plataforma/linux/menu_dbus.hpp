// El menú de la bandeja como objeto com.canonical.dbusmenu: una lista fija de elementos, cada uno
// habilitado y sin atajo, y un aviso con el id del elegido.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pellicord {

struct ItemMenuBandeja {
  std::string id;     // el que recibe la función al elegirlo
  std::string texto;  // lo que se ve, tal cual
};

class MenuDbus {
 public:
  using AlElegir = std::function<void(const std::string& id)>;

  // Publica el menú en `ruta` de la conexión. Sus llamadas se atienden en el contexto principal
  // del hilo que lo publica; `al_elegir` corre allí.
  static std::expected<std::unique_ptr<MenuDbus>, std::string> publicar(GDBusConnection* bus,
                                                                        const char* ruta,
                                                                        std::vector<ItemMenuBandeja> items,
                                                                        AlElegir al_elegir);
  ~MenuDbus();
  MenuDbus(const MenuDbus&) = delete;
  MenuDbus& operator=(const MenuDbus&) = delete;

 private:
  MenuDbus(GDBusConnection* bus, std::vector<ItemMenuBandeja> items, AlElegir al_elegir);
  static void atender(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* metodo,
                      GVariant* parametros, GDBusMethodInvocation* invocacion, gpointer datos);
  static GVariant* propiedad(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nombre,
                             GError**, gpointer);
  GVariant* propiedades(int id, GVariant* nombres) const;
  GVariant* disposicion(int id, int profundidad, GVariant* nombres) const;
  bool existe(int id) const;
  // Un evento de un elemento; falso si el id no existe.
  bool evento(int id, const char* tipo);

  GDBusConnection* bus_;
  std::vector<ItemMenuBandeja> items_;  // el elemento i lleva el id numérico i + 1; 0 es la raíz
  AlElegir al_elegir_;
  std::vector<std::string> pendientes_;  // elegidos en la llamada en curso: se avisan tras responder
  guint registro_ = 0;
};

}  // namespace pellicord
