#pragma once
// Target and reference shells for the reference-shell smoother: grids,
// polylines and their extension records (const edges, face groups, links).

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "shell/ext_info.h"
#include "shell/search_table.h"
#include "shell/shell.h"

namespace kvtest {

// One side of the pair: a shell with its search table and extension record.
struct SrmSide {
    KvShell shell;
    KvShellSearchTable table;
    KvShlExtInfo ext;
    std::vector<KvShellVertexHandle> v;
    std::vector<KvShellPolygonHandle> p;

    void Finish() {
        shell.AutoComputeNormalAll(0, 0);
        shell.AttachSearchTable(&table);
    }
    ~SrmSide() {
        if (shell.GetSearchTable()) shell.DetachSearchTable();
    }

    KvShellVertexHandle Add(const KvVec3& x) {
        v.push_back(shell.AddVertex(x));
        return v.back();
    }
    KvShellPolygonHandle Polygon(std::initializer_list<KvShellVertexHandle> corners) {
        std::vector<KvShellVertexHandle> c(corners);
        p.push_back(shell.AddPolygon(static_cast<int64_t>(c.size()), c.data()));
        return p.back();
    }
    KvVec3 Position(KvShellVertexHandle h) const {
        KvVec3 x;
        shell.GetVertexPosition(x, h);
        return x;
    }
    void ConstEdge(int id, const std::vector<KvShellVertexHandle>& chain, int loop) {
        KvShlExtConstEdge ce;
        ce.id = id;
        ce.isLoop = loop;
        for (KvShellVertexHandle h : chain) ce.vertex.Append(h);
        ext.constEdge.Append(ce);
    }
    void FaceGroup(int id, const std::vector<KvShellPolygonHandle>& polygons) {
        KvShlExtFaceGroup g;
        g.id = id;
        for (KvShellPolygonHandle h : polygons) g.polygon.Append(h);
        ext.faceGroup.Append(g);
    }
    void Link(int kind, KvShellVertexHandle h, int a, int b = 0) {
        KvShlExtVertexLink l;
        l.kind = kind;
        l.vertex = h;
        l.value1 = a;
        l.value2 = b;
        ext.vertexLink.Append(l);
    }
};

// An n × n grid of unit squares at height z, each cut along its rising
// diagonal; vertex (i, j) is v[j(n+1)+i], cell (i, j) gives polygons
// 2(jn+i) (below the diagonal) and 2(jn+i)+1.
struct SrmGrid : SrmSide {
    int n;
    SrmGrid(int cells, double z) : n(cells) {
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) Add(KvVec3(i, j, z));
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                Polygon({At(i, j), At(i + 1, j), At(i + 1, j + 1)});
                Polygon({At(i, j), At(i + 1, j + 1), At(i, j + 1)});
            }
        Finish();
    }
    int Id(int i, int j) const { return j * (n + 1) + i; }
    KvShellVertexHandle At(int i, int j) const { return v[static_cast<size_t>(Id(i, j))]; }
    int CellPolygonId(int i, int j) const { return 2 * (j * n + i); }
    bool OnBorder(int i, int j) const { return i == 0 || j == 0 || i == n || j == n; }
};

inline double SegmentDistance(const KvVec3& x, const KvVec3& a, const KvVec3& b) {
    const KvVec3 d = b - a;
    double t = d.SquareLength() > 0 ? (x - a).Dot(d) / d.SquareLength() : 0.0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return (a + d * t - x).Length();
}

}  // namespace kvtest
