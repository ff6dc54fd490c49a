// Textos largos del núcleo (una dirección, un trozo en base64, un nombre de archivo) en el aviso y
// en el mensaje flotante, con la ventana en su tamaño mínimo: se parten y se leen enteros.
import assert from 'node:assert/strict';

import { prepararPruebas } from './ayudas/navegador.js';
import { arranque, perfil, vista } from './ayudas/datos.js';

const { prueba } = prepararPruebas();

const MINIMO = { ancho: 780, alto: 580 };
const VISTA = vista([perfil('survival', { nombre: 'Survival' }), perfil('creativo', { nombre: 'Creativo', estado: 'al_dia' })]);

const LARGOS = [
  ['una dirección', 'No se pudo conectar con el servidor: https://servidor-de-respaldo.comunidad.example:8443/pellicord/packs/survival/archivos/mods/un-mod-con-un-nombre-muy-largo-1.21.1-fabric-0.16.5.jar?version=20250301120000&firma=sha512'],
  ['un trozo en base64', `La firma no es válida (RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3${'A'.repeat(160)}). Por seguridad no se instaló nada.`],
  ['un nombre de archivo', `El archivo mods/${'sodium_extra_'.repeat(12)}fabric_1.21.1.jar no coincide con su hash. Por seguridad no se instaló nada.`],
];

// Dónde queda un elemento y si su texto se sale de su caja o de la ventana.
function medir(selector) {
  const el = document.querySelector(selector);
  const r = el.getBoundingClientRect();
  return {
    desbordaAncho: el.scrollWidth > el.clientWidth,
    desbordaAlto: el.scrollHeight > el.clientHeight,
    dentro: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
  };
}

const ENTERO = { desbordaAncho: false, desbordaAlto: false, dentro: true };

for (const [caso, texto] of LARGOS) {
  prueba(`el aviso parte ${caso} y lo muestra entero en la ventana mínima`, { respuestas: arranque(VISTA), ...MINIMO }, async (p) => {
    await p.tarjeta('survival').locator('.accion').click();
    await p.asentar();
    await p.rechazar('sincronizar', { codigo: 'seguridad', mensaje: texto });
    assert.equal(await p.dialogoAbierto('#dlg-aviso'), true);
    assert.equal(await p.texto('#aviso-texto'), texto);
    assert.deepEqual(await p.page.evaluate(medir, '#dlg-aviso'), ENTERO);
    assert.deepEqual(await p.page.evaluate(medir, '#aviso-texto'), ENTERO);
    await p.captura(`aviso-largo-${caso.replaceAll(' ', '-')}`);
  });

  prueba(`el mensaje flotante parte ${caso} y lo muestra entero en la ventana mínima`, { respuestas: arranque(VISTA), ...MINIMO }, async (p) => {
    await p.tarjeta('creativo').locator('.accion').click();
    await p.asentar();
    await p.rechazar('revisar', { codigo: 'red', mensaje: texto });
    assert.equal(await p.visible('#toast'), true);
    assert.equal(await p.texto('#toast'), texto);
    assert.deepEqual(await p.page.evaluate(medir, '#toast'), ENTERO);
  });
}
