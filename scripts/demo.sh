#!/usr/bin/env bash
# `make demo`: el programa sin el servidor de la comunidad. Levanta la comunidad de demostración
# (demo/comunidad.cpp: catálogo firmado, dos perfiles, Fabric y un servidor del juego falso, en
# 127.0.0.1, con una llave y un certificado hechos al momento), compila en la compilación de siempre
# un programa cuyos valores de compilación apuntan a ella (programas/demo/pellicord: el núcleo ya
# compilado con los valores y la página de la demostración), arma una carpeta personal desechable con
# .minecraft/launcher_profiles.json y abre el programa en ella. Sin pantalla corre bajo Xvfb
# (scripts/con_pantalla.sh) y guarda una captura de la ventana cuando el programa avisa que ya pintó
# las tarjetas (scripts/demo_captura.sh).
#
# Uso: scripts/demo.sh [BUILD [JOBS]]
#   BUILD: la compilación de siempre, ya configurada, donde se arman la comunidad y el programa
#     (build). La comunidad, su registro y la captura quedan en build-demo.
#   DEMO_ESPERA: segundos que se esperan la ventana y las tarjetas sin pantalla (60).
set -euo pipefail

raiz=$(cd "$(dirname "$0")/.." && pwd)
cd "$raiz"
build=${1:-build}
jobs=${2:-4}
espera=${DEMO_ESPERA:-60}
demo="$raiz/build-demo"
archivos="$demo/comunidad"
registro="$demo/comunidad.log"
captura="$demo/captura_demo.png"

if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "$build no está configurada: corre make demo (o make configure) primero." >&2
  exit 1
fi

source "$raiz/scripts/comunidad_demo.sh"
comunidad=
casa=
terminar() {
  detener_comunidad
  if [ -n "$casa" ]; then
    rm -rf "$casa"
  fi
}
trap terminar EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "== Comunidad de demostración"
cmake --build "$build" --target pellicord_comunidad_demo -j "$jobs"
mkdir -p "$demo"
levantar_comunidad "$build/demo/pellicord_comunidad_demo" "$archivos" "$registro"
grep -v '^Lista' "$registro"
catalogo=$(dato_comunidad "$registro" Catálogo)

echo "== El programa con los valores de la demostración ($build/programas/demo)"
compilar_programa_demo "$build" demo "$archivos" "$jobs"

# Solo con la autoridad de la demostración, como el programa.
curl -fsS --cacert "$archivos/ca.pem" -o /dev/null "$catalogo"
echo "La comunidad responde: $catalogo"

# La carpeta personal desechable.
casa=$(mktemp -d "${TMPDIR:-/tmp}/pellicord-demo-XXXXXX")
armar_casa "$casa"
ejecucion_usuario=${XDG_RUNTIME_DIR:-}
xauth_usuario=${XAUTHORITY:-$HOME/.Xauthority}
export HOME="$casa"
export XDG_CONFIG_HOME="$casa/.config"
export XDG_CACHE_HOME="$casa/.cache"
export XDG_RUNTIME_DIR="$casa/ejecucion"
echo "Carpeta personal de la demostración: $casa (se borra al terminar)"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # La sesión del usuario sigue a mano: la llave de su X estaba en su HOME, y su Wayland y su bus
  # en su carpeta de ejecución.
  if [ -f "$xauth_usuario" ]; then
    export XAUTHORITY="$xauth_usuario"
  fi
  if [ -n "${WAYLAND_DISPLAY:-}" ] && [[ $WAYLAND_DISPLAY != /* ]] && [ -n "$ejecucion_usuario" ]; then
    export WAYLAND_DISPLAY="$ejecucion_usuario/$WAYLAND_DISPLAY"
  fi
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "$ejecucion_usuario/bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$ejecucion_usuario/bus"
  fi
  # Con el segundo plano encendido (por defecto), cerrar la ventana la deja en la bandeja.
  echo "== Pellicord (\"Salir\" en la bandeja o en los ajustes, o Ctrl+C aquí, termina la demostración)"
  set +e
  "$programa_demo"
  codigo=$?
  set -e
else
  echo "== Pellicord sin pantalla: Xvfb propio, captura en $captura"
  rm -f "$captura" "${captura%.png}_sin_tarjetas.png"
  set +e
  bash "$raiz/scripts/con_pantalla.sh" bash "$raiz/scripts/demo_captura.sh" "$programa_demo" "$captura" "$espera"
  codigo=$?
  set -e
fi
echo "Demostración terminada (código $codigo)."
exit "$codigo"
