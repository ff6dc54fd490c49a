# La configuración fija de la aplicación, la página incrustada y la ventana.
# Lo incluye CMakeLists.txt después de definir pellicord_nucleo y pellicord_plataforma.

pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
find_program(BROTLI_EXE brotli REQUIRED)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1>=2.40)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

option(PELLICORD_AUTOMATIZACION "Permitir WebDriver en la ventana (solo para la prueba de punta a punta)" OFF)


# Textos que van tal cual al programa: la política de la página y el guion del puente.
set(pellicord_dir_config ${CMAKE_CURRENT_SOURCE_DIR}/src/config)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${pellicord_dir_config}/politica.txt ${pellicord_dir_config}/puente.js)
file(READ ${pellicord_dir_config}/politica.txt PELLICORD_POLITICA)
file(READ ${pellicord_dir_config}/puente.js PELLICORD_GUION_PUENTE)
foreach(texto PELLICORD_POLITICA PELLICORD_GUION_PUENTE)
  string(FIND "${${texto}}" ")pellicord\"" choca)
  if(NOT choca EQUAL -1)
    message(FATAL_ERROR "${texto} contiene el delimitador )pellicord\"")
  endif()
endforeach()
configure_file(cmake/configuracion_generada.hpp.in
  ${CMAKE_CURRENT_BINARY_DIR}/generado/pellicord/configuracion_generada.hpp @ONLY)

# El host del servidor integrado primario, para la ayuda del campo del servidor (en minúsculas,
# como lo escribe el analizador de URL; sin usuario ni puerto).
if(NOT PELLICORD_SERVIDOR_PRIMARIO MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]*@)?(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9.-]+)(:[0-9]*)?([/?#].*)?$")
  message(FATAL_ERROR "PELLICORD_SERVIDOR_PRIMARIO no tiene un host que la página pueda mostrar: ${PELLICORD_SERVIDOR_PRIMARIO}")
endif()
string(TOLOWER "${CMAKE_MATCH_2}" PELLICORD_HOST_PRIMARIO)

# La página: cada archivo de ui/ (index.html con el host del servidor primario) comprimido con
# brotli al compilar, y el hash de app.js en el mismo paso; cambiar un archivo de ui/ o el servidor
# primario vuelve a generar la tabla.
set(pellicord_pagina index.html app.js estilos.css icono.png)
set(pellicord_dir_br ${CMAKE_CURRENT_BINARY_DIR}/generado/pagina)
set(pellicord_dir_planos ${pellicord_dir_br}/planos)
set(pellicord_tabla_pagina ${pellicord_dir_br}/archivos_pagina_generados.cpp)
set(pellicord_comprimir "")
set(pellicord_entradas_pagina "")
set(pellicord_br "")
foreach(nombre IN LISTS pellicord_pagina)
  list(APPEND pellicord_comprimir
    COMMAND ${BROTLI_EXE} -f -q 11 -o ${pellicord_dir_br}/${nombre}.br ${pellicord_dir_planos}/${nombre})
  list(APPEND pellicord_entradas_pagina ${CMAKE_CURRENT_SOURCE_DIR}/ui/${nombre})
  list(APPEND pellicord_br ${pellicord_dir_br}/${nombre}.br ${pellicord_dir_planos}/${nombre})
endforeach()
string(JOIN "," pellicord_nombres_pagina ${pellicord_pagina})
add_custom_command(
  OUTPUT ${pellicord_tabla_pagina}
  BYPRODUCTS ${pellicord_br}
  COMMAND ${CMAKE_COMMAND} -DNOMBRES=${pellicord_nombres_pagina} -DHOST=${PELLICORD_HOST_PRIMARIO}
    -DCARPETA_UI=${CMAKE_CURRENT_SOURCE_DIR}/ui -DSALIDA=${pellicord_dir_planos}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/completar_pagina.cmake
  ${pellicord_comprimir}
  COMMAND ${CMAKE_COMMAND} -DNOMBRES=${pellicord_nombres_pagina} -DGUION=app.js
    -DCARPETA_UI=${pellicord_dir_planos} -DCARPETA_BR=${pellicord_dir_br}
    -DSALIDA=${pellicord_tabla_pagina} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/pagina.cmake
  DEPENDS ${pellicord_entradas_pagina} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/pagina.cmake
    ${CMAKE_CURRENT_SOURCE_DIR}/cmake/completar_pagina.cmake
  COMMENT "Comprimiendo la página con brotli"
  VERBATIM)
target_sources(pellicord_nucleo PRIVATE ${pellicord_tabla_pagina})
target_link_libraries(pellicord_nucleo PUBLIC PkgConfig::BROTLIDEC)

# La ventana: GTK, WebKitGTK y gdk-pixbuf solo en la plataforma.
target_link_libraries(pellicord_plataforma PUBLIC PkgConfig::WEBKIT PkgConfig::GDK_PIXBUF)
if(PELLICORD_AUTOMATIZACION)
  target_compile_definitions(pellicord_plataforma PRIVATE PELLICORD_AUTOMATIZACION=1)
endif()
