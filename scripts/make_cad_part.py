#!/usr/bin/env python3
"""Writes a block triangulated the way CAD exporters tessellate: a block with
filleted vertical edges, a blind bore from below and a round boss on top, as a
closed SRF surface with outward normals and its ASCII STL twin beside it.

Its triangles are those such exporters make, not those a mesher would make:
cylinders and fillets are strips of two triangles per segment spanning their
whole height, caps are fans from one rim vertex, and each flat face with a
hole is zipped between its two loops.  Aspect ratios reach several hundred.

Usage: scripts/make_cad_part.py [output.srf] [scale]
  scale (default 1) multiplies the segment counts; 1 gives ~1,000 triangles.
"""
import math
import sys

LENGTH, WIDTH, HEIGHT = 100.0, 60.0, 40.0
FILLET = 1.5
BORE_CENTRE, BORE_RADIUS, BORE_DEPTH = (25.0, 30.0), 8.0, 30.0
BOSS_CENTRE, BOSS_RADIUS, BOSS_HEIGHT = (75.0, 30.0), 10.0, 15.0


class Surface:
    def __init__(self):
        self.vertices, self.triangles = [], []

    def vertex(self, p):
        self.vertices.append(p)
        return len(self.vertices) - 1

    def loop(self, points, z):
        return [self.vertex((x, y, z)) for x, y in points]

    def strip(self, lower, upper, outward):
        """Two triangles per segment between two loops of the same length,
        both counter-clockwise seen from +z."""
        n = len(lower)
        for i in range(n):
            j = (i + 1) % n
            a, b, c, d = lower[i], lower[j], upper[j], upper[i]
            if outward:
                self.triangles += [(a, b, c), (c, d, a)]
            else:
                self.triangles += [(b, a, d), (d, c, b)]

    def fan(self, rim, up):
        """A cap as a fan from its first rim vertex, rim counter-clockwise
        seen from +z."""
        for i in range(1, len(rim) - 1):
            t = (rim[0], rim[i], rim[i + 1])
            self.triangles.append(t if up else (t[0], t[2], t[1]))

    def zip(self, outer, inner, centre, up):
        """The flat ring between a convex outer loop and a circle inside it,
        both counter-clockwise seen from +z, both starting at the vertex of
        least angle about the circle's centre: each step takes the next vertex
        of the loop whose new edge passes outside the circle, the one with the
        shorter new edge when both would."""
        def angle(v):
            x, y, _ = self.vertices[v]
            return math.atan2(y - centre[1], x - centre[0]) % (2.0 * math.pi)

        def rotated(loop):
            k = min(range(len(loop)), key=lambda i: angle(loop[i]))
            return loop[k:] + loop[:k]

        def area(a, b, c):
            (ax, ay, _), (bx, by, _), (cx, cy, _) = (self.vertices[v] for v in (a, b, c))
            return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax)

        def length(a, b):
            return math.dist(self.vertices[a], self.vertices[b])

        outer, inner = rotated(outer), rotated(inner)

        def sees(o, k):  # o outside the line of one of the circle's sides at vertex k
            c = inner[k % len(inner)]
            return (area(o, inner[(k + 1) % len(inner)], c) > 0 or
                    area(o, c, inner[(k - 1) % len(inner)]) > 0)
        i = j = 0
        n, m = len(outer), len(inner)
        while i < n or j < m:
            o0, o1 = outer[i % n], outer[(i + 1) % n]
            c0, c1 = inner[j % m], inner[(j + 1) % m]
            can_outer = i < n and sees(o1, j)
            can_inner = j < m and sees(o0, j + 1)
            if can_outer and can_inner:
                can_outer = length(o1, c0) <= length(o0, c1)
            if can_outer:
                t = (o0, o1, c0)
                i += 1
            else:
                t = (o0, c1, c0)
                j += 1
            self.triangles.append(t if up else (t[0], t[2], t[1]))


def circle(centre, radius, segments):
    return [(centre[0] + radius * math.cos(2 * math.pi * i / segments),
             centre[1] + radius * math.sin(2 * math.pi * i / segments)) for i in range(segments)]


def rounded_rectangle(segments):
    corners = [(LENGTH - FILLET, FILLET, -0.5), (LENGTH - FILLET, WIDTH - FILLET, 0.0),
               (FILLET, WIDTH - FILLET, 0.5), (FILLET, FILLET, 1.0)]
    points = []
    for cx, cy, start in corners:
        for k in range(segments + 1):
            a = math.pi * (start + 0.5 * k / segments)
            points.append((cx + FILLET * math.cos(a), cy + FILLET * math.sin(a)))
    return points


def block(scale):
    s = Surface()
    outline = rounded_rectangle(8 * scale)
    bore = circle(BORE_CENTRE, BORE_RADIUS, 48 * scale)
    boss = circle(BOSS_CENTRE, BOSS_RADIUS, 48 * scale)
    bottom, top = s.loop(outline, 0.0), s.loop(outline, HEIGHT)
    s.strip(bottom, top, True)
    bore_rim, bore_end = s.loop(bore, 0.0), s.loop(bore, BORE_DEPTH)
    s.strip(bore_rim, bore_end, False)
    s.fan(bore_end, False)
    s.zip(bottom, bore_rim, BORE_CENTRE, False)
    boss_foot, boss_top = s.loop(boss, HEIGHT), s.loop(boss, HEIGHT + BOSS_HEIGHT)
    s.strip(boss_foot, boss_top, True)
    s.fan(boss_top, True)
    s.zip(top, boss_foot, BOSS_CENTRE, True)
    return s


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else "cad_block.srf"
    scale = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    s = block(scale)
    with open(name, "w") as f:
        f.write("SURF\n")
        for x, y, z in s.vertices:
            f.write("V %.12g %.12g %.12g\n" % (x, y, z))
        for t in s.triangles:
            f.write("F\nV %d %d %d\nE\n" % t)
        f.write("E\n")
    with open(name.rsplit(".", 1)[0] + ".stl", "w") as f:
        f.write("solid block\n")
        for t in s.triangles:
            a, b, c = (s.vertices[i] for i in t)
            u = [b[k] - a[k] for k in range(3)]
            v = [c[k] - a[k] for k in range(3)]
            n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
            length = math.sqrt(sum(x * x for x in n)) or 1.0
            f.write("  facet normal %.12g %.12g %.12g\n    outer loop\n" % tuple(x / length for x in n))
            for x, y, z in (a, b, c):
                f.write("      vertex %.12g %.12g %.12g\n" % (x, y, z))
            f.write("    endloop\n  endfacet\n")
        f.write("endsolid block\n")


if __name__ == "__main__":
    main()
