// Versión nueva del programa, eventos del núcleo y estado de los servidores del juego.
import assert from 'node:assert/strict';

import { prepararPruebas } from './ayudas/navegador.js';
import { arranque, estadoMc, perfil, vista } from './ayudas/datos.js';

const { prueba } = prepararPruebas();

async function banner(p) {
  return {
    visible: await p.visible('#banner-update'),
    version: await p.texto('#nueva-version'),
    boton: await p.texto('#btn-update'),
    deshabilitado: await p.locator('#btn-update').isDisabled(),
  };
}

const toastVisible = (p) => p.visible('#toast');

prueba('la búsqueda silenciosa sin versión nueva no muestra nada; la del diálogo avisa y lo deja abierto', { respuestas: arranque(vista([perfil('a')])) }, async (p) => {
  assert.deepEqual(await banner(p), { visible: false, version: '', boton: 'Actualizar ahora', deshabilitado: false });
  assert.equal(await toastVisible(p), false);

  await p.locator('#btn-ajustes').click();
  await p.locator('#btn-buscar-update').click();
  await p.asentar();
  assert.equal(await p.texto('#toast'), 'Ya tienes la última versión.');
  assert.equal(await p.dialogoAbierto('#dlg-ajustes'), true);

  await p.responder('buscar_actualizacion', { error: { codigo: 'otro', mensaje: 'No se pudo leer el manifiesto de actualización' } });
  await p.locator('#btn-buscar-update').click();
  await p.asentar();
  assert.equal(await p.texto('#toast'), 'No se pudo leer el manifiesto de actualización');

  // Una versión encontrada muestra el aviso detrás del diálogo, sin toast nuevo.
  await p.avanzar(4000);
  await p.responder('buscar_actualizacion', { valor: '0.2.0' });
  await p.locator('#btn-buscar-update').click();
  await p.asentar();
  assert.deepEqual(await banner(p), { visible: true, version: '0.2.0', boton: 'Actualizar ahora', deshabilitado: false });
  assert.equal(await toastVisible(p), false);
  assert.equal(await p.dialogoAbierto('#dlg-ajustes'), true);

  // Ya visible, una búsqueda sin resultado no lo esconde.
  await p.responder('buscar_actualizacion', { valor: null });
  await p.locator('#btn-buscar-update').click();
  await p.asentar();
  assert.equal(await p.texto('#toast'), 'Ya tienes la última versión.');
  assert.equal(await p.visible('#banner-update'), true);
});

// En la ventana mínima el diálogo de ajustes cubre el lugar del mensaje flotante.
prueba('en la ventana mínima la respuesta de "Buscar actualizaciones" queda encima del diálogo y se oculta a los 4 s', { respuestas: arranque(vista([perfil('a')])), ancho: 780, alto: 580 }, async (p) => {
  await p.locator('#btn-ajustes').click();
  await p.locator('#btn-buscar-update').click();
  await p.asentar();
  assert.equal(await p.dialogoAbierto('#dlg-ajustes'), true);
  assert.equal(await p.texto('#toast'), 'Ya tienes la última versión.');
  assert.equal(await p.alFrente('#toast'), true);
  assert.equal(await p.atributo('#toast', 'role'), 'status');
  await p.captura('toast-sobre-ajustes');

  // Una respuesta nueva con el diálogo abierto también se ve, y el plazo corre desde ella.
  await p.avanzar(3000);
  await p.responder('buscar_actualizacion', { error: { codigo: 'red', mensaje: 'Sin conexión con el servidor de actualizaciones' } });
  await p.locator('#btn-buscar-update').click();
  await p.asentar();
  assert.equal(await p.texto('#toast'), 'Sin conexión con el servidor de actualizaciones');
  assert.equal(await p.alFrente('#toast'), true);
  await p.avanzar(3999);
  assert.equal(await toastVisible(p), true);
  await p.avanzar(1);
  assert.equal(await toastVisible(p), false);
  assert.equal(await p.dialogoAbierto('#dlg-ajustes'), true);
});

for (const [caso, respuesta] of [
  ['rechazada', { error: { codigo: 'otro', mensaje: 'sin red' } }],
  ['con texto vacío', { valor: '' }],
]) {
  prueba(`la búsqueda silenciosa ${caso} no deja rastro`, { respuestas: arranque(vista([perfil('a')]), { buscar_actualizacion: respuesta }) }, async (p) => {
    assert.equal(await p.visible('#banner-update'), false);
    assert.equal(await toastVisible(p), false);
  });
}

prueba('instalar la versión nueva: fallo que devuelve el botón, evento durante la descarga y botón trabado sin reinicio', { respuestas: arranque(vista([perfil('a')]), { buscar_actualizacion: { valor: '0.2.0' } }) }, async (p) => {
  assert.deepEqual(await banner(p), { visible: true, version: '0.2.0', boton: 'Actualizar ahora', deshabilitado: false });
  assert.equal(await toastVisible(p), false);
  await p.captura('version-nueva-light');

  await p.locator('#btn-update').click();
  await p.asentar();
  assert.deepEqual(await p.llamadas('instalar_actualizacion'), [{ nombre: 'instalar_actualizacion', args: undefined, nArgs: 1, pendiente: true }]);
  assert.deepEqual(await banner(p), { visible: true, version: '0.2.0', boton: 'Descargando…', deshabilitado: true });

  await p.emitir('actualizacion-app', '0.2.1');
  assert.deepEqual(await banner(p), { visible: true, version: '0.2.1', boton: 'Descargando…', deshabilitado: true });

  await p.rechazar('instalar_actualizacion', { codigo: 'otro', mensaje: 'La firma de la actualización no es válida' });
  assert.equal(await p.texto('#toast'), 'La firma de la actualización no es válida');
  assert.deepEqual(await banner(p), { visible: true, version: '0.2.1', boton: 'Actualizar ahora', deshabilitado: false });

  await p.locator('#btn-update').click();
  await p.asentar();
  await p.resolver('instalar_actualizacion', null);
  assert.deepEqual(await banner(p), { visible: true, version: '0.2.1', boton: 'Descargando…', deshabilitado: true });
});

prueba('"actualizacion-app" muestra el aviso sin toast', { respuestas: arranque(vista([perfil('a')])) }, async (p) => {
  await p.emitir('actualizacion-app', '0.3.0');
  assert.deepEqual(await banner(p), { visible: true, version: '0.3.0', boton: 'Actualizar ahora', deshabilitado: false });
  assert.equal(await toastVisible(p), false);
  assert.deepEqual(await p.llamadas('buscar_actualizacion').then((ls) => ls.length), 1);
});

const SERVIDORES = vista([
  perfil('a', { servidor: { nombre: 'Survival', ip: 'mc.ostrel.cl' } }),
  perfil('b', { servidor: { nombre: 'Creativo', ip: 'creativo.ostrel.cl:25570' } }),
  perfil('c', { servidor: { nombre: 'Minijuegos', ip: 'mini.ostrel.cl' } }),
  perfil('d'),
]);

prueba('el chip de cada servidor: en línea con jugadores, en línea vacío y apagado', { respuestas: arranque(SERVIDORES) }, async (p) => {
  assert.deepEqual(await p.argumentos('estado_servidor'), [
    { direccion: 'mc.ostrel.cl' },
    { direccion: 'creativo.ostrel.cl:25570' },
    { direccion: 'mini.ostrel.cl' },
  ]);
  await p.resolver('estado_servidor', estadoMc({ jugadores: 3, maximo: 20, nombres: ['ana', 'beto', 'caro'] }));
  await p.resolver('estado_servidor', estadoMc({ jugadores: 0, maximo: 1000, nombres: [] }));
  await p.resolver('estado_servidor', { enLinea: false, jugadores: 0, maximo: 0, version: '', nombres: [] });

  const casos = [
    ['a', ['chip', 'mc', 'en-linea'], 'Survival: 3/20 en línea', 'Jugando: ana, beto, caro'],
    ['b', ['chip', 'mc', 'en-linea'], 'Creativo: 0/1000 en línea', 'creativo.ostrel.cl:25570'],
    ['c', ['chip', 'mc', 'fuera'], 'Minijuegos: apagado', 'mini.ostrel.cl'],
  ];
  for (const [id, clases, texto, titulo] of casos) {
    const chip = p.tarjeta(id).locator('.chip.mc');
    assert.deepEqual(await chip.evaluate((c) => [...c.classList]), clases, id);
    assert.equal(await chip.textContent(), texto, id);
    assert.equal(await chip.getAttribute('title'), titulo, id);
  }
  assert.equal(await p.tarjeta('d').locator('.chip.mc').count(), 0);

  // Un servidor que se cae y vuelve cambia de clase sin quedarse con la anterior.
  await p.avanzar(60000);
  await p.resolver('estado_servidor', estadoMc({ enLinea: false }));
  const chip = p.tarjeta('a').locator('.chip.mc');
  assert.deepEqual(await chip.evaluate((c) => [...c.classList]), ['chip', 'mc', 'fuera']);
  assert.equal(await chip.getAttribute('title'), 'mc.ostrel.cl');
});

const COMPARTIDO = vista([
  perfil('a', { servidor: { nombre: 'Survival', ip: 'mc.ostrel.cl' } }),
  perfil('b', { servidor: { nombre: 'Técnico', ip: 'mc.ostrel.cl' } }),
  perfil('c'),
]);

prueba('una consulta por perfil con servidor cada 60 s; la caché compartida pinta al volver a dibujar', { respuestas: arranque(COMPARTIDO) }, async (p) => {
  const consultas = async () => (await p.llamadas('estado_servidor')).length;
  assert.deepEqual(await p.argumentos('estado_servidor'), [{ direccion: 'mc.ostrel.cl' }, { direccion: 'mc.ostrel.cl' }]);

  // Cada respuesta pinta el chip de quien la pidió, con su nombre.
  await p.resolver('estado_servidor', estadoMc({ jugadores: 5 }));
  await p.resolver('estado_servidor', estadoMc({ jugadores: 6 }));
  assert.equal(await p.tarjeta('a').locator('.chip.mc').textContent(), 'Survival: 5/20 en línea');
  assert.equal(await p.tarjeta('b').locator('.chip.mc').textContent(), 'Técnico: 6/20 en línea');

  await p.avanzar(59999);
  assert.equal(await consultas(), 2);
  await p.avanzar(1);
  assert.equal(await consultas(), 4);
  await p.avanzar(60000);
  assert.equal(await consultas(), 6);

  // Un redibujo seguido de una pasada pinta al tiro los dos chips con la única entrada de la caché.
  await p.tarjeta('c').locator('.accion').click();
  await p.asentar();
  await p.resolver('sincronizar', perfil('c', { estado: 'al_dia' }));
  assert.equal(await consultas(), 8);
  assert.equal(await p.tarjeta('a').locator('.chip.mc').textContent(), 'Survival: 6/20 en línea');
  assert.equal(await p.tarjeta('b').locator('.chip.mc').textContent(), 'Técnico: 6/20 en línea');
});

prueba('sin vista los ticks no consultan; tras una recarga fallida siguen con la vista anterior', { respuestas: {} }, async (p) => {
  await p.avanzar(60000);
  assert.deepEqual(await p.llamadas('estado_servidor'), []);
  await p.resolver('cargar', COMPARTIDO);
  assert.equal((await p.llamadas('estado_servidor')).length, 2);

  await p.emitir('perfil-actualizado', null);
  await p.rechazar('cargar', { codigo: 'red', mensaje: 'caído' });
  await p.avanzar(60000);
  assert.equal((await p.llamadas('estado_servidor')).length, 4);
  assert.equal(await p.locator('.chip.mc').count(), 0);
});

prueba('una respuesta tardía pinta el chip que hay ahora, con el nombre de cuando se pidió', { respuestas: arranque(COMPARTIDO) }, async (p) => {
  // La vista de "a" se reemplaza mientras su consulta sigue pendiente: el chip es otro elemento.
  await p.locator('[data-perfil="a"] .accion').click();
  await p.asentar();
  await p.resolver('sincronizar', perfil('a', { estado: 'al_dia', servidor: { nombre: 'Survival 2', ip: 'mc.ostrel.cl' } }));
  const chip = p.tarjeta('a').locator('.chip.mc');
  assert.equal(await chip.textContent(), 'Survival 2: revisando…');

  // Las dos primeras consultas (de la carga) contestan ahora.
  await p.resolver('estado_servidor', estadoMc({ jugadores: 1 }));
  assert.equal(await chip.textContent(), 'Survival: 1/20 en línea');
  await p.resolver('estado_servidor', estadoMc({ jugadores: 2 }));
  assert.equal(await p.tarjeta('b').locator('.chip.mc').textContent(), 'Técnico: 2/20 en línea');
  // La consulta de la pasada del redibujo trae el nombre nuevo.
  await p.resolver('estado_servidor', estadoMc({ jugadores: 3 }));
  assert.equal(await chip.textContent(), 'Survival 2: 3/20 en línea');

});

prueba('la respuesta de un perfil que ya no está no pinta nada pero queda en la caché', { respuestas: arranque(COMPARTIDO) }, async (p) => {
  await p.responder('cargar', { valor: vista([perfil('b', { servidor: { nombre: 'Técnico', ip: 'mc.ostrel.cl' } })]) });
  await p.emitir('anuncio', 'nuevo');
  assert.equal(await p.tarjeta('a').count(), 0);
  // La primera consulta pendiente es la de "a", que ya no tiene tarjeta.
  await p.resolver('estado_servidor', estadoMc({ enLinea: false }));
  const chip = p.tarjeta('b').locator('.chip.mc');
  assert.equal(await chip.textContent(), 'Técnico: revisando…');
  // La pasada siguiente pinta al tiro con lo guardado, antes de que llegue su respuesta.
  await p.avanzar(60000);
  assert.equal(await chip.textContent(), 'Técnico: apagado');
});
