// Arranque, carga de la vista, tarjetas y escape de los textos del núcleo.
import assert from 'node:assert/strict';

import { prepararPruebas } from './ayudas/navegador.js';
import { arranque, opcion, perfil, vista } from './ayudas/datos.js';

const { prueba } = prepararPruebas();

const MARCADO = '<img src=x onerror="window.__inyectado=1">"\'&';

prueba('al arrancar pide la vista y busca versión nueva a la vez, y se suscribe a los cuatro eventos', { respuestas: {} }, async (p) => {
  const llamadas = await p.llamadas();
  assert.deepEqual(
    llamadas.map((l) => [l.nombre, l.nArgs, l.pendiente]),
    [
      ['cargar', 1, true],
      ['buscar_actualizacion', 1, true],
    ],
  );
  assert.deepEqual(await p.page.evaluate(() => window.__falso.eventos()), [
    'progreso',
    'actualizacion-app',
    'perfil-actualizado',
    'anuncio',
  ]);
  // Hasta que llega la vista se ve lo del documento.
  assert.equal(await p.texto('#servidor'), 'Conectando…');
  assert.deepEqual(await p.clases('#conexion'), ['punto']);
  assert.equal(await p.locator('#perfiles .tarjeta.cargando .esqueleto').count(), 2);
});

prueba('los textos del núcleo se muestran tal cual y nada de ellos corre', { respuestas: {} }, async (p) => {
  const id = `a"b'c<d>\\e`;
  const v = vista(
    [
      perfil(id, {
        nombre: `Nombre ${MARCADO}`,
        descripcion: `Desc ${MARCADO}`,
        minecraft: MARCADO,
        estado: `actualizar" onmouseover="window.__inyectado=2`,
        descargar: 1,
        servidor: { nombre: `Srv ${MARCADO}`, ip: `mc"<x>.cl:25565` },
        opciones: [opcion(`mods/${MARCADO}`, { nombre: `Op ${MARCADO}`, descripcion: `D ${MARCADO}`, categoria: `cat ${MARCADO}`, marcado: true })],
        respaldo: '20250301-120000',
      }),
    ],
    { nombreServidor: `Ostrel ${MARCADO}`, anuncio: `Aviso ${MARCADO}\nsegunda línea`, avisoMinecraft: `Sin launcher ${MARCADO}`, servidor: 'https://x.cl/"<y>/' },
  );
  await p.resolver('cargar', v);

  assert.equal(await p.texto('#servidor'), `Ostrel ${MARCADO}`);
  assert.equal(await p.atributo('#conexion', 'title'), 'Conectado a https://x.cl/"<y>/');
  assert.deepEqual(await p.clases('#conexion'), ['punto', 'ok']);
  assert.equal(await p.texto('#anuncio-texto'), `Aviso ${MARCADO}\nsegunda línea`);
  assert.equal(await p.visible('#anuncio'), true);
  assert.equal(await p.texto('#aviso'), `Sin launcher ${MARCADO}`);
  assert.equal(await p.visible('#aviso'), true);

  const t = p.tarjeta(id);
  assert.equal(await t.count(), 1);
  assert.equal(await t.locator('h2').textContent(), `Nombre ${MARCADO}`);
  assert.equal(await t.locator('.desc').textContent(), `Desc ${MARCADO}`);
  assert.equal(await t.locator('.chip').first().textContent(), `Minecraft ${MARCADO}`);
  assert.equal(await t.locator('.chip.mc').textContent(), `Srv ${MARCADO}: revisando…`);
  assert.equal(await t.locator('.chip.mc').getAttribute('data-mc'), `mc"<x>.cl:25565`);
  assert.equal(await t.locator('.grupo-titulo').textContent(), `cat ${MARCADO}`);
  assert.equal(await t.locator('.opcion b').textContent(), `Op ${MARCADO}`);
  assert.equal(await t.locator('.opcion').getAttribute('title'), `D ${MARCADO}`);
  assert.equal(await t.locator('.opcion input').getAttribute('data-clave'), `mods/${MARCADO}`);
  // El estado queda dentro del atributo class, sin abrir otro atributo.
  assert.equal(await t.locator('.estado').getAttribute('onmouseover'), null);

  // Ningún elemento salió del marcado de los textos y nada corrió.
  assert.equal(await p.locator('#perfiles img, #anuncio img, #aviso img, #servidor img').count(), 0);
  await p.locator('.estado').hover();
  assert.equal(await p.page.evaluate(() => window.__inyectado), undefined);

  // La tarjeta del id con comillas se encuentra: su botón y su interruptor actúan sobre ella.
  await t.locator('.accion').click();
  await p.asentar();
  assert.deepEqual(await p.argumentos('sincronizar'), [{ perfil: id, seleccion: { [`mods/${MARCADO}`]: true } }]);
  assert.equal(await t.locator('.accion').textContent(), 'Trabajando…');
  assert.equal(await t.locator('.progreso').isVisible(), true);
});

prueba('sin aviso ni anuncio ambos quedan ocultos; una lista vacía no dibuja tarjetas', { respuestas: {} }, async (p) => {
  await p.resolver('cargar', vista([], { anuncio: '', avisoMinecraft: null }));
  assert.equal(await p.visible('#anuncio'), false);
  assert.equal(await p.visible('#aviso'), false);
  assert.equal(await p.page.locator('#perfiles').innerHTML(), '');
  assert.equal(await p.texto('#servidor'), 'Servidor Ostrel');
});

for (const [caso, rechazo, texto] of [
  ['un Fallo', { codigo: 'red', mensaje: 'No se pudo conectar con el servidor: <b>caído</b>' }, 'No se pudo conectar con el servidor: <b>caído</b>'],
  ['un texto del puente', 'Command cargar not allowed by ACL', 'Command cargar not allowed by ACL'],
]) {
  prueba(`la carga que falla con ${caso} muestra la tarjeta de fallo y "Reintentar" vuelve a cargar`, { respuestas: {} }, async (p) => {
    await p.rechazar('cargar', rechazo);
    assert.equal(await p.texto('#servidor'), 'Sin conexión');
    assert.deepEqual(await p.clases('#conexion'), ['punto', 'mal']);
    assert.equal(await p.texto('#perfiles .tarjeta h2'), 'No pudimos hablar con el servidor 😕');
    assert.deepEqual(await p.textos('#perfiles .tarjeta .desc'), [
      texto,
      'Revisa tu conexión a internet. Si ya tenías un perfil instalado, sigue funcionando igual.',
    ]);
    assert.equal(await p.locator('#perfiles b').count(), 0);

    await p.locator('#btn-reintentar').click();
    await p.asentar();
    assert.equal(await p.locator('#perfiles .tarjeta.cargando .esqueleto').count(), 1);
    assert.equal(await p.texto('#servidor'), 'Sin conexión');
    assert.equal((await p.llamadas('cargar')).length, 2);

    await p.resolver('cargar', vista([perfil('survival')]));
    assert.equal(await p.texto('#servidor'), 'Servidor Ostrel');
    assert.deepEqual(await p.clases('#conexion'), ['punto', 'ok']);
    assert.equal(await p.tarjeta('survival').count(), 1);
  });
}

prueba('línea de estado, botón y chips de cada tarjeta', { respuestas: {} }, async (p) => {
  const casos = [
    // [perfil, ícono, texto, botón, botón verde]
    [perfil('a', { estado: 'no_instalado' }), '•', 'Todavía no está instalado', 'Instalar', false],
    [perfil('b', { estado: 'al_dia' }), '✓', 'Todo al día', 'Revisar de nuevo', true],
    [perfil('c', { estado: 'actualizar', descargar: 3 }), '↑', 'Hay cambios: 3 para descargar', 'Actualizar', false],
    [perfil('d', { estado: 'actualizar', descargar: 3, quitar: 1 }), '↑', 'Hay cambios: 3 para descargar, 1 para quitar', 'Actualizar', false],
    [perfil('e', { estado: 'actualizar', quitar: 2 }), '↑', 'Hay cambios: 2 para quitar', 'Actualizar', false],
    [perfil('f', { estado: 'actualizar' }), '↑', 'Hay que actualizar el perfil del launcher', 'Actualizar', false],
    [perfil('g', { estado: 'actualizar', descargar: 12345, quitar: 1000 }), '↑', 'Hay cambios: 12345 para descargar, 1000 para quitar', 'Actualizar', false],
  ];
  await p.resolver('cargar', vista(casos.map((c) => c[0])));
  for (const [pf, ico, txt, boton, verde] of casos) {
    const t = p.tarjeta(pf.id);
    assert.deepEqual(await t.locator('.estado').evaluate((e) => [...e.classList]), ['estado', pf.estado], pf.id);
    assert.equal(await t.locator('.estado .ico').textContent(), ico, pf.id);
    assert.equal(await t.locator('.estado span:not(.ico)').textContent(), txt, pf.id);
    assert.equal(await t.locator('.accion').textContent(), boton, pf.id);
    assert.equal(await t.locator('.accion').evaluate((b) => b.classList.contains('ok')), verde, pf.id);
  }
});

prueba('chips en GB de es-CL, pie y extras según el perfil', { respuestas: {} }, async (p) => {
  await p.resolver(
    'cargar',
    vista([
      perfil('a', { ramMb: 5632, ramMinimaMb: 3000 }),
      perfil('b', { ramMb: 0, ramMinimaMb: 4096, servidor: { nombre: 'Survival', ip: 'mc.ostrel.cl' }, respaldo: '20250301-120000', opciones: [opcion('mods/x.pw.toml')] }),
    ]),
  );
  const a = p.tarjeta('a');
  assert.deepEqual(await a.locator('.chip').allTextContents(), ['Minecraft 1.21.1', 'Fabric 0.16.5', 'RAM 5,5 GB']);
  assert.equal(await a.locator('.chip').nth(2).getAttribute('title'), 'Mínimo recomendado: 2,9 GB');
  assert.deepEqual(await a.locator('.pie button').allTextContents(), ['📁 Abrir carpeta del perfil']);
  assert.equal(await a.locator('.extras').count(), 0);
  assert.equal(await a.locator('.progreso').isVisible(), false);
  assert.equal(await a.locator('.listo').count(), 0);

  const b = p.tarjeta('b');
  assert.deepEqual(await b.locator('.chip').allTextContents(), ['Minecraft 1.21.1', 'Fabric 0.16.5', 'RAM 0 GB', 'Survival: revisando…']);
  assert.equal(await b.locator('.chip').nth(2).getAttribute('title'), 'Mínimo recomendado: 4 GB');
  assert.equal(await b.locator('.chip.mc').getAttribute('title'), 'mc.ostrel.cl');
  assert.deepEqual(await b.locator('.pie button').allTextContents(), ['↩ Volver a la versión anterior', '📁 Abrir carpeta del perfil']);
  assert.equal(await b.locator('.extras h3').textContent(), 'Extras recomendados');
  assert.equal(
    await b.locator('.extras .nota').textContent(),
    'Vienen marcados los que usamos en el servidor. Desmarca lo que no quieras y aprieta «Actualizar».',
  );
});

prueba('los grupos de extras siguen el orden de la tabla y luego el de aparición', { respuestas: {} }, async (p) => {
  const opciones = [
    opcion('mods/a.pw.toml', { categoria: 'mods', marcado: true }),
    opcion('toString/b.pw.toml', { categoria: 'toString' }),
    opcion('shaderpacks/c.pw.toml', { categoria: 'shaderpacks', marcado: true }),
    opcion('d.pw.toml', { categoria: '' }),
    opcion('mods/e.pw.toml', { categoria: 'mods' }),
    opcion('resourcepacks/f.pw.toml', { categoria: 'resourcepacks' }),
  ];
  await p.resolver('cargar', vista([perfil('a', { opciones })]));
  const t = p.tarjeta('a');
  assert.deepEqual(await t.locator('.grupo-titulo').allTextContents(), ['Shaders', 'Paquetes de texturas', 'Mods opcionales', 'toString', '']);
  const grupos = await t.locator('.opciones').evaluateAll((gs) =>
    gs.map((g) => [...g.querySelectorAll('input')].map((i) => [i.dataset.clave, i.checked])),
  );
  assert.deepEqual(grupos, [
    [['shaderpacks/c.pw.toml', true]],
    [['resourcepacks/f.pw.toml', false]],
    [
      ['mods/a.pw.toml', true],
      ['mods/e.pw.toml', false],
    ],
    [['toString/b.pw.toml', false]],
    [['d.pw.toml', false]],
  ]);
});

prueba('las elecciones de la página sobreviven a una recarga y una opción nueva entra con su marcado', { respuestas: {} }, async (p) => {
  const a = opcion('mods/a.pw.toml', { marcado: true });
  await p.resolver('cargar', vista([perfil('x', { opciones: [a] })]));
  await p.tarjeta('x').locator('.opcion').click();
  await p.asentar();
  assert.equal(await p.tarjeta('x').locator('input').isChecked(), false);

  // La recarga trae la misma opción marcada por el núcleo y una opción nueva.
  await p.emitir('perfil-actualizado', 'x');
  const b = opcion('shaderpacks/b.zip.pw.toml', { marcado: true });
  await p.resolver('cargar', vista([perfil('x', { estado: 'actualizar', opciones: [a, b] })]));
  const t = p.tarjeta('x');
  assert.deepEqual(await t.locator('input').evaluateAll((is) => is.map((i) => [i.dataset.clave, i.checked])), [
    ['shaderpacks/b.zip.pw.toml', true],
    ['mods/a.pw.toml', false],
  ]);

  await t.locator('.accion').click();
  await p.asentar();
  assert.deepEqual(await p.argumentos('sincronizar'), [
    { perfil: 'x', seleccion: { 'mods/a.pw.toml': false, 'shaderpacks/b.zip.pw.toml': true } },
  ]);
});

for (const tema of ['light', 'dark']) {
  prueba(`el tema ${tema} del sistema da los colores de la página`, { tema, respuestas: {} }, async (p) => {
    await p.captura(`cargando-${tema}`);
    await p.resolver(
      'cargar',
      vista(
        [
          perfil('survival', {
            nombre: 'Survival Técnico',
            descripcion: 'El perfil del servidor principal, con los mods de rendimiento.',
            estado: 'actualizar',
            descargar: 3,
            quitar: 1,
            servidor: { nombre: 'Survival', ip: 'mc.ostrel.cl' },
            respaldo: '20250301-120000',
            opciones: [
              opcion('shaderpacks/complementary.pw.toml', { nombre: 'Complementary Shaders', descripcion: 'Sombras y agua bonitas; pide una buena tarjeta de video.', categoria: 'shaderpacks', marcado: true }),
              opcion('resourcepacks/fresh.pw.toml', { nombre: 'Fresh Animations', descripcion: 'Animaciones nuevas para los mobs.', categoria: 'resourcepacks' }),
              opcion('mods/minimapa.pw.toml', { nombre: 'Xaero Minimap', descripcion: 'Minimapa en la esquina de la pantalla, con un nombre larguísimo que no cabe.', categoria: 'mods', marcado: true }),
            ],
          }),
          perfil('creativo', { nombre: 'Creativo', descripcion: 'Construcción libre.', estado: 'al_dia', ramMb: 6144 }),
        ],
        { anuncio: 'Este sábado reiniciamos el mundo del survival.\nTraigan sus cosas al spawn.', avisoMinecraft: 'No se encontró el launcher oficial de Minecraft. Ábrelo una vez y vuelve a intentar.' },
      ),
    );
    await p.resolver('estado_servidor', { enLinea: true, jugadores: 7, maximo: 40, version: '1.21.1', nombres: ['ana', 'beto'] });
    await p.resolver('buscar_actualizacion', '0.2.0');
    const fondo = await p.page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    const tarjeta = await p.tarjeta('survival').evaluate((t) => getComputedStyle(t).backgroundColor);
    const esperado = tema === 'dark' ? ['rgb(29, 22, 20)', 'rgb(42, 32, 29)'] : ['rgb(255, 247, 241)', 'rgb(255, 255, 255)'];
    assert.deepEqual([fondo, tarjeta], esperado);
    // El acento no cambia con el tema.
    assert.equal(await p.locator('.btn.grande:not(.ok)').first().evaluate((b) => getComputedStyle(b).backgroundColor), 'rgb(238, 93, 108)');
    await p.captura(`tarjetas-${tema}`);
  });
}
