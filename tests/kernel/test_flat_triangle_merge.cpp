// Sliver polygons merged into a neighbour ("-kft"): by length, away from
// const edges, and the slivers left alone.
#include <gtest/gtest.h>

#include <numbers>
#include <string>

#include "kernel/flat_triangle_merge.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

const double kHalfDegree = 0.5 * std::numbers::pi / 180;

// The sliver P = (v, next, prev) with a 0.4 degree corner at v, tilted by
// `tilt` against the flat neighbours A = (next, v, a) and B = (v, prev, b).
struct SliverFixture {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShellVertexHandle v, next, prev;
    KvShellPolygonHandle p, a, b;

    explicit SliverFixture(double height) {
        KvShell& s = shell->shl;
        v = s.AddVertex({0, 0, 0});
        next = s.AddVertex({10, 0, 0});
        prev = s.AddVertex({9.9, 0.05, height});
        const KvShellVertexHandle av = s.AddVertex({5, -5, 0}), bv = s.AddVertex({5, 5, 0});
        const KvShellVertexHandle pp[] = {v, next, prev}, pa[] = {next, v, av}, pb[] = {v, prev, bv};
        p = s.AddPolygon(3, pp);
        a = s.AddPolygon(3, pa);
        b = s.AddPolygon(3, pb);
        s.AutoComputeNormalAll(1, 1);
    }
};

TEST(FlatTriangleMergeTest, SliverGoesIntoTheNeighbourOnItsLongerEdge) {
    SliverFixture f(0.05);  // tilted by 45 degrees
    EXPECT_EQ(JdShellKillFlatTriangleByMerging(f.group, f.shell, &kHalfDegree, 0), 1);
    EXPECT_EQ(f.shell->shl.GetNumPolygon(), 2);
    EXPECT_EQ(f.shell->searchTable.GetNumPolygonUsingEdge(&f.shell->shl, f.v, f.next), 0);
    EXPECT_EQ(f.shell->searchTable.GetNumPolygonUsingEdge(&f.shell->shl, f.v, f.prev), 2);
}

TEST(FlatTriangleMergeTest, ConstEdgeOnTheLongerEdgeSendsItToTheOther) {
    SliverFixture f(0.05);
    const KvShellVertexHandle side[] = {f.v, f.next};
    f.group.AddConstEdge(f.shell, 2, side, 0);
    EXPECT_EQ(JdShellKillFlatTriangleByMerging(f.group, f.shell, &kHalfDegree, 0), 1);
    EXPECT_EQ(f.shell->searchTable.GetNumPolygonUsingEdge(&f.shell->shl, f.v, f.prev), 0);
    EXPECT_EQ(f.shell->searchTable.GetNumPolygonUsingEdge(&f.shell->shl, f.v, f.next), 2);
}

TEST(FlatTriangleMergeTest, SliversLeftAlone) {
    struct Case {
        const char* name;
        double height;
        double angle;
    };
    const Case cases[] = {
        {"lying flat between its neighbours", 0.0, kHalfDegree},
        {"angle 0 (a refused option value)", 0.05, 0.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SliverFixture f(k.height);
        const std::string before = kvtest::ExportText(*f.shell);
        EXPECT_EQ(JdShellKillFlatTriangleByMerging(f.group, f.shell, &k.angle, 0), 0);
        EXPECT_EQ(kvtest::ExportText(*f.shell), before);
    }
}

}  // namespace
