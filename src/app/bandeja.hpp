// El ícono del área de notificación, su menú y el cierre de la ventana a la bandeja.
#pragma once

#include <string_view>

#include "app/aplicacion.hpp"

namespace pellicord {

// Arma el ícono con su menú, en el hilo principal. Sin ícono el programa sigue y lo dice una línea
// en la salida de errores: "sin bandeja: {}" con el texto del área de notificación, o "sin
// bandeja: no se pudo cargar la librería del sistema" ante una falla inesperada.
void armar_bandeja(Aplicacion& aplicacion);
// "abrir", "revisar" o "salir"; cualquier otro id se ignora.
void atender_menu_bandeja(Aplicacion& aplicacion, std::string_view id);
// El clic izquierdo soltado muestra la ventana; todo lo demás se ignora.
void atender_icono_bandeja(Aplicacion& aplicacion, const EventoBandeja& evento);
// Al pedirse cerrar la ventana. Verdadero si el cierre se detiene: con segundoPlano la ventana se
// oculta y el programa sigue en la bandeja (la primera vez, con un aviso); sin él, el programa
// termina como con "Salir", sin cortar una sincronización.
bool atender_cierre_ventana(Aplicacion& aplicacion);

}  // namespace pellicord
