#!/usr/bin/env python3
"""Writes the sample part of the repository: a washer (a flat ring with a
hole) as a closed SRF surface of 256 triangles with outward normals, and its
ASCII STL twin beside it (same name, .stl), which the mesh checker reads.

Usage: scripts/make_sample_part.py [output.srf]   (default samples/washer.srf)
"""
import math
import sys

OUTER, INNER, HEIGHT, SEGMENTS = 20.0, 10.0, 5.0, 32


def washer():
    vertices = []

    def ring(radius, z):
        first = len(vertices)
        for i in range(SEGMENTS):
            a = 2.0 * math.pi * i / SEGMENTS
            vertices.append((radius * math.cos(a), radius * math.sin(a), z))
        return first

    outer_bottom, outer_top = ring(OUTER, 0.0), ring(OUTER, HEIGHT)
    inner_bottom, inner_top = ring(INNER, 0.0), ring(INNER, HEIGHT)
    triangles = []

    def quad(a, b, c, d):  # corners counter-clockwise seen from outside
        triangles.append((a, b, c))
        triangles.append((c, d, a))

    for i in range(SEGMENTS):
        j = (i + 1) % SEGMENTS
        quad(outer_bottom + i, outer_bottom + j, outer_top + j, outer_top + i)  # outer wall
        quad(inner_bottom + j, inner_bottom + i, inner_top + i, inner_top + j)  # wall of the hole
        quad(outer_top + i, outer_top + j, inner_top + j, inner_top + i)  # top
        quad(outer_bottom + j, outer_bottom + i, inner_bottom + i, inner_bottom + j)  # bottom
    return vertices, triangles


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else "samples/washer.srf"
    vertices, triangles = washer()
    with open(name, "w") as f:
        f.write("SURF\n")
        for x, y, z in vertices:
            f.write("V %.9g %.9g %.9g\n" % (x, y, z))
        for t in triangles:
            f.write("F\nV %d %d %d\nE\n" % t)
        f.write("E\n")
    with open(name.rsplit(".", 1)[0] + ".stl", "w") as f:
        f.write("solid washer\n")
        for t in triangles:
            a, b, c = (vertices[i] for i in t)
            u = [b[k] - a[k] for k in range(3)]
            v = [c[k] - a[k] for k in range(3)]
            n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
            length = math.sqrt(sum(x * x for x in n)) or 1.0
            f.write("  facet normal %.9g %.9g %.9g\n    outer loop\n" % tuple(x / length for x in n))
            for x, y, z in (a, b, c):
                f.write("      vertex %.9g %.9g %.9g\n" % (x, y, z))
            f.write("    endloop\n  endfacet\n")
        f.write("endsolid washer\n")


if __name__ == "__main__":
    main()
