# Valores que el programa fija al compilar. Las pruebas arman su propio Entorno con los suyos.
set(PELLICORD_SERVIDOR_PRIMARIO "https://servidor.pellicord.cl:8443/pellicord/" CACHE STRING "Servidor integrado primario")
set(PELLICORD_SERVIDOR_RESPALDO "https://pellicord.red-comunidad.internal/" CACHE STRING "Servidor integrado de respaldo (red privada de la comunidad)")
set(PELLICORD_LLAVE_CATALOGO_ARCHIVO "${CMAKE_CURRENT_SOURCE_DIR}/cmake/catalogo.pub" CACHE FILEPATH "Llave pública minisign del catálogo")
set(PELLICORD_HOST_CDN "cdn.modrinth.com" CACHE STRING "Host de descargas de la red de contenidos")
set(PELLICORD_BASE_FABRIC "https://meta.fabricmc.net" CACHE STRING "Base del servicio de metadatos de Fabric")
set(PELLICORD_ACTUALIZACION
  "https://servidor.pellicord.cl:8443/pellicord/app/latest.json;https://pellicord.red-comunidad.internal/app/latest.json"
  CACHE STRING "Direcciones del manifiesto de actualización del programa, en orden (lista de CMake)")
set(PELLICORD_LLAVE_ACTUALIZACION_ARCHIVO "${CMAKE_CURRENT_SOURCE_DIR}/cmake/actualizacion.pub" CACHE FILEPATH
  "Llave pública minisign de las actualizaciones del programa")
# Un archivo PEM de autoridades de confianza extra para TLS (el libcurl de Debian sigue mirando
# también /etc/ssl/certs); vacío: solo las del sistema. La verificación nunca se apaga.
set(PELLICORD_ARCHIVO_CA "" CACHE FILEPATH "Autoridades de confianza extra para TLS (PEM; vacío: solo las del sistema)")
file(READ ${PELLICORD_LLAVE_CATALOGO_ARCHIVO} PELLICORD_LLAVE_CATALOGO)
file(READ ${PELLICORD_LLAVE_ACTUALIZACION_ARCHIVO} PELLICORD_LLAVE_ACTUALIZACION)
# Cada dirección como literal de C++ para el arreglo del encabezado generado.
set(PELLICORD_ACTUALIZACION_LITERALES)
foreach(url IN LISTS PELLICORD_ACTUALIZACION)
  list(APPEND PELLICORD_ACTUALIZACION_LITERALES "R\"v(${url})v\"")
endforeach()
list(JOIN PELLICORD_ACTUALIZACION_LITERALES ", " PELLICORD_ACTUALIZACION_LITERALES)
