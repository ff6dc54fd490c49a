#include "remoto/conexion.hpp"

#include "remoto/minisign.hpp"

namespace pellicord {

Transferencia transferencia_bytes(const ConexionServidor& conexion, const Url& url,
                                  std::vector<unsigned char>& destino) {
  return transferencia_a_memoria(url.href(), destino, conexion.cliente->limite_solicitud(), std::nullopt,
                                 conexion.cliente->limite_cuerpo());
}

Resultado<std::vector<unsigned char>> descargar_bytes(const ConexionServidor& conexion, const Url& url) {
  return descargar_en_memoria(conexion.cliente, url.href(), conexion.cliente->limite_solicitud(),
                              std::nullopt, conexion.parada);
}

Resultado<std::vector<unsigned char>> descargar_firmado(const ConexionServidor& conexion, const Url& url) {
  auto url_firma = parsear_url(url.href() + ".minisig");
  if (!url_firma) return error(Fallo::formato_invalido(std::move(url_firma.error())));
  std::vector<unsigned char> datos, firma;
  // Las dos a la vez; el primer fallo termina ambas.
  LoteHttp lote(conexion.cliente, 2, conexion.parada);
  lote.agregar(transferencia_bytes(conexion, url, datos));
  lote.agregar(transferencia_bytes(conexion, *url_firma, firma));
  if (auto r = lote.ejecutar(); !r) return error(std::move(r.error()));
  if (auto r = verificar_minisign(conexion.llave, firma, datos); !r) return error(std::move(r.error()));
  return datos;
}

}  // namespace pellicord
