#!/bin/sh
# Cada prueba de esta carpeta corre el programa real con su propia pantalla Xvfb y su propio bus de
# sesión.
exec "$(dirname "$0")/../../scripts/con_pantalla.sh" "$@"
