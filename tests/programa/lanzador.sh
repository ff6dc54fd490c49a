#!/bin/sh
# Cada prueba de esta carpeta corre el programa real con su propia pantalla Xvfb y su propio bus de
# sesión. El programa de producción pide el catálogo a los servidores integrados: donde se puede
# (como root), todo corre en una red propia con solo la interfaz local, así la prueba nunca sale de
# la máquina. Los sockets de las pantallas y los teclados que Xvfb compila van entonces a carpetas
# propias (/tmp/.X11-unix, /var/lib/xkb): otra corrida a la vez, en otra red, no los pisa.
pantalla="$(dirname "$0")/../../scripts/con_pantalla.sh"
if unshare -n -m true 2>/dev/null; then
  mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
  exec unshare -n -m sh -c '
    mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix || exit 1
    if [ -d /var/lib/xkb ]; then mount -t tmpfs tmpfs /var/lib/xkb || exit 1; fi
    ip link set lo up || exit 1
    exec "$0" "$@"' "$pantalla" "$@"
fi
exec "$pantalla" "$@"
