// Const edges kept on face-group boundaries: lengthening, joining, and the
// edges left alone.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/face_group_boundary_edges.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

using Vertices = std::vector<KvShellVertexHandle>;

// The 3 x 3 grid split at x = 1 into two face groups; the last row of
// polygons (y > 2) belongs to no face group.
class BoundaryEdgeTest : public kvtest::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        std::vector<KvShellPolygonHandle> left, right;
        for (KvShellPolygonHandle p : grid.polygon) {
            KvVec3 c;
            shell->shl.GetCenterOfPolygon(c, p);
            if (c.y > 2) continue;
            (c.x < 1 ? left : right).push_back(p);
        }
        shell->AddFaceGroup(static_cast<int64_t>(left.size()), left.data(), 1);
        shell->AddFaceGroup(static_cast<int64_t>(right.size()), right.data(), 2);
    }
    KvShellConstEdgeHandle Add(const Vertices& v, int loop = 0) {
        return group.AddConstEdge(shell, static_cast<int64_t>(v.size()), v.data(), loop);
    }
    std::vector<Vertices> ConstEdges() const {
        std::vector<Vertices> all;
        for (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr); ce; ce = shell->FindNextConstEdge(ce)) {
            KvArray<KvShellVertexHandle> list;
            int loop = 0;
            shell->GetConstEdge(list, loop, ce);
            all.emplace_back(list.begin(), list.end());
        }
        return all;
    }
    KvShellVertexHandle B(int row) const { return grid.At(row, 1); }  // on the boundary x = 1
};

TEST_F(BoundaryEdgeTest, EdgesLeftAlone) {
    EXPECT_EQ(JdConstrainFaceGroupBoundaryEdge(group, shell, grid.At(0, 2), grid.At(1, 2)), 0);  // inside group 2
    EXPECT_EQ(JdConstrainFaceGroupBoundaryEdge(group, shell, B(2), B(3)), 0);  // polygons of no group
    EXPECT_EQ(JdConstrainFaceGroupBoundaryEdge(group, shell, grid.At(0, 0), B(0)), 0);  // one polygon
    Add({B(0), B(1)});
    EXPECT_EQ(JdConstrainFaceGroupBoundaryEdge(group, shell, B(1), B(0)), 0);  // already covered
    EXPECT_EQ(ConstEdges().size(), 1u);
}

TEST_F(BoundaryEdgeTest, NewEdgeLengthensOrJoins) {
    EXPECT_EQ(JdConstrainFaceGroupBoundaryEdge(group, shell, B(0), B(1)), 1);
    EXPECT_EQ(ConstEdges(), (std::vector<Vertices>{{B(0), B(1)}}));
    // The next piece lengthens it at its end.
    EXPECT_EQ(JdConstrainFaceGroupBoundaryEdge(group, shell, B(2), B(1)), 1);
    EXPECT_EQ(ConstEdges(), (std::vector<Vertices>{{B(0), B(1), B(2)}}));
}

TEST_F(BoundaryEdgeTest, FillingTheGapJoinsTwoConstEdges) {
    // Beyond row 2 the polygons belong to no group, but const edges may end
    // there; the gap (1, 2) joins (0, 1) and (2, 3).
    Add({B(0), B(1)});
    Add({B(2), B(3)});
    EXPECT_EQ(JdConstrainFaceGroupBoundaryEdge(group, shell, B(1), B(2)), 1);
    EXPECT_EQ(ConstEdges(), (std::vector<Vertices>{{B(0), B(1), B(2), B(3)}}));
}

TEST_F(BoundaryEdgeTest, LoopsAndBusyVerticesAreNotLengthened) {
    Add({B(1), grid.At(1, 2), grid.At(0, 2)}, 1);  // a loop through B(1)
    EXPECT_EQ(JdConstrainFaceGroupBoundaryEdge(group, shell, B(0), B(1)), 1);
    const std::vector<Vertices> all = ConstEdges();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1], (Vertices{B(0), B(1)}));
}

TEST_F(BoundaryEdgeTest, JoiningNeedsTwoOpenConstEdgesMeetingEndToEnd) {
    struct Case {
        const char* name;
        Vertices first, second;
        int joined;
        Vertices result;
    };
    const KvShellVertexHandle v = B(1), x = B(0), y = B(2), z = grid.At(1, 2);
    const Case cases[] = {
        {"first ends, second begins", {x, v}, {v, y}, 1, {x, v, y}},
        {"both end there", {x, v}, {y, v}, 1, {x, v, y}},
        {"second ends, first begins", {v, x}, {y, v}, 1, {y, v, x}},
        {"both begin there", {v, x}, {v, y}, 0, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        while (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr)) group.DeleteConstEdge(shell, ce);
        Add(k.first);
        Add(k.second);
        EXPECT_EQ(JdJoinConstEdgeAtVertex(group, shell, v), k.joined);
        if (k.joined) {
            EXPECT_EQ(ConstEdges(), std::vector<Vertices>{k.result});
        }
    }
    while (KvShellConstEdgeHandle ce = shell->FindNextConstEdge(nullptr)) group.DeleteConstEdge(shell, ce);
    Add({x, v});
    Add({v, y});
    Add({v, z});
    EXPECT_EQ(JdJoinConstEdgeAtVertex(group, shell, v), 0);  // three at the vertex
}

}  // namespace
