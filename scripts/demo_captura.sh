#!/usr/bin/env bash
# La parte de scripts/demo.sh que corre dentro de la pantalla propia (scripts/con_pantalla.sh):
# abre el programa, espera su ventana "Pellicord" y una consulta nueva al servidor del juego de la
# demostración (la página la hace apenas dibuja las tarjetas), guarda la captura de la ventana y
# cierra el programa. Un programa que termina solo sin abrir ventana no es un error: se avisa y
# se devuelve su código.
#
# Uso: demo_captura.sh PROGRAMA REGISTRO_COMUNIDAD CAPTURA SEGUNDOS
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "uso: $0 PROGRAMA REGISTRO_COMUNIDAD CAPTURA SEGUNDOS" >&2
  exit 2
fi
programa=$1
registro=$2
captura=$3
espera=$4

consultas() { grep -c '^Estado del servidor del juego consultado' "$registro" || true; }

# La ventana principal del programa ya visible: su id, o nada.
ventana_visible() {
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/"Pellicord"/ {print $1}'); do
    if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      echo "$id"
      return
    fi
  done
}

antes=$(consultas)
"$programa" &
pid=$!
terminar() {
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}
trap terminar EXIT

limite=$((SECONDS + espera))
ventana=
tarjetas=no
while [ "$SECONDS" -lt "$limite" ]; do
  if ! kill -0 "$pid" 2>/dev/null; then
    set +e
    wait "$pid"
    codigo=$?
    set -e
    if [ -z "$ventana" ]; then
      echo "El programa terminó solo (código $codigo) sin abrir una ventana: no hay captura."
    else
      echo "El programa cerró su ventana (código $codigo) antes de la captura." >&2
      [ "$codigo" -ne 0 ] || codigo=1
    fi
    exit "$codigo"
  fi
  [ -n "$ventana" ] || ventana=$(ventana_visible)
  if [ -n "$ventana" ] && [ "$(consultas)" -gt "$antes" ]; then
    tarjetas=si
    break
  fi
  sleep 0.2
done

if [ -z "$ventana" ]; then
  echo "El programa no abrió su ventana en $espera s: no hay captura." >&2
  exit 1
fi
# Tiempo para pintar el estado del servidor que acaba de llegar.
[ "$tarjetas" = no ] || sleep 2
import -window "$ventana" "$captura"
echo "Captura de la ventana: $captura"
if [ "$tarjetas" = no ]; then
  echo "Las tarjetas no aparecieron en $espera s: la captura muestra la ventana como estaba." >&2
  exit 1
fi
