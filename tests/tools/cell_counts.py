#!/usr/bin/python3
"""Prints "type count" per cell block of a mesh file as meshio reads it, then
"points N". Exit non-zero when meshio cannot read the file.

Usage: cell_counts.py MESH
"""
import sys

import meshio
import meshio._mesh

# Debian's meshio 5.0 maps C3D15 and C3D13 to cell types its own dimension
# table lacks (a KeyError after parsing); the entries are supplied so that
# its reader can finish.
for t in ("wedge15", "pyramid13"):
    meshio._mesh.topological_dimension.setdefault(t, 3)
m = meshio.read(sys.argv[1])
for c in m.cells:
    print(c.type, len(c.data))
print("points", len(m.points))
