#!/bin/sh
# Cada prueba de esta carpeta corre el programa real con su propia pantalla Xvfb y su propio bus de
# sesión. El programa de producción pide el catálogo a los servidores integrados: donde se puede
# (como root), todo corre en una red propia con solo la interfaz local, así la prueba nunca sale de
# la máquina. En una red propia toda pantalla de Xvfb es la :0, así que la carpeta temporal (su socket
# y su cerrojo) y la de los teclados que compila (/var/lib/xkb) también son propias: otra corrida a la
# vez no las pisa.
pantalla="$(dirname "$0")/../../scripts/con_pantalla.sh"
if unshare -n -m true 2>/dev/null; then
  exec unshare -n -m sh -c 'mount -t tmpfs tmpfs /tmp && mount -t tmpfs tmpfs /var/lib/xkb && ip link set lo up && exec "$0" "$@"' "$pantalla" "$@"
fi
exec "$pantalla" "$@"
