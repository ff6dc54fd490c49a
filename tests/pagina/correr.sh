#!/usr/bin/env bash
# Pruebas de la página en el Chromium de Debian con el ejecutor de pruebas de Node.
# Las capturas quedan en $PELLICORD_CAPTURAS (si no, en la carpeta temporal).
set -euo pipefail
cd "$(dirname "$0")"
bash ../instalar_paquetes.sh
exec node --test --test-concurrency="${PRUEBAS_PAGINA_HILOS:-3}" "$@"
