#pragma once
// Surfaces and a silent printer shared by the benchmarks.

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <vector>

#include "foundation/huge_pages.h"
#include "foundation/printf.h"
#include "shell/ext_info.h"
#include "shell/shell.h"
#include "tests/tetmesh/surface_fixtures.h"

namespace kvbench {

// Bytes in use on the heap, large blocks served by mmap included.
inline size_t HeapBytes() {
    const struct mallinfo2 mi = mallinfo2();
    // Huge-page chunks are mapped apart from the heap.
    return mi.uordblks + mi.hblkhd + KvLiveHugePageChunkBytes();
}

class Quiet : public KvPrintf {
public:
    void Output(char*) override {}
};

// Standard output sent to /dev/null for a scope: lines printed straight
// there, past the program's printer, would bury the benchmark's table.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            close(null);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, 1);
            close(saved_);
        }
    }

private:
    int saved_ = -1;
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

// Records over a sheet of MakeSheet: a face group per 1,000 polygons and
// 1,000 const edges, each a short chain along one grid row.
inline void FillSheetExtension(const KvShell& shell, int cells, KvShlExtInfo& ext) {
    std::vector<KvShellPolygonHandle> polygons;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) polygons.push_back(p);
    for (size_t i = 0; i < polygons.size(); i += 1000) {
        KvShlExtFaceGroup g;
        g.id = static_cast<int32_t>(i / 1000);
        for (size_t k = i; k < std::min(polygons.size(), i + 1000); ++k) g.polygon.Append(polygons[k]);
        ext.faceGroup.Append(g);
    }
    std::vector<KvShellVertexHandle> vertices;
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) vertices.push_back(v);
    for (int e = 0; e < 1000; ++e) {
        const size_t row = static_cast<size_t>(e % (cells + 1)) * static_cast<size_t>(cells + 1);
        const size_t start = row + static_cast<size_t>((e / (cells + 1)) * 4 % (cells - 3));
        KvShlExtConstEdge c;
        c.id = e;
        for (size_t k = 0; k < 4; ++k) c.vertex.Append(vertices[start + k]);
        ext.constEdge.Append(c);
    }
}

}  // namespace kvbench
