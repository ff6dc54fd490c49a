# La configuración fija de la aplicación, la página incrustada y la ventana.
# Lo incluye CMakeLists.txt después de definir pellicord_nucleo y pellicord_plataforma.

pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
find_program(BROTLI_EXE brotli REQUIRED)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1>=2.40)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)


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

# Lo propio de cada programa de esta compilación, en una biblioteca de objetos que el programa
# enlaza con el núcleo y la plataforma (compilados una sola vez para todos):
#   - sus valores de compilación, leídos al compilar de ARCHIVO_VALORES (cmake/valores.cmake);
#   - la página: cada archivo de ui/ (index.html con el host de su servidor primario) comprimido con
#     brotli, y el hash de app.js en el mismo paso;
#   - si la ventana admite WebDriver (AUTOMATIZACION, solo el de la prueba de punta a punta).
# Cambiar un archivo de ui/ o el archivo de valores vuelve a generar los dos .cpp.
set(pellicord_pagina index.html app.js estilos.css icono.png)
function(pellicord_objetos_programa objetivo archivo_valores)
  cmake_parse_arguments(PARSE_ARGV 2 arg "AUTOMATIZACION" "" "DEPENDE")
  set(dir ${CMAKE_BINARY_DIR}/generado/programas/${objetivo})
  set(planos ${dir}/planos)
  set(tabla ${dir}/archivos_pagina_generados.cpp)
  set(valores ${dir}/valores_generados.cpp)
  set(comprimir "")
  set(entradas "")
  set(br "")
  foreach(nombre IN LISTS pellicord_pagina)
    list(APPEND comprimir COMMAND ${BROTLI_EXE} -f -q 11 -o ${dir}/${nombre}.br ${planos}/${nombre})
    list(APPEND entradas ${PROJECT_SOURCE_DIR}/ui/${nombre})
    list(APPEND br ${dir}/${nombre}.br ${planos}/${nombre})
  endforeach()
  string(JOIN "," nombres ${pellicord_pagina})
  add_custom_command(
    OUTPUT ${tabla} ${valores}
    BYPRODUCTS ${br}
    COMMAND ${CMAKE_COMMAND} -DVALORES=${archivo_valores} -DSALIDA_VALORES=${valores} -DNOMBRES=${nombres}
      -DCARPETA_UI=${PROJECT_SOURCE_DIR}/ui -DSALIDA=${planos}
      -P ${PROJECT_SOURCE_DIR}/cmake/completar_pagina.cmake
    ${comprimir}
    COMMAND ${CMAKE_COMMAND} -DNOMBRES=${nombres} -DGUION=app.js -DCARPETA_UI=${planos} -DCARPETA_BR=${dir}
      -DSALIDA=${tabla} -P ${PROJECT_SOURCE_DIR}/cmake/pagina.cmake
    DEPENDS ${archivo_valores} ${arg_DEPENDE} ${entradas} ${PROJECT_SOURCE_DIR}/cmake/pagina.cmake
      ${PROJECT_SOURCE_DIR}/cmake/completar_pagina.cmake ${PROJECT_SOURCE_DIR}/cmake/valores.cmake
      ${PROJECT_SOURCE_DIR}/cmake/valores.cpp.in
    COMMENT "Valores y página de ${objetivo}"
    VERBATIM)
  add_library(${objetivo} OBJECT ${tabla} ${valores} ${PROJECT_SOURCE_DIR}/src/plataforma/linux/por_programa/automatizacion.cpp)
  target_compile_options(${objetivo} PRIVATE ${PELLICORD_AVISOS})
  target_link_libraries(${objetivo} PUBLIC pellicord_nucleo)
  if(arg_AUTOMATIZACION)
    target_compile_definitions(${objetivo} PRIVATE PELLICORD_AUTOMATIZACION=1)
  endif()
endfunction()

# Los del programa de siempre: los valores de esta configuración, en un archivo que solo cambia
# cuando cambia alguno (con sus llaves, que se leen al compilar).
set(pellicord_valores_archivo "# Generado al configurar: los valores de compilación del programa de siempre.\n")
foreach(variable IN LISTS PELLICORD_NOMBRES_VALORES)
  string(APPEND pellicord_valores_archivo "set(${variable} [==[${${variable}}]==])\n")
endforeach()
set(pellicord_valores_ruta ${CMAKE_BINARY_DIR}/generado/valores_compilacion.cmake)
set(pellicord_valores_antes "")
if(EXISTS ${pellicord_valores_ruta})
  file(READ ${pellicord_valores_ruta} pellicord_valores_antes)
endif()
if(NOT pellicord_valores_antes STREQUAL pellicord_valores_archivo)
  file(WRITE ${pellicord_valores_ruta} "${pellicord_valores_archivo}")
endif()
pellicord_objetos_programa(pellicord_valores ${pellicord_valores_ruta}
  DEPENDE ${PELLICORD_LLAVE_CATALOGO_ARCHIVO} ${PELLICORD_LLAVE_ACTUALIZACION_ARCHIVO})
target_link_libraries(pellicord_nucleo PUBLIC PkgConfig::BROTLIDEC)

# La ventana: GTK, WebKitGTK y gdk-pixbuf solo en la plataforma.
target_link_libraries(pellicord_plataforma PUBLIC PkgConfig::WEBKIT PkgConfig::GDK_PIXBUF)
