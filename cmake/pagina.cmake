# Paso de compilación (cmake -P): arma la tabla de archivos de la página con los .br que brotli
# acaba de escribir y el hash de la política para el app.js plano, todo en un .cpp generado.
#   -DCARPETA_UI=...  carpeta de la página (los archivos planos)
#   -DCARPETA_BR=...  donde están <nombre>.br
#   -DNOMBRES=...     los archivos, separados por ","
#   -DGUION=...       el archivo cuyo hash va en la lista global ("app.js")
#   -DSALIDA=...      el .cpp a escribir
cmake_minimum_required(VERSION 3.25)

# Base64 estándar (con "=") de un texto hexadecimal.
function(hex_a_base64 hex salida)
  set(alfabeto "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" largo)
  set(texto "")
  set(i 0)
  while(i LESS largo)
    math(EXPR resto "${largo} - ${i}")
    if(resto GREATER_EQUAL 6)
      string(SUBSTRING "${hex}" ${i} 6 trozo)
      set(bytes 3)
    else()
      string(SUBSTRING "${hex}" ${i} ${resto} trozo)
      math(EXPR bytes "${resto} / 2")
      string(APPEND trozo "0000")
      string(SUBSTRING "${trozo}" 0 6 trozo)
    endif()
    math(EXPR n "0x${trozo}")
    foreach(corrimiento 18 12 6 0)
      math(EXPR indice "(${n} >> ${corrimiento}) & 63")
      string(SUBSTRING "${alfabeto}" ${indice} 1 letra)
      string(APPEND texto "${letra}")
    endforeach()
    if(bytes EQUAL 1)
      string(REGEX REPLACE "..$" "==" texto "${texto}")
    elseif(bytes EQUAL 2)
      string(REGEX REPLACE ".$" "=" texto "${texto}")
    endif()
    math(EXPR i "${i} + 6")
  endwhile()
  set(${salida} "${texto}" PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" NOMBRES "${NOMBRES}")
set(arreglos "")
set(entradas "")
set(paginas "")
set(n 0)
foreach(nombre IN LISTS NOMBRES)
  file(READ "${CARPETA_BR}/${nombre}.br" hex HEX)
  string(LENGTH "${hex}" largo_hex)
  math(EXPR largo "${largo_hex} / 2")
  file(SIZE "${CARPETA_UI}/${nombre}" plano)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
  string(APPEND arreglos "// ${nombre}: ${largo} bytes comprimidos, ${plano} planos.\n"
                         "constexpr unsigned char archivo_${n}[] = {\n  ${bytes}};\n")
  string(APPEND entradas "      {\"/${nombre}\", {archivo_${n}, ${plano}}},\n")
  # Cada página HTML lleva su propia lista de hashes: vacía, no tiene guiones ni estilos en línea.
  if(nombre MATCHES "\\.html$")
    string(APPEND paginas "{\"/${nombre}\", {}}, ")
  endif()
  math(EXPR n "${n} + 1")
endforeach()

file(SHA256 "${CARPETA_UI}/${GUION}" resumen)
hex_a_base64("${resumen}" resumen_base64)

file(CONFIGURE OUTPUT "${SALIDA}" @ONLY CONTENT "// Generado al compilar desde la carpeta de la página: no editar.
#include \"config/archivos_pagina.hpp\"

namespace pellicord {
namespace {
@arreglos@}  // namespace

TablaArchivosPagina tabla_archivos_pagina() {
  TablaArchivosPagina tabla;
  tabla.archivos = {
@entradas@  };
  tabla.hashes_globales = {{TipoHash::Guion, \"'sha256-@resumen_base64@'\"}};
  tabla.hashes_por_pagina = {@paginas@};
  return tabla;
}

}  // namespace pellicord
")
