#!/usr/bin/env python3
"""Revisa que los #include de src/ vayan en un solo sentido entre capas.

Orden, de abajo hacia arriba:
  base ← registros ← ajustes, remoto ← sync, launcher, estado_mc ← app, config
  ← plataforma/linux ← main.cpp
Una carpeta incluye de la suya y de capas más bajas; dos carpetas de la misma capa no se
incluyen entre sí. Los encabezados que están directo en plataforma/ son interfaces puras: los
puede incluir cualquiera y ellos solo incluyen de base/ y de otras interfaces. Los encabezados
generados ("pellicord/...") valen en todas partes.

Uso: revisar_capas.py [carpeta src]. Sale con 1 y una línea por include mal puesto.
"""
import pathlib
import re
import sys

CAPAS = {
    "base": 0,
    "registros": 1,
    "ajustes": 2,
    "remoto": 2,
    "sync": 3,
    "launcher": 3,
    "estado_mc": 3,
    "app": 4,
    "config": 4,
    "plataforma/linux": 5,
    "main.cpp": 6,
}
INTERFAZ = "plataforma"  # solo los encabezados que están directo en plataforma/
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def unidad(relativa: str):
    """La unidad de una ruta relativa a src/ ("remoto/http.hpp" → "remoto"), o None."""
    partes = relativa.split("/")
    if relativa == "main.cpp":
        return "main.cpp"
    if partes[0] == "plataforma":
        if len(partes) == 2:
            return INTERFAZ
        if partes[1] == "linux":
            return "plataforma/linux"
        return None
    return partes[0] if partes[0] in CAPAS and len(partes) > 1 else None


def permitido(origen: str, destino: str) -> bool:
    if destino == INTERFAZ:
        return True
    if origen == INTERFAZ:
        return destino == "base"
    if origen == destino:
        return True
    return CAPAS[destino] < CAPAS[origen]


def revisar(src: pathlib.Path) -> list[str]:
    errores = []
    for archivo in sorted(src.rglob("*")):
        if archivo.suffix not in (".hpp", ".cpp") or not archivo.is_file():
            continue
        relativa = archivo.relative_to(src).as_posix()
        origen = unidad(relativa)
        if origen is None:
            errores.append(f"{relativa}: fuera de las capas conocidas")
            continue
        for numero, linea in enumerate(archivo.read_text(encoding="utf-8").splitlines(), 1):
            m = INCLUDE.match(linea)
            if not m:
                continue
            incluido = m.group(1)
            if incluido.startswith("pellicord/"):
                continue
            destino = unidad(incluido)
            if destino is None:
                errores.append(f"{relativa}:{numero}: include fuera de las capas conocidas: {incluido}")
            elif not permitido(origen, destino):
                errores.append(f"{relativa}:{numero}: {origen} no puede incluir {incluido} ({destino})")
    return errores


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    errores = revisar(src)
    for e in errores:
        print(e, file=sys.stderr)
    if errores:
        print(f"capas: {len(errores)} include(s) en el sentido contrario", file=sys.stderr)
        return 1
    print("capas: bien")
    return 0


if __name__ == "__main__":
    sys.exit(main())
