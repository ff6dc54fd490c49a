// Provisional: la página verdadera lo reemplaza. Pide la vista al cargar, como la verdadera.
'use strict';
const { invoke } = window.__PELLICORD__;
invoke('cargar').then(
  (vista) => { document.getElementById('contenido').textContent = JSON.stringify(vista); },
  (e) => { document.getElementById('contenido').textContent = typeof e === 'string' ? e : e.mensaje; },
);
