// Const edges laid along polylines and imported from another shell, on the
// 4 x 4 grid: the walk follows grid edges and constrains only interior,
// unconstrained ones.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/kernel/kernel_fixtures.h"

namespace {

using Piece = std::pair<std::pair<int, int>, std::pair<int, int>>;

class ConstEdgeImportTest : public kvtest::GridConstEdgeTest {
protected:
    // Every const edge's consecutive vertex pairs as grid points, each pair sorted.
    std::set<Piece> Pieces() const {
        std::set<Piece> pieces;
        for (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr); ce; ce = shell->FindNextConstEdge(ce)) {
            int64_t n = 0;
            const KvShellVertexHandle* list = nullptr;
            shell->constEdge.GetConstEdge(ce, n, list);
            for (int64_t i = 0; i + 1 < n; ++i) {
                std::pair<int, int> a = Point(list[i]), b = Point(list[i + 1]);
                if (b < a) std::swap(a, b);
                pieces.insert({a, b});
            }
        }
        return pieces;
    }
    static std::pair<int, int> Point(KvShellVertexHandle v) {
        return {static_cast<int>(v->payload.position.x), static_cast<int>(v->payload.position.y)};
    }
};

TEST_F(ConstEdgeImportTest, PolylineWalksInteriorGridEdges) {
    struct Case {
        const char* name;
        std::vector<KvVec3> points;
        std::set<Piece> expected;
    };
    const std::set<Piece> middleRow = {{{0, 2}, {1, 2}}, {{1, 2}, {2, 2}}, {{2, 2}, {3, 2}}, {{3, 2}, {4, 2}}};
    const Case cases[] = {
        {"on the vertices", {KvVec3(0, 2, 0), KvVec3(1, 2, 0), KvVec3(2, 2, 0), KvVec3(3, 2, 0), KvVec3(4, 2, 0)},
         middleRow},
        // Two points far apart: the walk still steps edge by edge.
        {"off the vertices", {KvVec3(-0.2, 2.1, 0.3), KvVec3(4.3, 1.9, -0.2)}, middleRow},
        // Walked backwards from the nearest point as well as forwards.
        {"started in the middle", {KvVec3(0, 2.4, 0), KvVec3(2, 2, 0), KvVec3(4, 2.4, 0)}, middleRow},
        // The grid's border edges have one polygon each.
        {"along the border", {KvVec3(0, 0, 0), KvVec3(4, 0, 0)}, {}},
        {"a single point", {KvVec3(2, 2, 0)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        while (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr)) group.DeleteConstEdge(shell, ce);
        EXPECT_EQ(group.AddConstEdgeAlongPolyline(shell, static_cast<int64_t>(c.points.size()), c.points.data()), 1);
        EXPECT_EQ(Pieces(), c.expected);
        EXPECT_EQ(shell->GetNumConstEdge(), static_cast<int64_t>(c.expected.size()));
    }
}

TEST_F(ConstEdgeImportTest, PolylineSkipsPiecesAlreadyConstrained) {
    Line({{1, 2}, {2, 2}, {3, 2}});
    const KvVec3 points[] = {KvVec3(0, 2, 0), KvVec3(4, 2, 0)};
    ASSERT_EQ(group.AddConstEdgeAlongPolyline(shell, 2, points), 1);
    EXPECT_EQ(shell->GetNumConstEdge(), 3);  // the old line and the two ends
    EXPECT_EQ(Pieces().size(), 4u);
}

TEST_F(ConstEdgeImportTest, PolylineEachPieceUndoesAlone) {
    const KvVec3 points[] = {KvVec3(0, 2, 0), KvVec3(4, 2, 0)};
    ASSERT_EQ(group.AddConstEdgeAlongPolyline(shell, 2, points), 1);
    ASSERT_EQ(shell->GetNumConstEdge(), 4);
    std::set<int64_t> serials;
    int records = 0;
    for (JdShellUndo* r = group.undoListHead; r; r = r->next, ++records) serials.insert(r->serial);
    EXPECT_EQ(records, 4);
    EXPECT_EQ(serials.size(), 4u);
}

TEST_F(ConstEdgeImportTest, BadArgumentsChangeNothing) {
    const KvVec3 point(2, 2, 0);
    EXPECT_EQ(group.AddConstEdgeAlongPolyline(shell, 0, &point), 0);
    JdShellHandle empty = group.CreateShell(nullptr);
    EXPECT_EQ(group.AddConstEdgeAlongPolyline(empty, 1, &point), 0);
    JdShellGroup other;
    JdShellHandle foreign = other.CreateShell(nullptr);
    {
        kvtest::KernelOutput out;
        EXPECT_EQ(group.ImportConstEdgeFromShell(shell, foreign), 0);
        EXPECT_EQ(out.Take(), kvtest::kForeignShellLines);
    }
    EXPECT_EQ(shell->GetNumConstEdge(), 0);
}

TEST_F(ConstEdgeImportTest, ImportFollowsEveryConstEdgeOfTheOtherShell) {
    // A triangle (1,1) (3,1) (3,3) in another shell of the group, once as a
    // loop (its closing side runs along the grid's diagonals) and once open.
    for (int loop : {1, 0}) {
        SCOPED_TRACE(loop);
        while (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr)) group.DeleteConstEdge(shell, ce);
        JdShellHandle other = group.CreateShell(nullptr);
        const KvShellVertexHandle corners[3] = {other->shl.AddVertex(KvVec3(1, 1, 0)),
                                                other->shl.AddVertex(KvVec3(3, 1, 0)),
                                                other->shl.AddVertex(KvVec3(3, 3, 0))};
        other->shl.AddPolygon(3, corners);
        group.AddConstEdge(other, 3, corners, loop);
        std::set<Piece> expected = {{{1, 1}, {2, 1}}, {{2, 1}, {3, 1}}, {{3, 1}, {3, 2}}, {{3, 2}, {3, 3}}};
        if (loop == 1) expected.insert({{{1, 1}, {2, 2}}, {{2, 2}, {3, 3}}});
        kvtest::KernelOutput out;
        EXPECT_EQ(group.ImportConstEdgeFromShell(shell, other), 1);
        EXPECT_NE(out.Take().find("ConstEdge 0/1\n"), std::string::npos);
        EXPECT_EQ(Pieces(), expected);
        EXPECT_EQ(other->GetNumConstEdge(), 1);
    }
}

}  // namespace
