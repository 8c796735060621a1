#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "planar_fixture.h"
#include "shell2d/lattice.h"

namespace {

using kvtest::AddLoop;
using kvtest::AddPoints;
using kvtest::Point;

// Every cut is tried without and with a lattice over the shell.
class Shell2dCut : public testing::TestWithParam<bool> {
protected:
    KvShell2d shell;
    std::unique_ptr<KvShell2dLattice> lattice;

    KvShell2dLattice* Lattice() {
        if (GetParam() && !lattice) {
            lattice = std::make_unique<KvShell2dLattice>();
            EXPECT_EQ(lattice->SetDomain(&shell, 400), 1);
        }
        return lattice.get();
    }
    int Side(double x, double y) {
        return lattice ? lattice->CheckInsidePolygon(KvVec2(x, y), 0) : shell.CheckInsidePolygon(KvVec2(x, y), 0);
    }
    std::vector<std::pair<KvShell2dVertexHandle, KvShell2dVertexHandle>> EdgeEnds() {
        std::vector<std::pair<KvShell2dVertexHandle, KvShell2dVertexHandle>> out;
        for (KvShell2dEdgeHandle e = shell.FindNextEdge(nullptr); e; e = shell.FindNextEdge(e))
            out.push_back({e->payload.vertex[0], e->payload.vertex[1]});
        return out;
    }
};

INSTANTIATE_TEST_SUITE_P(WithAndWithoutLattice, Shell2dCut, testing::Bool());

TEST_P(Shell2dCut, DiagonalOfAConvexQuadPassesAndOfAReflexCornerFails) {
    auto loop = AddLoop(shell, {{0, 0}, {2, 0}, {2, 2}, {0, 2}});
    KvShell2dLattice* l = Lattice();
    EXPECT_EQ(shell.TwoEdgeTriangleIsRemovable(loop.edges[1], loop.edges[2], l), 1);
    EXPECT_EQ(shell.TwoEdgeTriangleIsRemovable(loop.edges[2], loop.edges[1], l), 1);
    EXPECT_EQ(shell.TwoEdgeTriangleIsRemovable(loop.edges[0], loop.edges[2], l), 0);  // no shared vertex
    EXPECT_EQ(shell.TwoEdgeTriangleIsRemovable(loop.edges[0], loop.edges[0], l), 0);
    EXPECT_EQ(shell.TwoEdgeTriangleIsRemovable(loop.edges[0], nullptr, l), 0);
}

TEST_P(Shell2dCut, QuadNonConvexAtTheSharedCornerIsRefused) {
    auto loop = AddLoop(shell, {{0, 0}, {2, 0}, {0.8, 0.8}, {0, 2}});
    KvShell2dLattice* l = Lattice();
    EXPECT_EQ(shell.TwoEdgeTriangleIsRemovable(loop.edges[1], loop.edges[2], l), 0);
    EXPECT_EQ(shell.RemoveTriangleOfTwoEdges(loop.edges[1], loop.edges[2], l), 0);
    EXPECT_EQ(shell.GetNumEdge(), 4);
    // Cutting at a: the reflex corner c lies in the triangle. At b: fine.
    EXPECT_EQ(shell.TwoEdgeTriangleIsRemovable(loop.edges[3], loop.edges[0], l), 0);
    EXPECT_EQ(shell.TwoEdgeTriangleIsRemovable(loop.edges[0], loop.edges[1], l), 1);
}

TEST_P(Shell2dCut, VertexOnTheNewSideRefusesTheCut) {
    auto loop = AddLoop(shell, {{0, 0}, {2, 0}, {2, 2}, {0, 2}});
    AddPoints(shell, {{1.5, 0.5}});  // on the segment b-d
    KvShell2dLattice* l = Lattice();
    EXPECT_EQ(shell.RemoveTriangleOfTwoEdges(loop.edges[1], loop.edges[2], l), 0);
    EXPECT_EQ(shell.GetNumEdge(), 4);
    EXPECT_EQ(shell.IsTriangleEmpty(loop.vertices[1], loop.vertices[2], loop.vertices[3], l), 0);
    EXPECT_EQ(shell.IsTriangleEmpty(loop.vertices[2], loop.vertices[3], loop.vertices[0], l), 1);
}

TEST_P(Shell2dCut, NewSideKeepsTheChainDirectionAndTheLatticeFollows) {
    for (bool swapped : {false, true}) {
        shell.CleanUp();
        lattice.reset();
        auto loop = AddLoop(shell, {{0, 0}, {2, 0}, {2, 2}, {0, 2}});
        KvShell2dLattice* l = Lattice();
        KvShell2dEdgeHandle e1 = swapped ? loop.edges[2] : loop.edges[1];
        KvShell2dEdgeHandle e2 = swapped ? loop.edges[1] : loop.edges[2];
        ASSERT_EQ(shell.RemoveTriangleOfTwoEdges(e1, e2, l), 1);
        const auto& v = loop.vertices;
        auto ends = EdgeEnds();
        ASSERT_EQ(ends.size(), 3u);
        EXPECT_EQ(ends[0], std::make_pair(v[0], v[1]));
        EXPECT_EQ(ends[1], std::make_pair(v[3], v[0]));
        EXPECT_EQ(ends[2], std::make_pair(v[1], v[3]));  // b → d, as the chain ran
        EXPECT_EQ(shell.GetVertexUseCount(v[2]), 0);
        EXPECT_EQ(Side(1.5, 1.5), KVOUTSIDE);
        EXPECT_EQ(Side(0.5, 0.5), KVINSIDE);
        EXPECT_EQ(Side(1, 1), KVBOUNDARY);
    }
}

TEST_P(Shell2dCut, FreeVertexJoinsTheChain) {
    auto loop = AddLoop(shell, {{0, 0}, {2, 0}, {2, 2}, {0, 2}});
    auto inner = AddPoints(shell, {{1, 1}, {3, 1}});
    KvShell2dLattice* l = Lattice();
    EXPECT_EQ(shell.RemoveTriangleOfEdgeAndVertex(loop.edges[0], inner[1], l), 0);  // outside the region
    EXPECT_EQ(shell.GetNumEdge(), 4);
    ASSERT_EQ(shell.RemoveTriangleOfEdgeAndVertex(loop.edges[0], inner[0], l), 1);
    auto ends = EdgeEnds();
    ASSERT_EQ(ends.size(), 5u);
    EXPECT_EQ(ends[3], std::make_pair(loop.vertices[0], inner[0]));
    EXPECT_EQ(ends[4], std::make_pair(inner[0], loop.vertices[1]));
    EXPECT_EQ(shell.GetVertexUseCount(inner[0]), 2);
    EXPECT_EQ(Side(1, 0.3), KVOUTSIDE);
    EXPECT_EQ(Side(1, 1.7), KVINSIDE);
    // Now used, the vertex is judged by the triangle's centroid; the new
    // sides may meet edges at their own ends.
    EXPECT_EQ(shell.TriangleIsRemovable(loop.edges[1], inner[0], l), 1);
    EXPECT_EQ(shell.TriangleIsRemovable(loop.edges[2], loop.vertices[0], l), 0);  // (1, 1) lies on a side
}

TEST_P(Shell2dCut, ThreeEdgesOfATriangleGoTogether) {
    auto loop = AddLoop(shell, {{0, 0}, {2, 0}, {0, 2}});
    KvShell2dLattice* l = Lattice();
    EXPECT_EQ(shell.ThreeEdgeTriangleIsRemovable(loop.edges[0], loop.edges[1], loop.edges[1], l), 0);
    ASSERT_EQ(shell.RemoveTriangleOfThreeEdges(loop.edges[0], loop.edges[1], loop.edges[2], l), 1);
    EXPECT_EQ(shell.GetNumEdge(), 0);
    for (KvShell2dVertexHandle v : loop.vertices) EXPECT_EQ(shell.GetVertexUseCount(v), 0);
}

// Square a, b, c, d with the transparent diagonal c-a: cutting a, b, c by its
// three sides keeps the diagonal, opaque from now on.
TEST_P(Shell2dCut, TransparentThirdSideOutlivesTheCut) {
    auto loop = AddLoop(shell, {{0, 0}, {2, 0}, {2, 2}, {0, 2}});
    const auto& v = loop.vertices;
    KvShell2dEdgeHandle diagonal = shell.AddEdge(v[2], v[0]);
    shell.SetEdgeTransparent(diagonal, 1);
    KvShell2dLattice* l = Lattice();
    ASSERT_EQ(shell.RemoveTriangleOfThreeEdges(loop.edges[0], loop.edges[1], diagonal, l), 1);
    EXPECT_EQ(shell.GetNumEdge(), 3);
    EXPECT_EQ(shell.GetEdgeFlag(diagonal), 0);
    EXPECT_EQ(shell.GetVertexUseCount(v[0]), 2);  // d-a and the diagonal
    EXPECT_EQ(shell.GetVertexUseCount(v[2]), 2);  // c-d and the diagonal
    EXPECT_EQ(Side(1.5, 0.5), KVOUTSIDE);
    EXPECT_EQ(Side(0.5, 1.5), KVINSIDE);
}

// Pentagon a, e, b, c, d with the transparent edge a-b across it: cutting
// a, b, c by two edges leaves a-b as the boundary of the part below it.
TEST_P(Shell2dCut, TransparentConsumedSideOutlivesTheCut) {
    auto loop = AddLoop(shell, {{0, 0}, {1, -1}, {2, 0}, {2, 2}, {0, 2}});
    const auto& v = loop.vertices;
    KvShell2dEdgeHandle across = shell.AddEdge(v[0], v[2]);
    shell.SetEdgeTransparent(across, 1);
    KvShell2dLattice* l = Lattice();
    ASSERT_EQ(shell.RemoveTriangleOfTwoEdges(across, loop.edges[2], l), 1);
    EXPECT_EQ(shell.GetNumEdge(), 6);  // b-c went, a-c came
    EXPECT_EQ(shell.GetEdgeFlag(across), 0);
    EXPECT_EQ(shell.GetVertexUseCount(v[2]), 2);  // e-b and a-b
    EXPECT_EQ(Side(1.5, 0.5), KVOUTSIDE);
    EXPECT_EQ(Side(1, -0.3), KVINSIDE);
    EXPECT_EQ(Side(0.3, 1.5), KVINSIDE);
}

TEST_P(Shell2dCut, DegenerateTrianglesAreRefused) {
    auto v = AddPoints(shell, {{0, 0}, {1, 0}, {2, 0}, {1, 1}});
    KvShell2dEdgeHandle e1 = shell.AddEdge(v[0], v[1]);
    KvShell2dEdgeHandle e2 = shell.AddEdge(v[1], v[2]);
    shell.AddEdge(v[2], v[3]);
    shell.AddEdge(v[3], v[0]);
    KvShell2dLattice* l = Lattice();
    EXPECT_EQ(shell.IsTriangleNonDegenerate(v[0], v[1], v[2]), 0);
    EXPECT_EQ(shell.IsTriangleNonDegenerate(v[0], v[0], v[3]), 0);
    EXPECT_EQ(shell.IsTriangleNonDegenerate(v[0], v[1], v[3]), 1);
    EXPECT_EQ(shell.TwoEdgeTriangleIsRemovable(e1, e2, l), 0);
    EXPECT_EQ(shell.RemoveTriangleOfTwoEdges(e1, e2, l), 0);
    EXPECT_EQ(shell.TriangleIsRemovable(e1, v[2], l), 0);
    EXPECT_EQ(shell.GetNumEdge(), 4);
}

// A sliver, its height between one and three tolerances, turned so that the
// first voting ray meets its long side square on: its centroid tests as
// boundary, and it is removable only as an isolated piece with opaque sides.
TEST(Shell2dCutSliver, IsolatedSliverIsRemovableUnlessASideIsTransparent) {
    const double tol = KvTolerance;
    const double first = 0.3141592653589793;
    const KvVec2 u(std::cos(first + M_PI / 2), std::sin(first + M_PI / 2));
    const KvVec2 left(-u.y, u.x);
    const KvVec2 p(0.2, 0.1), q = p + u, r = p + u * 0.5 + left * (1.5 * tol);
    for (int transparent : {-1, 1, 2}) {  // a short side (a transparent long side leaves the centroid inside)
        KvShell2d shell;
        auto loop = AddLoop(shell, {{p.x, p.y}, {q.x, q.y}, {r.x, r.y}});
        ASSERT_EQ(shell.CheckInsidePolygon((p + q + r) / 3.0, 0), KVBOUNDARY);
        if (transparent >= 0) shell.SetEdgeTransparent(loop.edges[transparent], 1);
        EXPECT_EQ(shell.ThreeEdgeTriangleIsRemovable(loop.edges[0], loop.edges[1], loop.edges[2], nullptr),
                  transparent < 0 ? 1 : 0);
    }
    // A sliver with another edge beside its long side is no isolated piece.
    KvShell2d shell;
    auto loop = AddLoop(shell, {{p.x, p.y}, {q.x, q.y}, {r.x, r.y}});
    const KvVec2 s = p + u * 0.5 - left * (2 * tol);
    auto extra = AddPoints(shell, {{s.x - u.x * 0.1, s.y - u.y * 0.1}, {s.x + u.x * 0.1, s.y + u.y * 0.1}});
    shell.AddEdge(extra[0], extra[1]);
    EXPECT_EQ(shell.ThreeEdgeTriangleIsRemovable(loop.edges[0], loop.edges[1], loop.edges[2], nullptr), 0);
}

}  // namespace
