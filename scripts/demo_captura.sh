#!/usr/bin/env bash
# La parte de scripts/demo.sh que corre dentro de la pantalla propia (scripts/con_pantalla.sh):
# abre el programa, espera su ventana "Pellicord" y su aviso de que ya pintó las tarjetas
# (PELLICORD_AVISAR_DIBUJO: la línea "dibujada" en su salida estándar), guarda la captura de la
# ventana y cierra el programa. Si las tarjetas no aparecen en SEGUNDOS, no hay captura: la ventana
# como estaba queda aparte (CAPTURA con _sin_tarjetas) y termina con 1. Un programa que termina solo
# sin abrir ventana no es un error: se avisa y se devuelve su código.
#
# Uso: demo_captura.sh PROGRAMA CAPTURA SEGUNDOS
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "uso: $0 PROGRAMA CAPTURA SEGUNDOS" >&2
  exit 2
fi
programa=$1
captura=$2
espera=$3
sin_tarjetas="${captura%.png}_sin_tarjetas.png"

# Lo que la ventana tiene que mostrar (las clases de ui/app.js): las tarjetas de los perfiles, con
# el estado del servidor del juego ya puesto en cada chip ("en línea" o "apagado").
export PELLICORD_AVISAR_DIBUJO='#perfiles:not(:has(.chip.mc:not(.en-linea, .fuera))) > section.tarjeta'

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

salida=$(mktemp)
"$programa" >"$salida" &
pid=$!
terminar() {
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -f "$salida"
}
trap terminar EXIT

limite=$((SECONDS + espera))
ventana=
dibujada=no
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
  if [ -n "$ventana" ] && grep -qx dibujada "$salida"; then
    dibujada=si
    break
  fi
  sleep 0.2
done

if [ -z "$ventana" ]; then
  echo "El programa no abrió su ventana en $espera s: no hay captura." >&2
  exit 1
fi
if [ "$dibujada" = no ]; then
  import -window "$ventana" "$sin_tarjetas" || true
  echo "La ventana no mostró las tarjetas con el estado del servidor del juego en $espera s: no hay" \
    "captura de la demostración (la ventana como estaba: $sin_tarjetas)." >&2
  exit 1
fi
import -window "$ventana" "$captura"
echo "Captura de la ventana: $captura"
