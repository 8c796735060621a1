#!/usr/bin/env python3
"""Writes left.srm and right.srm: the halves [0,1]x[0,1] and [1,2]x[0,1] of a
flat plate in z = 0, split along the open border x = 1 that both share. Each
half is a 4 x 4 grid of cells cut into triangles; each side of a half is a
const edge (ids 1 bottom, 2 right, 3 top, 4 left) with the corners as
constrained vertices, and all triangles are face group 0."""

N = 4


def write_half(name, x0):
    def vid(i, j):
        return j * (N + 1) + i

    lines = ["SURF"]
    for j in range(N + 1):
        for i in range(N + 1):
            lines.append("V %g %g 0" % (x0 + i / N, j / N))
    triangles = []
    for j in range(N):
        for i in range(N):
            a, b, c, d = vid(i, j), vid(i + 1, j), vid(i + 1, j + 1), vid(i, j + 1)
            triangles += [(a, b, c), (a, c, d)]
    for t in triangles:
        lines += ["F", "V %d %d %d" % t, "E"]
    lines.append("E")
    sides = {
        1: [vid(i, 0) for i in range(N + 1)],
        2: [vid(N, j) for j in range(N + 1)],
        3: [vid(i, N) for i in range(N, -1, -1)],
        4: [vid(0, j) for j in range(N, -1, -1)],
    }
    for ce, vs in sides.items():
        lines.append("GE %d %s" % (ce, " ".join(map(str, vs))))
    lines.append("GF 0 %s" % " ".join(map(str, range(len(triangles)))))
    lines.append("CV %d %d %d %d" % (vid(0, 0), vid(N, 0), vid(N, N), vid(0, N)))
    with open(name, "w") as f:
        f.write("\n".join(lines) + "\n")


write_half("left.srm", 0.0)
write_half("right.srm", 1.0)
