#!/usr/bin/env bash
# Instala desde Debian lo que necesitan la compilación, las pruebas y los benchmarks.
# Idempotente: si todo está instalado no hace nada. También instala los paquetes de npm de las
# pruebas de la página.
set -euo pipefail

# Compilación, bibliotecas del núcleo, ventana y página (GTK, WebKitGTK, brotli, dbusmenu), pruebas
# (minisign, openssl, curl y coreutils para las comparaciones de los benchmarks, y nginx-light, el
# servidor del que bajan los dos en bench_sincronizar; Xvfb, D-Bus,
# python3-dbusmock, Chromium y el WebDriver de WebKitGTK para el escritorio y la página; los emojis
# de la página en las capturas), la demostración sin pantalla y la prueba de punta a punta
# (xwininfo busca la ventana, import de ImageMagick la captura) y fuzzing (clang 19: clang 14 no
# compila std::expected de libstdc++ 12).
paquetes=(
  cmake ninja-build pkg-config g++ make python3
  libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev libsodium-dev libssl-dev
  libbrotli-dev brotli libfmt-dev libasio-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libglib2.0-dev libx11-dev
  libgtest-dev libgmock-dev minisign openssl curl coreutils nginx-light
  xvfb xauth dbus python3-dbusmock chromium webkit2gtk-driver fonts-noto-color-emoji x11-utils imagemagick
  clang-19 libclang-rt-19-dev
)

faltan=()
for p in "${paquetes[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    faltan+=("$p")
  fi
done

# Node.js y npm (pruebas de la página): los de la máquina si los hay; si no, los de Debian.
if ! command -v npm >/dev/null 2>&1; then
  faltan+=(nodejs npm)
fi

if [ ${#faltan[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
  fi
  echo "Instalando: ${faltan[*]}"
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${faltan[@]}"
fi

# Paquetes de npm de las pruebas de la página y de punta a punta (no hace nada si ya están los del
# lock).
bash "$(dirname "$0")/../tests/instalar_paquetes.sh"
