#!/usr/bin/python3
"""Where a hex-dominant mesh keeps its tetrahedra, from the mesh file alone.

  1. The hexahedra's share of the volume by layer: an element's layer is the
     smallest number of edge steps from one of its nodes to the boundary (a
     quadrilateral facing two triangles counts as inside, as --MKHDM leaves
     them).
  2. Lattice cells: from every node, the cell spanned by its edges nearest
     the +x, +y and +z axes (within --tol degrees) when its eight corners
     close up; how many such cells are hexahedra of the mesh, and how many
     nodes start no cell. Cells that the packing laid out and the
     conversion missed show here as cells that are not hexahedra; tets
     between lattice grains show as nodes that start no cell. Meaningful
     where the packing's axes are the world axes (isotropic default words).

Usage: hexdominant_leftover.py MESH [--tol 25]
"""
import argparse
import os
import sys
from collections import defaultdict, deque

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
from meshcheck import LINEAR, NCORNER, elem_volume, meshio  # noqa: E402

FACES = {
    "tetra": [(0, 2, 1), (0, 1, 3), (1, 2, 3), (0, 3, 2)],
    "pyramid": [(0, 3, 2, 1), (0, 1, 4), (1, 2, 4), (2, 3, 4), (3, 0, 4)],
    "wedge": [(0, 2, 1), (3, 4, 5), (0, 1, 4, 3), (1, 2, 5, 4), (2, 0, 3, 5)],
    "hexahedron": [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)],
}
EDGES = {
    "tetra": [(0, 1), (1, 2), (2, 0), (0, 3), (1, 3), (2, 3)],
    "pyramid": [(0, 1), (1, 2), (2, 3), (3, 0), (0, 4), (1, 4), (2, 4), (3, 4)],
    "wedge": [(0, 1), (1, 2), (2, 0), (3, 4), (4, 5), (5, 3), (0, 3), (1, 4), (2, 5)],
    "hexahedron": [(0, 1), (1, 2), (2, 3), (3, 0), (4, 5), (5, 6), (6, 7), (7, 4), (0, 4), (1, 5), (2, 6), (3, 7)],
}


def boundary_nodes(blocks):
    count = defaultdict(int)
    for kind, c in blocks.items():
        for f in FACES[kind]:
            for row in c[:, f]:
                count[tuple(sorted(row))] += 1
    # A quadrilateral with one user whose two halves along a diagonal are
    # triangles with one user each lies inside.
    if "hexahedron" in blocks:
        for f in FACES["hexahedron"]:
            for a, b, c, d in blocks["hexahedron"][:, f]:
                q = tuple(sorted((a, b, c, d)))
                if count[q] != 1:
                    continue
                for t1, t2 in (((a, b, c), (a, c, d)), ((a, b, d), (b, c, d))):
                    k1, k2 = tuple(sorted(t1)), tuple(sorted(t2))
                    if count.get(k1) == 1 and count.get(k2) == 1:
                        count[q] = count[k1] = count[k2] = 2
                        break
    nodes = set()
    for f, n in count.items():
        if n == 1:
            nodes.update(f)
    return nodes


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mesh")
    ap.add_argument("--tol", type=float, default=25.0)
    args = ap.parse_args()
    m = meshio.read(args.mesh)
    p = m.points.astype(float)
    parts = defaultdict(list)
    for b in m.cells:
        kind = LINEAR.get(b.type, b.type)
        if kind in NCORNER:
            parts[kind].append(b.data[:, :NCORNER[kind]])
    blocks = {k: np.concatenate(v) for k, v in parts.items()}

    neighbour = defaultdict(set)
    for kind, c in blocks.items():
        for a, b in EDGES[kind]:
            for x, y in zip(c[:, a], c[:, b]):
                neighbour[x].add(y)
                neighbour[y].add(x)
    border = boundary_nodes(blocks)
    depth = np.full(len(p), -1)
    queue = deque(border)
    for n in border:
        depth[n] = 0
    while queue:
        a = queue.popleft()
        for b in neighbour[a]:
            if depth[b] < 0:
                depth[b] = depth[a] + 1
                queue.append(b)

    volume = {k: np.abs(elem_volume(p, k, c)) for k, c in blocks.items()}
    layer = {k: depth[c].min(axis=1) for k, c in blocks.items()}
    top = max(int(v.max()) for v in layer.values())
    print("layer  volume  hex_share  hexahedra  tetrahedra")
    for d in range(top + 1):
        total = sum(float(volume[k][layer[k] == d].sum()) for k in blocks)
        hexv = float(volume["hexahedron"][layer["hexahedron"] == d].sum()) if "hexahedron" in blocks else 0.0
        nh = int((layer["hexahedron"] == d).sum()) if "hexahedron" in blocks else 0
        nt = int((layer["tetra"] == d).sum()) if "tetra" in blocks else 0
        print("%5d %8.4g %10.3f %10d %11d" % (d, total, hexv / total if total > 0 else 0.0, nh, nt))

    hexes = set()
    if "hexahedron" in blocks:
        hexes = {frozenset(row) for row in blocks["hexahedron"].tolist()}
    limit = np.cos(np.radians(args.tol))

    def step(n, a):
        best, score = None, limit
        for o in neighbour[n]:
            v = p[o] - p[n]
            length = np.linalg.norm(v)
            if length > 0 and v[a] / length > score:
                best, score = o, v[a] / length
        return best

    tally = defaultdict(int)
    for n in neighbour:
        x, y, z = step(n, 0), step(n, 1), step(n, 2)
        where = "inside" if depth[n] > 0 else "boundary"
        if x is None or y is None or z is None:
            tally[where + " nodes without a cell"] += 1
            continue
        xy, xz, yz = step(x, 1), step(x, 2), step(y, 2)
        xyz = step(xy, 2) if xy is not None else None
        closed = (xy is not None and xy == step(y, 0) and xz is not None and xz == step(z, 0) and yz is not None
                  and yz == step(z, 1) and xyz is not None and xyz == step(xz, 1) and xyz == step(yz, 0))
        if not closed:
            tally[where + " nodes without a cell"] += 1
            continue
        corners = (n, x, xy, y, z, xz, xyz, yz)
        touches = "boundary" if min(depth[c] for c in corners) == 0 else "inside"
        tally["%s cells that are %s" % (touches, "hexahedra" if frozenset(corners) in hexes else "not hexahedra")] += 1
    for key in sorted(tally):
        print("%-34s %d" % (key, tally[key]))


if __name__ == "__main__":
    main()
