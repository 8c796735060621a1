#pragma once
// Closed blocks with a round hole (through or blind) and a closed round
// shaft, triangulated, normals out, for the hole-removal tests.

#include <cmath>
#include <vector>

#include "tests/shelltools/surface_shapes.h"

namespace kvtest {

struct HoleShape : TabledShell {
    std::vector<KvShellPolygonHandle> wall;  // the hole's (or shaft's) side

    void Tri(KvShellVertexHandle a, KvShellVertexHandle b, KvShellVertexHandle c,
             std::vector<KvShellPolygonHandle>* into = nullptr) {
        const KvShellVertexHandle t[3] = {a, b, c};
        const KvShellPolygonHandle p = shell.AddPolygon(3, t);
        if (into) into->push_back(p);
    }
    void Quad2(KvShellVertexHandle a, KvShellVertexHandle b, KvShellVertexHandle c, KvShellVertexHandle d,
               std::vector<KvShellPolygonHandle>* into = nullptr) {
        Tri(a, b, c, into);
        Tri(a, c, d, into);
    }
    // Points of a ring at height z: on the circle of radius r, or (square)
    // where the same directions meet the square of half side r.
    std::vector<KvShellVertexHandle> Ring(int n, double r, double z, bool square) {
        std::vector<KvShellVertexHandle> ring;
        for (int i = 0; i < n; ++i) {
            const double t = 2.0 * M_PI * i / n, c = std::cos(t), s = std::sin(t);
            const double k = square ? r / std::max(std::fabs(c), std::fabs(s)) : r;
            ring.push_back(shell.AddVertex(KvVec3(k * c, k * s, z)));
        }
        return ring;
    }
};

// The block [-2, 2]² × [0, 1] with a hole of radius 1 about the z axis, n
// facets around (a multiple of 8 keeps the square exact), `rows` rows of
// wall. A blind hole stops at z = floor and has a flat bottom.
struct HoledBlock : HoleShape {
    explicit HoledBlock(int n = 16, int rows = 2, bool through = true, double floor = 0.5) {
        const double zLow = through ? 0.0 : floor;
        auto outer0 = Ring(n, 2.0, 0.0, true), outer1 = Ring(n, 2.0, 1.0, true);
        std::vector<std::vector<KvShellVertexHandle>> inner;
        for (int j = 0; j <= rows; ++j) inner.push_back(Ring(n, 1.0, zLow + (1.0 - zLow) * j / rows, false));
        const auto& top = inner.back();
        for (int i = 0; i < n; ++i) {
            const int k = (i + 1) % n;
            Quad2(top[i], outer1[i], outer1[k], top[k]);
            Quad2(outer0[i], outer0[k], outer1[k], outer1[i]);
            for (int j = 0; j < rows; ++j)
                Quad2(inner[j][i], inner[j + 1][i], inner[j + 1][k], inner[j][k], &wall);
        }
        if (through) {
            for (int i = 0; i < n; ++i) Quad2(inner[0][i], inner[0][(i + 1) % n], outer0[(i + 1) % n], outer0[i]);
        } else {
            const KvShellVertexHandle c0 = shell.AddVertex(KvVec3(0, 0, 0)), cf = shell.AddVertex(KvVec3(0, 0, zLow));
            for (int i = 0; i < n; ++i) {
                Tri(c0, outer0[(i + 1) % n], outer0[i]);
                Tri(cf, inner[0][i], inner[0][(i + 1) % n]);
            }
        }
        Finish();
    }
};

// A closed round shaft of radius 1 and height 1 about the z axis.
struct Shaft : HoleShape {
    explicit Shaft(int n = 16) {
        auto low = Ring(n, 1.0, 0.0, false), high = Ring(n, 1.0, 1.0, false);
        const KvShellVertexHandle c0 = shell.AddVertex(KvVec3(0, 0, 0)), c1 = shell.AddVertex(KvVec3(0, 0, 1));
        for (int i = 0; i < n; ++i) {
            const int k = (i + 1) % n;
            Quad2(low[i], low[k], high[k], high[i], &wall);
            Tri(c0, low[k], low[i]);
            Tri(c1, high[i], high[k]);
        }
        Finish();
    }
};

}  // namespace kvtest
