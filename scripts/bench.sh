#!/usr/bin/env bash
# Corre cada benchmark de bench/ (ya compilado en la carpeta dada).
#
# Uso: scripts/bench.sh [BUILD [JOBS]]
#   bench_reposo mide un programa con los valores de la comunidad de demostración: el script la
#   levanta en puertos libres y compila ese programa en BUILD/programas/reposo (con JOBS hilos, 4).
#   BENCH_REPOSO_SEGUNDOS acorta su medida de 120 s.
set -euo pipefail
build=${1:-build}
jobs=${2:-4}
aqui=$(cd "$(dirname "$0")" && pwd)
source "$aqui/comunidad_demo.sh"
comunidad=
trap detener_comunidad EXIT

# bench_reposo: la comunidad, el programa que apunta a ella y la medida con su propia pantalla.
reposo() {
  local exe=$1 carpeta="$build/bench_reposo"
  if [ ! -x "$build/demo/pellicord_comunidad_demo" ]; then
    echo "(sin la comunidad de demostración en $build: compila con las pruebas)"
    return 0
  fi
  mkdir -p "$carpeta"
  levantar_comunidad "$build/demo/pellicord_comunidad_demo" "$carpeta/comunidad" "$carpeta/comunidad.log" 0 0
  compilar_programa_demo "$build" reposo "$carpeta/comunidad" "$jobs" >"$carpeta/compilar.log" ||
    { cat "$carpeta/compilar.log" >&2; return 1; }
  "$aqui/con_pantalla.sh" "$exe" "$programa_demo" "$carpeta/comunidad.log"
  detener_comunidad
}

shopt -s nullglob
for exe in "$build"/bench/bench_*; do
  echo "== $(basename "$exe")"
  case "$(basename "$exe")" in
    # La ventana necesita una pantalla: una Xvfb propia.
    bench_ventana) "$aqui/con_pantalla.sh" "$exe" ;;
    bench_reposo) reposo "$exe" ;;
    *) "$exe" ;;
  esac
done
