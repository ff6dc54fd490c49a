#!/usr/bin/env bash
# Corre cada benchmark de bench/ (ya compilado en la carpeta dada).
set -euo pipefail
build=${1:-build}
aqui=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
for exe in "$build"/bench/bench_*; do
  echo "== $(basename "$exe")"
  case "$(basename "$exe")" in
    # La ventana necesita una pantalla: una Xvfb propia.
    bench_ventana) "$aqui/con_pantalla.sh" "$exe" ;;
    *) "$exe" ;;
  esac
done
