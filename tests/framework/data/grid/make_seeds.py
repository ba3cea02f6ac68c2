#!/usr/bin/env python3
"""Writes the seed inputs of the grid and stack fuzz targets: one small grid
and one small stack in each form the readers take (ASCII, float, double),
each with a missing value. Run from this folder: python3 make_seeds.py"""
import struct

COLUMNS, ROWS, XLL, YLL, CELL, NODATA = 3, 2, 10.5, 20.0, 100.0, -9999.0
VALUES = [1.5, -9999.0, 3.0, 4.25, 5.0, 6.0]
LEVELS = 1  # levels 0..1 in every cell of the stacks


def binary(fmt, values):
    return b"".join(struct.pack("<" + fmt, v) for v in values)


def header(levels=0.0):
    return [COLUMNS, ROWS, XLL, YLL, CELL, NODATA, 0, 0, 0, 0, 0, levels]


with open("seeds/ascii.asc", "w") as f:
    f.write(f"ncols {COLUMNS}\nnrows {ROWS}\nxllcorner {XLL}\nyllcorner {YLL}\n"
            f"cellsize {CELL}\nNODATA_value {NODATA:g}\n")
    for r in range(ROWS):
        f.write(" ".join(f"{v:g}" for v in VALUES[r * COLUMNS:(r + 1) * COLUMNS]) + "\n")
for name, fmt in (("float.flt", "f"), ("double.dbl", "d")):
    with open("seeds/" + name, "wb") as f:
        f.write(binary(fmt, header() + VALUES))

stack = [v + k for v in VALUES for k in range(LEVELS + 1)]
with open("../stack/seeds/ascii.stk", "w") as f:
    names = ["stack_ncols", "nrows", "xll", "yll", "cs", "nodata", "cnt", "min", "max", "sum",
             "average", "numlevels"]
    for name, value in zip(names, header(LEVELS)):
        f.write(f"{name}\t{value:g}\n")
    f.write("".join(f"{v:g}\n" for v in stack))
for name, fmt in (("float.stk", "f"), ("double.stk", "d")):
    with open("../stack/seeds/" + name, "wb") as f:
        f.write(binary(fmt, header(LEVELS) + stack))
