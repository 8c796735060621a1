#pragma once
// Small faceted shapes with search table and polygon normals for the crawl,
// curvature and cylinder tests.

#include <cmath>
#include <vector>

#include "shell/search_table.h"
#include "shell/shell.h"

namespace kvtest {

// A shell that owns its search table; normals are computed by Finish().
struct TabledShell {
    KvShell shell;
    KvShellSearchTable table;
    void Finish() {
        shell.AutoComputeNormalAll(0, 0);
        shell.AttachSearchTable(&table);
    }
    ~TabledShell() { shell.DetachSearchTable(); }
    KvShellPolygonHandle Quad(KvShellVertexHandle a, KvShellVertexHandle b, KvShellVertexHandle c,
                              KvShellVertexHandle d) {
        const KvShellVertexHandle q[4] = {a, b, c, d};
        return shell.AddPolygon(4, q);
    }
};

// An open tube of quads around the z axis: `around` facets, `rings` rows of
// height h from z = 0, radius r about (0, 0) (vertices on the circle), normals
// pointing out (in when `inward`); with a slope the radius grows by slope per
// unit of z (a cone frustum). F(i, j) is the quad of column i in row j.
struct Tube : TabledShell {
    int around, rings;
    std::vector<KvShellVertexHandle> v;
    std::vector<KvShellPolygonHandle> f;
    Tube(int around_, int rings_, double r, double h, bool inward = false, double slope = 0.0)
        : around(around_), rings(rings_) {
        for (int j = 0; j <= rings; ++j)
            for (int i = 0; i < around; ++i) {
                const double t = 2.0 * M_PI * i / around;
                const double rj = r + slope * h * j;
                v.push_back(shell.AddVertex(KvVec3(rj * std::cos(t), rj * std::sin(t), h * j)));
            }
        for (int j = 0; j < rings; ++j)
            for (int i = 0; i < around; ++i)
                f.push_back(inward ? Quad(V(i, j), V(i, j + 1), V(i + 1, j + 1), V(i + 1, j))
                                   : Quad(V(i, j), V(i + 1, j), V(i + 1, j + 1), V(i, j + 1)));
        Finish();
    }
    KvShellVertexHandle V(int i, int j) const { return v[static_cast<size_t>(j * around + (i % around))]; }
    KvShellPolygonHandle F(int i, int j) const { return f[static_cast<size_t>(j * around + (i % around))]; }
};

// A flat n × m grid of unit quads in z = 0, normals +z.
struct Plate : TabledShell {
    int n, m;
    std::vector<KvShellVertexHandle> v;
    std::vector<KvShellPolygonHandle> f;
    Plate(int n_, int m_) : n(n_), m(m_) {
        for (int j = 0; j <= m; ++j)
            for (int i = 0; i <= n; ++i) v.push_back(shell.AddVertex(KvVec3(i, j, 0)));
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < n; ++i) f.push_back(Quad(V(i, j), V(i + 1, j), V(i + 1, j + 1), V(i, j + 1)));
        Finish();
    }
    KvShellVertexHandle V(int i, int j) const { return v[static_cast<size_t>(j * (n + 1) + i)]; }
    KvShellPolygonHandle F(int i, int j) const { return f[static_cast<size_t>(j * n + i)]; }
};

}  // namespace kvtest
