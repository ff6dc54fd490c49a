# Paso de compilación (cmake -P) de cada programa: escribe el .cpp con sus valores de compilación y
# copia los archivos de la página a la carpeta que se comprime, con el host de su servidor integrado
# primario en la ayuda del campo del servidor de index.html (ui/ trae el de producción). Los demás
# archivos van tal cual (el hash de la política es el de app.js).
#   -DVALORES=...         archivo de valores del programa (set(PELLICORD_...)); lo que falta toma
#                         el valor por defecto de cmake/valores.cmake
#   -DSALIDA_VALORES=...  el .cpp de los valores a escribir
#   -DCARPETA_UI=...      carpeta de la página
#   -DSALIDA=...          carpeta donde quedan los archivos completos
#   -DNOMBRES=...         los archivos, separados por ","
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${VALORES}")
  message(FATAL_ERROR "No está el archivo de valores del programa: ${VALORES}")
endif()
include("${VALORES}")
include("${CMAKE_CURRENT_LIST_DIR}/valores.cmake")

file(READ "${PELLICORD_LLAVE_CATALOGO_ARCHIVO}" PELLICORD_LLAVE_CATALOGO)
file(READ "${PELLICORD_LLAVE_ACTUALIZACION_ARCHIVO}" PELLICORD_LLAVE_ACTUALIZACION)
# Cada dirección como literal de C++ para el arreglo del .cpp.
set(PELLICORD_ACTUALIZACION_LITERALES)
foreach(url IN LISTS PELLICORD_ACTUALIZACION)
  list(APPEND PELLICORD_ACTUALIZACION_LITERALES "R\"v(${url})v\"")
endforeach()
list(JOIN PELLICORD_ACTUALIZACION_LITERALES ", " PELLICORD_ACTUALIZACION_LITERALES)
configure_file("${CMAKE_CURRENT_LIST_DIR}/valores.cpp.in" "${SALIDA_VALORES}" @ONLY)

string(REPLACE "," ";" NOMBRES "${NOMBRES}")
file(MAKE_DIRECTORY "${SALIDA}")
foreach(nombre IN LISTS NOMBRES)
  if(NOT nombre STREQUAL "index.html")
    file(COPY_FILE "${CARPETA_UI}/${nombre}" "${SALIDA}/${nombre}")
    continue()
  endif()
  file(READ "${CARPETA_UI}/${nombre}" texto)
  set(ayuda "Déjalo así: usa ([^ <]+):8443 y, si falla, el respaldo.")
  string(REGEX MATCHALL "${ayuda}" encontradas "${texto}")
  list(LENGTH encontradas cuantas)
  if(NOT cuantas EQUAL 1)
    message(FATAL_ERROR "${CARPETA_UI}/${nombre}: se esperaba una ayuda del servidor y hay ${cuantas}")
  endif()
  string(REGEX REPLACE "${ayuda}" "Déjalo así: usa ${PELLICORD_HOST_PRIMARIO}:8443 y, si falla, el respaldo." texto "${texto}")
  file(WRITE "${SALIDA}/${nombre}" "${texto}")
endforeach()
