#pragma once
// Surfaces and a silent printer shared by the benchmarks.

#include <malloc.h>

#include <cstddef>
#include <vector>

#include "foundation/printf.h"
#include "shell/shell.h"
#include "tests/tetmesh/surface_fixtures.h"

namespace kvbench {

// Bytes in use on the heap, large blocks served by mmap included.
inline size_t HeapBytes() {
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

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

// A square sheet of n x n cells, two triangles per cell; position(i, j)
// places the corner in row i, column j.
template <class Position>
void MakeSheet(KvShell& shell, int n, Position position) {
    std::vector<KvShellVertexHandle> v;
    v.reserve(static_cast<size_t>((n + 1) * (n + 1)));
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) v.push_back(shell.AddVertex(position(i, j)));
    auto at = [&](int i, int j) { return v[static_cast<size_t>(i * (n + 1) + j)]; };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            KvShellVertexHandle t1[3] = {at(i, j), at(i + 1, j), at(i + 1, j + 1)};
            KvShellVertexHandle t2[3] = {at(i, j), at(i + 1, j + 1), at(i, j + 1)};
            shell.AddPolygon(3, t1);
            shell.AddPolygon(3, t2);
        }
}

}  // namespace kvbench
