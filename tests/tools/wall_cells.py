#!/usr/bin/python3
"""Prints "type count" for the boundary faces of a volume mesh by the type of
the one element that owns each face (a face owned by two elements is
interior; faces are compared by their sorted corner ids). A mesh whose walls
all carry boundary layers shows only wedges and hexahedra here.

Usage: wall_cells.py MESH
"""
import sys
from collections import Counter

import meshio
import meshio._mesh

for t in ("wedge15", "pyramid13"):
    meshio._mesh.topological_dimension.setdefault(t, 3)

FACES = {
    "tetra": [(0, 2, 1), (0, 1, 3), (1, 2, 3), (0, 3, 2)],
    "pyramid": [(0, 3, 2, 1), (0, 1, 4), (1, 2, 4), (2, 3, 4), (3, 0, 4)],
    "wedge": [(0, 2, 1), (3, 4, 5), (0, 1, 4, 3), (1, 2, 5, 4), (2, 0, 3, 5)],
    "hexahedron": [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)],
}

m = meshio.read(sys.argv[1])
owners = {}
for block in m.cells:
    faces = FACES.get(block.type)
    if faces is None:
        continue
    for cell in block.data:
        for f in faces:
            key = tuple(sorted(int(cell[i]) for i in f))
            owners.setdefault(key, []).append(block.type)
count = Counter(o[0] for o in owners.values() if len(o) == 1)
for t, n in sorted(count.items()):
    print(t, n)
