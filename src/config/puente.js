// Puente entre la página y el núcleo. Se inyecta al empezar el documento, solo en el marco
// principal. Las llamadas viajan como texto JSON por el canal "pellicord"; la respuesta es un
// sobre JSON: {"ok": valor}, {"fallo": {codigo, mensaje}} o {"rechazo": "texto"}.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__PELLICORD__')) return;
  const canal = window.webkit.messageHandlers.pellicord;
  const enviar = canal.postMessage.bind(canal);
  const parsear = JSON.parse;
  const aTexto = JSON.stringify;

  function abrirSobre(nombre, respuesta) {
    let sobre;
    try {
      sobre = parsear(respuesta);
    } catch (_) {
      throw `Respuesta inválida del núcleo para ${nombre}`;
    }
    if (sobre !== null && typeof sobre === 'object') {
      if (Object.prototype.hasOwnProperty.call(sobre, 'ok')) return sobre.ok;
      if (Object.prototype.hasOwnProperty.call(sobre, 'fallo')) throw sobre.fallo;
      if (typeof sobre.rechazo === 'string') throw sobre.rechazo;
    }
    throw `Respuesta inválida del núcleo para ${nombre}`;
  }

  function invoke(nombre, args) {
    let texto;
    try {
      texto = aTexto({ nombre: String(nombre), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return enviar(texto).then(
      (respuesta) => abrirSobre(nombre, respuesta),
      (e) => {
        throw String(e && e.message ? e.message : e);
      },
    );
  }

  // Los identificadores los da la página, así un evento que llega justo después de suscribirse
  // ya encuentra su manejador.
  const manejadores = new Map();
  let siguiente = 1;

  function listen(evento, manejador) {
    const id = siguiente++;
    manejadores.set(id, manejador);
    return invoke('eventos|suscribir', { evento, id }).then(
      () => () => {
        if (!manejadores.delete(id)) return Promise.resolve();
        return invoke('eventos|desuscribir', { evento, id }).then(() => undefined);
      },
      (e) => {
        manejadores.delete(id);
        throw e;
      },
    );
  }

  // El núcleo llama esto con un texto JSON {event, payload, ids}.
  function recibir(texto) {
    const m = parsear(texto);
    for (const id of m.ids) {
      const manejador = manejadores.get(id);
      if (manejador === undefined) continue;
      try {
        manejador({ event: m.event, payload: m.payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const fijo = { enumerable: false, configurable: false, writable: false };
  Object.defineProperty(window, '__PELLICORD__', { ...fijo, value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, '__PELLICORD_EVENTO__', { ...fijo, value: recibir });
})();
