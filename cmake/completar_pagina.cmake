# Paso de compilación (cmake -P): copia los archivos de la página a la carpeta que se comprime, con
# el host del servidor integrado primario en la ayuda del campo del servidor de index.html (ui/ trae
# el de producción). Los demás archivos van tal cual (el hash de la política es el de app.js).
#   -DCARPETA_UI=...  carpeta de la página
#   -DSALIDA=...      carpeta donde quedan los archivos completos
#   -DNOMBRES=...     los archivos, separados por ","
#   -DHOST=...        el host del servidor primario
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" NOMBRES "${NOMBRES}")
file(MAKE_DIRECTORY "${SALIDA}")
foreach(nombre IN LISTS NOMBRES)
  if(NOT nombre STREQUAL "index.html")
    file(COPY_FILE "${CARPETA_UI}/${nombre}" "${SALIDA}/${nombre}" ONLY_IF_DIFFERENT)
    continue()
  endif()
  file(READ "${CARPETA_UI}/${nombre}" texto)
  set(ayuda "Déjalo así: usa ([^ <]+):8443 y, si falla, el respaldo.")
  string(REGEX MATCHALL "${ayuda}" encontradas "${texto}")
  list(LENGTH encontradas cuantas)
  if(NOT cuantas EQUAL 1)
    message(FATAL_ERROR "${CARPETA_UI}/${nombre}: se esperaba una ayuda del servidor y hay ${cuantas}")
  endif()
  string(REGEX REPLACE "${ayuda}" "Déjalo así: usa ${HOST}:8443 y, si falla, el respaldo." texto "${texto}")
  file(WRITE "${SALIDA}/${nombre}" "${texto}")
endforeach()
