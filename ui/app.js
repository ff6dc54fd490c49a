'use strict';

// Puente con el núcleo: la orden y la suscripción a eventos.
const invoke = window.__PELLICORD__.invoke.bind(window.__PELLICORD__);
const listen = window.__PELLICORD__.listen.bind(window.__PELLICORD__);

// ---------- Ayudas ----------

const $ = (selector) => document.querySelector(selector);

const formatoGb = new Intl.NumberFormat('es-CL', { maximumFractionDigits: 1 });

function gb(mb) {
  return formatoGb.format(mb / 1024) + ' GB';
}

const ENTIDADES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function esc(s) {
  if (s === null || s === undefined) return '';
  return String(s).replace(/[&<>"']/g, (c) => ENTIDADES[c]);
}

function toast(msg, ms = 4000) {
  const t = $('#toast');
  t.textContent = msg;
  t.classList.remove('oculto');
  clearTimeout(toast.temporizador);
  toast.temporizador = setTimeout(() => t.classList.add('oculto'), ms);
}

// Un diálogo modal tapa la página y la deja inerte: ni se ve ni se lee lo que quede afuera, aunque
// esté en la capa superior. Por eso el mensaje vive dentro del modal de más arriba mientras haya
// alguno abierto, y si no, en su lugar de la página.
const modales = [];
const casaToast = { padre: $('#toast').parentNode, siguiente: $('#toast').nextSibling };

new MutationObserver((cambios) => {
  // En el orden en que ocurrieron: el último modal abierto es el de más arriba.
  for (const { target: dlg } of cambios) {
    const i = modales.indexOf(dlg);
    if (i >= 0) modales.splice(i, 1);
    if (dlg.matches(':modal')) modales.push(dlg);
  }
  const t = $('#toast');
  const arriba = modales.at(-1);
  if (arriba !== undefined) {
    if (t.parentNode !== arriba) arriba.append(t);
  } else if (t.parentNode !== casaToast.padre) {
    casaToast.padre.insertBefore(t, casaToast.siguiente);
  }
}).observe(document.body, { subtree: true, attributeFilter: ['open'] });

function mensaje(e) {
  return e?.mensaje ?? String(e);
}

const CATEGORIAS = {
  shaderpacks: 'Shaders',
  resourcepacks: 'Paquetes de texturas',
  mods: 'Mods opcionales',
};
const ORDEN_CATEGORIAS = Object.keys(CATEGORIAS);

// ---------- Estado de la página ----------
// Los mapas por perfil no tienen prototipo: un id o una clave como "__proto__" es una clave más.

let vista = null;
const seleccion = Object.create(null);
const trabajando = Object.create(null);
const recienListo = Object.create(null);
let perfilEnProgreso = null;

const ultimoEstadoMc = new Map();
setInterval(estadoServidores, 60000);

let temporizadorRevisar = null;

listen('progreso', (evento) => mostrarProgreso(evento.payload));

$('#btn-ajustes').addEventListener('click', abrirAjustes);
$('#dlg-ajustes').addEventListener('close', () => {
  if ($('#dlg-ajustes').returnValue === 'ok') guardarAjustes();
});

$('#btn-buscar-update').addEventListener('click', () => buscarActualizacion(false));
$('#btn-salir').addEventListener('click', () => {
  invoke('salir').catch(() => {});
});
$('#btn-update').addEventListener('click', instalarActualizacion);

listen('actualizacion-app', (evento) => mostrarVersionNueva(evento.payload));
// Mientras corre una instalación iniciada aquí, estos eventos se descartan.
listen('perfil-actualizado', () => {
  if (perfilEnProgreso === null) cargar();
});
listen('anuncio', () => {
  if (perfilEnProgreso === null) cargar();
});

cargar();
buscarActualizacion(true);

// ---------- Carga y tarjetas ----------

async function cargar() {
  try {
    vista = await invoke('cargar');
    for (const p of vista.perfiles) completarSeleccion(p);

    $('#servidor').textContent = vista.nombreServidor;
    const conexion = $('#conexion');
    conexion.className = 'punto ok';
    conexion.title = 'Conectado a ' + vista.servidor;

    const aviso = $('#aviso');
    aviso.textContent = vista.avisoMinecraft ?? '';
    aviso.classList.toggle('oculto', !vista.avisoMinecraft);

    $('#anuncio-texto').textContent = vista.anuncio ?? '';
    $('#anuncio').classList.toggle('oculto', !vista.anuncio);

    render();
    estadoServidores();
  } catch (e) {
    mostrarFalloCarga(e);
  }
}

function mostrarFalloCarga(e) {
  $('#servidor').textContent = 'Sin conexión';
  $('#conexion').className = 'punto mal';
  const lista = $('#perfiles');
  lista.innerHTML =
    '<div class="tarjeta">' +
    '<h2>No pudimos hablar con el servidor 😕</h2>' +
    `<p class="desc">${esc(mensaje(e))}</p>` +
    '<p class="desc">Revisa tu conexión a internet. Si ya tenías un perfil instalado, sigue funcionando igual.</p>' +
    '<div class="pie"><button class="btn" id="btn-reintentar">Reintentar</button></div>' +
    '</div>';
  $('#btn-reintentar').addEventListener('click', () => {
    lista.innerHTML = '<div class="tarjeta cargando"><div class="esqueleto"></div></div>';
    cargar();
  });
}

// Un perfil nuevo toma la selección recomendada; una opción que falta en una selección ya
// guardada entra con el valor que el núcleo instalaría.
function completarSeleccion(p) {
  if (!Object.hasOwn(seleccion, p.id)) seleccion[p.id] = Object.create(null);
  const sel = seleccion[p.id];
  for (const o of p.opciones) {
    if (!Object.hasOwn(sel, o.clave)) sel[o.clave] = o.marcado;
  }
}

function tarjetaDe(id) {
  return $(`[data-perfil="${CSS.escape(id)}"]`);
}

function render() {
  for (const p of vista.perfiles) completarSeleccion(p);
  $('#perfiles').innerHTML = vista.perfiles.map((p) => renderPerfil(p)).join('');
  for (const p of vista.perfiles) {
    const tarjeta = tarjetaDe(p.id);
    if (!tarjeta) continue;
    tarjeta.querySelector('.accion').addEventListener('click', () => {
      if (p.estado === 'al_dia') refrescar(p.id);
      else sincronizar(p.id);
    });
    for (const input of tarjeta.querySelectorAll('.opcion input')) {
      input.addEventListener('change', () => {
        seleccion[p.id][input.dataset.clave] = input.checked;
        revisar(p.id);
      });
    }
    tarjeta.querySelector('.deshacer')?.addEventListener('click', () => deshacer(p.id));
    tarjeta.querySelector('.carpeta').addEventListener('click', () => abrirCarpeta(p.id));
  }
}

function renderPerfil(p) {
  const id = p.id;
  const ocupado = trabajando[id] === true;
  const estado = textoEstado(p);

  let chips =
    `<span class="chip">Minecraft ${esc(p.minecraft)}</span>` +
    `<span class="chip">${esc(p.loader)}</span>` +
    `<span class="chip" title="Mínimo recomendado: ${gb(p.ramMinimaMb)}">RAM ${gb(p.ramMb)}</span>`;
  if (p.servidor != null) {
    chips +=
      `<span class="chip mc" data-mc="${esc(p.servidor.ip)}" title="${esc(p.servidor.ip)}">` +
      `${esc(p.servidor.nombre)}: revisando…</span>`;
  }

  let html =
    `<section class="tarjeta" data-perfil="${esc(id)}">` +
    '<div class="cabecera"><div class="info">' +
    `<h2>${esc(p.nombre)}</h2>` +
    `<div class="chips">${chips}</div>` +
    `<p class="desc">${esc(p.descripcion)}</p>` +
    `<div class="estado ${esc(p.estado)}"><span class="ico">${esc(estado.ico)}</span><span>${esc(estado.txt)}</span></div>` +
    '</div>' +
    `<button class="btn grande accion${p.estado === 'al_dia' ? ' ok' : ''}"${ocupado ? ' disabled' : ''}>${esc(textoBoton(p))}</button>` +
    '</div>' +
    `<div class="progreso${perfilEnProgreso === id ? '' : ' oculto'}">` +
    '<div class="pista"><div class="relleno"></div></div>' +
    '<small class="progreso-txt">Preparando…</small></div>';

  if (recienListo[id] === true) {
    html +=
      '<div class="listo">✅ ¡Listo! Abre el <b>launcher de Minecraft</b>, elige el perfil ' +
      `<b>«${esc(p.nombreLauncher)}»</b> y dale a <b>Jugar</b>.</div>`;
  }

  if (p.opciones.length > 0) {
    html +=
      '<div class="extras"><h3>Extras recomendados</h3>' +
      '<p class="nota">Vienen marcados los que usamos en el servidor. Desmarca lo que no quieras y aprieta «Actualizar».</p>' +
      renderOpciones(p, ocupado) +
      '</div>';
  }

  html += '<div class="pie">';
  if (p.respaldo) html += '<button class="enlace deshacer">↩ Volver a la versión anterior</button>';
  html += '<button class="enlace carpeta">📁 Abrir carpeta del perfil</button></div>';
  return html + '</section>';
}

function posicionCategoria(categoria) {
  const i = ORDEN_CATEGORIAS.indexOf(categoria);
  return i < 0 ? 99 : i + 1;
}

function renderOpciones(p, ocupado) {
  const grupos = new Map();
  for (const o of p.opciones) {
    if (!grupos.has(o.categoria)) grupos.set(o.categoria, []);
    grupos.get(o.categoria).push(o);
  }
  // sort es estable: las categorías fuera de la tabla quedan en el orden en que aparecen.
  const categorias = [...grupos.keys()].sort((a, b) => posicionCategoria(a) - posicionCategoria(b));
  const sel = seleccion[p.id];
  let html = '';
  for (const categoria of categorias) {
    const titulo = Object.hasOwn(CATEGORIAS, categoria) ? CATEGORIAS[categoria] : categoria;
    html += `<div class="grupo-titulo">${esc(titulo)}</div><div class="opciones">`;
    for (const o of grupos.get(categoria)) {
      const marcada = sel !== undefined && sel[o.clave] === true;
      html +=
        `<label class="opcion" title="${esc(o.descripcion)}">` +
        `<span class="txt"><b>${esc(o.nombre)}</b><small>${esc(o.descripcion)}</small></span>` +
        `<input type="checkbox" data-clave="${esc(o.clave)}"${marcada ? ' checked' : ''}${ocupado ? ' disabled' : ''}>` +
        '</label>';
    }
    html += '</div>';
  }
  return html;
}

function textoEstado(p) {
  if (p.estado === 'no_instalado') return { ico: '•', txt: 'Todavía no está instalado' };
  if (p.estado === 'al_dia') return { ico: '✓', txt: 'Todo al día' };
  const partes = [];
  if (p.descargar !== 0) partes.push(`${p.descargar} para descargar`);
  if (p.quitar !== 0) partes.push(`${p.quitar} para quitar`);
  return {
    ico: '↑',
    txt: partes.length > 0 ? 'Hay cambios: ' + partes.join(', ') : 'Hay que actualizar el perfil del launcher',
  };
}

function textoBoton(p) {
  if (trabajando[p.id] === true) return 'Trabajando…';
  if (p.estado === 'no_instalado') return 'Instalar';
  if (p.estado === 'al_dia') return 'Revisar de nuevo';
  return 'Actualizar';
}

function reemplazarPerfil(nuevo) {
  vista.perfiles = vista.perfiles.map((p) => (p.id === nuevo.id ? nuevo : p));
  render();
  estadoServidores();
}

// ---------- Acciones de un perfil y progreso ----------

async function sincronizar(id) {
  trabajando[id] = true;
  recienListo[id] = false;
  perfilEnProgreso = id;
  render();

  let nuevo;
  try {
    nuevo = await invoke('sincronizar', { perfil: id, seleccion: seleccion[id] });
  } catch (e) {
    trabajando[id] = false;
    perfilEnProgreso = null;
    render();
    if (e?.codigo === 'launcher_abierto' || e?.codigo === 'juego_abierto') {
      const titulo = e.codigo === 'launcher_abierto' ? 'Cierra el launcher de Minecraft' : 'Cierra Minecraft';
      if (await avisar(titulo, mensaje(e) + ' Cuando lo hayas cerrado, aprieta «Reintentar».')) sincronizar(id);
    } else {
      avisar('No se pudo completar', mensaje(e));
    }
    return;
  }
  recienListo[id] = true;
  trabajando[id] = false;
  perfilEnProgreso = null;
  reemplazarPerfil(nuevo);
}

// Un aviso que llega con el diálogo abierto lo reemplaza; quien esperaba el anterior recibe "no".
let respuestaAviso = null;

function avisar(titulo, texto) {
  const dlg = $('#dlg-aviso');
  $('#aviso-titulo').textContent = titulo;
  $('#aviso-texto').textContent = texto;
  if (respuestaAviso) respuestaAviso(false);
  return new Promise((resolver) => {
    respuestaAviso = resolver;
    dlg.onclose = () => {
      respuestaAviso = null;
      resolver(dlg.returnValue === 'ok');
    };
    if (!dlg.open) {
      // Escape no cambia returnValue: sin esto valdría la respuesta de la vez anterior.
      dlg.returnValue = '';
      dlg.showModal();
    }
  });
}

async function refrescar(id) {
  trabajando[id] = true;
  render();
  try {
    const nuevo = await invoke('revisar', { perfil: id, seleccion: seleccion[id] });
    reemplazarPerfil(nuevo);
    if (nuevo.estado === 'al_dia') toast('Revisado: está todo al día ✓');
  } catch (e) {
    toast(mensaje(e));
  }
  trabajando[id] = false;
  render();
}

// Un solo temporizador para toda la página: una ráfaga de cambios manda una sola revisión.
function revisar(id) {
  clearTimeout(temporizadorRevisar);
  temporizadorRevisar = setTimeout(async () => {
    temporizadorRevisar = null;
    try {
      reemplazarPerfil(await invoke('revisar', { perfil: id, seleccion: seleccion[id] }));
    } catch (e) {
      toast(mensaje(e));
    }
  }, 250);
}

async function deshacer(id) {
  const seguir = await avisar(
    '¿Volver a la versión anterior?',
    'Se deshace la última actualización de este perfil. Tus mundos y ajustes no se tocan.',
  );
  if (!seguir) return;
  try {
    await invoke('deshacer', { perfil: id });
  } catch (e) {
    avisar('No se pudo deshacer', mensaje(e));
    return;
  }
  recienListo[id] = false;
  toast('Listo: volviste a la versión anterior.');
  await cargar();
}

async function abrirCarpeta(id) {
  try {
    await invoke('abrir_carpeta', { perfil: id });
  } catch (e) {
    toast(mensaje(e));
  }
}

function mostrarProgreso(progreso) {
  if (perfilEnProgreso === null) return;
  const tarjeta = tarjetaDe(perfilEnProgreso);
  if (!tarjeta) return;
  const { fase, hecho, total, detalle } = progreso;
  let ancho;
  let texto;
  if (fase === 'listo') {
    ancho = 100;
    texto = '¡Listo!';
  } else if (fase === 'aplicando') {
    ancho = 96;
    texto = 'Instalando…';
  } else if (total !== 0) {
    // Multiplicar antes de dividir: 13 de 184 da 6,5 exacto y sube a 7.
    ancho = Math.round((hecho * 92) / total);
    texto = `Descargando ${hecho} de ${total}` + (detalle ? ` · ${detalle}` : '');
  } else {
    ancho = 4;
    texto = 'Revisando archivos…';
  }
  tarjeta.querySelector('.relleno').style.width = ancho + '%';
  tarjeta.querySelector('.progreso-txt').textContent = texto;
}

// ---------- Ajustes ----------

function abrirAjustes() {
  if (vista === null) return;
  const primero = vista.perfiles[0];
  const minima = primero ? primero.ramMinimaMb : 4096;

  const ram = $('#ram');
  // El tope va antes que el valor, o el valor quedaría recortado al tope del documento.
  ram.max = String(Math.max(4096, Math.floor((vista.ramTotalMb * 0.75) / 512) * 512));
  ram.value = String(vista.ramElegidaMb ?? primero?.ramMb ?? minima);
  const mostrarRam = () => {
    $('#ram-valor').textContent = gb(Number(ram.value));
  };
  mostrarRam();
  ram.oninput = mostrarRam;

  $('#ram-ayuda').textContent = `Mínimo recomendado: ${gb(minima)} · Tu PC tiene ${gb(vista.ramTotalMb)}`;
  $('#url-servidor').value = vista.servidor;
  $('#segundo-plano').checked = vista.segundoPlano === true;
  $('#auto-actualizar').checked = vista.autoActualizar === true;
  $('#version-app').textContent = 'Pellicord ' + vista.versionApp;

  const dlg = $('#dlg-ajustes');
  // Escape no cambia returnValue: sin esto un "Guardar" anterior volvería a guardar.
  dlg.returnValue = '';
  dlg.showModal();
}

// El valor de un campo URL sin saltos de línea ni espacios en los extremos, como lo entrega el
// estándar; Chromium deja tal cual lo que se escribió.
function valorUrl(campo) {
  return campo.value.replace(/[\r\n]/g, '').replace(/^[\t\f ]+|[\t\f ]+$/g, '');
}

async function guardarAjustes() {
  const ram = Number($('#ram').value);
  const primero = vista.perfiles[0];
  try {
    await invoke('guardar_ajustes', {
      servidor: valorUrl($('#url-servidor')),
      ramMb: primero !== undefined && ram === primero.ramMinimaMb ? null : ram,
      segundoPlano: $('#segundo-plano').checked,
      autoActualizar: $('#auto-actualizar').checked,
    });
  } catch (e) {
    toast(mensaje(e));
    return;
  }
  toast('Ajustes guardados. Aprieta «Actualizar» para aplicarlos al launcher.');
  await cargar();
}

// ---------- Actualizaciones del programa y estado de los servidores ----------

function mostrarVersionNueva(version) {
  $('#nueva-version').textContent = version;
  $('#banner-update').classList.remove('oculto');
}

async function buscarActualizacion(silencioso) {
  try {
    const version = await invoke('buscar_actualizacion');
    if (typeof version === 'string' && version !== '') mostrarVersionNueva(version);
    else if (!silencioso) toast('Ya tienes la última versión.');
  } catch (e) {
    if (!silencioso) toast(mensaje(e));
  }
}

async function instalarActualizacion() {
  const boton = $('#btn-update');
  boton.disabled = true;
  boton.textContent = 'Descargando…';
  try {
    // Si se instala, el programa se reinicia y no llega respuesta.
    await invoke('instalar_actualizacion');
  } catch (e) {
    toast(mensaje(e));
    boton.disabled = false;
    boton.textContent = 'Actualizar ahora';
  }
}

function chipDe(id) {
  return tarjetaDe(id)?.querySelector('.chip.mc') ?? null;
}

function estadoServidores() {
  if (vista === null) return;
  for (const p of vista.perfiles) {
    if (p.servidor == null) continue;
    const { id } = p;
    const { ip, nombre } = p.servidor;
    const chip = chipDe(id);
    if (chip && ultimoEstadoMc.has(ip)) pintar(chip, ultimoEstadoMc.get(ip), nombre);
    invoke('estado_servidor', { direccion: ip }).then(
      (estado) => {
        ultimoEstadoMc.set(ip, estado);
        // Se busca de nuevo: un redibujo pudo reemplazar el chip mientras tanto.
        const actual = chipDe(id);
        if (actual) pintar(actual, estado, nombre);
      },
      () => {},
    );
  }
}

function pintar(chip, estado, nombre) {
  const enLinea = estado.enLinea === true;
  chip.classList.toggle('en-linea', enLinea);
  chip.classList.toggle('fuera', !enLinea);
  // Solo lo que cambió: reescribir lo mismo obliga al motor a volver a medir la página.
  const texto = enLinea ? `${nombre}: ${estado.jugadores}/${estado.maximo} en línea` : `${nombre}: apagado`;
  if (chip.textContent !== texto) chip.textContent = texto;
  const titulo = enLinea && estado.nombres.length > 0 ? 'Jugando: ' + estado.nombres.join(', ') : chip.dataset.mc;
  if (chip.title !== titulo) chip.title = titulo;
}
