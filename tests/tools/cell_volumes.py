#!/usr/bin/python3
"""Element volumes of STAR-CD and HGC volume-mesh files, computed from the
files alone.

--starcd FILE: the "V," vertex and "C," cell lines of a STAR-CD command file;
every cell is an eight-vertex hexahedron, collapsed by repeated vertices for
tetrahedra, pyramids and prisms.
--hgc FILE: the node and element lines of an HGC file (311 tetrahedron,
321 prism, 331 hexahedron, 341 pyramid).

Prints "elements N" (element lines), "declared N" (NUMEL of an HGC file),
"nonpositive N" (elements whose volume is not above zero) and "volume V"
(their sum). Exit 2 when the file cannot be read.

Usage: cell_volumes.py (--starcd | --hgc) FILE
"""
import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from meshcheck import elem_volume  # noqa: E402

HGC_KINDS = {311: ("tetra", 4), 321: ("wedge", 6), 331: ("hexahedron", 8), 341: ("pyramid", 5)}


def read_starcd(path):
    points, cells = {}, []
    with open(path) as f:
        for line in f:
            w = [x.strip() for x in line.split(",")]
            if w[0] == "V":
                points[int(w[1])] = [float(x) for x in w[2:5]]
            elif w[0] == "C":
                cells.append([int(x) for x in w[1:9]])
    return points, {"hexahedron": cells}, None


def read_hgc(path):
    with open(path) as f:
        lines = f.read().split("\n")
    declared = int(lines[2][8:16])
    points, cells, at = {}, {}, 6
    while not lines[at].startswith("ELEMENT TYPE"):
        w = lines[at].split()
        points[int(w[0])] = [float(x) for x in w[1:4]]
        at += 1
    for line in lines[at + 1:]:
        w = [int(x) for x in line.split()]
        if not w:
            continue
        kind, n = HGC_KINDS.get(w[1], ("other", 0)) if len(w) > 1 else ("other", 0)
        cells.setdefault(kind, []).append(w[3:3 + n])
    return points, cells, declared


def main():
    ap = argparse.ArgumentParser()
    group = ap.add_mutually_exclusive_group(required=True)
    group.add_argument("--starcd")
    group.add_argument("--hgc")
    args = ap.parse_args()
    try:
        points, cells, declared = read_starcd(args.starcd) if args.starcd else read_hgc(args.hgc)
    except (OSError, ValueError, IndexError) as e:
        print("cannot read: %s" % e)
        sys.exit(2)
    number = sorted(points)
    index = {k: i for i, k in enumerate(number)}
    p = np.array([points[k] for k in number], dtype=float)
    n, bad, total = 0, 0, 0.0
    for kind, c in cells.items():
        n += len(c)
        if kind == "other":
            bad += len(c)
            continue
        v = elem_volume(p, kind, np.array([[index[k] for k in e] for e in c], dtype=int))
        bad += int(np.sum(v <= 0))
        total += float(np.sum(v))
    print("elements %d" % n)
    if declared is not None:
        print("declared %d" % declared)
    print("nonpositive %d" % bad)
    print("volume %.17g" % total)


if __name__ == "__main__":
    main()
