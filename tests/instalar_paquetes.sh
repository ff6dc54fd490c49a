#!/usr/bin/env bash
# Instala los paquetes de npm de las pruebas de la página y de la de punta a punta (versiones
# exactas del lock, `npm ci`) cuando faltan o cambió el lock. Idempotente. Playwright nunca descarga
# un navegador: las pruebas usan el Chromium de Debian.
set -euo pipefail
cd "$(dirname "$0")"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1

mayor=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$mayor" -lt 20 ]; then
  echo "Las pruebas de la página y de punta a punta necesitan Node.js 20 o más nuevo (hay: $(node --version 2>/dev/null || echo ninguno))." >&2
  exit 1
fi

# Las dos pruebas pueden llamarlo a la vez: una sola instalación por vez.
exec 9<"$(basename "$0")"
flock 9

marca=node_modules/.lock-instalado
if ! cmp -s package-lock.json "$marca"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$marca"
fi
