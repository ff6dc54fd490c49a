# Valores que el programa fija al compilar. Las pruebas arman su propio Entorno con los suyos.
# Sirve al configurar (CMakeLists.txt: los valores del programa de siempre, que se pueden reemplazar
# con -D...) y al compilar, en cmake/completar_pagina.cmake, donde llegan de un archivo de valores;
# en los dos casos lo que ya está definido queda y lo demás toma el valor por defecto.
macro(pellicord_valor nombre defecto tipo ayuda)
  if(NOT DEFINED ${nombre})
    set(${nombre} "${defecto}" CACHE ${tipo} "${ayuda}")
  endif()
endmacro()
pellicord_valor(PELLICORD_SERVIDOR_PRIMARIO "https://servidor.pellicord.cl:8443/pellicord/" STRING "Servidor integrado primario")
pellicord_valor(PELLICORD_SERVIDOR_RESPALDO "https://pellicord.red-comunidad.internal/" STRING
  "Servidor integrado de respaldo (red privada de la comunidad)")
pellicord_valor(PELLICORD_LLAVE_CATALOGO_ARCHIVO "${CMAKE_CURRENT_LIST_DIR}/catalogo.pub" FILEPATH
  "Llave pública minisign del catálogo")
pellicord_valor(PELLICORD_HOST_CDN "cdn.modrinth.com" STRING "Host de descargas de la red de contenidos")
pellicord_valor(PELLICORD_BASE_FABRIC "https://meta.fabricmc.net" STRING "Base del servicio de metadatos de Fabric")
pellicord_valor(PELLICORD_ACTUALIZACION
  "https://servidor.pellicord.cl:8443/pellicord/app/latest.json;https://pellicord.red-comunidad.internal/app/latest.json"
  STRING "Direcciones del manifiesto de actualización del programa, en orden (lista de CMake)")
pellicord_valor(PELLICORD_LLAVE_ACTUALIZACION_ARCHIVO "${CMAKE_CURRENT_LIST_DIR}/actualizacion.pub" FILEPATH
  "Llave pública minisign de las actualizaciones del programa")
# Un archivo PEM de autoridades de confianza extra para TLS (el libcurl de Debian sigue mirando
# también /etc/ssl/certs); vacío: solo las del sistema. La verificación nunca se apaga.
pellicord_valor(PELLICORD_ARCHIVO_CA "" FILEPATH "Autoridades de confianza extra para TLS (PEM; vacío: solo las del sistema)")
set(PELLICORD_NOMBRES_VALORES PELLICORD_SERVIDOR_PRIMARIO PELLICORD_SERVIDOR_RESPALDO PELLICORD_LLAVE_CATALOGO_ARCHIVO
  PELLICORD_HOST_CDN PELLICORD_BASE_FABRIC PELLICORD_ACTUALIZACION PELLICORD_LLAVE_ACTUALIZACION_ARCHIVO
  PELLICORD_ARCHIVO_CA)

# El host del servidor integrado primario, para la ayuda del campo del servidor (en minúsculas,
# como lo escribe el analizador de URL; sin usuario ni puerto).
if(NOT PELLICORD_SERVIDOR_PRIMARIO MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]*@)?(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9.-]+)(:[0-9]*)?([/?#].*)?$")
  message(FATAL_ERROR "PELLICORD_SERVIDOR_PRIMARIO no tiene un host que la página pueda mostrar: ${PELLICORD_SERVIDOR_PRIMARIO}")
endif()
string(TOLOWER "${CMAKE_MATCH_2}" PELLICORD_HOST_PRIMARIO)
