// Lo que la ventana sirve (tipos, política de seguridad con el resumen del script, 404) y que la
// política de verdad rige en la página; la forma del documento que la página necesita.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { prepararPruebas } from './ayudas/navegador.js';
import { ARCHIVO_POLITICA, RAIZ } from './ayudas/servidor.js';
import { arranque, vista } from './ayudas/datos.js';

const { prueba, servidor } = prepararPruebas();

const POLITICA = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: http://ipc.localhost";

test('la política está en un solo archivo, tal cual y sin salto de línea final', () => {
  const bytes = fs.readFileSync(ARCHIVO_POLITICA);
  assert.equal(bytes.length, 113);
  assert.equal(bytes.toString('utf8'), POLITICA);
});

test('cada archivo sale con su tipo; solo la página lleva la política, con el resumen de app.js', async () => {
  const resumen = crypto.createHash('sha256').update(fs.readFileSync(path.join(RAIZ, 'ui/app.js'))).digest('base64');
  const casos = [
    ['/index.html', 'text/html; charset=utf-8', `${POLITICA}; script-src 'self' 'sha256-${resumen}'`],
    ['/app.js', 'text/javascript; charset=utf-8', null],
    ['/estilos.css', 'text/css; charset=utf-8', null],
    ['/icono.png', 'image/png', null],
  ];
  for (const [ruta, tipo, politica] of casos) {
    const r = await fetch(servidor().base + ruta);
    assert.equal(r.status, 200, ruta);
    assert.equal(r.headers.get('content-type'), tipo, ruta);
    assert.equal(r.headers.get('content-security-policy'), politica, ruta);
    const esperado = fs.readFileSync(path.join(RAIZ, 'ui', ruta.slice(1)));
    assert.ok(Buffer.from(await r.arrayBuffer()).equals(esperado), ruta);
  }
  for (const ruta of ['/', '/APP.JS', '/app.js/', '/index.htm', '/ui/app.js', '/%2e%2e/src/config/politica.txt', '/favicon.ico']) {
    const r = await fetch(servidor().base + ruta);
    assert.equal(r.status, 404, ruta);
    assert.equal(r.headers.get('content-security-policy'), null, ruta);
  }
});

prueba('la política rige: nada de otro origen ni script en línea; imágenes data: sí', { respuestas: arranque(vista([])) }, async (p) => {
  const resultado = await p.page.evaluate(async () => {
    const cargar = (src) =>
      new Promise((listo) => {
        const img = new Image();
        img.onload = () => listo('cargó');
        img.onerror = () => listo('rechazada');
        img.src = src;
      });
    const pixel = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
    const s = document.createElement('script');
    s.textContent = 'window.__enLinea = 1';
    document.body.append(s);
    return {
      fuera: await cargar('http://127.0.0.2:9/x.png'),
      data: await cargar(pixel),
      enLinea: window.__enLinea,
      conexion: await fetch('http://127.0.0.2:9/').then(() => 'conectó', () => 'rechazada'),
    };
  });
  assert.deepEqual(resultado, { fuera: 'rechazada', data: 'cargó', enLinea: undefined, conexion: 'rechazada' });
  const violaciones = await p.page.evaluate(() => window.__falso.violaciones.splice(0));
  assert.deepEqual(violaciones.sort(), ['connect-src http://127.0.0.2:9/', 'img-src http://127.0.0.2:9/x.png', 'script-src-elem inline']);
  // Lo esperado aquí no cuenta como problema de la página.
  p.errores.length = 0;
});

prueba('el documento: cabecera en orden, sin estilos ni manejadores en línea, un script clásico al final', { respuestas: {} }, async (p) => {
  const forma = await p.page.evaluate(() => {
    const atributos = [...document.querySelectorAll('*')].flatMap((el) => [...el.attributes].map((a) => a.name));
    const script = document.body.lastElementChild;
    return {
      lang: document.documentElement.lang,
      cabecera: [...document.head.children].map((el) => el.outerHTML),
      enLinea: atributos.filter((a) => a === 'style' || a.startsWith('on')),
      scripts: document.scripts.length,
      ultimo: [script.tagName, script.getAttribute('src'), script.type, script.defer, script.async],
      ram: ['min', 'max', 'step'].map((a) => document.querySelector('#ram').getAttribute(a)),
      engranaje: document.querySelectorAll('#btn-ajustes > svg path').length,
      cancelar: document.querySelector('#dlg-ajustes button[value="cancelar"]').formNoValidate,
      sinTipo: [...document.querySelectorAll('dialog .acciones button')].map((b) => b.hasAttribute('type')),
    };
  });
  assert.deepEqual(forma, {
    lang: 'es',
    cabecera: [
      '<meta charset="utf-8">',
      '<meta name="viewport" content="width=device-width, initial-scale=1">',
      '<title>Pellicord</title>',
      '<link rel="stylesheet" href="estilos.css">',
    ],
    enLinea: [],
    scripts: 1,
    ultimo: ['SCRIPT', 'app.js', '', false, false],
    ram: ['2048', '16384', '512'],
    engranaje: 1,
    cancelar: true,
    sinTipo: [false, false, false, false],
  });
});
