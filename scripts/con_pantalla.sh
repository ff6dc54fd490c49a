#!/usr/bin/env bash
# Corre una orden con una pantalla Xvfb propia y un bus de sesión de D-Bus propio, y los cierra
# al terminar. Lo usan las pruebas de la ventana y el benchmark de la ventana: funciona sin
# pantalla, como root y con varias corridas a la vez (Xvfb elige un número de pantalla libre).
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "uso: $0 orden [argumentos…]" >&2
  exit 2
fi

aqui=$(cd "$(dirname "$0")" && pwd)
carpeta=$(mktemp -d)
xvfb=
terminar() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$carpeta"
}
trap terminar EXIT

# -noreset: sin reiniciar la pantalla cuando se va su último cliente (mientras se reinicia rechaza
# conexiones, y una prueba que viene justo después no podría abrirla).
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$carpeta/pantalla" 2>"$carpeta/xvfb.log" &
xvfb=$!
for _ in $(seq 1 200); do
  [ -s "$carpeta/pantalla" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    cat "$carpeta/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
numero=$(head -n 1 "$carpeta/pantalla")
if [ -z "$numero" ]; then
  echo "Xvfb no dio su número de pantalla" >&2
  exit 1
fi

export DISPLAY=":$numero"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
# Sin el bus de accesibilidad: las pruebas no lo usan y arrancarlo solo demora.
export NO_AT_BRIDGE=1
# Una carpeta de ejecución propia para el bus de sesión y lo que él arranca. WebKit pide igual el bus
# de accesibilidad, y ese bus deja su socket en $XDG_RUNTIME_DIR/at-spi/bus_<pantalla>: con la
# carpeta de siempre (o ~/.cache sin ella) y la misma pantalla (cada red propia de
# tests/programa/lanzador.sh empieza en :0), dos corridas a la vez compartían ese socket, el proceso
# web de una quedaba en el bus de la otra y, cuando esa terminaba, escribía sus errores.
mkdir -m 700 "$carpeta/ejecucion"
export XDG_RUNTIME_DIR="$carpeta/ejecucion"
# Con sanitizadores: las fugas propias de las bibliotecas del escritorio no son del programa.
export LSAN_OPTIONS="suppressions=$aqui/lsan_escritorio.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
set +e
dbus-run-session -- "$@"
codigo=$?
set -e
exit "$codigo"
