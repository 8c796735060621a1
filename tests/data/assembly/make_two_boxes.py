#!/usr/bin/env python3
"""Writes two_boxes.srm: two unit-height boxes side by side, [0,2]x[0,1]x[0,1]
and [2,4]x[0,1]x[0,1], sharing the square x = 2 as one face group that both
volumes list. Each box face is two triangles. Outer face groups 1-5 bound the
first box, 6-10 the second, 11 is the shared square; volumes 1 and 2.

The outer boundary alone (the shared square left out) goes to an ASCII STL
twin (same name, .stl) for the mesh checker.

Usage: make_two_boxes.py [output.srm]   (default: beside this script)
"""
import os
import sys

vertices, index = [], {}


def vertex(x, y, z):
    key = (x, y, z)
    if key not in index:
        index[key] = len(vertices)
        vertices.append(key)
    return index[key]


triangles, groups = [], {}


def square(group, corners):  # corners counter-clockwise seen along the normal
    a, b, c, d = (vertex(*p) for p in corners)
    for t in ((a, b, c), (c, d, a)):
        groups.setdefault(group, []).append(len(triangles))
        triangles.append(t)


def box(x0, x1, first_group, skip_face):
    faces = {
        "-x": [(x0, 0, 0), (x0, 0, 1), (x0, 1, 1), (x0, 1, 0)],
        "+x": [(x1, 0, 0), (x1, 1, 0), (x1, 1, 1), (x1, 0, 1)],
        "-y": [(x0, 0, 0), (x1, 0, 0), (x1, 0, 1), (x0, 0, 1)],
        "+y": [(x0, 1, 0), (x0, 1, 1), (x1, 1, 1), (x1, 1, 0)],
        "-z": [(x0, 0, 0), (x0, 1, 0), (x1, 1, 0), (x1, 0, 0)],
        "+z": [(x0, 0, 1), (x1, 0, 1), (x1, 1, 1), (x0, 1, 1)],
    }
    g = first_group
    for name, corners in faces.items():
        if name == skip_face:
            continue
        square(g, corners)
        g += 1


box(0, 2, 1, "+x")
box(2, 4, 6, "-x")
# The shared square, facing out of the first box.
square(11, [(2, 0, 0), (2, 1, 0), (2, 1, 1), (2, 0, 1)])


def normal(t):
    p = [vertices[i] for i in t]
    u = [p[1][k] - p[0][k] for k in range(3)]
    v = [p[2][k] - p[0][k] for k in range(3)]
    return (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])


out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "two_boxes.srm")
with open(out, "w") as f:
    f.write("Surf\n")
    for p in vertices:
        f.write("V %f %f %f\n" % tuple(float(c) for c in p))
    for t in triangles:
        n = normal(t)
        f.write("F\nV %d %d %d\nC 255 255 255\nN 0 0 0 %f %f %f\nE\n" % (t + tuple(float(c) for c in n)))
    for g, polygons in sorted(groups.items()):
        f.write("GF %d %s\n" % (g, " ".join(str(p) for p in polygons)))
    f.write("GV 1 1 2 3 4 5 11\n")
    f.write("GV 2 6 7 8 9 10 11\n")
with open(os.path.splitext(out)[0] + ".stl", "w") as f:
    f.write("solid two_boxes\n")
    for g, polygons in sorted(groups.items()):
        if g == 11:
            continue
        for p in polygons:
            t = triangles[p]
            f.write("facet normal %f %f %f\n outer loop\n" % tuple(float(c) for c in normal(t)))
            for i in t:
                f.write("  vertex %f %f %f\n" % tuple(float(c) for c in vertices[i]))
            f.write(" endloop\nendfacet\n")
    f.write("endsolid two_boxes\n")
