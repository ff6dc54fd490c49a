#!/usr/bin/env python3
"""Dibuja el logo de Pellicord (128 x 128, RGBA) y lo escribe como PNG en ui/icono.png.

Con --empaquetado escribe además los iconos del paquete en icons/: 32x32.png, 128x128.png y
128x128@2x.png (256 x 256), dibujados a su tamaño (no escalados desde el de 128).

Solo usa la biblioteca estándar (zlib): la compilación no lo necesita, los PNG van en el
repositorio; sirve para volver a dibujarlos.
"""
import struct
import sys
import zlib
from pathlib import Path

LADO = 128
MUESTRAS = 4  # submuestras por eje para suavizar los bordes


def dentro_poligono(x, y, puntos):
    dentro = False
    n = len(puntos)
    for i in range(n):
        x1, y1 = puntos[i]
        x2, y2 = puntos[(i + 1) % n]
        if (y1 > y) != (y2 > y):
            xc = x1 + (y - y1) * (x2 - x1) / (y2 - y1)
            if x < xc:
                dentro = not dentro
    return dentro


def dentro_redondeado(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def mezclar(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


# Cubo isométrico centrado un poco arriba, con una flecha hacia abajo encima.
C = (64.0, 60.0)
A = 30.0  # medio ancho del cubo
H = 17.0  # medio alto de la cara superior
ARRIBA = [(C[0], C[1] - 2 * H), (C[0] + A, C[1] - H), (C[0], C[1]), (C[0] - A, C[1] - H)]
IZQUIERDA = [(C[0] - A, C[1] - H), (C[0], C[1]), (C[0], C[1] + 2 * H + 4), (C[0] - A, C[1] + H + 4)]
DERECHA = [(C[0] + A, C[1] - H), (C[0], C[1]), (C[0], C[1] + 2 * H + 4), (C[0] + A, C[1] + H + 4)]
FLECHA = [
    (58, 26), (70, 26), (70, 40), (79, 40), (64, 55), (49, 40), (58, 40),
]


def color_muestra(x, y):
    """Color (r, g, b, a) de un punto, con a en 0..1."""
    if not dentro_redondeado(x, y, 4, 4, 124, 124, 26):
        return None
    # Fondo: degradado diagonal de verde bosque a turquesa.
    t = (x + y) / 256.0
    fondo = mezclar((22, 101, 72), (18, 140, 150), t)
    if dentro_poligono(x, y, FLECHA):
        return (255, 214, 92)
    if dentro_poligono(x, y, ARRIBA):
        return (142, 214, 120)
    if dentro_poligono(x, y, IZQUIERDA):
        return (150, 104, 66)
    if dentro_poligono(x, y, DERECHA):
        return (112, 76, 48)
    return fondo


def dibujar(lado=LADO):
    """Los píxeles de un logo de `lado` x `lado`: el dibujo está en coordenadas de 128."""
    filas = []
    escala = LADO / lado
    paso = 1.0 / MUESTRAS
    for py in range(lado):
        fila = bytearray([0])  # filtro "None"
        for px in range(lado):
            r = g = b = 0.0
            cubiertas = 0
            for sy in range(MUESTRAS):
                for sx in range(MUESTRAS):
                    x = (px + (sx + 0.5) * paso) * escala
                    y = (py + (sy + 0.5) * paso) * escala
                    c = color_muestra(x, y)
                    if c is None:
                        continue
                    cubiertas += 1
                    r += c[0]
                    g += c[1]
                    b += c[2]
            if cubiertas:
                fila += bytes([round(r / cubiertas), round(g / cubiertas), round(b / cubiertas),
                               round(255 * cubiertas / MUESTRAS ** 2)])
            else:
                fila += bytes(4)
        filas.append(bytes(fila))
    return b"".join(filas)


def trozo(tipo, datos):
    cuerpo = tipo + datos
    return struct.pack(">I", len(datos)) + cuerpo + struct.pack(">I", zlib.crc32(cuerpo) & 0xFFFFFFFF)


def png(pixeles, lado=LADO):
    cabecera = struct.pack(">IIBBBBB", lado, lado, 8, 6, 0, 0, 0)  # 8 bits, RGBA
    return (b"\x89PNG\r\n\x1a\n" + trozo(b"IHDR", cabecera) +
            trozo(b"IDAT", zlib.compress(pixeles, 9)) + trozo(b"IEND", b""))


# Los iconos del paquete: nombre y lado.
EMPAQUETADO = [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)]


def escribir(destino, lado=LADO):
    destino.write_bytes(png(dibujar(lado), lado))
    print(destino, destino.stat().st_size, "bytes")


if __name__ == "__main__":
    raiz = Path(__file__).resolve().parent.parent
    argumentos = sys.argv[1:]
    if argumentos == ["--empaquetado"]:
        (raiz / "icons").mkdir(exist_ok=True)
        for nombre, lado in EMPAQUETADO:
            escribir(raiz / "icons" / nombre, lado)
        argumentos = []
    escribir(Path(argumentos[0]) if argumentos else raiz / "ui" / "icono.png")
