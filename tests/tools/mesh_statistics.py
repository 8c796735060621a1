#!/usr/bin/python3
"""Figures of a volume mesh file recomputed from its nodes, for comparing with
the quality statistics file the mesher writes.

Reads any volume mesh that meshio reads and prints one "name value" line per
figure: elements, volume (summed signed element volumes), tets, and over the
tetrahedra the radius ratio circumradius / inradius as rr_min, rr_max,
rr_mean (1e32 for a tetrahedron whose inradius is not above the tolerance,
as the mesher counts it). Exit 2 when the file cannot be read.

Usage: mesh_statistics.py MESH [--tolerance 1e-5]
"""
import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from meshcheck import LINEAR, NCORNER, TRI_FACES, elem_volume, meshio, triple  # noqa: E402


def circum_over_in(p, c, tolerance):
    a, b, cc, d = (p[c[:, i]] for i in range(4))
    v = np.abs(triple(p, c)) / 6.0
    area = np.zeros(len(c))
    for f in TRI_FACES["tetra"]:
        x, y, z = (p[c[:, i]] for i in f)
        area += 0.5 * np.linalg.norm(np.cross(y - x, z - x), axis=1)
    r_in = 3 * v / np.maximum(area, 1e-300)
    ab, ac, ad = b - a, cc - a, d - a
    num = (np.einsum("ij,ij->i", ad, ad)[:, None] * np.cross(ab, ac)
           + np.einsum("ij,ij->i", ac, ac)[:, None] * np.cross(ad, ab)
           + np.einsum("ij,ij->i", ab, ab)[:, None] * np.cross(ac, ad))
    r_circ = np.linalg.norm(num, axis=1) / np.maximum(12 * v, 1e-300)
    return np.where(r_in > tolerance, r_circ / np.maximum(r_in, 1e-300), 1e32)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mesh")
    ap.add_argument("--tolerance", type=float, default=1e-5)
    args = ap.parse_args()
    try:
        m = meshio.read(args.mesh)
    except Exception as e:  # any reader failure is the file's
        print("cannot read %s: %s" % (args.mesh, e))
        sys.exit(2)
    p = m.points.astype(float)
    n, volume, rr = 0, 0.0, []
    for block in m.cells:
        kind = LINEAR.get(block.type, block.type)
        if kind not in NCORNER:
            continue
        c = block.data[:, :NCORNER[kind]]
        n += len(c)
        volume += float(np.sum(elem_volume(p, kind, c)))
        if kind == "tetra":
            rr.append(circum_over_in(p, c, args.tolerance))
    rr = np.concatenate(rr) if rr else np.zeros(0)
    print("elements %d" % n)
    print("volume %.17g" % abs(volume))
    print("tets %d" % len(rr))
    if len(rr):
        print("rr_min %.17g" % rr.min())
        print("rr_max %.17g" % rr.max())
        print("rr_mean %.17g" % rr.mean())


if __name__ == "__main__":
    main()
