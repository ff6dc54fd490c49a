#!/usr/bin/env bash
# Las pruebas del programa real contra la comunidad de demostración: la levanta en puertos libres,
# compila en la compilación de siempre el programa pellicord_comunidad (el núcleo ya compilado con
# los valores de esa comunidad, sin automatización: el programa de siempre) y corre las pruebas
# con su propio Xvfb y su propio bus de sesión (scripts/con_pantalla.sh).
#
# Uso: correr.sh COMUNIDAD BUILD PRUEBAS CARPETA
#   COMUNIDAD: el programa pellicord_comunidad_demo de la compilación de siempre.
#   BUILD: la compilación de siempre, donde se compila el programa de las pruebas.
#   PRUEBAS: el ejecutable de las pruebas (pruebas_programa_comunidad).
#   CARPETA: la comunidad queda en CARPETA/comunidad.
#   PELLICORD_E2E_HILOS: hilos de esa compilación (3).
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "uso: $0 COMUNIDAD BUILD PRUEBAS CARPETA" >&2
  exit 2
fi
aqui=$(cd "$(dirname "$0")" && pwd)
raiz=$(cd "$aqui/../../.." && pwd)
programa_comunidad=$1
build=$2
pruebas=$3
carpeta=$4

source "$raiz/scripts/comunidad_demo.sh"
tomar_turno "$build"
mkdir -p "$carpeta"
carpeta=$(cd "$carpeta" && pwd)
comunidad=
trap detener_comunidad EXIT

registro="$carpeta/comunidad.log"
levantar_comunidad "$programa_comunidad" "$carpeta/comunidad" "$registro" 0 0
compilar_programa_demo "$build" comunidad "$carpeta/comunidad" "${PELLICORD_E2E_HILOS:-3}"
bash "$raiz/scripts/con_pantalla.sh" "$pruebas"
