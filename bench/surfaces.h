#pragma once
// Surfaces and a silent printer shared by the benchmarks.

#include <vector>

#include "foundation/printf.h"
#include "shell/shell.h"
#include "tests/tetmesh/surface_fixtures.h"

namespace kvbench {

class Quiet : public KvPrintf {
public:
    void Output(char*) override {}
};

// An icosahedron subdivided `level` times onto the unit sphere, the same
// surface the tetrahedraliser's tests use.
inline void MakeIcosphere(KvShell& shell, int level) {
    const kvtest::Surface sphere = kvtest::Icosphere(level);
    std::vector<KvShellVertexHandle> h;
    for (const KvVec3& x : sphere.vertex) h.push_back(shell.AddVertex(x));
    for (const std::vector<int>& f : sphere.polygon) {
        const KvShellVertexHandle t3[3] = {h[f[0]], h[f[1]], h[f[2]]};
        shell.AddPolygon(3, t3);
    }
}

}  // namespace kvbench
