#!/usr/bin/env bash
# La revisión de capas falla con un include puesto al revés en una copia de src/, y nombra cuál.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/../.." && pwd)"
copia=$(mktemp -d)
trap 'rm -rf "$copia"' EXIT
cp -r "$raiz/src" "$copia/src"

# La copia sin cambios pasa.
python3 "$raiz/scripts/revisar_capas.py" "$copia/src" >/dev/null

revisar_falla() {
  local esperado=$1
  if salida=$(python3 "$raiz/scripts/revisar_capas.py" "$copia/src" 2>&1); then
    echo "la revisión pasó con: $esperado" >&2
    exit 1
  fi
  if ! grep -qF -- "$esperado" <<<"$salida"; then
    echo "la revisión no nombró: $esperado" >&2
    echo "$salida" >&2
    exit 1
  fi
}

# De una capa baja a una alta.
cp "$copia/src/base/fallo.hpp" "$copia/fallo.hpp"
echo '#include "remoto/http.hpp"' >>"$copia/src/base/fallo.hpp"
revisar_falla "base/fallo.hpp:$(wc -l <"$copia/src/base/fallo.hpp"): base no puede incluir remoto/http.hpp"
cp "$copia/fallo.hpp" "$copia/src/base/fallo.hpp"

# Entre dos carpetas de la misma capa.
echo '#include "launcher/procesos.hpp"' >>"$copia/src/sync/plan.cpp"
revisar_falla "sync no puede incluir launcher/procesos.hpp"
