#!/usr/bin/env bash
# Compila los objetivos de fuzz/ con clang y libFuzzer y corre cada uno un tiempo acotado.
set -euo pipefail
segundos=${1:-30}
raiz=$(cd "$(dirname "$0")/.." && pwd)
build="$raiz/build-fuzz"
cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DPELLICORD_FUZZ=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
shopt -s nullglob
for exe in "$build"/fuzz/fuzz_*; do
  nombre=$(basename "$exe")
  corpus="$build/corpus/$nombre"
  semillas="$raiz/fuzz/semillas/${nombre#fuzz_}"
  mkdir -p "$corpus"
  dirs=("$corpus")
  [ -d "$semillas" ] && dirs+=("$semillas")
  echo "== $nombre ($segundos s)"
  "$exe" -max_total_time="$segundos" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 "${dirs[@]}" 2>"$build/$nombre.log" \
    || { tail -n 60 "$build/$nombre.log"; echo "$nombre: falló"; exit 1; }
  grep -E '^(#[0-9]+ +DONE|Done)' "$build/$nombre.log" | tail -n 1 || true
done
