// Chromium de Debian manejado con playwright-core, una página por prueba con el núcleo falso
// y el reloj de Playwright (ninguna prueba espera tiempo real).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';

import { instalarFalso } from './falso.js';
import { iniciarServidor } from './servidor.js';

const CHROMIUM = process.env.PELLICORD_CHROMIUM || '/usr/bin/chromium';
const ARGUMENTOS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
// Hora fija de partida del reloj falso.
const INICIO = new Date('2025-03-01T12:00:00Z').getTime();

export const CARPETA_CAPTURAS = process.env.PELLICORD_CAPTURAS || path.join(os.tmpdir(), 'pellicord-capturas');

// Prepara un navegador y el servidor para todo el archivo de pruebas y devuelve `prueba`, que
// corre una prueba sobre una página nueva y al final exige que no haya habido ninguna
// violación de la política ni error de la página.
export function prepararPruebas() {
  let navegador;
  let servidor;
  before(async () => {
    servidor = await iniciarServidor();
    navegador = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGUMENTOS });
  });
  after(async () => {
    await navegador?.close();
    await servidor?.cerrar();
  });

  function prueba(nombre, opciones, cuerpo) {
    if (typeof opciones === 'function') [cuerpo, opciones] = [opciones, {}];
    test(nombre, async () => {
      const pagina = await Pagina.abrir(navegador, servidor, opciones);
      try {
        await cuerpo(pagina);
        await pagina.asentar();
        assert.deepEqual(await pagina.problemas(), [], 'la página no debe tener violaciones de la política ni errores');
      } finally {
        await pagina.cerrar();
      }
    });
  }
  return { prueba, servidor: () => servidor };
}

export class Pagina {
  static async abrir(navegador, servidor, { respuestas = {}, tema = 'light', ancho = 980, alto = 700, cargar = true } = {}) {
    const contexto = await navegador.newContext({ viewport: { width: ancho, height: alto }, colorScheme: tema, locale: 'en-US' });
    contexto.setDefaultTimeout(5000);
    const page = await contexto.newPage();
    const p = new Pagina(contexto, page, servidor);
    // Los recursos que fallan se anotan con su dirección (el aviso de la consola no la trae);
    // el icono de pestaña lo pide Chromium por su cuenta, no la página.
    page.on('console', (m) => {
      if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) p.errores.push(`consola: ${m.text()}`);
    });
    page.on('response', (r) => {
      if (r.status() >= 400 && new URL(r.url()).pathname !== '/favicon.ico') p.errores.push(`recurso: ${r.status()} ${r.url()}`);
    });
    page.on('requestfailed', (r) => p.errores.push(`recurso: ${r.failure()?.errorText} ${r.url()}`));
    page.on('pageerror', (e) => p.errores.push(`página: ${e.message}`));
    // El reloj corre en tiempo real entre install y pauseAt, y pauseAt no puede ir hacia atrás: se
    // instala un minuto antes del punto de pausa, holgura de sobra con la máquina cargada. Todavía
    // no hay página: nada corre en ese minuto.
    await page.clock.install({ time: INICIO + 1000 - 60_000 });
    await page.clock.pauseAt(INICIO + 1000);
    await contexto.addInitScript(instalarFalso, { respuestas });
    if (cargar) await p.ir();
    return p;
  }

  constructor(contexto, page, servidor) {
    this.contexto = contexto;
    this.page = page;
    this.servidor = servidor;
    this.errores = [];
  }

  async ir(ruta = '/index.html') {
    await this.page.goto(this.servidor.base + ruta);
    await this.asentar();
  }

  async cerrar() {
    await this.contexto.close();
  }

  // Deja correr las tareas y promesas ya encoladas en la página (no el reloj).
  async asentar() {
    for (let i = 0; i < 3; i++) {
      await this.page.evaluate(
        () =>
          new Promise((listo) => {
            const canal = new MessageChannel();
            canal.port1.onmessage = () => listo();
            canal.port2.postMessage(0);
          }),
      );
    }
  }

  // Espera (en tiempo real, solo para sincronizarse con el navegador) a que la condición valga.
  async hasta(condicion, arg) {
    const limite = Date.now() + 5000;
    for (;;) {
      const valor = await this.page.evaluate(condicion, arg);
      if (valor) return valor;
      if (Date.now() > limite) throw new Error(`no se cumplió: ${condicion}`);
      await new Promise((listo) => setTimeout(listo, 10));
    }
  }

  async avanzar(ms) {
    await this.page.clock.runFor(ms);
    await this.asentar();
  }

  async problemas() {
    const violaciones = await this.page.evaluate(() => window.__falso.violaciones.slice());
    return [...violaciones.map((v) => `política: ${v}`), ...this.errores];
  }

  // Llamadas al núcleo, todas o las de una orden.
  async llamadas(nombre) {
    const todas = await this.page.evaluate(() => window.__falso.llamadas());
    return nombre === undefined ? todas : todas.filter((l) => l.nombre === nombre);
  }

  async argumentos(nombre) {
    return (await this.llamadas(nombre)).map((l) => l.args);
  }

  async responder(nombre, respuesta) {
    await this.page.evaluate(([n, r]) => window.__falso.responder(n, r), [nombre, respuesta]);
  }

  async resolver(nombre, valor = null) {
    await this.page.evaluate(([n, v]) => window.__falso.contestar(n, { valor: v }), [nombre, valor]);
    await this.asentar();
  }

  async rechazar(nombre, error) {
    await this.page.evaluate(([n, e]) => window.__falso.contestar(n, { error: e }), [nombre, error]);
    await this.asentar();
  }

  async emitir(evento, payload) {
    await this.page.evaluate(([e, p]) => window.__falso.emitir(e, p), [evento, payload]);
    await this.asentar();
  }

  locator(selector) {
    return this.page.locator(selector);
  }

  async texto(selector) {
    return this.page.locator(selector).textContent();
  }

  async textos(selector) {
    return this.page.locator(selector).allTextContents();
  }

  async clases(selector) {
    return this.page.locator(selector).evaluate((el) => [...el.classList]);
  }

  async visible(selector) {
    return this.page.locator(selector).isVisible();
  }

  async atributo(selector, nombre) {
    return this.page.locator(selector).getAttribute(nombre);
  }

  // La tarjeta de un perfil, buscada como la busca la página.
  tarjeta(id) {
    return this.page.locator(`[data-perfil="${id.replace(/["\\]/g, '\\$&')}"]`);
  }

  // Si lo que está en el centro del elemento es él mismo o algo suyo, y no algo que lo tapa.
  async alFrente(selector) {
    return this.page.locator(selector).evaluate((el) => {
      const r = el.getBoundingClientRect();
      const arriba = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return arriba !== null && el.contains(arriba);
    });
  }

  async dialogoAbierto(selector) {
    return this.page.locator(selector).evaluate((d) => d.open);
  }

  async captura(nombre) {
    fs.mkdirSync(CARPETA_CAPTURAS, { recursive: true });
    await this.page.screenshot({ path: path.join(CARPETA_CAPTURAS, `${nombre}.png`), animations: 'disabled' });
  }
}
