// Collapse of thin quad columns standing on short boundary edges.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/half_column_collapse.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

using kvtest::KernelOutput;

// An open grid of quads over the given x and y lines in the plane z = 0.
struct QuadGrid {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    std::vector<std::vector<KvShellVertexHandle>> at;  // [row][column]

    QuadGrid(const std::vector<double>& xs, const std::vector<double>& ys) {
        KvShell& s = shell->shl;
        for (double y : ys) {
            at.emplace_back();
            for (double x : xs) at.back().push_back(s.AddVertex({x, y, 0}));
        }
        for (size_t i = 0; i + 1 < ys.size(); ++i)
            for (size_t j = 0; j + 1 < xs.size(); ++j) {
                const KvShellVertexHandle q[4] = {at[i][j], at[i][j + 1], at[i + 1][j + 1], at[i + 1][j]};
                s.AddPolygon(4, q);
            }
        s.AutoComputeNormalAll(1, 1);
    }
    const KvShell& Shl() const { return shell->shl; }
    const KvShellSearchTable& Table() const { return shell->searchTable; }
    int64_t Polygons() const { return shell->shl.GetNumPolygon(); }
    int64_t Vertices() const { return shell->shl.GetNumVertex(); }
};

// Three rows; the middle column is 0.2 wide, the outer ones 1.
const std::vector<double> kThinMiddle = {0, 1, 1.2, 2.2};
const std::vector<double> kRows = {0, 1, 2, 3};

TEST(ElongatedBoundaryQuadTest, DepthOverWidthAgainstTheRatio) {
    struct Case {
        const char* name;
        double depth;
        int reversed;
        int expected;
    };
    const Case cases[] = {
        {"depth exactly 1.5 widths", 1.5, 0, 0},
        {"a little deeper", 1.6, 0, 1},
        {"edge given the other way round", 1.6, 1, 1},
        {"square", 1.0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QuadGrid g({0, 1}, {0, k.depth});
        const KvShellVertexHandle a = g.at[0][0], b = g.at[0][1];
        EXPECT_EQ(JdIsElongatedBoundaryQuad(g.Shl(), g.Table(), k.reversed ? b : a, k.reversed ? a : b, 1.5),
                  k.expected);
    }
    QuadGrid g({0, 1}, {0, 2, 4});
    EXPECT_EQ(JdIsElongatedBoundaryQuad(g.Shl(), g.Table(), g.at[1][0], g.at[1][1], 1.5), 0) << "interior edge";
    // A triangle is no quad, however thin.
    JdShellGroup group;
    JdShellHandle s = group.CreateShell(nullptr);
    const KvShellVertexHandle t[3] = {s->shl.AddVertex({0, 0, 0}), s->shl.AddVertex({0.1, 0, 0}),
                                      s->shl.AddVertex({0, 5, 0})};
    s->shl.AddPolygon(3, t);
    EXPECT_EQ(JdIsElongatedBoundaryQuad(s->shl, s->searchTable, t[0], t[1], 1.5), 0);
}

TEST(CollapsibleColumnEdgeTest, BoundaryAndInteriorRungs) {
    QuadGrid g(kThinMiddle, kRows);
    EXPECT_EQ(JdIsCollapsibleColumnEdge(g.Shl(), g.Table(), g.at[0][1], g.at[0][2]), 1) << "boundary edge";
    EXPECT_EQ(JdIsCollapsibleColumnEdge(g.Shl(), g.Table(), g.at[1][1], g.at[1][2]), 1) << "interior rung";
    EXPECT_EQ(JdIsCollapsibleColumnEdge(g.Shl(), g.Table(), g.at[1][0], g.at[1][1]), 1) << "one end on the side";
    QuadGrid single({1, 1.2}, kRows);
    EXPECT_EQ(JdIsCollapsibleColumnEdge(single.Shl(), single.Table(), single.at[1][0], single.at[1][1]), 0)
        << "both ends on the sides";
    EXPECT_EQ(JdIsCollapsibleColumnEdge(g.Shl(), g.Table(), g.at[0][0], g.at[2][2]), 0) << "no edge";
}

TEST(CollapseHalfColumnTest, ColumnStopsBeforeTheFarBoundary) {
    QuadGrid g(kThinMiddle, kRows);
    const KvShellVertexHandle topLeft = g.at[3][1], topRight = g.at[3][2];
    const std::string before = kvtest::ExportText(*g.shell);
    const JdShellUndoMark mark = g.group.GetUndoMark();
    KernelOutput out;
    EXPECT_EQ(JdCollapseHalfColumn(g.group, g.shell, 0.5), 1);
    // One success, then a sweep that finds only the top edge, now a triangle's.
    EXPECT_EQ(out.Take(), "A\nB\nC\nA\nB\nC\n");
    EXPECT_EQ(g.Vertices(), 16 - 3);
    EXPECT_EQ(g.Polygons(), 9 - 2);
    // Each rung left one vertex, at its midpoint.
    std::vector<double> rungs;
    KvShell& shl = g.shell->shl;
    shl.RewindVertexCursor();
    while (KvShellVertexHandle v = shl.StepVertexCursor()) {
        KvVec3 p;
        shl.GetVertexPosition(p, v);
        if (std::abs(p.x - 1.1) < 1e-12) rungs.push_back(p.y);
    }
    EXPECT_EQ(rungs, (std::vector<double>{0, 1, 2}));
    // The far boundary edge keeps both ends where they were.
    KvVec3 l, r;
    g.Shl().GetVertexPosition(l, topLeft);
    g.Shl().GetVertexPosition(r, topRight);
    EXPECT_EQ(l.x, 1.0);
    EXPECT_EQ(r.x, 1.2);
    // Every change is undoable.
    g.group.UndoToMark(mark);
    EXPECT_EQ(kvtest::ExportText(*g.shell), before);
}

TEST(CollapseHalfColumnTest, NothingHappensWhenTheShellIsLeftAlone) {
    struct Case {
        const char* name;
        std::vector<double> xs;
        double length;
        const char* output;
    };
    const Case cases[] = {
        {"no boundary edge shorter than the length", kThinMiddle, 0.15, "A\nB\n"},
        {"interior rungs join the two sides", {1, 1.2}, 0.5, "A\nB\nC\n"},
        {"quads not elongated enough", {0, 1, 2}, 1.5, "A\nB\nC\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QuadGrid g(k.xs, kRows);
        const std::string before = kvtest::ExportText(*g.shell);
        KernelOutput out;
        JdCollapseHalfColumn(g.group, g.shell, k.length);
        EXPECT_EQ(out.Take(), k.output);
        EXPECT_EQ(kvtest::ExportText(*g.shell), before);
    }
}

TEST(CollapseHalfColumnTest, SpoiledPolygonRollsTheColumnBack) {
    QuadGrid g(kThinMiddle, kRows);
    // A kite hanging from the column's first corner: once that corner moves
    // to the rung's midpoint, the kite's corner at (1.03, -1) turns inwards.
    KvShell& s = g.shell->shl;
    const KvShellVertexHandle kite[4] = {g.at[0][1], s.AddVertex({0.9, -1, 0}), s.AddVertex({1, -2, 0}),
                                         s.AddVertex({1.03, -1, 0})};
    s.AddPolygon(4, kite);
    s.AutoComputeNormalAll(1, 1);
    KernelOutput out;
    JdCollapseHalfColumn(g.group, g.shell, 0.5);
    EXPECT_NE(out.Take().find("B\nRevert!\n"), std::string::npos);
    // The column standing on the bottom edge is back as it was; the one
    // standing on the top edge collapsed down to the row above the bottom.
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        std::vector<double> found;
        s.RewindVertexCursor();
        while (KvShellVertexHandle v = s.StepVertexCursor()) {
            KvVec3 p;
            s.GetVertexPosition(p, v);
            if (p.y == row && p.x > 0.5 && p.x < 1.5) found.push_back(p.x);
        }
        if (row == 0) {
            EXPECT_EQ(found, (std::vector<double>{1.0, 1.2}));
        } else {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_NEAR(found[0], 1.1, 1e-12);
        }
    }
    EXPECT_EQ(g.Polygons(), 10 - 2);
}

}  // namespace
