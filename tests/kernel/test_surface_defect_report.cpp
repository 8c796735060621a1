// The surface defect report: hanging and non-manifold edges counted over the
// polygons outside internal face groups, and self-intersecting polygons.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/printf.h"
#include "kernel/surface_defect_report.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/kernel/repair_fixtures.h"

namespace {

using kvtest::Box;
using kvtest::Triangles;

// Turns the points into sorted text with three decimals, so a comparison depends neither on the
// order in which the report lists its edges nor on rounding below the third decimal.
std::vector<std::string> Sorted(const KvArray<KvVec3, 1>& points) {
    std::vector<std::string> text;
    for (const KvVec3& p : points) text.push_back(p.Txt("%.3f %.3f %.3f"));
    std::sort(text.begin(), text.end());
    return text;
}

class DefectReportTest : public testing::Test {
protected:
    // Sets the global print switch to 1 whatever value the test left in it, so that the next test
    // does not inherit a changed setting.
    void TearDown() override { KvErrorPrintfEnabled = 1; }
};

TEST_F(DefectReportTest, EdgeAndSelfIntersectionCounts) {
    const Triangles cube = Box(0, 1);
    Triangles hole = cube;
    // Removing one triangle from the closed box frees its three sides, hence the 3 hanging edges
    // expected for this shape.
    hole.pop_back();
    Triangles fin = cube;
    // The fin stands on the cube edge from (0,0,0) to (1,0,0), which two cube triangles already
    // share. That makes one edge with three polygons, and the fin's other two sides hang.
    fin.push_back({KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(0.5, -1, 0)});
    Triangles twoCubes = cube;
    // Both boxes stay closed, so the edge counts remain 0 and the self-intersection check alone
    // can tell this shape from the plain cube.
    for (const auto& t : kvtest::Moved(Box(0.5, 1.5), KvVec3(0, 0.5, 0.5))) twoCubes.push_back(t);
    // The two triangles share the diagonal from (0,0,0) to (1,1,0). The four outer sides have one
    // polygon and hang; their midpoints are the positions listed in the table.
    const Triangles square = {{KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(1, 1, 0)},
                              {KvVec3(0, 0, 0), KvVec3(1, 1, 0), KvVec3(0, 1, 0)}};
    // The three triangles share the side from (0,0,0) to (1,0,0), giving 1 non-manifold edge, and
    // contribute two free sides apiece, giving 3 * 2 = 6 hanging edges.
    const Triangles threeOnAnEdge = {{KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(0.5, 1, 0)},
                                     {KvVec3(1, 0, 0), KvVec3(0, 0, 0), KvVec3(0.5, -1, 0)},
                                     {KvVec3(0, 0, 0), KvVec3(1, 0, 0), KvVec3(0.5, 0, 1)}};
    struct Case {
        const char* name;
        Triangles triangles;
        int internalFaceGroupOf;  // index of a triangle put into an internal face group, or -1
        int checkEdges, checkSelf;
        int64_t hanging, nonManifold;
        bool selfIntersecting;
        std::vector<std::string> hangingAt;  // empty: not compared
    };
    const Case cases[] = {
        {"closed cube", cube, -1, 1, 1, 0, 0, false, {}},
        {"open square of two triangles", square, -1, 1, 0, 4, 0, false,
         {"0.000 0.500 0.000", "0.500 0.000 0.000", "0.500 1.000 0.000", "1.000 0.500 0.000"}},
        {"three triangles on one edge", threeOnAnEdge, -1, 1, 0, 6, 1, false, {}},
        // The internal triangle leaves two counted polygons on the shared
        // edge, and its own open edges have none.
        {"one of the three in an internal face group", threeOnAnEdge, 2, 1, 0, 4, 0, false, {}},
        {"cube with a hole", hole, -1, 1, 1, 3, 0, false, {}},
        {"cube with a fin on an edge", fin, -1, 1, 1, 2, 1, false, {}},
        {"two cubes through each other", twoCubes, -1, 1, 1, 0, 0, true, {}},
        {"both checks off", twoCubes, -1, 0, 0, 0, 0, false, {}},
        {"edges only", fin, -1, 1, 0, 2, 1, false, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        JdShellGroup group;
        JdShellHandle shell = group.CreateShell(nullptr);
        kvtest::AddMerged(shell->shl, k.triangles);
        if (k.internalFaceGroupOf >= 0) {
            KvShellPolygonHandle p = shell->shl.FindNextPolygon(nullptr);
            // Starting from the first polygon, index 2 takes two steps to the third. With that
            // triangle left out, the shared edge has two polygons and the hanging count drops from
            // 6 to 4.
            for (int i = 0; i < k.internalFaceGroupOf; ++i) p = shell->shl.FindNextPolygon(p);
            shell->SetFaceGroupInternalFaceFlag(shell->AddFaceGroup(1, &p, -1), 1);
        }
        KvSurfaceDefectReport report;
        {
            kvtest::KernelOutput quiet;
            report.CheckShell(group, shell, k.checkEdges, k.checkSelf, 3);
        }
        EXPECT_EQ(report.numHangingEdge, k.hanging);
        // A centre is stored for each counted edge, so the counter and the array must agree.
        EXPECT_EQ(report.hangingEdgeCenter.GetN(), k.hanging);
        EXPECT_EQ(report.numNonManifoldEdge, k.nonManifold);
        EXPECT_EQ(report.nonManifoldEdgeCenter.GetN(), k.nonManifold);
        // The table says merely whether intersections exist, because their number depends on how
        // the boxes are split into triangles.
        EXPECT_EQ(report.numSelfIntersection > 0, k.selfIntersecting);
        EXPECT_EQ(report.selfIntersectionCenter.GetN(), report.numSelfIntersection);
        if (!k.hangingAt.empty()) {
            EXPECT_EQ(Sorted(report.hangingEdgeCenter), k.hangingAt);
        }
        // In both shapes that reach this branch the edge runs from (0,0,0) to (1,0,0), so its
        // centre is the same point.
        if (k.nonManifold == 1) {
            EXPECT_EQ(Sorted(report.nonManifoldEdgeCenter), std::vector<std::string>{"0.500 0.000 0.000"});
        }
    }
}

TEST_F(DefectReportTest, RepeatedCheckStartsFromAnEmptyRecord) {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    Triangles twoCubes = Box(0, 1);
    for (const auto& t : kvtest::Moved(Box(0.5, 1.5), KvVec3(0, 0.5, 0.5))) twoCubes.push_back(t);
    // Opening the second box adds three hanging edges. Both kinds of defect are then present, and
    // anything left over from an earlier check would show in the counts.
    twoCubes.pop_back();
    kvtest::AddMerged(shell->shl, twoCubes);
    KvSurfaceDefectReport report;
    kvtest::KernelOutput quiet;
    report.CheckShell(group, shell, 1, 1, 2);
    ASSERT_GT(report.numSelfIntersection, 0);
    ASSERT_EQ(report.numHangingEdge, 3);
    // The centres are kept in a separate array because the next check refills the member of the
    // report.
    const KvArray<KvVec3, 1> firstCentres = report.selfIntersectionCenter;
    report.CheckShell(group, shell, 1, 1, 2);
    EXPECT_EQ(report.numHangingEdge, 3);
    EXPECT_EQ(report.selfIntersectionCenter.GetN(), firstCentres.GetN());
    // With both checks off nothing new is counted, so the zeros below can come about only if the
    // call clears the old results first.
    report.CheckShell(group, shell, 0, 0, 2);
    EXPECT_EQ(report.numHangingEdge + report.numNonManifoldEdge + report.numSelfIntersection, 0);
    EXPECT_EQ(report.hangingEdgeCenter.GetN() + report.selfIntersectionCenter.GetN(), 0);
}

}  // namespace
