// El ícono del área de notificación: un StatusNotifierItem propio en el bus de sesión, con su menú
// com.canonical.dbusmenu.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "plataforma/linux/bus_sesion.hpp"
#include "plataforma/linux/menu_dbus.hpp"

namespace pellicord {

// Lo que el área de notificación hizo con el ícono. Solo el primero es un clic izquierdo soltado;
// los demás son otros botones o gestos.
enum class EventoIcono {
  ClicIzquierdoSoltado,  // Activate
  ClicMedio,             // SecondaryActivate
  MenuPedido,            // ContextMenu: el área pide que el ícono muestre su menú
  Rueda,                 // Scroll
};

struct FalloBandeja {
  enum class Tipo {
    SinImagen,  // no hay imagen para el ícono (o no tiene el tamaño que dice)
    Bus,        // el bus de sesión o el área de notificación fallaron: `texto` dice cómo
  };
  Tipo tipo = Tipo::Bus;
  std::string texto;
};

struct OpcionesBandeja {
  std::string id;      // el Id del ícono, p. ej. "principal"
  std::string titulo;  // su título y su globo
  // La imagen: RGBA de 8 bits por canal, fila tras fila, ancho × alto × 4 bytes.
  int ancho = 0;
  int alto = 0;
  std::span<const std::uint8_t> rgba;
  std::vector<ItemMenuBandeja> menu;                     // en este orden
  std::function<void(const std::string& id)> al_elegir;  // un elemento del menú, por su id
  std::function<void(EventoIcono)> al_evento;            // un clic u otro gesto sobre el ícono
};

// Crear, usar y destruir en el hilo principal, con su contexto principal de GLib en marcha (o
// iterado). Las dos funciones de aviso corren en ese hilo.
class Bandeja {
 public:
  // Publica el ícono y su menú y lo registra en el área de notificación
  // (org.kde.StatusNotifierWatcher). Espera la respuesta del área iterando el contexto principal.
  // Si el área se reinicia, el ícono se vuelve a registrar solo.
  static std::expected<std::unique_ptr<Bandeja>, FalloBandeja> crear(OpcionesBandeja opciones);
  ~Bandeja();
  Bandeja(const Bandeja&) = delete;
  Bandeja& operator=(const Bandeja&) = delete;

  // El nombre que el ícono tiene en el bus: org.kde.StatusNotifierItem-<pid>-<n>.
  const std::string& nombre_en_bus() const { return nombre_; }

 private:
  Bandeja() = default;
  std::expected<void, std::string> publicar(OpcionesBandeja& opciones);
  std::expected<void, std::string> registrar_en_area();
  static void atender(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* metodo,
                      GVariant* parametros, GDBusMethodInvocation* invocacion, gpointer datos);
  static GVariant* propiedad(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nombre,
                             GError**, gpointer datos);
  static void area_aparecio(GDBusConnection*, const gchar*, const gchar* dueno, gpointer datos);
  static void area_desaparecio(GDBusConnection*, const gchar*, gpointer datos);

  RefObjeto<GDBusConnection> bus_;
  std::string nombre_;
  bool nombre_tomado_ = false;
  std::string id_;
  std::string titulo_;
  int ancho_ = 0;
  int alto_ = 0;
  std::vector<std::uint8_t> argb_;  // ARGB32 en orden de red, como lo pide IconPixmap
  std::function<void(EventoIcono)> al_evento_;
  std::unique_ptr<MenuDbus> menu_;
  guint registro_ = 0;
  guint vigilancia_ = 0;
  std::string dueno_area_;  // el área (nombre único) donde está registrado el ícono
};

}  // namespace pellicord
