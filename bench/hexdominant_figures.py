#!/usr/bin/python3
"""Figures of a hex-dominant mesh file for the report table, one "name value"
line each: element counts by type, hexahedra's share of the volume, the
smallest scaled Jacobian of the hexahedra (the smallest over the eight
corners of the triple product of the three unit edge vectors) and the
smallest dihedral angle of the tetrahedra (degrees). A figure without
elements of its kind is "-".

Usage: hexdominant_figures.py MESH
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
from meshcheck import CORNERS, LINEAR, NCORNER, dihedral_angles, elem_volume, meshio  # noqa: E402


def min_scaled_jacobian(p, c):
    worst = np.full(len(c), np.inf)
    for corner, a, b, d in CORNERS["hexahedron"]:
        e = [p[c[:, k]] - p[c[:, corner]] for k in (a, b, d)]
        e = [v / np.maximum(np.linalg.norm(v, axis=1)[:, None], 1e-300) for v in e]
        worst = np.minimum(worst, np.einsum("ij,ij->i", e[0], np.cross(e[1], e[2])))
    return float(worst.min())


def main():
    m = meshio.read(sys.argv[1])
    p = m.points.astype(float)
    blocks = {}
    for b in m.cells:
        kind = LINEAR.get(b.type, b.type)
        if kind in NCORNER:
            blocks.setdefault(kind, []).append(b.data[:, :NCORNER[kind]])
    blocks = {k: np.concatenate(v) for k, v in blocks.items()}
    volume = {k: float(np.abs(elem_volume(p, k, c)).sum()) for k, c in blocks.items()}
    total = sum(volume.values())
    for kind in ("hexahedron", "wedge", "pyramid", "tetra"):
        print(kind, len(blocks.get(kind, [])))
    print("hex_volume_share", "%.4f" % (volume.get("hexahedron", 0.0) / total) if total > 0 else "-")
    print("hex_min_scaled_jacobian", "%.4f" % min_scaled_jacobian(p, blocks["hexahedron"])
          if "hexahedron" in blocks else "-")
    print("tet_min_dihedral_deg", "%.3f" % dihedral_angles(p, blocks["tetra"]).min() if "tetra" in blocks else "-")


if __name__ == "__main__":
    main()
