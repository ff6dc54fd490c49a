#!/bin/sh
# Cada prueba de esta carpeta corre el programa real con su propia pantalla Xvfb y su propio bus de
# sesión. El programa de producción pide el catálogo a los servidores integrados: donde se puede
# (como root), todo corre en una red propia con solo la interfaz local, así la prueba nunca sale de
# la máquina.
pantalla="$(dirname "$0")/../../scripts/con_pantalla.sh"
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$pantalla" "$@"
fi
exec "$pantalla" "$@"
