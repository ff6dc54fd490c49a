#!/usr/bin/env bash
# Corre cada benchmark de bench/ (ya compilado en la carpeta dada).
set -euo pipefail
build=${1:-build}
shopt -s nullglob
for exe in "$build"/bench/bench_*; do
  echo "== $(basename "$exe")"
  "$exe"
done
