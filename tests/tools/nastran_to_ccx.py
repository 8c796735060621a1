#!/usr/bin/python3
"""Turns a solid mesh file that meshio reads into a linear-static CalculiX
deck: the nodes within 5% of the height from the bottom are held, those
within 5% of the top carry a downward load.

The solver has no pyramid element: a pyramid goes in as C3D8 with its apex
repeated four times. Hexahedra, wedges and tetrahedra keep their corner
order (meshio's order is the solver's for these three).

Usage: nastran_to_ccx.py MESH DECK.inp
"""
import sys

import numpy as np
import meshio

ELEMENT = {"tetra": "C3D4", "wedge": "C3D6", "hexahedron": "C3D8", "pyramid": "C3D8"}


def corners(kind, row):
    if kind == "pyramid":
        return list(row[:4]) + [row[4]] * 4
    return list(row)


def main():
    mesh = meshio.read(sys.argv[1])
    p = mesh.points
    out = ["*HEADING", "hex-dominant mesh, linear static", "*NODE"]
    out += ["%d, %.17g, %.17g, %.17g" % (i + 1, x, y, z) for i, (x, y, z) in enumerate(p)]
    number = 0
    for block in mesh.cells:
        if block.type not in ELEMENT:
            continue
        out.append("*ELEMENT, TYPE=%s, ELSET=SOLID" % ELEMENT[block.type])
        for row in block.data:
            number += 1
            # The solver takes at most 16 entries a line; eight nodes fit.
            out.append("%d, %s" % (number, ", ".join(str(n + 1) for n in corners(block.type, row))))
    if number == 0:
        sys.exit("no solid element in %s" % sys.argv[1])
    z = p[:, 2]
    height = z.max() - z.min()
    used = np.unique(np.concatenate([b.data.ravel() for b in mesh.cells if b.type in ELEMENT]))
    held = [i for i in used if z[i] <= z.min() + 0.05 * height]
    loaded = [i for i in used if z[i] >= z.max() - 0.05 * height]
    out.append("*NSET, NSET=HELD")
    out += ["%d," % (i + 1) for i in held]
    out.append("*NSET, NSET=LOADED")
    out += ["%d," % (i + 1) for i in loaded]
    out += ["*MATERIAL, NAME=STEEL", "*ELASTIC", "210000, 0.3",
            "*SOLID SECTION, ELSET=SOLID, MATERIAL=STEEL",
            "*STEP", "*STATIC", "*BOUNDARY", "HELD, 1, 3", "*CLOAD"]
    out += ["%d, 3, %.6g" % (i + 1, -1.0 / len(loaded)) for i in loaded]
    out += ["*NODE PRINT, NSET=LOADED", "U", "*END STEP"]
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
