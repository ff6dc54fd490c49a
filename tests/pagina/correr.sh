#!/usr/bin/env bash
# Pruebas de la página en Chromium: instala los paquetes de npm cuando faltan o cambió el lock y
# corre las pruebas con el ejecutor de Node. Playwright nunca descarga un navegador: usa el de Debian.
set -euo pipefail
cd "$(dirname "$0")"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1

marca=node_modules/.lock-instalado
if ! cmp -s package-lock.json "$marca"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$marca"
fi

exec node --test --test-concurrency="${PRUEBAS_PAGINA_HILOS:-3}" "$@"
