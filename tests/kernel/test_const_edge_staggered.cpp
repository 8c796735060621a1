// Staggered junctions on a flat 4 x 4 grid: a feature line along y = 2 with
// a branch up at x = 1 and one down at x = 2, the short const edge between
// them, and the border in const edges cut where the lines reach it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "driver/data_exchange.h"
#include "kernel/const_edge_derivations.h"
#include "kernel/fixrun_main.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/support/printer_switches.h"

namespace {

using Vertices = std::vector<KvShellVertexHandle>;

class StaggerTest : public kvtest::GridConstEdgeTest {
protected:
    // With oppositeSides false the second branch leaves (2,2) upwards too,
    // and a diagonal const edge gives the strip between them its fifth.
    void Build(bool oppositeSides) {
        Line({{0, 2}, {1, 2}});
        e = Line({{1, 2}, {2, 2}});
        Line({{2, 2}, {3, 2}, {4, 2}});
        up = Line({{1, 2}, {1, 3}, {1, 4}});
        down = oppositeSides ? Line({{2, 2}, {2, 1}, {2, 0}}) : Line({{2, 2}, {2, 3}, {2, 4}});
        // The border, cut where the lines meet it.
        const int topCut = 1, bottomCut = oppositeSides ? 2 : 4;
        Line({{0, 4}, {topCut, 4}});
        if (oppositeSides) {
            Line({{topCut, 4}, {2, 4}, {3, 4}, {4, 4}});
        } else {
            Line({{topCut, 4}, {2, 4}});
            Line({{2, 4}, {3, 4}, {4, 4}});
        }
        Line({{4, 4}, {4, 3}, {4, 2}});
        Line({{4, 2}, {4, 1}, {4, 0}});
        if (oppositeSides) {
            Line({{4, 0}, {3, 0}, {bottomCut, 0}});
            Line({{bottomCut, 0}, {1, 0}, {0, 0}});
        } else {
            Line({{4, 0}, {3, 0}, {2, 0}, {1, 0}, {0, 0}});
        }
        Line({{0, 0}, {0, 1}, {0, 2}});
        Line({{0, 2}, {0, 3}, {0, 4}});
        if (!oppositeSides) Line({{1, 3}, {2, 4}});
        if (oppositeSides) {
            left = Region(1, 0, 1, 2, 4);
            Region(2, 1, 4, 2, 4);
            Region(3, 0, 2, 0, 2);
            Region(4, 2, 4, 0, 2);
        } else {
            left = Region(1, 0, 1, 2, 4);
            Region(2, 1, 2, 2, 4);
            Region(3, 2, 4, 2, 4);
            Region(4, 0, 4, 0, 2);
        }
    }
    Vertices List(KvShellConstEdgeHandle ce) {
        KvArray<KvShellVertexHandle> l;
        int loop = 0;
        shell->GetConstEdge(l, loop, ce);
        return Vertices(l.begin(), l.end());
    }

    KvShellConstEdgeHandle e = nullptr, up = nullptr, down = nullptr;
    JdShellFaceGroupHandle left = nullptr;
};

TEST_F(StaggerTest, BranchesOnOppositeSidesMeetAtOneVertex) {
    Build(true);
    const std::vector<KvShellConstEdgeHandle> picked = JdSelectStaggeredConstEdge(*shell, 1.5);
    // The line's first piece qualifies as well (length 1, three at each end).
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[1], e);
    const int64_t before = shell->GetNumConstEdge();
    const JdShellUndoMark mark = group.GetUndoMark();
    ASSERT_EQ(JdRemoveStaggeredConstEdge(group, shell, e), 1);
    // The upper branch now starts at (2,2) through a new vertex at (1.5,2.5);
    // the line is joined through (1,2).
    const Vertices moved = List(up);
    ASSERT_EQ(moved.size(), 4u);
    EXPECT_EQ(moved[0], V(2, 2));
    KvVec3 m;
    shell->shl.GetVertexPosition(m, moved[1]);
    EXPECT_NEAR((m - KvVec3(1.5, 2.5, 0)).Length(), 0.0, 1e-12);
    EXPECT_EQ(shell->GetNumConstEdge(), before - 1);
    EXPECT_EQ(shell->GetNumConstEdgeAtVertex(V(1, 2)), 1);
    EXPECT_EQ(shell->GetNumConstEdgeAtVertex(V(2, 2)), 4);
    // The triangles cut off the right-hand upper face group joined the left one.
    KvArray<KvShellPolygonHandle> polygons;
    shell->GetFaceGroupLivePolygon(polygons, left);
    EXPECT_EQ(polygons.GetN(), 6);
    // One step takes it all back.
    group.UndoToMark(mark);
    EXPECT_EQ(shell->GetNumConstEdge(), before);
    EXPECT_EQ(List(up), (Vertices{V(1, 2), V(1, 3), V(1, 4)}));
}

TEST_F(StaggerTest, FilterAOptionRemovesTheStagger) {
    Build(true);
    KvShell in, out;
    KvShlExtInfo inExt, outExt;
    shell->ExportToKvShell(in, inExt);
    KvDataExchange from, to;
    from.shell = &in;
    from.shlExtInfo = &inExt;
    to.shell = &out;
    to.shlExtInfo = &outExt;
    const char* const words[] = {"-memin", "-memout", "-absolutelynorepair", "-cefiltera", "1.5"};
    kvtest::PrinterSwitchesGuard switches;  // the stage may switch the error printer off for good
    kvtest::KernelOutput capture;
    EXPECT_EQ(KvFixRunMain(5, words, &from, &to, nullptr), 0);
    const std::string text = capture.Take();
    EXPECT_NE(text.find("CeFilterA 1.500000\nCeFilterA 1.500000\n"), std::string::npos) << text;
    EXPECT_EQ(outExt.constEdge.GetN(), inExt.constEdge.GetN() - 1);
    EXPECT_EQ(out.GetNumVertex(), in.GetNumVertex() + 1);
}

TEST_F(StaggerTest, BranchesOnTheSameSideStay) {
    Build(false);
    const JdShellUndoMark mark = group.GetUndoMark();
    EXPECT_EQ(JdRemoveStaggeredConstEdge(group, shell, e), 0);
    EXPECT_EQ(group.GetUndoMark(), mark);
}

TEST(ConstEdgeBranch, ThreePiecesWithTheOtherTwoNearlyStraight) {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShell& shl = shell->shl;
    const KvShellVertexHandle v = shl.AddVertex(KvVec3(0, 0, 0));
    const KvShellVertexHandle p = shl.AddVertex(KvVec3(-1, 0, 0));
    const KvShellVertexHandle side = shl.AddVertex(KvVec3(1, 2, 0));
    struct Case {
        const char* name;
        double turnDegrees;
        bool extraPiece;
        int result;
    };
    const Case cases[] = {
        {"straight", 0, false, 1},
        {"turning 40 degrees", 40, false, 1},
        {"turning 50 degrees", 50, false, 0},
        {"four pieces", 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double t = c.turnDegrees * std::numbers::pi / 180;
        const KvShellVertexHandle q = shl.AddVertex(KvVec3(std::cos(t), -std::sin(t), 0));
        const KvShellVertexHandle in[2] = {p, v}, out[2] = {v, q}, branch[2] = {v, side};
        group.AddConstEdge(shell, 2, in, 0);
        group.AddConstEdge(shell, 2, out, 0);
        KvShellConstEdgeHandle b = group.AddConstEdge(shell, 2, branch, 0);
        if (c.extraPiece) {
            const KvShellVertexHandle extra[2] = {v, shl.AddVertex(KvVec3(0, -1, 0))};
            group.AddConstEdge(shell, 2, extra, 0);
        }
        double cosine = 0.0;
        EXPECT_EQ(JdIsConstEdgeBranchAtVertex(cosine, *shell, b, v), c.result);
        if (!c.extraPiece) {
            EXPECT_NEAR(cosine, std::cos(t), 1e-12);
        }
        // The first piece is no branch: the remaining pair turns too far.
        EXPECT_EQ(JdIsConstEdgeBranchAtVertex(cosine, *shell, shell->FindNextConstEdge(nullptr), v), 0);
        while (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr)) group.DeleteConstEdge(shell, ce);
    }
}

}  // namespace
