#pragma once
// A unit sphere of latitude rings whose every other ring is turned by half
// a step, each band split along the same diagonal: most of its edges are
// the long diagonal of their quadrilateral. Outward, closed.

#include <cmath>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace kvtest {

inline void MakeTwistedSphere(KvShell& shell, int rings, int perRing) {
    constexpr double kPi = 3.14159265358979323846;
    std::vector<std::vector<KvShellVertexHandle>> ring(rings + 1);
    const KvShellVertexHandle north = shell.AddVertex(KvVec3(0, 0, 1));
    const KvShellVertexHandle south = shell.AddVertex(KvVec3(0, 0, -1));
    for (int i = 1; i < rings; ++i) {
        const double theta = kPi * i / rings;
        for (int j = 0; j < perRing; ++j) {
            const double phi = 2.0 * kPi * (j + 0.5 * (i % 2)) / perRing;
            ring[i].push_back(shell.AddVertex(
                KvVec3(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta))));
        }
    }
    auto outward = [&](KvShellVertexHandle a, KvShellVertexHandle b, KvShellVertexHandle c) {
        const KvVec3 &pa = a->payload.position, &pb = b->payload.position, &pc = c->payload.position;
        if ((pb - pa).Cross(pc - pa).Dot(pa + pb + pc) < 0.0) std::swap(b, c);
        const KvShellVertexHandle t[3] = {a, b, c};
        shell.AddPolygon(3, t);
    };
    for (int j = 0; j < perRing; ++j) {
        const int k = (j + 1) % perRing;
        outward(north, ring[1][j], ring[1][k]);
        outward(south, ring[rings - 1][j], ring[rings - 1][k]);
        for (int i = 1; i + 1 < rings; ++i) {
            outward(ring[i][j], ring[i][k], ring[i + 1][(k + 1) % perRing]);
            outward(ring[i][j], ring[i + 1][(k + 1) % perRing], ring[i + 1][k]);
        }
    }
}

}  // namespace kvtest
