#pragma once
// Tensor grids and small shells for the field tests.

#include <gtest/gtest.h>

#include <cmath>

#include "field/tensor_field_grid.h"
#include "shell/search_table.h"

namespace kvtest {

// A grid whose every node has the identity axes and the three sizes.
inline void MakeTensorGrid(KvTensorFieldGrid& g, int nx, int ny, int nz, const KvVec3& lo, const KvVec3& hi,
                           double s1, double s2, double s3) {
    ASSERT_EQ(g.Create(nx, ny, nz, lo, hi), 1);
    for (int i = 0; i <= nx; ++i)
        for (int j = 0; j <= ny; ++j)
            for (int k = 0; k <= nz; ++k) {
                KvTensorGridNode* n = g.GetGrid(i, j, k);
                n->size1 = s1;
                n->size2 = s2;
                n->size3 = s3;
            }
}

// Columns of the matrix are unit vectors, pairwise orthogonal, right-handed.
inline void ExpectOrthonormal(const KvMatrix3x3& m) {
    KvVec3 a[3];
    for (int c = 0; c < 3; ++c) a[c].Set(m.v(1, c + 1), m.v(2, c + 1), m.v(3, c + 1));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c].Length(), 1.0, 1e-12) << c;
    EXPECT_LT(std::fabs(a[0].Dot(a[1])), 1e-12);
    EXPECT_LT(std::fabs(a[0].Dot(a[2])), 1e-12);
    EXPECT_LT(std::fabs(a[1].Dot(a[2])), 1e-12);
    EXPECT_GT(a[0].Cross(a[1]).Dot(a[2]), 0.0);
}

inline void ExpectOrthonormal(const KvVec3& a1, const KvVec3& a2, const KvVec3& a3) {
    KvMatrix3x3 m;
    const KvVec3* a[3] = {&a1, &a2, &a3};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) m.m[r * 3 + c] = (*a[c])[r];
    ExpectOrthonormal(m);
}

// A shell with its search table and polygon normals; the table is detached
// before the shell goes.
struct TableShell {
    KvShell shell;
    KvShellSearchTable table;
    void Finish() {
        shell.AutoComputeNormalAll(0, 0);
        shell.AttachSearchTable(&table);
    }
    ~TableShell() { shell.DetachSearchTable(); }
};

// The closed box [lo, hi] of 12 outward triangles; corner c = x + 2y + 4z.
struct BoxShell : TableShell {
    KvShellVertexHandle v[8];
    BoxShell(const KvVec3& lo, const KvVec3& hi) {
        for (int c = 0; c < 8; ++c)
            v[c] = shell.AddVertex(KvVec3((c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z));
        static const int quad[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                       {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (const auto& q : quad) {
            const KvShellVertexHandle t1[3] = {v[q[0]], v[q[1]], v[q[2]]};
            const KvShellVertexHandle t2[3] = {v[q[0]], v[q[2]], v[q[3]]};
            shell.AddPolygon(3, t1);
            shell.AddPolygon(3, t2);
        }
        Finish();
    }
    // The 12 box edges as vertex pairs.
    void Edges(KvShellVertexHandle out[24]) const {
        int n = 0;
        for (int c = 0; c < 8; ++c)
            for (int bit = 1; bit < 8; bit <<= 1)
                if (!(c & bit)) {
                    out[n++] = v[c];
                    out[n++] = v[c | bit];
                }
    }
};

}  // namespace kvtest
