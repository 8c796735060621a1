// Quad flatness and normal agreement checks, and sharp-corner smoothing
// ("-kscsmth", "-kscsmthmidproc") on a grid with two sliver corners.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "kernel/shape_checks.h"
#include "kernel/sharp_corner_smoothing.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/support/degrees.h"

namespace {


TEST(ShapeChecksTest, QuadrilateralFlatness) {
    KvShell s;
    const KvShellVertexHandle a = s.AddVertex({0, 0, 0}), b = s.AddVertex({1, 0, 0}), c = s.AddVertex({1, 1, 0}),
                              d = s.AddVertex({0, 1, 0}), e = s.AddVertex({1, 1, 1.41421356237});
    const KvShellVertexHandle flat[] = {a, b, c, d}, tri[] = {a, b, c};
    // Folded along the diagonal b-d by 90 degrees... near enough: (a, b, e, d).
    const KvShellVertexHandle folded[] = {a, b, e, d};
    const KvShellPolygonHandle pf = s.AddPolygon(4, flat), pt = s.AddPolygon(3, tri), pq = s.AddPolygon(4, folded);
    EXPECT_EQ(JdCheckQuadrilateralFlatness(s, 1, &pt, 2.0), 1);  // triangles are not tested
    EXPECT_EQ(JdCheckQuadrilateralFlatness(s, 1, &pf, 1.0), 1);
    const KvShellPolygonHandle both[] = {pf, pq};
    EXPECT_EQ(JdCheckQuadrilateralFlatness(s, 2, both, 0.9), 0);
    EXPECT_EQ(JdCheckQuadrilateralFlatness(s, 2, both, -0.9), 1);
}

TEST(ShapeChecksTest, NormalAgreementAroundAVertex) {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShell& s = shell->shl;
    const KvShellVertexHandle o = s.AddVertex({0, 0, 0}), x = s.AddVertex({1, 0, 0}), y = s.AddVertex({0, 1, 0}),
                              z = s.AddVertex({0, 0, 1});
    const KvShellVertexHandle t1[] = {o, x, y}, t2[] = {o, z, x};
    const KvShellPolygonHandle p1 = s.AddPolygon(3, t1), p2 = s.AddPolygon(3, t2);
    const double limit = kvtest::CosOfDegrees(45);
    EXPECT_EQ(JdCheckNormalAgreementAroundVertex(s, shell->searchTable, o, &limit), 1);  // zero normals
    s.SetNormalOfPolygon(p1, {0, 0, 1});
    EXPECT_EQ(JdCheckNormalAgreementAroundVertex(s, shell->searchTable, y, &limit), 1);  // one polygon
    s.SetNormalOfPolygon(p2, {0, 1, 0});
    EXPECT_EQ(JdCheckNormalAgreementAroundVertex(s, shell->searchTable, o, &limit), 0);
    const double loose = -0.5;
    EXPECT_EQ(JdCheckNormalAgreementAroundVertex(s, shell->searchTable, o, &loose), 1);
}

// A flat 4 x 4 grid whose vertex (2, 2) sits at (2, 1.005): the triangles
// (1,1)-(2,1)-(2,2) and (2,1)-(3,2)-(2,2) get corners of 0.29 and 0.14 degrees.
struct SliverCorners {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    kvtest::GridShell grid;

    SliverCorners() {
        grid.Build(shell->shl, 4);
        shell->shl.ModifyVertexPosition(grid.At(2, 2), {2, 1.005, 0});
        shell->shl.AutoComputeNormalAll(1, 1);
    }
    double SharpestCorner() const {
        double sharpest = -1;
        for (KvShellPolygonHandle p = shell->shl.FindNextPolygon(nullptr); p; p = shell->shl.FindNextPolygon(p))
            sharpest = std::max(sharpest, shell->shl.ComputeMaxCornerCos(p));
        return sharpest;
    }
};

const double kAngle = 0.5 * std::numbers::pi / 180;
const double kCos15 = 0.965925826289;

TEST(SharpCornerSmoothingTest, MidProcModeWidensCornersEvenInFlatAreas) {
    SliverCorners f;
    const double before = f.SharpestCorner();
    const int smoothed = JdShellKillSharpCornerBySmoothing(f.group, f.shell, &kAngle, kCos15, &kCos15, 0, 0);
    EXPECT_GE(smoothed, 1);
    EXPECT_LT(f.SharpestCorner(), before);
    // Every polygon carries the normal of its present shape.
    for (KvShellPolygonHandle p = f.shell->shl.FindNextPolygon(nullptr); p; p = f.shell->shl.FindNextPolygon(p))
        EXPECT_GT(f.shell->shl.GetNormalOfPolygon(p).z, 0.999);
    // The move is a quarter of the way: the moved vertex is one of the two
    // sliver ends and moved less than a third of a cell.
    const KvVec3 moved = f.grid.At(2, 2)->payload.GetPosition(), other = f.grid.At(1, 2)->payload.GetPosition();
    EXPECT_TRUE((moved - KvVec3(2, 1.005, 0)).Length() > 0 || (other - KvVec3(2, 1, 0)).Length() > 0);
    EXPECT_LT((moved - KvVec3(2, 1.005, 0)).Length(), 0.34);
}

TEST(SharpCornerSmoothingTest, CornersLeftAlone) {
    struct Case {
        const char* name;
        int mode;
        bool fixEnds;
    };
    const Case cases[] = {
        {"flat area, mode 1", 1, false},
        {"both candidate vertices node-constrained", 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SliverCorners f;
        if (k.fixEnds) {
            f.group.SetVertexNodeConst(f.shell, f.grid.At(1, 2), 1);
            f.group.SetVertexNodeConst(f.shell, f.grid.At(2, 2), 1);
        }
        const std::string before = kvtest::ExportText(*f.shell);
        EXPECT_EQ(JdShellKillSharpCornerBySmoothing(f.group, f.shell, &kAngle, kCos15, &kCos15, k.mode, 0), 0);
        EXPECT_EQ(kvtest::ExportText(*f.shell), before);
    }
}

TEST(SharpCornerSmoothingTest, CurvedAreaIsSmoothedInMode1) {
    SliverCorners f;
    // Bend the grid into a trough along y = 1 so the triangles across the
    // sliver's edges tilt by about 39 degrees against it; the limits are
    // loosened to let the strongly curved neighbourhood move.
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; j <= 4; ++j) {
            KvVec3 p = f.grid.At(i, j)->payload.GetPosition();
            p.z = 0.8 * (p.y - 1) * (p.y - 1);
            f.shell->shl.ModifyVertexPosition(f.grid.At(i, j), p);
        }
    f.shell->shl.AutoComputeNormalAll(1, 1);
    const double before = f.SharpestCorner();
    const double loose = kvtest::CosOfDegrees(60);
    EXPECT_GE(JdShellKillSharpCornerBySmoothing(f.group, f.shell, &kAngle, kvtest::CosOfDegrees(80), &loose, 1, 0), 1);
    EXPECT_LT(f.SharpestCorner(), before);
}

}  // namespace
