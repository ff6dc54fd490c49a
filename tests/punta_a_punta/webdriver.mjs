// La sesión de WebDriver (selenium-webdriver de npm) con WebKitWebDriver (webkit2gtk-driver de
// Debian): arranca el servicio, abre una sesión que lanza el programa dado y lo maneja en su propia
// vista web.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { setTimeout as dormir } from 'node:timers/promises';

import { By, Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

// Un puerto libre de 127.0.0.1 en este momento.
function puertoLibre() {
  return new Promise((resolver, rechazar) => {
    const s = createServer();
    s.on('error', rechazar);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolver(port));
    });
  });
}

// Los procesos que descienden de `raiz`, leídos de /proc.
function descendientes(raiz) {
  const padres = new Map();
  for (const nombre of readdirSync('/proc')) {
    if (!/^\d+$/.test(nombre)) continue;
    try {
      const stat = readFileSync(`/proc/${nombre}/stat`, 'utf8');
      // "pid (comm) estado ppid …": el nombre puede tener espacios y paréntesis.
      const resto = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      padres.set(Number(nombre), Number(resto[1]));
    } catch {
      // Terminó mientras se leía.
    }
  }
  const salida = new Set([raiz]);
  for (let crecio = true; crecio; ) {
    crecio = false;
    for (const [pid, padre] of padres) {
      if (salida.has(padre) && !salida.has(pid)) {
        salida.add(pid);
        crecio = true;
      }
    }
  }
  salida.delete(raiz);
  return [...salida];
}

function vivo(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Repite `condicion` (puede ser asíncrona) cada 100 ms hasta que devuelve algo verdadero y lo
// devuelve; al vencer el plazo falla con `que` y el último valor.
export async function esperarQue(que, condicion, plazo = 20000) {
  const limite = Date.now() + plazo;
  for (;;) {
    const ultimo = await condicion();
    if (ultimo) return ultimo;
    if (Date.now() > limite) {
      throw new Error(`No pasó en ${plazo} ms: ${que} (último valor: ${JSON.stringify(ultimo)})`);
    }
    await dormir(100);
  }
}

export class SesionWebDriver {
  // Arranca WebKitWebDriver con `entorno` (el que hereda el programa) y abre una sesión que lanza
  // `programa` con `argumentos`.
  static async abrir(programa, argumentos, entorno) {
    const puerto = await puertoLibre();
    const servicio = spawn('WebKitWebDriver', [`--port=${puerto}`], {
      env: entorno,
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    const fin = new Promise((resolver) => servicio.on('exit', resolver));
    const s = new SesionWebDriver(`http://127.0.0.1:${puerto}`, servicio, fin);
    try {
      await s.esperarServicio();
      // WebKitWebDriver no es un navegador que selenium-webdriver conozca: la sesión se pide con
      // las capacidades propias de WebKitGTK, sin nombre de navegador.
      const capacidades = new Capabilities();
      capacidades.set('webkitgtk:browserOptions', { binary: programa, args: argumentos });
      s.driver = WebDriver.createSession(new Executor(new HttpClient(s.base)), capacidades);
      // Las capacidades que devolvió el servicio (browserName: el nombre que da el programa).
      const devueltas = await s.driver.getCapabilities();
      s.capacidades = Object.fromEntries([...devueltas.keys()].map((k) => [k, devueltas.get(k)]));
    } catch (e) {
      await s.cerrar();
      throw e;
    }
    return s;
  }

  constructor(base, servicio, fin) {
    this.base = base;
    this.servicio = servicio;
    this.fin = fin;
    this.driver = null;
    this.capacidades = null;
  }

  async esperarServicio() {
    for (let i = 0; i < 200; i++) {
      if (this.servicio.exitCode !== null) throw new Error('WebKitWebDriver terminó al arrancar');
      try {
        const r = await fetch(this.base + '/status');
        if (r.ok) return;
      } catch {
        // Todavía no escucha.
      }
      await dormir(50);
    }
    throw new Error('WebKitWebDriver no respondió en 10 s');
  }

  // El valor de `cuerpo`, el de una función de JavaScript que corre en la página con `args`.
  ejecutar(cuerpo, ...args) {
    return this.driver.executeScript(cuerpo, ...args);
  }

  // Repite `cuerpo` en la página hasta que devuelve algo verdadero y lo devuelve (esperarQue).
  esperar(que, cuerpo, { plazo = 20000, args = [] } = {}) {
    return esperarQue(que, () => this.ejecutar(cuerpo, ...args), plazo);
  }

  // Un clic de verdad en el centro del elemento, como el de una persona. Si la página lo dibujó de
  // nuevo entre buscarlo y apretarlo (una recarga de las tarjetas), se aprieta el nuevo.
  async clic(selector) {
    for (let intento = 1; ; intento++) {
      try {
        await this.driver.findElement(By.css(selector)).click();
        return;
      } catch (e) {
        if (e.name !== 'StaleElementReferenceError' || intento === 5) throw e;
      }
    }
  }

  // Aprieta y suelta teclas (códigos de WebDriver, p. ej. '\uE00C' para Escape) en el elemento que
  // tiene el foco.
  async teclas(...valores) {
    const acciones = this.driver.actions();
    for (const v of valores) acciones.keyDown(v).keyUp(v);
    await acciones.perform();
    await this.driver.actions().clear();
  }

  // La ventana como se ve en la pantalla X, en PNG (con `import` de ImageMagick). La captura de
  // WebDriver no sirve: deja afuera los diálogos modales.
  async captura(archivo) {
    // Lo último que cambió en la página llega a la pantalla después de un par de cuadros.
    await this.driver.executeAsyncScript(
      'const listo = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => listo(true)));',
    );
    await dormir(300);
    const { x, y, width, height } = await this.driver.manage().window().getRect();
    execFileSync('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', archivo]);
  }

  // Cierra la sesión y el servicio; lo que el programa haya dejado corriendo se termina.
  async cerrar() {
    if (this.driver !== null) {
      // El programa no cierra su ventana cuando se lo pide WebDriver (la deja en la bandeja o
      // termina): un error aquí no importa.
      await this.driver.quit().catch(() => {});
      this.driver = null;
    }
    const quedan = descendientes(this.servicio.pid);
    if (this.servicio.exitCode === null) this.servicio.kill('SIGTERM');
    await this.fin;
    for (const pid of quedan) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        // Ya no estaba.
      }
    }
    for (let i = 0; i < 100 && quedan.some(vivo); i++) await dormir(50);
    for (const pid of quedan.filter(vivo)) process.kill(pid, 'SIGKILL');
  }
}
