# Funciones compartidas por scripts/demo.sh, la prueba de punta a punta (tests/punta_a_punta/) y el
# benchmark del reposo (scripts/bench.sh): levantar la comunidad de demostración, compilar un
# programa cuyos valores de compilación apuntan a ella y armar una carpeta personal desechable.
# Se cargan con `source`; quien las carga usa `set -euo pipefail`.

# levantar_comunidad PROGRAMA CARPETA REGISTRO [PUERTO_HTTPS PUERTO_JUEGO]
# Arranca pellicord_comunidad_demo (PROGRAMA) con sus archivos en CARPETA y su salida en REGISTRO,
# deja su pid en `comunidad` y espera hasta 10 s a que esté lista. Sin puertos, los fijos de la
# compilación; 0 elige uno libre.
levantar_comunidad() {
  local programa=$1 carpeta=$2 registro=$3
  shift 3
  rm -rf "$carpeta"
  "$programa" "$carpeta" "$@" >"$registro" 2>&1 9>&- &
  comunidad=$!
  for _ in $(seq 1 100); do
    grep -q '^Lista' "$registro" && return 0
    if ! kill -0 "$comunidad" 2>/dev/null; then
      cat "$registro" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "La comunidad de demostración no quedó lista en 10 s:" >&2
  cat "$registro" >&2
  return 1
}

# detener_comunidad: termina la comunidad de `comunidad`, si sigue corriendo.
detener_comunidad() {
  if [ -n "${comunidad:-}" ] && kill -0 "$comunidad" 2>/dev/null; then
    kill -TERM "$comunidad" 2>/dev/null || true
    wait "$comunidad" 2>/dev/null || true
  fi
}

# dato_comunidad REGISTRO NOMBRE: lo que sigue a "NOMBRE: " en la línea de la comunidad.
dato_comunidad() {
  sed -n "s/^$2: //p" "$1"
}

# tomar_turno BUILD: espera a ser la única prueba que compila y usa un programa de BUILD (otra
# corrida de ctest en la misma compilación lo volvería a compilar con los valores de otra comunidad,
# y ninja no admite dos compilaciones a la vez en una carpeta) y lo sigue siendo hasta que termina
# el script. La comunidad no hereda el turno.
tomar_turno() {
  mkdir -p "$1/programas"
  exec 9>>"$1/programas/turno"
  flock 9
}

# compilar_programa_demo BUILD NOMBRE CARPETA_COMUNIDAD JOBS
# Compila en BUILD (ya configurada) el programa pellicord_NOMBRE con los valores de compilación que
# dejó la comunidad (la llave y la autoridad cambian en cada corrida): solo sus valores, su página y
# el enlace con el núcleo ya compilado. Deja la ruta del programa en `programa_demo`.
compilar_programa_demo() {
  local build=$1 nombre=$2 archivos=$3 jobs=$4
  mkdir -p "$build/programas/$nombre"
  cp "$archivos/valores_demo.cmake" "$build/programas/$nombre/valores.cmake"
  cmake --build "$build" --target "pellicord_$nombre" -j "$jobs"
  programa_demo="$(cd "$build/programas/$nombre" && pwd)/pellicord"
}

# armar_casa CASA: la carpeta personal desechable, con .minecraft/launcher_profiles.json, .config y
# una carpeta de ejecución propia (0700), para que la instancia única no le entregue la apertura a
# otro Pellicord abierto.
armar_casa() {
  local casa=$1
  mkdir -p "$casa/.minecraft" "$casa/.config" "$casa/ejecucion"
  chmod 700 "$casa/ejecucion"
  printf '{\n  "profiles": {},\n  "settings": {},\n  "version": 3\n}\n' >"$casa/.minecraft/launcher_profiles.json"
}
