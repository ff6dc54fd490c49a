// Servidor local de la página con las mismas cabeceras que la ventana del programa:
// solo los cuatro archivos de ui/, cada uno con su tipo, y la política de seguridad
// (completada con el resumen de app.js) solo en las páginas ".html".
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const RAIZ = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const ARCHIVO_POLITICA = path.join(RAIZ, 'src/config/politica.txt');

export const TIPOS = {
  '/index.html': 'text/html; charset=utf-8',
  '/app.js': 'text/javascript; charset=utf-8',
  '/estilos.css': 'text/css; charset=utf-8',
  '/icono.png': 'image/png',
};

// "'sha256-" + base64 estándar (con relleno) del SHA-256 de los bytes + "'": 53 caracteres.
export function fuenteHash(bytes) {
  return `'sha256-${crypto.createHash('sha256').update(bytes).digest('base64')}'`;
}

// La política no trae script-src: la directiva se agrega al final, con el origen propio y los
// resúmenes, separada por "; " como las demás.
export function completarPolitica(politica, hashes) {
  if (/(^|;)\s*script-src(\s|;|$)/i.test(politica)) {
    throw new Error('la política ya tiene script-src: completarla cambiaría de regla');
  }
  return `${politica}; script-src 'self' ${hashes.join(' ')}`;
}

export function politicaDePagina() {
  const politica = fs.readFileSync(ARCHIVO_POLITICA, 'utf8');
  const app = fs.readFileSync(path.join(RAIZ, 'ui/app.js'));
  return completarPolitica(politica, [fuenteHash(app)]);
}

export async function iniciarServidor() {
  const politica = politicaDePagina();
  const contenido = new Map();
  for (const clave of Object.keys(TIPOS)) {
    contenido.set(clave, fs.readFileSync(path.join(RAIZ, 'ui', clave.slice(1))));
  }
  const servidor = http.createServer((pedido, respuesta) => {
    const ruta = pedido.url.split('?')[0];
    const cuerpo = contenido.get(ruta);
    if (pedido.method !== 'GET' || cuerpo === undefined) {
      respuesta.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
      respuesta.end('no encontrado');
      return;
    }
    const cabeceras = { 'Content-Type': TIPOS[ruta] };
    if (ruta.endsWith('.html')) cabeceras['Content-Security-Policy'] = politica;
    respuesta.writeHead(200, cabeceras);
    respuesta.end(cuerpo);
  });
  await new Promise((listo) => servidor.listen(0, '127.0.0.1', listo));
  const { port } = servidor.address();
  return {
    base: `http://127.0.0.1:${port}`,
    politica,
    cerrar: () => new Promise((listo) => servidor.close(listo)),
  };
}
