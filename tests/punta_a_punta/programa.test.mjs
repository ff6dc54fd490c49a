// El programa real, en su ventana y su propia vista web, manejado por WebDriver como lo usaría una
// persona, contra la comunidad de demostración; lo que la página muestra y lo que queda en disco.
// Lo arma tests/punta_a_punta/correr.sh, que da por el entorno:
//   PELLICORD_PROGRAMA  el programa compilado con la automatización y los valores de la comunidad
//   PELLICORD_CASA      la carpeta personal desechable (con .minecraft/launcher_profiles.json)
//   PELLICORD_COMUNIDAD la dirección base de la comunidad ("https://localhost:P/pellicord/")
//   PELLICORD_JUEGO     la dirección del servidor del juego falso ("127.0.0.1:Q")
//   PELLICORD_CAPTURAS  la carpeta de las capturas
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { setTimeout as dormir } from 'node:timers/promises';

import { SesionWebDriver, esperarQue } from './webdriver.mjs';

function variable(nombre) {
  const v = process.env[nombre];
  if (!v) throw new Error(`falta ${nombre} en el entorno (la prueba se corre con correr.sh)`);
  return v;
}

const programa = variable('PELLICORD_PROGRAMA');
const casa = variable('PELLICORD_CASA');
const comunidad = variable('PELLICORD_COMUNIDAD');
const juego = variable('PELLICORD_JUEGO');
const capturas = variable('PELLICORD_CAPTURAS');

// Lo que publica la comunidad de demostración (tests/fixtures/comunidad_demo.cpp).
const SUPERVIVENCIA = 'supervivencia';
const CLAVE_OPCIONAL = 'shaderpacks/sombras-suaves.zip.pw.toml';
const RUTA_OPCIONAL = 'shaderpacks/sombras-suaves.zip';
const ARCHIVOS_SUPERVIVENCIA = {
  'config/minimapa.toml': 'zoom = 2\nmostrar_coordenadas = true\n',
  'mods/minimapa.jar': 'minimapa de demostración\n',
  'mods/rendimiento.jar': 'mod de rendimiento de demostración\n',
  [RUTA_OPCIONAL]: 'paquete de sombras de demostración\n',
};
const VERSION_FABRIC = 'fabric-loader-0.16.10-1.21.1';
const ANUNCIO = 'Bienvenidos a la comunidad de demostración: todo lo que ven se sirve desde este equipo.';

const minecraft = join(casa, '.minecraft');
const carpetaPerfil = join(minecraft, 'pellicord', SUPERVIVENCIA);
const archivoAjustes = join(casa, '.config', 'Pellicord', 'ajustes.json');

// Un xdg-open de mentira, primero en PATH: deja su argumento, las señales que ignora, su salida de
// errores y la del programa que lo arrancó (su padre).
const abridor = join(casa, 'abridor');
const anotadoPorElAbridor = join(casa, 'abierta');

const TARJETA = `[data-perfil="${SUPERVIVENCIA}"]`;
const FLECHA_IZQUIERDA = '\uE012';
const FLECHA_DERECHA = '\uE014';
const ESCAPE = '\uE00C';

const leerJson = (ruta) => JSON.parse(readFileSync(ruta, 'utf8'));
const sha256 = (ruta) => 'sha256:' + createHash('sha256').update(readFileSync(ruta)).digest('hex');
const estadoInstalado = () => leerJson(join(carpetaPerfil, '.pellicord', 'estado.json'));

// Lo que se ve de una tarjeta: su línea de estado, su botón principal y sus mensajes.
function tarjeta(id) {
  const t = document.querySelector(`[data-perfil="${CSS.escape(id)}"]`);
  if (!t) return null;
  const accion = t.querySelector('.accion');
  const opcion = t.querySelector('.opcion input');
  return {
    estado: t.querySelector('.estado').className,
    texto: t.querySelector('.estado').textContent,
    boton: accion.textContent,
    botonOk: accion.classList.contains('ok'),
    botonActivo: !accion.disabled,
    listo: t.querySelector('.listo')?.textContent ?? null,
    deshacer: t.querySelector('.deshacer') !== null,
    opcion: opcion ? opcion.checked : null,
  };
}
const TARJETA_JS = tarjeta.toString();

describe('el programa real contra la comunidad de demostración', () => {
  let s;

  before(async () => {
    mkdirSync(capturas, { recursive: true });
    mkdirSync(abridor, { recursive: true });
    writeFileSync(
      join(abridor, 'xdg-open'),
      `#!/bin/sh
{ printf '%s\\n' "$1"; grep '^SigIgn:' /proc/$$/status | cut -f2
  readlink /proc/$$/fd/2; readlink /proc/$PPID/fd/2; } > "${anotadoPorElAbridor}.tmp"
mv "${anotadoPorElAbridor}.tmp" "${anotadoPorElAbridor}"
`,
    );
    chmodSync(join(abridor, 'xdg-open'), 0o755);
    const entorno = {
      ...process.env,
      PATH: `${abridor}:${process.env.PATH}`,
      HOME: casa,
      XDG_CONFIG_HOME: join(casa, '.config'),
      XDG_CACHE_HOME: join(casa, '.cache'),
      XDG_RUNTIME_DIR: join(casa, 'ejecucion'),
    };
    s = await SesionWebDriver.abrir(programa, [], entorno);
    // La primera pasada del ciclo de fondo (15 s después del arranque) guarda el anuncio como
    // avisado y recarga la página; la siguiente es media hora después. Se la espera para que no
    // escriba los ajustes ni actualice el perfil en medio de una prueba.
    await esperarQue(
      'la primera pasada del ciclo de fondo',
      () => existsSync(archivoAjustes) && leerJson(archivoAjustes).anuncioVisto === ANUNCIO,
      60000,
    );
  });

  after(async () => {
    await s?.cerrar();
  });

  const verTarjeta = (id = SUPERVIVENCIA) => s.ejecutar(`${TARJETA_JS}; return tarjeta(arguments[0]);`, id);
  // La tarjeta, cuando cumple `condicion` (una expresión de JavaScript sobre `t`).
  const esperarTarjeta = (que, condicion, id = SUPERVIVENCIA) =>
    s.esperar(que, `${TARJETA_JS}; const t = tarjeta(arguments[0]); return t && (${condicion}) ? t : null;`, {
      args: [id],
      plazo: 30000,
    });
  const esperarToast = (texto) =>
    s.esperar(
      `el aviso "${texto}"`,
      `const t = document.querySelector('#toast');
       return !t.classList.contains('oculto') && t.textContent === arguments[0];`,
      { args: [texto] },
    );
  const toastOculto = 'return document.querySelector("#toast").classList.contains("oculto")';

  it('dibuja una tarjeta por perfil con lo que devolvió cargar', async () => {
    assert.equal(s.capacidades.browserName, 'Pellicord');
    await s.esperar('las dos tarjetas', 'return document.querySelectorAll("section.tarjeta").length === 2');
    const pagina = await s.ejecutar(`return {
      ids: [...document.querySelectorAll('section.tarjeta')].map((t) => t.dataset.perfil),
      nombres: [...document.querySelectorAll('section.tarjeta h2')].map((h) => h.textContent),
      servidor: document.querySelector('#servidor').textContent,
      conexion: document.querySelector('#conexion').className,
      conectadoA: document.querySelector('#conexion').title,
      anuncio: document.querySelector('#anuncio').classList.contains('oculto') ? null
        : document.querySelector('#anuncio-texto').textContent,
      avisoOculto: document.querySelector('#aviso').classList.contains('oculto'),
    }`);
    assert.deepEqual(pagina, {
      ids: ['supervivencia', 'creativo'],
      nombres: ['Supervivencia', 'Creativo'],
      servidor: 'Comunidad de demostración',
      conexion: 'punto ok',
      conectadoA: 'Conectado a ' + comunidad,
      anuncio: ANUNCIO,
      avisoOculto: true,
    });
    for (const id of pagina.ids) {
      const t = await verTarjeta(id);
      assert.equal(t.texto, '•Todavía no está instalado', id);
      assert.equal(t.boton, 'Instalar', id);
    }
    assert.equal((await verTarjeta()).opcion, true, 'el opcional viene marcado');
  });

  it('el chip del servidor del juego muestra sus jugadores', async () => {
    const chips = await s.esperar(
      'los chips pintados',
      `const chips = [...document.querySelectorAll('.chip.mc')];
       return chips.length === 2 && chips.every((c) => c.classList.contains('en-linea'))
         ? chips.map((c) => ({
             texto: c.textContent, tooltip: c.title, mc: c.dataset.mc, fuera: c.classList.contains('fuera'),
           }))
         : null;`,
    );
    for (const chip of chips) {
      assert.deepEqual(chip, {
        texto: 'Servidor de demostración: 3/20 en línea',
        tooltip: 'Jugando: Catalina, Benjamín, Ignacia',
        mc: juego,
        fuera: false,
      });
    }
  });

  it('"Instalar" llena la barra hasta "¡Listo!" y deja archivos, estado.json y perfil del launcher', async () => {
    // Cada cambio de la barra de la tarjeta, tal como se vio.
    await s.ejecutar(`
      window.__barra = [];
      new MutationObserver(() => {
        const t = document.querySelector('${TARJETA}');
        if (!t) return;
        const p = t.querySelector('.progreso');
        window.__barra.push({
          texto: p.querySelector('.progreso-txt').textContent,
          ancho: p.querySelector('.relleno').style.width,
          visible: !p.classList.contains('oculto'),
        });
      }).observe(document.querySelector('#perfiles'),
        { subtree: true, childList: true, attributes: true, characterData: true });`);
    await s.clic(`${TARJETA} .accion`);
    const t = await esperarTarjeta('el perfil instalado', 't.listo !== null');
    assert.deepEqual(t, {
      estado: 'estado al_dia',
      texto: '✓Todo al día',
      boton: 'Revisar de nuevo',
      botonOk: true,
      botonActivo: true,
      listo:
        '✅ ¡Listo! Abre el launcher de Minecraft, elige el perfil «Ostrel – Supervivencia» y dale a Jugar.',
      deshacer: true,
      opcion: true,
    });

    const barra = (await s.ejecutar('return window.__barra')).filter((b) => b.visible);
    const vistos = barra.map((b) => `${b.texto} ${b.ancho}`);
    const descargas = barra.filter((b) => b.texto.startsWith('Descargando '));
    assert.ok(descargas.length > 0, `la barra mostró las descargas: ${vistos.join(' | ')}`);
    const ultima = descargas.at(-1);
    assert.match(ultima.texto, /^Descargando (\d+) de \1 · /, vistos.join(' | '));
    assert.equal(ultima.ancho, '92%');
    assert.deepEqual(barra.slice(-2).map((b) => `${b.texto} ${b.ancho}`), ['Instalando… 96%', '¡Listo! 100%']);
    await s.captura(join(capturas, 'instalado.png'));

    for (const [ruta, bytes] of Object.entries(ARCHIVOS_SUPERVIVENCIA)) {
      assert.equal(readFileSync(join(carpetaPerfil, ruta), 'utf8'), bytes, ruta);
    }
    const estado = estadoInstalado();
    assert.equal(estado.perfil, SUPERVIVENCIA);
    assert.equal(estado.version, '1.2.0');
    assert.deepEqual(
      estado.archivos,
      Object.fromEntries(Object.keys(ARCHIVOS_SUPERVIVENCIA).map((r) => [r, sha256(join(carpetaPerfil, r))])),
    );

    const launcher = leerJson(join(minecraft, 'launcher_profiles.json'));
    assert.equal(launcher.version, 3);
    assert.deepEqual(Object.keys(launcher.profiles), ['pellicord-supervivencia']);
    const entrada = launcher.profiles['pellicord-supervivencia'];
    assert.equal(entrada.name, 'Ostrel – Supervivencia');
    assert.equal(entrada.type, 'custom');
    assert.equal(entrada.gameDir, carpetaPerfil);
    assert.equal(entrada.lastVersionId, VERSION_FABRIC);
    assert.match(entrada.javaArgs, /^-Xmx\d+M /);
    assert.match(entrada.icon, /^data:image\/png;base64,/);
    assert.ok(existsSync(join(minecraft, 'versions', VERSION_FABRIC, `${VERSION_FABRIC}.json`)));
    assert.ok(!existsSync(join(minecraft, 'pellicord', 'creativo')), 'el otro perfil no se tocó');
  });

  it('"Abrir carpeta del perfil" la abre con xdg-open, que recibe las señales y la salida de errores de siempre', async () => {
    await s.clic(`${TARJETA} .carpeta`);
    await esperarQue('la carpeta abierta', () => existsSync(anotadoPorElAbridor), 30000);
    const [carpeta, ignoradas, suya, delPrograma] = readFileSync(anotadoPorElAbridor, 'utf8').split('\n');
    assert.equal(carpeta, carpetaPerfil);
    // SIGPIPE (13) y SIGXFSZ (25), que el programa ignora, con su acción de siempre.
    const mascara = BigInt('0x' + ignoradas);
    assert.equal(mascara & ((1n << 12n) | (1n << 24n)), 0n, `SigIgn ${ignoradas}`);
    // El programa escribe en un tubo propio, que se cierra cuando termina; el abridor no.
    assert.match(delPrograma, /^pipe:/);
    assert.notEqual(suya, delPrograma);
  });

  it('apagar el archivo opcional y "Actualizar" lo quita del disco', async () => {
    await s.clic(`${TARJETA} .opcion input`);
    let t = await esperarTarjeta('la revisión con el opcional apagado', 't.boton === "Actualizar"');
    assert.equal(t.texto, '↑Hay cambios: 1 para quitar');
    assert.equal(t.opcion, false);
    assert.ok(existsSync(join(carpetaPerfil, RUTA_OPCIONAL)), 'revisar no toca el disco');

    await s.clic(`${TARJETA} .accion`);
    t = await esperarTarjeta('la actualización terminada', 't.listo !== null && t.botonActivo');
    assert.equal(t.texto, '✓Todo al día');
    assert.equal(t.opcion, false);
    assert.ok(!existsSync(join(carpetaPerfil, RUTA_OPCIONAL)), 'el opcional se borró');
    const estado = estadoInstalado();
    assert.deepEqual(Object.keys(estado.archivos).sort(), [
      'config/minimapa.toml',
      'mods/minimapa.jar',
      'mods/rendimiento.jar',
    ]);
    for (const ruta of Object.keys(estado.archivos)) assert.ok(existsSync(join(carpetaPerfil, ruta)), ruta);
    assert.deepEqual(leerJson(archivoAjustes).selecciones[SUPERVIVENCIA], { [CLAVE_OPCIONAL]: false });
  });

  it('deshacer trae de vuelta el archivo opcional', async () => {
    await s.clic(`${TARJETA} .deshacer`);
    const aviso = await s.esperar(
      'el aviso de deshacer',
      `const texto = (selector) => document.querySelector(selector).textContent;
       return document.querySelector('#dlg-aviso').open ? [texto('#aviso-titulo'), texto('#aviso-texto')] : null;`,
    );
    assert.deepEqual(aviso, [
      '¿Volver a la versión anterior?',
      'Se deshace la última actualización de este perfil. Tus mundos y ajustes no se tocan.',
    ]);
    await s.clic('#dlg-aviso button[value="ok"]');
    await esperarToast('Listo: volviste a la versión anterior.');
    await esperarQue('el opcional de vuelta', () => existsSync(join(carpetaPerfil, RUTA_OPCIONAL)));
    assert.equal(readFileSync(join(carpetaPerfil, RUTA_OPCIONAL), 'utf8'), ARCHIVOS_SUPERVIVENCIA[RUTA_OPCIONAL]);
    assert.deepEqual(Object.keys(estadoInstalado().archivos).sort(), Object.keys(ARCHIVOS_SUPERVIVENCIA).sort());
    // La recarga después de deshacer: sin el mensaje de listo; la selección guardada sigue apagada.
    const t = await esperarTarjeta('la tarjeta recargada', 't.listo === null');
    assert.equal(t.texto, '↑Hay cambios: 1 para quitar');
  });

  // Abre los ajustes y devuelve lo que muestran.
  async function abrirAjustes() {
    await s.clic('#btn-ajustes');
    return s.esperar(
      'el diálogo de ajustes abierto',
      `const ram = document.querySelector('#ram');
       return document.querySelector('#dlg-ajustes').open ? {
         valor: Number(ram.value),
         max: Number(ram.max),
         version: document.querySelector('#version-app').textContent,
         servidor: document.querySelector('#url-servidor').value,
         ayuda: document.querySelector('#url-servidor').nextElementSibling.textContent,
       } : null;`,
    );
  }

  // Mueve la memoria un paso (512 MiB) con el teclado, hacia donde haya lugar; devuelve el valor nuevo.
  async function moverMemoria(abierto) {
    await s.ejecutar('document.querySelector("#ram").focus()');
    const subir = abierto.valor + 512 <= abierto.max;
    await s.teclas(subir ? FLECHA_DERECHA : FLECHA_IZQUIERDA);
    const esperado = abierto.valor + (subir ? 512 : -512);
    const etiqueta = new Intl.NumberFormat('es-CL', { maximumFractionDigits: 1 }).format(esperado / 1024) + ' GB';
    await s.esperar(
      `la memoria en ${esperado}`,
      `return Number(document.querySelector('#ram').value) === arguments[0]
         && document.querySelector('#ram-valor').textContent === arguments[1];`,
      { args: [esperado, etiqueta] },
    );
    return esperado;
  }


  it('el diálogo de ajustes guarda la memoria elegida en ajustes.json', async () => {
    const abierto = await abrirAjustes();
    assert.equal(abierto.version, 'Pellicord 0.1.3');
    assert.equal(abierto.servidor, comunidad);
    // La ayuda nombra el host del servidor primario de esta compilación, no el de producción.
    assert.equal(
      abierto.ayuda,
      `Déjalo así: usa ${new URL(comunidad).hostname}:8443 y, si falla, el respaldo. Cámbialo solo si te lo pide quien administra el servidor.`,
    );
    const elegida = await moverMemoria(abierto);
    await s.captura(join(capturas, 'ajustes.png'));
    await s.clic('#btn-guardar');
    await esperarToast('Ajustes guardados. Aprieta «Actualizar» para aplicarlos al launcher.');
    const ajustes = leerJson(archivoAjustes);
    assert.equal(ajustes.ramMb, elegida);
    // La dirección mostrada es la del servidor integrado: se guarda como ninguna.
    assert.equal(ajustes.servidor, '');
    assert.equal(ajustes.segundoPlano, true);
    assert.equal(ajustes.autoActualizar, true);
    assert.equal(await s.ejecutar('return document.querySelector("#dlg-ajustes").open'), false);
  });

  it('Escape en la apertura que sigue a un "Guardar" no guarda nada', async () => {
    // Que el aviso del guardado anterior ya no esté: si Escape guardara, volvería a aparecer.
    await s.esperar('el aviso anterior oculto', toastOculto, { plazo: 10000 });
    const antes = readFileSync(archivoAjustes, 'utf8');
    const abierto = await abrirAjustes();
    assert.equal(abierto.valor, leerJson(archivoAjustes).ramMb, 'el diálogo muestra la elección guardada');
    await moverMemoria(abierto);
    await s.teclas(ESCAPE);
    await s.esperar('el diálogo cerrado', 'return !document.querySelector("#dlg-ajustes").open');
    await dormir(2000);
    assert.equal(await s.ejecutar(toastOculto), true, 'sin aviso de ajustes guardados');
    assert.equal(readFileSync(archivoAjustes, 'utf8'), antes);
    await s.captura(join(capturas, 'final.png'));
  });
});
