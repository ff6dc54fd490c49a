// Acciones de una tarjeta: instalar con progreso, reintentar, revisar, deshacer y abrir la carpeta.
import assert from 'node:assert/strict';

import { prepararPruebas } from './ayudas/navegador.js';
import { arranque, opcion, perfil, vista } from './ayudas/datos.js';

const { prueba } = prepararPruebas();

const OPCIONES = [
  opcion('mods/sodium.pw.toml', { marcado: true }),
  opcion('shaderpacks/bsl.pw.toml', { marcado: false }),
];
const VISTA = vista([
  perfil('survival', { nombre: 'Survival', opciones: OPCIONES }),
  perfil('creativo', { nombre: 'Creativo', estado: 'al_dia', respaldo: '20250301-120000', opciones: [opcion('mods/worldedit.pw.toml')] }),
]);

const progreso = (fase, hecho, total, detalle = '') => ({ fase, hecho, total, detalle });

async function barra(p, id) {
  const t = p.tarjeta(id);
  return {
    visible: await t.locator('.progreso').isVisible(),
    ancho: await t.locator('.relleno').evaluate((r) => r.style.width),
    texto: await t.locator('.progreso-txt').textContent(),
  };
}

prueba('instalar manda el perfil y su selección, mueve la barra y termina en el mensaje de listo', { respuestas: arranque(VISTA) }, async (p) => {
  const t = p.tarjeta('survival');
  await t.locator('.accion').click();
  await p.asentar();
  assert.deepEqual(await p.llamadas('sincronizar'), [
    { nombre: 'sincronizar', args: { perfil: 'survival', seleccion: { 'mods/sodium.pw.toml': true, 'shaderpacks/bsl.pw.toml': false } }, nArgs: 2, pendiente: true },
  ]);
  assert.equal(await t.locator('.accion').textContent(), 'Trabajando…');
  assert.equal(await t.locator('.accion').isDisabled(), true);
  assert.deepEqual(await t.locator('.opcion input').evaluateAll((is) => is.map((i) => i.disabled)), [true, true]);
  assert.deepEqual(await barra(p, 'survival'), { visible: true, ancho: '', texto: 'Preparando…' });
  // La otra tarjeta sigue disponible y sin barra.
  assert.equal(await p.tarjeta('creativo').locator('.accion').isDisabled(), false);
  assert.equal(await p.tarjeta('creativo').locator('.progreso').isVisible(), false);

  const casos = [
    [progreso('descargando', 0, 12), '0%', 'Descargando 0 de 12'],
    [progreso('descargando', 5, 12, 'sodium-0.6.jar'), '38%', 'Descargando 5 de 12 · sodium-0.6.jar'],
    [progreso('descargando', 1, 8), '12%', 'Descargando 1 de 8'],
    [progreso('descargando', 3, 8), '35%', 'Descargando 3 de 8'],
    [progreso('descargando', 13, 184), '7%', 'Descargando 13 de 184'],
    [progreso('descargando', 1500, 2000), '69%', 'Descargando 1500 de 2000'],
    [progreso('descargando', 8, 8), '92%', 'Descargando 8 de 8'],
    [progreso('descargando', 0, 0), '4%', 'Revisando archivos…'],
    [progreso('aplicando', 0, 1), '96%', 'Instalando…'],
    [progreso('listo', 1, 1), '100%', '¡Listo!'],
  ];
  for (const [evento, ancho, texto] of casos) {
    await p.emitir('progreso', evento);
    assert.deepEqual(await barra(p, 'survival'), { visible: true, ancho, texto }, JSON.stringify(evento));
  }

  await p.resolver('sincronizar', perfil('survival', { nombre: 'Survival', estado: 'al_dia', opciones: OPCIONES }));
  assert.equal(
    await t.locator('.listo').textContent(),
    '✅ ¡Listo! Abre el launcher de Minecraft, elige el perfil «Ostrel – Survival» y dale a Jugar.',
  );
  assert.deepEqual(await t.locator('.listo b').allTextContents(), ['launcher de Minecraft', '«Ostrel – Survival»', 'Jugar']);
  assert.equal(await t.locator('.accion').textContent(), 'Revisar de nuevo');
  assert.equal(await t.locator('.accion').isDisabled(), false);
  assert.equal(await t.locator('.progreso').isVisible(), false);

  // Un evento después del final (por ejemplo de una pasada del núcleo) no toca ninguna tarjeta.
  await p.emitir('progreso', progreso('descargando', 1, 2, 'otro.jar'));
  for (const id of ['survival', 'creativo']) {
    assert.deepEqual(await barra(p, id), { visible: false, ancho: '', texto: 'Preparando…' }, id);
  }
});

for (const [codigo, mensaje, titulo] of [
  ['launcher_abierto', 'Cierra el launcher de Minecraft para continuar.', 'Cierra el launcher de Minecraft'],
  ['juego_abierto', 'Minecraft está abierto con este perfil. Ciérralo para continuar.', 'Cierra Minecraft'],
]) {
  prueba(`con ${codigo} el aviso ofrece reintentar hasta que se descarta`, { respuestas: arranque(VISTA) }, async (p) => {
    const t = p.tarjeta('survival');
    await t.locator('.accion').click();
    await p.asentar();
    await p.rechazar('sincronizar', { codigo, mensaje });
    assert.equal(await p.dialogoAbierto('#dlg-aviso'), true);
    assert.equal(await p.texto('#aviso-titulo'), titulo);
    assert.equal(await p.texto('#aviso-texto'), `${mensaje} Cuando lo hayas cerrado, aprieta «Reintentar».`);
    // La tarjeta volvió a su estado de antes.
    assert.equal(await t.locator('.accion').textContent(), 'Instalar');
    assert.equal(await t.locator('.progreso').isVisible(), false);

    await p.locator('#dlg-aviso button[value="ok"]').click();
    await p.hasta(() => window.__falso.llamadas().filter((l) => l.nombre === 'sincronizar').length === 2);
    assert.equal(await t.locator('.accion').textContent(), 'Trabajando…');
    assert.equal(await t.locator('.progreso').isVisible(), true);

    // Otra vez el mismo error: el mismo aviso; ahora Escape lo cierra sin reintentar.
    await p.rechazar('sincronizar', { codigo, mensaje });
    assert.equal(await p.dialogoAbierto('#dlg-aviso'), true);
    await p.page.keyboard.press('Escape');
    await p.hasta(() => !document.querySelector('#dlg-aviso').open);
    await p.asentar();
    assert.equal((await p.llamadas('sincronizar')).length, 2);

    // Una tercera vez, "Cancelar" tampoco reintenta.
    await t.locator('.accion').click();
    await p.asentar();
    await p.rechazar('sincronizar', { codigo, mensaje });
    await p.locator('#dlg-aviso button[value="cancelar"]').click();
    await p.hasta(() => !document.querySelector('#dlg-aviso').open);
    await p.asentar();
    assert.equal((await p.llamadas('sincronizar')).length, 3);
    assert.equal(await t.locator('.accion').isDisabled(), false);
  });
}

// El motor de la ventana deja returnValue como estaba cuando el aviso se cierra sin respuesta
// (así lo cierra aquí el script): el «Reintentar» de la vez anterior no vale para la siguiente.
prueba('el aviso cerrado sin respuesta después de un «Reintentar» no vuelve a reintentar', { respuestas: arranque(VISTA) }, async (p) => {
  const rechazo = { codigo: 'launcher_abierto', mensaje: 'Cierra el launcher de Minecraft para continuar.' };
  await p.tarjeta('survival').locator('.accion').click();
  await p.asentar();
  await p.rechazar('sincronizar', rechazo);
  await p.locator('#dlg-aviso button[value="ok"]').click();
  await p.hasta(() => window.__falso.llamadas().filter((l) => l.nombre === 'sincronizar').length === 2);
  await p.rechazar('sincronizar', rechazo);
  assert.equal(await p.dialogoAbierto('#dlg-aviso'), true);
  await p.locator('#dlg-aviso').evaluate((d) => d.close());
  await p.asentar();
  assert.equal((await p.llamadas('sincronizar')).length, 2);
  assert.equal(await p.tarjeta('survival').locator('.accion').textContent(), 'Instalar');
});

for (const [caso, rechazo, texto] of [
  ['un error de red', { codigo: 'red', mensaje: 'No se pudo conectar con el servidor: timeout' }, 'No se pudo conectar con el servidor: timeout'],
  ['un texto del puente', 'invalid args `seleccion` for command `sincronizar`', 'invalid args `seleccion` for command `sincronizar`'],
]) {
  prueba(`otro fallo al instalar (${caso}) se avisa y "Reintentar" no reintenta`, { respuestas: arranque(VISTA) }, async (p) => {
    await p.tarjeta('survival').locator('.accion').click();
    await p.asentar();
    await p.rechazar('sincronizar', rechazo);
    assert.equal(await p.texto('#aviso-titulo'), 'No se pudo completar');
    assert.equal(await p.texto('#aviso-texto'), texto);
    await p.locator('#dlg-aviso button[value="ok"]').click();
    await p.hasta(() => !document.querySelector('#dlg-aviso').open);
    await p.asentar();
    assert.equal((await p.llamadas('sincronizar')).length, 1);
    assert.equal(await p.tarjeta('survival').locator('.accion').textContent(), 'Instalar');
  });
}

prueba('los eventos de recarga durante una instalación se descartan y no se repiten al terminar', { respuestas: arranque(VISTA) }, async (p) => {
  await p.tarjeta('survival').locator('.accion').click();
  await p.asentar();
  await p.emitir('perfil-actualizado', 'creativo');
  await p.emitir('anuncio', 'Mañana hay evento');
  assert.equal((await p.llamadas('cargar')).length, 1);

  await p.resolver('sincronizar', perfil('survival', { estado: 'al_dia', opciones: OPCIONES }));
  assert.equal((await p.llamadas('cargar')).length, 1);

  // Sin instalación en curso, cada evento recarga la vista entera.
  await p.emitir('anuncio', 'Mañana hay evento');
  await p.emitir('perfil-actualizado', null);
  assert.equal((await p.llamadas('cargar')).length, 3);
});

const DOS_POR_INSTALAR = vista([perfil('a', { opciones: OPCIONES }), perfil('b', { estado: 'actualizar', descargar: 2 })]);

prueba('dos instalaciones a la vez: la barra sigue a la última y se apaga cuando termina la primera', { respuestas: arranque(DOS_POR_INSTALAR) }, async (p) => {
  await p.tarjeta('a').locator('.accion').click();
  await p.tarjeta('b').locator('.accion').click();
  await p.asentar();
  assert.deepEqual(await p.argumentos('sincronizar'), [
    { perfil: 'a', seleccion: { 'mods/sodium.pw.toml': true, 'shaderpacks/bsl.pw.toml': false } },
    { perfil: 'b', seleccion: {} },
  ]);
  assert.equal(await p.tarjeta('a').locator('.accion').textContent(), 'Trabajando…');
  assert.equal(await p.tarjeta('a').locator('.progreso').isVisible(), false);

  await p.emitir('progreso', progreso('descargando', 1, 4));
  assert.deepEqual(await barra(p, 'b'), { visible: true, ancho: '23%', texto: 'Descargando 1 de 4' });

  // Termina la primera: desde ahí los eventos se descartan aunque la segunda siga.
  await p.resolver('sincronizar', perfil('a', { estado: 'al_dia', opciones: OPCIONES }));
  assert.equal(await p.tarjeta('a').locator('.listo').count(), 1);
  assert.equal(await p.tarjeta('b').locator('.accion').textContent(), 'Trabajando…');
  await p.emitir('progreso', progreso('descargando', 2, 4));
  assert.deepEqual(await barra(p, 'b'), { visible: false, ancho: '', texto: 'Preparando…' });
});

prueba('cambios de interruptores: una sola revisión 250 ms después del último, solo del último perfil', { respuestas: arranque(VISTA) }, async (p) => {
  const s = p.tarjeta('survival');
  const sodium = s.locator('input[data-clave="mods/sodium.pw.toml"]');
  const bsl = s.locator('input[data-clave="shaderpacks/bsl.pw.toml"]');
  // Un clic en cualquier parte de la fila cambia el interruptor.
  await s.locator('.opcion:has(input[data-clave="mods/sodium.pw.toml"]) b').click();
  await p.avanzar(100);
  await bsl.click();
  await p.avanzar(249);
  assert.deepEqual(await p.llamadas('revisar'), []);
  await p.avanzar(1);
  assert.deepEqual(await p.argumentos('revisar'), [
    { perfil: 'survival', seleccion: { 'mods/sodium.pw.toml': false, 'shaderpacks/bsl.pw.toml': true } },
  ]);
  await p.resolver('revisar', perfil('survival', { nombre: 'Survival', estado: 'actualizar', descargar: 1, quitar: 1, opciones: OPCIONES }));
  assert.equal(await s.locator('.estado span:not(.ico)').textContent(), 'Hay cambios: 1 para descargar, 1 para quitar');
  // El interruptor muestra la selección de la página, no el marcado del núcleo.
  assert.deepEqual([await sodium.isChecked(), await bsl.isChecked()], [false, true]);

  // Un cambio en otra tarjeta antes de 250 ms cancela la revisión pendiente de la primera.
  await sodium.click();
  await p.avanzar(100);
  await p.tarjeta('creativo').locator('.opcion input').click();
  await p.avanzar(250);
  assert.deepEqual((await p.argumentos('revisar')).slice(1), [{ perfil: 'creativo', seleccion: { 'mods/worldedit.pw.toml': true } }]);
  assert.equal(await sodium.isChecked(), true);
  await p.avanzar(1000);
  assert.equal((await p.llamadas('revisar')).length, 2);

  // La instalación siguiente de la primera manda lo que quedó elegido.
  await s.locator('.accion').click();
  await p.asentar();
  assert.deepEqual((await p.argumentos('sincronizar'))[0].seleccion, { 'mods/sodium.pw.toml': true, 'shaderpacks/bsl.pw.toml': true });
});

prueba('una revisión que falla avisa con un toast y la tarjeta queda como estaba', { respuestas: arranque(VISTA) }, async (p) => {
  await p.tarjeta('survival').locator('.opcion').nth(1).click();
  await p.avanzar(250);
  await p.rechazar('revisar', { codigo: 'otro', mensaje: 'El perfil survival ya no está en el servidor.' });
  assert.equal(await p.texto('#toast'), 'El perfil survival ya no está en el servidor.');
  assert.equal(await p.tarjeta('survival').locator('.accion').textContent(), 'Instalar');
});

for (const [caso, respuesta, toast, boton] of [
  ['sigue al día', perfil('creativo', { estado: 'al_dia' }), 'Revisado: está todo al día ✓', 'Revisar de nuevo'],
  ['encuentra cambios', perfil('creativo', { estado: 'actualizar', descargar: 2 }), null, 'Actualizar'],
]) {
  prueba(`"Revisar de nuevo" que ${caso}`, { respuestas: arranque(VISTA) }, async (p) => {
    const t = p.tarjeta('creativo');
    await t.locator('.accion').click();
    await p.asentar();
    assert.deepEqual(await p.argumentos('revisar'), [{ perfil: 'creativo', seleccion: { 'mods/worldedit.pw.toml': false } }]);
    assert.deepEqual(await p.llamadas('sincronizar'), []);
    assert.equal(await t.locator('.accion').textContent(), 'Trabajando…');
    assert.equal(await t.locator('.opcion input').isDisabled(), true);
    assert.equal(await t.locator('.progreso').isVisible(), false);

    await p.resolver('revisar', respuesta);
    assert.equal(await t.locator('.accion').textContent(), boton);
    assert.equal(await t.locator('.accion').isDisabled(), false);
    if (toast === null) {
      assert.equal(await p.visible('#toast'), false);
    } else {
      assert.equal(await p.texto('#toast'), toast);
      await p.avanzar(3999);
      assert.equal(await p.visible('#toast'), true);
      await p.avanzar(1);
      assert.equal(await p.visible('#toast'), false);
    }
  });
}

prueba('dos toasts seguidos: vale el último y se oculta 4 s después de él', { respuestas: arranque(VISTA) }, async (p) => {
  await p.responder('abrir_carpeta', { error: { codigo: 'sin_launcher', mensaje: 'No se encontró el launcher oficial de Minecraft. Ábrelo una vez y vuelve a intentar.' } });
  await p.tarjeta('survival').locator('.carpeta').click();
  await p.asentar();
  await p.avanzar(3000);
  await p.responder('abrir_carpeta', { error: 'segundo' });
  await p.tarjeta('creativo').locator('.carpeta').click();
  await p.asentar();
  assert.deepEqual(await p.argumentos('abrir_carpeta'), [{ perfil: 'survival' }, { perfil: 'creativo' }]);
  assert.equal(await p.texto('#toast'), 'segundo');
  await p.avanzar(3999);
  assert.equal(await p.visible('#toast'), true);
  await p.avanzar(1);
  assert.equal(await p.visible('#toast'), false);
});

prueba('un mensaje flotante ya visible queda encima de cada diálogo que se abre y vuelve a la página al cerrarlos', { respuestas: arranque(VISTA), ancho: 780, alto: 580 }, async (p) => {
  const alFrente = async (donde) => {
    assert.equal(await p.visible('#toast'), true, donde);
    assert.equal(await p.alFrente('#toast'), true, donde);
  };
  await p.responder('abrir_carpeta', { error: 'No se encontró la carpeta.' });
  await p.tarjeta('survival').locator('.accion').click();
  await p.tarjeta('creativo').locator('.carpeta').click();
  await p.asentar();
  assert.equal(await p.texto('#toast'), 'No se encontró la carpeta.');
  await alFrente('en la página');

  await p.locator('#btn-ajustes').click();
  await p.asentar();
  await alFrente('con los ajustes abiertos');

  // La instalación que falla abre el aviso sobre los ajustes.
  await p.avanzar(1000);
  await p.rechazar('sincronizar', { codigo: 'otro', mensaje: 'Falló la descarga.' });
  assert.equal(await p.dialogoAbierto('#dlg-aviso'), true);
  await alFrente('con el aviso sobre los ajustes');

  await p.locator('#dlg-aviso button[value="cancelar"]').click();
  await p.hasta(() => !document.querySelector('#dlg-aviso').open);
  await p.asentar();
  assert.equal(await p.dialogoAbierto('#dlg-ajustes'), true);
  await alFrente('de vuelta en los ajustes');

  await p.page.keyboard.press('Escape');
  await p.hasta(() => !document.querySelector('#dlg-ajustes').open);
  await p.asentar();
  await alFrente('con los diálogos cerrados');
  assert.equal(await p.texto('#toast'), 'No se encontró la carpeta.');

  // Los cambios de lugar no alargan el plazo: 4 s desde el mensaje.
  await p.avanzar(2999);
  assert.equal(await p.visible('#toast'), true);
  await p.avanzar(1);
  assert.equal(await p.visible('#toast'), false);
});

prueba('deshacer pide confirmación: cancelado no manda nada, confirmado deshace y recarga', { respuestas: arranque(VISTA) }, async (p) => {
  const t = p.tarjeta('creativo');
  for (const cerrar of [() => p.locator('#dlg-aviso button[value="cancelar"]').click(), () => p.page.keyboard.press('Escape')]) {
    await t.locator('.deshacer').click();
    await p.asentar();
    assert.equal(await p.texto('#aviso-titulo'), '¿Volver a la versión anterior?');
    assert.equal(await p.texto('#aviso-texto'), 'Se deshace la última actualización de este perfil. Tus mundos y ajustes no se tocan.');
    await cerrar();
    await p.hasta(() => !document.querySelector('#dlg-aviso').open);
    await p.asentar();
  }
  assert.deepEqual(await p.llamadas('deshacer'), []);

  await t.locator('.deshacer').click();
  await p.locator('#dlg-aviso button[value="ok"]').click();
  await p.hasta(() => window.__falso.llamadas().some((l) => l.nombre === 'deshacer'));
  assert.deepEqual(await p.argumentos('deshacer'), [{ perfil: 'creativo' }]);
  await p.resolver('deshacer', null);
  assert.equal(await p.texto('#toast'), 'Listo: volviste a la versión anterior.');
  assert.equal((await p.llamadas('cargar')).length, 2);
});

prueba('deshacer sin respaldo muestra el aviso del núcleo y no recarga', { respuestas: arranque(VISTA) }, async (p) => {
  await p.tarjeta('creativo').locator('.deshacer').click();
  await p.locator('#dlg-aviso button[value="ok"]').click();
  await p.hasta(() => window.__falso.llamadas().some((l) => l.nombre === 'deshacer'));
  await p.rechazar('deshacer', { codigo: 'otro', mensaje: 'No hay ninguna versión anterior a la cual volver.' });
  await p.hasta(() => document.querySelector('#dlg-aviso').open);
  assert.equal(await p.texto('#aviso-titulo'), 'No se pudo deshacer');
  assert.equal(await p.texto('#aviso-texto'), 'No hay ninguna versión anterior a la cual volver.');
  assert.equal((await p.llamadas('cargar')).length, 1);
});

prueba('después de instalar y deshacer, la recarga ya no muestra el mensaje de listo', { respuestas: arranque(VISTA) }, async (p) => {
  const recargada = vista([perfil('survival', { opciones: OPCIONES, estado: 'actualizar', respaldo: null }), VISTA.perfiles[1]]);
  await p.tarjeta('survival').locator('.accion').click();
  await p.asentar();
  await p.resolver('sincronizar', perfil('survival', { estado: 'al_dia', respaldo: '20250301-120500', opciones: OPCIONES }));
  assert.equal(await p.tarjeta('survival').locator('.listo').count(), 1);

  await p.responder('cargar', null);
  await p.tarjeta('survival').locator('.deshacer').click();
  await p.locator('#dlg-aviso button[value="ok"]').click();
  await p.hasta(() => window.__falso.llamadas().some((l) => l.nombre === 'deshacer'));
  await p.resolver('deshacer', null);
  // Hasta que llega la vista nueva, las tarjetas quedan como estaban.
  assert.equal(await p.tarjeta('survival').locator('.listo').count(), 1);
  await p.resolver('cargar', recargada);
  assert.equal(await p.tarjeta('survival').locator('.listo').count(), 0);
  assert.equal(await p.tarjeta('survival').locator('.accion').textContent(), 'Actualizar');
});

prueba('la barra durante una instalación, en la captura', { respuestas: arranque(VISTA) }, async (p) => {
  await p.tarjeta('survival').locator('.accion').click();
  await p.asentar();
  await p.emitir('progreso', progreso('descargando', 5, 12, 'sodium-fabric-0.6.0+mc1.21.1.jar'));
  await p.avanzar(300);
  await p.captura('progreso-light');
  await p.rechazar('sincronizar', { codigo: 'launcher_abierto', mensaje: 'Cierra el launcher de Minecraft para continuar.' });
  await p.captura('aviso-light');
});
