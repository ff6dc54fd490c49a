// Registros del núcleo tal como llegan a la página, con todas sus claves.

export function opcion(clave, campos = {}) {
  return {
    clave,
    nombre: clave.split('/').pop(),
    descripcion: '',
    categoria: clave.includes('/') ? clave.split('/')[0] : '',
    marcado: false,
    ...campos,
  };
}

export function perfil(id, campos = {}) {
  const nombre = campos.nombre ?? `Perfil ${id}`;
  return {
    id,
    nombre,
    nombreLauncher: `Ostrel – ${nombre}`,
    descripcion: '',
    minecraft: '1.21.1',
    loader: 'Fabric 0.16.5',
    estado: 'no_instalado',
    descargar: 0,
    quitar: 0,
    opciones: [],
    carpeta: `/home/jugador/.minecraft/pellicord/${id}`,
    respaldo: null,
    ramMb: 4096,
    ramMinimaMb: 4096,
    servidor: null,
    ...campos,
  };
}

export function vista(perfiles, campos = {}) {
  return {
    versionApp: '0.1.3',
    servidor: 'https://servidor.pellicord.cl:8443/pellicord/',
    nombreServidor: 'Servidor Ostrel',
    anuncio: null,
    perfiles,
    ramTotalMb: 16384,
    ramElegidaMb: null,
    avisoMinecraft: null,
    segundoPlano: true,
    autoActualizar: true,
    ...campos,
  };
}

export function estadoMc(campos = {}) {
  return { enLinea: true, jugadores: 0, maximo: 20, version: '1.21.1', nombres: [], ...campos };
}

// Respuestas de arranque: la vista dada y ninguna versión nueva; el resto queda pendiente.
export function arranque(v, extra = {}) {
  return { cargar: { valor: v }, buscar_actualizacion: { valor: null }, ...extra };
}
