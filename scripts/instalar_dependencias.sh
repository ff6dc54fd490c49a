#!/usr/bin/env bash
# Instala desde Debian lo que necesitan la compilación, las pruebas y los benchmarks.
# Idempotente: si todo está instalado no hace nada.
set -euo pipefail

# Compilación, bibliotecas del núcleo, pruebas (minisign, openssl, curl y coreutils para las
# comparaciones de los benchmarks) y fuzzing (clang 19: clang 14 no compila std::expected de libstdc++ 12).
paquetes=(
  cmake ninja-build pkg-config g++ make
  libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev libsodium-dev libssl-dev
  libfmt-dev libasio-dev libicu-dev
  libgtest-dev libgmock-dev minisign openssl curl coreutils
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
