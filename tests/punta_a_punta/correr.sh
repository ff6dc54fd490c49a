#!/usr/bin/env bash
# La prueba de punta a punta: levanta la comunidad de demostración en puertos libres, compila en la
# compilación de siempre el programa pellicord_punta_a_punta (el núcleo ya compilado con los valores
# de esa comunidad y la automatización de WebKit; solo este programa la admite), arma una carpeta
# personal desechable y corre programa.test.mjs con su propio Xvfb y su propio bus de sesión
# (scripts/con_pantalla.sh): WebKitWebDriver lanza el programa y la prueba lo maneja.
#
# Uso: correr.sh COMUNIDAD BUILD CARPETA
#   COMUNIDAD: el programa pellicord_comunidad_demo de la compilación de siempre.
#   BUILD: la compilación de siempre, donde se compila el programa de la prueba.
#   CARPETA: la comunidad queda en CARPETA/comunidad y las capturas de la ventana en
#     CARPETA/capturas.
#   PELLICORD_E2E_HILOS: hilos de esa compilación (3).
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "uso: $0 COMUNIDAD BUILD CARPETA" >&2
  exit 2
fi
aqui=$(cd "$(dirname "$0")" && pwd)
raiz=$(cd "$aqui/../.." && pwd)
programa_comunidad=$1
build=$2
carpeta=$3
hilos=${PELLICORD_E2E_HILOS:-3}

for falta in WebKitWebDriver node Xvfb dbus-run-session import; do
  if ! command -v "$falta" >/dev/null 2>&1; then
    echo "Falta $falta: corre scripts/instalar_dependencias.sh." >&2
    exit 1
  fi
done
bash "$raiz/tests/instalar_paquetes.sh"

source "$raiz/scripts/comunidad_demo.sh"
tomar_turno "$build"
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

echo "== El programa con la automatización y los valores de la comunidad ($build/programas/punta_a_punta)"
compilar_programa_demo "$build" punta_a_punta "$carpeta/comunidad" "$hilos"

armar_casa "$casa"
rm -rf "$carpeta/capturas"
echo "== La prueba (capturas en $carpeta/capturas)"
PELLICORD_PROGRAMA="$programa_demo" \
  PELLICORD_CASA="$casa" \
  PELLICORD_COMUNIDAD=$(dato_comunidad "$registro" Comunidad) \
  PELLICORD_JUEGO=$(dato_comunidad "$registro" "Servidor del juego") \
  PELLICORD_CAPTURAS="$carpeta/capturas" \
  bash "$raiz/scripts/con_pantalla.sh" node --test --test-reporter=spec "$aqui/programa.test.mjs"
