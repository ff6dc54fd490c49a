# Valores que el programa fija al compilar. Las pruebas los reemplazan con su propio Entorno.
set(PELLICORD_SERVIDOR_PRIMARIO "https://servidor.pellicord.cl:8443/pellicord/" CACHE STRING "Servidor integrado primario")
set(PELLICORD_SERVIDOR_RESPALDO "https://pellicord.red-comunidad.internal/" CACHE STRING "Servidor integrado de respaldo (red privada de la comunidad)")
set(PELLICORD_LLAVE_CATALOGO_ARCHIVO "${CMAKE_CURRENT_SOURCE_DIR}/cmake/catalogo.pub" CACHE FILEPATH "Llave pública minisign del catálogo")
set(PELLICORD_HOST_CDN "cdn.modrinth.com" CACHE STRING "Host de descargas de la red de contenidos")
set(PELLICORD_BASE_FABRIC "https://meta.fabricmc.net" CACHE STRING "Base del servicio de metadatos de Fabric")
file(READ ${PELLICORD_LLAVE_CATALOGO_ARCHIVO} PELLICORD_LLAVE_CATALOGO)
