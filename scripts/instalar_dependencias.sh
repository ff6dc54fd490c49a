#!/usr/bin/env bash
# Instala desde Debian lo que necesitan la compilación, las pruebas y los benchmarks.
# Idempotente: si todo está instalado no hace nada.
set -euo pipefail

paquetes=(
  cmake ninja-build pkg-config g++ make curl
  libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev libsodium-dev libssl-dev
  libbrotli-dev brotli libfmt-dev libasio-dev libicu-dev libidn2-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  libgtest-dev libgmock-dev minisign openssl xvfb xauth xdotool dbus
  clang-19 libclang-rt-19-dev
)

faltan=()
for p in "${paquetes[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    faltan+=("$p")
  fi
done

if [ ${#faltan[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "Instalando: ${faltan[*]}"
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${faltan[@]}"
