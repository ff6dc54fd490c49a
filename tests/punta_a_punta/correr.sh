#!/usr/bin/env bash
# La prueba de punta a punta: levanta la comunidad de demostración en puertos libres, compila en una
# carpeta propia un programa con la automatización de WebKit y los valores de esa comunidad (solo
# esta prueba usa esa compilación; la de siempre queda sin automatización), arma una carpeta
# personal desechable y corre programa.test.mjs con su propio Xvfb y su propio bus de sesión
# (scripts/con_pantalla.sh): WebKitWebDriver lanza el programa y la prueba lo maneja.
#
# Uso: correr.sh COMUNIDAD CARPETA [opciones de cmake…]
#   COMUNIDAD: el programa pellicord_comunidad_demo de la compilación de siempre.
#   CARPETA: la compilación propia queda en CARPETA/programa, la comunidad en CARPETA/comunidad y
#     las capturas de la ventana en CARPETA/capturas.
#   Las opciones de cmake se agregan a las de la compilación propia (tipo, sanitizadores).
#   PELLICORD_E2E_HILOS: hilos de esa compilación (3).
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "uso: $0 COMUNIDAD CARPETA [opciones de cmake…]" >&2
  exit 2
fi
aqui=$(cd "$(dirname "$0")" && pwd)
raiz=$(cd "$aqui/../.." && pwd)
programa_comunidad=$1
carpeta=$2
shift 2
hilos=${PELLICORD_E2E_HILOS:-3}

for falta in WebKitWebDriver node Xvfb dbus-run-session import; do
  if ! command -v "$falta" >/dev/null 2>&1; then
    echo "Falta $falta: corre scripts/instalar_dependencias.sh." >&2
    exit 1
  fi
done
bash "$raiz/tests/instalar_paquetes.sh"

source "$raiz/scripts/comunidad_demo.sh"
mkdir -p "$carpeta"
carpeta=$(cd "$carpeta" && pwd)
casa=$(mktemp -d "${TMPDIR:-/tmp}/pellicord-e2e-XXXXXX")
comunidad=
terminar() {
  detener_comunidad
  rm -rf "$casa"
}
trap terminar EXIT

echo "== Comunidad de demostración en puertos libres"
registro="$carpeta/comunidad.log"
levantar_comunidad "$programa_comunidad" "$carpeta/comunidad" "$registro" 0 0
grep -v '^Lista' "$registro"

echo "== El programa con la automatización y los valores de la comunidad ($carpeta/programa)"
compilar_programa_demo "$raiz" "$carpeta/programa" "$carpeta/comunidad" "$hilos" -DPELLICORD_AUTOMATIZACION=ON "$@"

armar_casa "$casa"
rm -rf "$carpeta/capturas"
echo "== La prueba (capturas en $carpeta/capturas)"
PELLICORD_PROGRAMA="$carpeta/programa/pellicord" \
  PELLICORD_CASA="$casa" \
  PELLICORD_COMUNIDAD=$(dato_comunidad "$registro" Comunidad) \
  PELLICORD_JUEGO=$(dato_comunidad "$registro" "Servidor del juego") \
  PELLICORD_CAPTURAS="$carpeta/capturas" \
  bash "$raiz/scripts/con_pantalla.sh" node --test --test-reporter=spec "$aqui/programa.test.mjs"
