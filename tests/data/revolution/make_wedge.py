#!/usr/bin/env python3
"""Writes wedge.srm: a 30-degree wedge (or one of the given angle) cut out of a
solid cylinder of radius 1 and height 1 about the z axis. The cut faces are
the face groups "source" (the plane y = 0) and "matching" (the plane at the
wedge's angle); "top", "bottom" and "outer" close it. Both cut faces meet
the axis along one edge.

An ASCII STL twin (same name, .stl) is written beside it for the mesh checker.

Usage: make_wedge.py [output.srm [degrees]]   (default: wedge.srm beside this
script, 30 degrees; wedge10.srm is made with 10)
"""
import math
import os
import sys

ANGLE = math.radians(float(sys.argv[2]) if len(sys.argv) > 2 else 30.0)
SEGMENTS = 4

vertices, index = [], {}


def vertex(p):
    key = tuple(round(c, 9) for c in p)
    if key not in index:
        index[key] = len(vertices)
        vertices.append(key)
    return index[key]


def arc(z):
    return [(math.cos(ANGLE * i / SEGMENTS), math.sin(ANGLE * i / SEGMENTS), z) for i in range(SEGMENTS + 1)]


triangles, groups = [], {}


def add(name, points):  # counter-clockwise seen from outside
    t = tuple(vertex(p) for p in points)
    groups.setdefault(name, []).append(len(triangles))
    triangles.append(t)


bottom, top = arc(0.0), arc(1.0)
o0, o1 = (0.0, 0.0, 0.0), (0.0, 0.0, 1.0)
for i in range(SEGMENTS):
    add("bottom", [o0, bottom[i + 1], bottom[i]])
    add("top", [o1, top[i], top[i + 1]])
    add("outer", [bottom[i], bottom[i + 1], top[i + 1]])
    add("outer", [top[i + 1], top[i], bottom[i]])
add("source", [o0, bottom[0], top[0]])
add("source", [top[0], o1, o0])
add("matching", [o0, o1, top[-1]])
add("matching", [top[-1], bottom[-1], o0])


def normal(t):
    p = [vertices[i] for i in t]
    u = [p[1][k] - p[0][k] for k in range(3)]
    v = [p[2][k] - p[0][k] for k in range(3)]
    return (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])


out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "wedge.srm")
with open(out, "w") as f:
    f.write("Surf\n")
    for p in vertices:
        f.write("V %.9f %.9f %.9f\n" % p)
    for t in triangles:
        f.write("F\nV %d %d %d\nC 255 255 255\nN 0 0 0 %.9f %.9f %.9f\nE\n" % (t + normal(t)))
    for gid, (name, polygons) in enumerate(groups.items(), start=1):
        f.write("GF %d %s\n" % (gid, " ".join(str(p) for p in polygons)))
        f.write('LF %d "%s"\n' % (gid, name))
with open(os.path.splitext(out)[0] + ".stl", "w") as f:
    f.write("solid wedge\n")
    for t in triangles:
        f.write("facet normal %.9f %.9f %.9f\n outer loop\n" % normal(t))
        for i in t:
            f.write("  vertex %.9f %.9f %.9f\n" % vertices[i])
        f.write(" endloop\nendfacet\n")
    f.write("endsolid wedge\n")
