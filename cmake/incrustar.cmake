# Incrusta un archivo del repositorio en el programa: genera
# generado/pellicord/recursos/<nombre>.hpp con sus bytes como arreglo constante.
# Se lee al configurar; cambiar el archivo vuelve a configurar, así la
# compilación no necesita ninguna herramienta de imágenes ni de texto.
function(pellicord_incrustar archivo nombre)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${archivo})
  file(READ ${archivo} hex HEX)
  string(LENGTH "${hex}" largo_hex)
  math(EXPR largo "${largo_hex} / 2")
  if(largo EQUAL 0)
    message(FATAL_ERROR "archivo vacío para incrustar: ${archivo}")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Líneas cortas para que el compilador y los diff no sufran.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
  set(destino ${CMAKE_CURRENT_BINARY_DIR}/generado/pellicord/recursos/${nombre}.hpp)
  set(contenido "// Generado por CMake desde ${archivo}: no editar.
#pragma once

#include <array>

namespace pellicord::recursos {
inline constexpr std::array<unsigned char, ${largo}> ${nombre}{
  ${bytes}};
}  // namespace pellicord::recursos
")
  file(CONFIGURE OUTPUT ${destino} CONTENT "${contenido}" @ONLY)
endfunction()
