// El diálogo de ajustes: memoria, interruptores, servidor, guardar, cancelar y salir.
import assert from 'node:assert/strict';

import { prepararPruebas } from './ayudas/navegador.js';
import { arranque, perfil, vista } from './ayudas/datos.js';

const { prueba } = prepararPruebas();

const abierto = (p) => p.dialogoAbierto('#dlg-ajustes');

async function abrir(p) {
  await p.locator('#btn-ajustes').click();
  await p.asentar();
}

async function cerradoPor(p, accion) {
  await accion();
  await p.hasta(() => !document.querySelector('#dlg-ajustes').open);
  await p.asentar();
}

// El diálogo se cierra con el clic, pero la página llama al núcleo en el evento "close", que llega
// en otra tarea: sin esperar la llamada, una respuesta podría adelantársele.
async function guardar(p) {
  const antes = (await p.llamadas('guardar_ajustes')).length;
  await cerradoPor(p, () => p.locator('#btn-guardar').click());
  await p.hasta((n) => window.__falso.llamadas().filter((l) => l.nombre === 'guardar_ajustes').length > n, antes);
}

// [caso, ramTotalMb, ramElegidaMb, [ramMb, ramMinimaMb] del primer perfil o null,
//  tope, valor, cifra, línea de ayuda, ramMb guardado sin mover el control]
const CASOS = [
  ['4096 MiB y el perfil en el tope del núcleo', 4096, null, [2048, 4096], '4096', '2048', '2 GB', '4 GB · Tu PC tiene 4 GB', 2048],
  ['6143 MiB', 6143, null, [3584, 4096], '4096', '3584', '3,5 GB', '4 GB · Tu PC tiene 6 GB', 3584],
  ['16236 MiB con el mínimo 4096', 16236, null, [4096, 4096], '11776', '4096', '4 GB', '4 GB · Tu PC tiene 15,9 GB', null],
  ['32768 MiB con 20480 elegidos', 32768, 20480, [4096, 4096], '24576', '20480', '20 GB', '4 GB · Tu PC tiene 32 GB', 20480],
  ['una elección de 0', 16384, 0, [4096, 4096], '12288', '2048', '2 GB', '4 GB · Tu PC tiene 16 GB', 2048],
  ['un mínimo de 3000, fuera de los pasos', 16384, null, [3000, 3000], '12288', '3072', '3 GB', '2,9 GB · Tu PC tiene 16 GB', 3072],
  ['una elección sobre el tope', 8192, 16384, [4608, 4096], '6144', '6144', '6 GB', '4 GB · Tu PC tiene 8 GB', 6144],
  ['ningún perfil', 16384, null, null, '12288', '4096', '4 GB', '4 GB · Tu PC tiene 16 GB', 4096],
];

for (const [caso, total, elegida, primero, tope, valor, cifra, ayuda, guardado] of CASOS) {
  prueba(`memoria con ${caso}`, { respuestas: arranque(vista([])) }, async (p) => {
    // El segundo perfil pide otra cosa: solo cuenta el primero.
    const perfiles = primero === null ? [] : [perfil('a', { ramMb: primero[0], ramMinimaMb: primero[1] }), perfil('b', { ramMb: 8192, ramMinimaMb: 8192 })];
    await p.responder('cargar', { valor: vista(perfiles, { ramTotalMb: total, ramElegidaMb: elegida }) });
    await p.emitir('anuncio', 'recarga');
    await abrir(p);
    assert.equal(await abierto(p), true);
    assert.deepEqual(await p.locator('#ram').evaluate((r) => [r.min, r.max, r.step, r.value]), ['2048', tope, '512', valor]);
    assert.equal(await p.texto('#ram-valor'), cifra);
    assert.equal(await p.texto('#ram-ayuda'), `Mínimo recomendado: ${ayuda}`);
    await guardar(p);
    assert.deepEqual((await p.argumentos('guardar_ajustes')).map((a) => a.ramMb), [guardado]);
  });
}

prueba('guardar manda los cuatro argumentos, avisa y recarga', { respuestas: arranque(vista([perfil('a')], { segundoPlano: true, autoActualizar: false })) }, async (p) => {
  await abrir(p);
  assert.equal(await p.locator('#url-servidor').inputValue(), 'https://servidor.pellicord.cl:8443/pellicord/');
  assert.equal(await p.locator('#segundo-plano').isChecked(), true);
  assert.equal(await p.locator('#auto-actualizar').isChecked(), false);
  assert.equal(await p.texto('#version-app'), 'Pellicord 0.1.3');

  // La cifra sigue al control mientras se mueve.
  await p.locator('#ram').focus();
  await p.page.keyboard.press('ArrowRight');
  assert.equal(await p.texto('#ram-valor'), '4,5 GB');
  await p.locator('#segundo-plano').click();
  await p.locator('#auto-actualizar').click();
  await p.locator('#url-servidor').fill('  https://otro.ostrel.cl/mods/  ');
  await p.captura('ajustes-light');
  await guardar(p);

  assert.deepEqual(await p.llamadas('guardar_ajustes'), [
    {
      nombre: 'guardar_ajustes',
      args: { servidor: 'https://otro.ostrel.cl/mods/', ramMb: 4608, segundoPlano: false, autoActualizar: true },
      nArgs: 2,
      pendiente: true,
    },
  ]);
  assert.equal((await p.llamadas('cargar')).length, 1);
  await p.resolver('guardar_ajustes', null);
  assert.equal(await p.texto('#toast'), 'Ajustes guardados. Aprieta «Actualizar» para aplicarlos al launcher.');
  assert.equal((await p.llamadas('cargar')).length, 2);
});

prueba('un servidor vaciado se guarda como texto vacío', { respuestas: arranque(vista([perfil('a')])) }, async (p) => {
  await abrir(p);
  await p.locator('#url-servidor').fill('');
  await guardar(p);
  assert.deepEqual(await p.argumentos('guardar_ajustes'), [{ servidor: '', ramMb: null, segundoPlano: true, autoActualizar: true }]);
});

prueba('si guardar falla, un toast con el error y sin recarga; la próxima apertura muestra la vista', { respuestas: arranque(vista([perfil('a')])) }, async (p) => {
  await abrir(p);
  await p.locator('#segundo-plano').click();
  await guardar(p);
  await p.rechazar('guardar_ajustes', { codigo: 'otro', mensaje: 'Error de archivos: Permission denied (os error 13)' });
  assert.equal(await p.texto('#toast'), 'Error de archivos: Permission denied (os error 13)');
  assert.equal((await p.llamadas('cargar')).length, 1);
  await abrir(p);
  assert.equal(await p.locator('#segundo-plano').isChecked(), true);
});

prueba('una dirección mal escrita: "Guardar" no cierra; "Cancelar" y Enter cierran sin guardar', { respuestas: arranque(vista([perfil('a')])) }, async (p) => {
  await abrir(p);
  await p.locator('#url-servidor').fill('servidor sin esquema');
  await p.locator('#btn-guardar').click();
  await p.asentar();
  assert.equal(await abierto(p), true);
  assert.equal(await p.locator('#url-servidor').evaluate((i) => i.validity.typeMismatch), true);

  await cerradoPor(p, () => p.locator('#dlg-ajustes button[value="cancelar"]').click());
  assert.equal(await p.locator('#dlg-ajustes').evaluate((d) => d.returnValue), 'cancelar');

  await abrir(p);
  await p.locator('#url-servidor').fill('otra cosa mal');
  await cerradoPor(p, () => p.locator('#url-servidor').press('Enter'));
  assert.deepEqual(await p.llamadas('guardar_ajustes'), []);
});

// El motor de la ventana deja returnValue como estaba al cerrar sin respuesta (así lo cierra aquí el
// script); Chromium lo limpia con Escape.
prueba('cerrar sin respuesta una apertura que sigue a un "Guardar" no guarda nada', { respuestas: arranque(vista([perfil('a')]), { guardar_ajustes: { valor: null } }) }, async (p) => {
  let guardados = 0;
  for (const [como, cerrar] of [
    ['Escape', () => p.page.keyboard.press('Escape')],
    ['close()', () => p.locator('#dlg-ajustes').evaluate((d) => d.close())],
  ]) {
    await abrir(p);
    await guardar(p);
    assert.equal((await p.llamadas('guardar_ajustes')).length, ++guardados, como);
    await abrir(p);
    await p.locator('#segundo-plano').click();
    await cerradoPor(p, cerrar);
    assert.equal((await p.llamadas('guardar_ajustes')).length, guardados, como);
  }
});

prueba('antes de la primera vista el botón de ajustes no abre nada', { respuestas: {} }, async (p) => {
  await abrir(p);
  assert.equal(await abierto(p), false);
  await p.rechazar('cargar', 'sin red');
  await abrir(p);
  assert.equal(await abierto(p), false);
});

prueba('después de una recarga fallida el diálogo abre con la última vista', { respuestas: arranque(vista([perfil('a')], { ramElegidaMb: 6144 })) }, async (p) => {
  await p.responder('cargar', { error: { codigo: 'red', mensaje: 'caído' } });
  await p.emitir('anuncio', 'x');
  assert.equal(await p.texto('#servidor'), 'Sin conexión');
  await abrir(p);
  assert.equal(await p.locator('#ram').inputValue(), '6144');
});

prueba('"Salir" pide salir sin argumentos y no cierra el diálogo', { respuestas: arranque(vista([perfil('a')])) }, async (p) => {
  await abrir(p);
  await p.locator('#btn-salir').click();
  await p.asentar();
  assert.deepEqual(await p.llamadas('salir'), [{ nombre: 'salir', args: undefined, nArgs: 1, pendiente: true }]);
  assert.equal(await abierto(p), true);
  assert.deepEqual(await p.llamadas('guardar_ajustes'), []);
});

prueba('el diálogo en el tema oscuro, en la captura', { tema: 'dark', respuestas: arranque(vista([perfil('a')], { ramTotalMb: 16236 })) }, async (p) => {
  await abrir(p);
  await p.captura('ajustes-dark');
});
