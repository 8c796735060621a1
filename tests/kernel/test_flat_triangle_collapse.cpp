// Sliver-triangle collapse: the aspect measure, the vertex-move and link
// checks, the three-way edge collapse and the rounds of "-cft".
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/flat_triangle_collapse.h"
#include "driver/data_exchange.h"
#include "kernel/fixrun_main.h"
#include "shell/ext_info.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/support/degrees.h"
#include "tests/support/printer_switches.h"

namespace {

using kvtest::KernelOutput;


// The aspect is the longest edge divided by the distance of the opposite corner from that edge's
// line. The needle gives 10 / 0.1 = 100. The right isosceles triangle gives sqrt(2) / (sqrt(2) /
// 2) = 2, which holds only if the true longest edge CA is found; measuring from AB would give
// sqrt(2).
TEST(TriangleAspectTest, LongestEdgeOverCornerDistance) {
    struct Case {
        const char* name;
        KvVec3 a, b, c;
        double aspect;
        // The expected return value: 0 when the corners coincide and no edge has a length, with
        // the aspect then set to 1e32. Corners on one line still count as measured and give
        // infinity.
        int measured;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"equilateral", {0, 0, 0}, {1, 0, 0}, {0.5, std::sqrt(3.0) / 2, 0}, 2 / std::sqrt(3.0), 1},
        {"right isosceles, longest edge CA", {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, 2.0, 1},
        {"needle", {0, 0, 0}, {10, 0, 0}, {5, 0.1, 0}, 100.0, 1},
        {"corner on the line", {0, 0, 0}, {2, 0, 0}, {1, 0, 0}, inf, 1},
        {"corners coincide", {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 1e32, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        double aspect = 0;
        EXPECT_EQ(JdCalculateTriangleAspect(aspect, k.a, k.b, k.c), k.measured);
        // Infinity minus infinity is NaN, which no tolerance accepts, so infinite results are
        // tested apart. The tolerance for the others is relative, as the values run from about 1
        // to 1e32.
        if (std::isinf(k.aspect))
            EXPECT_TRUE(std::isinf(aspect));
        else
            EXPECT_NEAR(aspect, k.aspect, 1e-9 * k.aspect);
    }
}

// Triangle (P, Q, W) split into a fan around C, with one triangle outside
// each of its edges; all in the plane z = 0 unless C is lifted.
struct FanFixture {
    // Must be declared before `shell`, whose initializer calls it: members are initialized in the
    // order of declaration.
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShellVertexHandle p, q, w, c;

    explicit FanFixture(double lift = 0.0) {
        KvShell& s = shell->shl;
        p = s.AddVertex({0, 0, 0});
        q = s.AddVertex({1, 0, 0});
        w = s.AddVertex({0.5, 1, 0});
        c = s.AddVertex({0.5, 0.3, lift});
        const KvShellVertexHandle o1 = s.AddVertex({0.5, -1, 0}), o2 = s.AddVertex({-0.5, 1, 0}),
                                  o3 = s.AddVertex({1.5, 1, 0});
        // Each outer triangle runs along its shared edge in the opposite direction to the fan
        // triangle, as in (p, q, c) and (q, p, o1). That keeps the winding consistent, so all
        // normals point to +z while C is not lifted.
        const KvShellVertexHandle t[][3] = {{p, q, c}, {q, w, c}, {w, p, c}, {q, p, o1}, {p, w, o2}, {w, q, o3}};
        for (const auto& corners : t) s.AddPolygon(3, corners);
        s.AutoComputeNormalAll(1, 1);
    }
};

TEST(EdgeCollapseLinkTest, CommonNeighbourOutsideTheEdgeTrianglesIsRefused) {
    // P-Q borders (p, q, c) and (q, p, o1), so C and O1 are allowed as common neighbours; W is the
    // one too many.
    FanFixture f;
    // W is joined to both P and Q by edges of other triangles: P-W and Q-W
    // would become one doubled edge.
    EXPECT_EQ(JdCheckEdgeCollapseLink(f.group, f.shell, f.p, f.q), 0);
    // C's common neighbours with P are the third corners of the edge's triangles.
    EXPECT_EQ(JdCheckEdgeCollapseLink(f.group, f.shell, f.c, f.p), 1);
}

TEST(VertexMoveTest, ScoreIsTheSmallestNormalDotAndLimitsRefuse) {
    FanFixture f(0.2);
    const KvShell& s = f.shell->shl;
    double score = 0;
    // Flattening the peak turns its three triangles' normals.
    ASSERT_EQ(JdCheckVertexMove(score, s, f.shell->searchTable, f.c, {0.5, 0.3, 0}, kvtest::CosOfDegrees(60), 0, nullptr), 1);
    // C stands 0.2 high and 0.3 away from P-Q, so (p, q, c) slopes by atan(0.2 / 0.3), about 34
    // degrees. Flattening gives a score near 0.83, between the cosines of 60 and 10 degrees, and a
    // limit of 5 degrees must refuse the same move.
    EXPECT_LT(score, kvtest::CosOfDegrees(10));
    EXPECT_GT(score, kvtest::CosOfDegrees(60));
    EXPECT_EQ(JdCheckVertexMove(score, s, f.shell->searchTable, f.c, {0.5, 0.3, 0}, kvtest::CosOfDegrees(5), 0, nullptr), 0);
    // Dragging C across P's side of the fan folds (w, p, c) over.
    EXPECT_EQ(JdCheckVertexMove(score, s, f.shell->searchTable, f.c, {-0.5, 0.3, 0.2}, 0.0, 0, nullptr), 0);
    // Excluded polygons do not count; a vertex of no polygon always passes.
    int64_t n = 0;
    KvShellPolygonView around;
    f.shell->searchTable.FindPolygonListByVertex(n, around, &s, f.c);
    KvArray<KvShellPolygonHandle, 8> excluded;
    around.CopyTo(excluded);
    // This is the move refused above. With all of C's polygons excluded there is nothing left to
    // compare, so it passes with the score of an unturned normal.
    EXPECT_EQ(JdCheckVertexMove(score, s, f.shell->searchTable, f.c, {-0.5, 0.3, 0.2}, 0.0, n, excluded.GetArray()), 1);
    EXPECT_EQ(score, 1.0);
}

TEST(TryCollapseEdgeTest, ChoosesTheMoveThatTurnsLeastAndRefusesBeyondTheLimit) {
    {
        SCOPED_TRACE("a low peak collapses");
        // The steepest fan triangle slopes by atan(0.05 / 0.3), about 9.5 degrees, well under the
        // limit of 30.
        FanFixture f(0.05);
        KvShellVertexHandle survivor = nullptr;
        double score = 0;
        // Starts at a value that neither a collapse nor a refusal gives, so a choice that was
        // never written fails the check below.
        int choice = -2;
        ASSERT_EQ(JdTryCollapseEdge(f.group, f.shell, survivor, score, choice, f.c, f.p, kvtest::CosOfDegrees(30)), 1);
        // Survivor and choice agree; the collapse removed the edge's two triangles.
        ASSERT_GE(choice, 0);
        // Choice 2 keeps C; the other choices keep P. The handle that is not the survivor must not
        // be used after the collapse.
        EXPECT_EQ(survivor, choice == 2 ? f.c : f.p);
        EXPECT_GE(score, kvtest::CosOfDegrees(30));
        // Of six polygons, (p, q, c) and (w, p, c) lie on the edge C-P and go; of seven vertices
        // one goes.
        EXPECT_EQ(f.shell->shl.GetNumPolygon(), 4);
        EXPECT_EQ(f.shell->shl.GetNumVertex(), 6);
        // One undo step takes the whole collapse back.
        const int64_t mark = 0;
        // The fixture builds its mesh directly in shell->shl, not through the group's editing
        // calls, so undoing to mark 0 removes the collapse and leaves the fan itself standing.
        f.group.UndoToMark(mark);
        EXPECT_EQ(f.shell->shl.GetNumPolygon(), 6);
        EXPECT_EQ(f.shell->shl.GetNumVertex(), 7);
    }
    {
        SCOPED_TRACE("every move turns a normal too far");
        // The sides now slope by up to atan(0.5 / 0.3), about 59 degrees, far beyond the limit of
        // 10.
        FanFixture f(0.5);
        const std::string history = kvtest::HistoryText(f.group);
        const std::string shape = kvtest::ExportText(*f.shell);
        // The three outputs start at values that a refusal must overwrite: null for the survivor
        // and -1 for score and choice.
        KvShellVertexHandle survivor = f.p;
        double score = 0;
        int choice = 0;
        EXPECT_EQ(JdTryCollapseEdge(f.group, f.shell, survivor, score, choice, f.c, f.p, kvtest::CosOfDegrees(10)), 0);
        EXPECT_EQ(survivor, nullptr);
        EXPECT_EQ(score, -1.0);
        EXPECT_EQ(choice, -1);
        // A refusal may leave neither a changed mesh nor an extra undo step, hence the two texts
        // taken before the call.
        EXPECT_EQ(kvtest::HistoryText(f.group), history);
        EXPECT_EQ(kvtest::ExportText(*f.shell), shape);
    }
    {
        SCOPED_TRACE("link check refuses");
        FanFixture f;
        KvShellVertexHandle survivor = nullptr;
        double score = 0;
        int choice = 0;
        // P-Q is the pair with W as an extra common neighbour, so it is refused whatever the angle
        // limit allows.
        EXPECT_EQ(JdTryCollapseEdge(f.group, f.shell, survivor, score, choice, f.p, f.q, kvtest::CosOfDegrees(30)), 0);
        EXPECT_EQ(f.shell->shl.GetNumPolygon(), 6);
    }
}

// A flat 4 x 4 grid whose vertex (1, 1) sits almost on the grid line y = 0.
struct SliverGrid {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    kvtest::GridShell grid;

    // At y = 0.02 a triangle on a unit edge of the line y = 0 has an aspect of about 1 / 0.02 =
    // 50. At y = 1.0 the vertex is in its regular place. The normals are recomputed because the
    // move changes the triangles around it.
    explicit SliverGrid(double y) {
        grid.Build(shell->shl, 4);
        shell->shl.ModifyVertexPosition(grid.At(1, 1), {1, y, 0});
        shell->shl.AutoComputeNormalAll(1, 1);
    }
    double WorstAspect() const {
        double worst = 0;
        // Passing null starts the walk and a null result ends it. The first three corners are
        // taken, as the grid consists of triangles.
        for (KvShellPolygonHandle p = shell->shl.FindNextPolygon(nullptr); p; p = shell->shl.FindNextPolygon(p)) {
            const KvShellVertexHandle* v = shell->shl.GetVertexListOfPolygon(p);
            double aspect = 0;
            JdGetTriangleAspect(aspect, shell->shl, v[0], v[1], v[2]);
            worst = std::max(worst, aspect);
        }
        return worst;
    }
};

TEST(CollapseFlatTrianglesTest, SliversGoAndTheSurfaceStaysFlatAndUpright) {
    SliverGrid f(0.02);
    ASSERT_GT(f.WorstAspect(), 10);
    const int64_t before = f.shell->shl.GetNumPolygon();
    int count = -1;
    KernelOutput out;
    // The aspect limit comes first, then the largest turn of a normal, in radians here although
    // "-cft" takes it in degrees.
    EXPECT_EQ(JdCollapseFlatTriangles(count, f.group, f.shell, 10.0, 30 * std::numbers::pi / 180), 1);
    const std::string text = out.Take();
    EXPECT_GT(count, 0);
    EXPECT_NE(text.find(" to collapse.\n"), std::string::npos);
    EXPECT_LE(f.WorstAspect(), 10.0);
    EXPECT_LT(f.shell->shl.GetNumPolygon(), before);
    for (KvShellPolygonHandle p = f.shell->shl.FindNextPolygon(nullptr); p; p = f.shell->shl.FindNextPolygon(p)) {
        KvVec3 n;
        // The normal computed from the corners shows that no triangle was folded over; the stored
        // one, checked next, shows that it was kept up to date with the collapse.
        f.shell->shl.ComputeNormalOfPolygon(n, p);
        EXPECT_GT(n.z, 0.99);
        EXPECT_GT(f.shell->shl.GetNormalOfPolygon(p).z, 0.99);
    }
}

TEST(CollapseFlatTrianglesTest, NothingFlatChangesNothingAndPrintsNothing) {
    // In the regular grid the half-squares have an aspect of 2, far below the limit of 10, so the
    // return value and the count must both be 0.
    SliverGrid f(1.0);
    const std::string shape = kvtest::ExportText(*f.shell);
    int count = -1;
    KernelOutput out;
    EXPECT_EQ(JdCollapseFlatTriangles(count, f.group, f.shell, 10.0, 0.5), 0);
    EXPECT_EQ(out.Take(), "");
    EXPECT_EQ(count, 0);
    EXPECT_EQ(kvtest::ExportText(*f.shell), shape);
}

TEST(CollapseFlatTrianglesTest, StageRoundsStopAfterOneThatCollapsesNothing) {
    SliverGrid f(0.02);
    KvShell plain, result;
    KvShlExtInfo ext, resultExt;
    f.shell->ExportToKvShell(plain, ext);
    KvDataExchange in, outRecord;
    in.shell = &plain;
    in.shlExtInfo = &ext;
    outRecord.shell = &result;
    outRecord.shlExtInfo = &resultExt;
    // "-memin" and "-memout" make the stage read from and write to the two records instead of
    // files. The values 10 and 30 are the aspect limit and the angle in degrees.
    const char* const words[] = {"-memin", "-memout", "-cft", "10", "30"};
    kvtest::PrinterSwitchesGuard switches;  // the stage may switch the error printer off for good
    KernelOutput out;
    // The stage returns 0 on success, unlike the kernel functions above, where 1 means that
    // something was done.
    EXPECT_EQ(KvFixRunMain(5, words, &in, &outRecord, nullptr), 0);
    const std::string text = out.Take();
    const size_t first = text.find("[1] ");
    ASSERT_NE(first, std::string::npos);
    // The first round must collapse something; otherwise the closing round searched for next would
    // prove nothing.
    EXPECT_EQ(text.find("[1] 0 triangles have been collapsed\n"), std::string::npos);
    // The space before the 0 keeps a count such as 10 from matching.
    const size_t last = text.find(" 0 triangles have been collapsed\n");
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(result.GetNumPolygon(), plain.GetNumPolygon());
}

}  // namespace
