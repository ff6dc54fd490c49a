// El objeto global falso del núcleo. Corre dentro de la página antes de su script
// (addInitScript), así que no puede usar nada de afuera: todo llega en `config`.
//
// - invoke(nombre, args): anota la llamada (con los argumentos copiados como JSON, igual que el
//   puente real los manda) y contesta con la respuesta preparada para esa orden:
//   {valor} resuelve, {error} rechaza, y sin respuesta queda pendiente hasta que la prueba la
//   resuelva o la rechace.
// - listen(evento, manejador): guarda el manejador; emitir() lo llama con {event, payload}.
// - anota también las violaciones de la política de seguridad.
export function instalarFalso(config) {
  const llamadas = [];
  const oyentes = Object.create(null);
  const respuestas = Object.assign(Object.create(null), config.respuestas);
  const violaciones = [];

  document.addEventListener('securitypolicyviolation', (e) => {
    violaciones.push(`${e.effectiveDirective} ${e.blockedURI}`);
  });

  function copiar(valor) {
    return valor === undefined ? undefined : JSON.parse(JSON.stringify(valor));
  }

  function contestar(llamada, respuesta) {
    llamada.pendiente = false;
    if (Object.hasOwn(respuesta, 'error')) llamada.rechazar(copiar(respuesta.error));
    else llamada.resolver(copiar(respuesta.valor));
  }

  window.__PELLICORD__ = {
    invoke(nombre, args) {
      return new Promise((resolver, rechazar) => {
        const llamada = { nombre, args: copiar(args), nArgs: arguments.length, pendiente: true, resolver, rechazar };
        llamadas.push(llamada);
        const respuesta = respuestas[nombre];
        if (respuesta !== undefined) contestar(llamada, respuesta);
      });
    },
    listen(evento, manejador) {
      (oyentes[evento] ??= []).push(manejador);
      return Promise.resolve(() => {
        oyentes[evento] = oyentes[evento].filter((m) => m !== manejador);
      });
    },
  };

  window.__falso = {
    violaciones,
    llamadas: () => llamadas.map(({ nombre, args, nArgs, pendiente }) => ({ nombre, args, nArgs, pendiente })),
    eventos: () => Object.keys(oyentes),
    responder(nombre, respuesta) {
      if (respuesta === null) delete respuestas[nombre];
      else respuestas[nombre] = respuesta;
    },
    // Contesta la llamada pendiente más antigua de esa orden.
    contestar(nombre, respuesta) {
      const llamada = llamadas.find((l) => l.nombre === nombre && l.pendiente);
      if (!llamada) throw new Error(`no hay una llamada pendiente de ${nombre}`);
      contestar(llamada, respuesta);
    },
    emitir(evento, payload) {
      for (const manejador of oyentes[evento] ?? []) manejador({ event: evento, payload });
    },
  };
}
