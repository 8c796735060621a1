// Narrow face groups removed by deleting a bounding const edge, on a flat
// 4 x 4 grid: two vertical feature lines at x = 1 and x = 3, and a strip
// between them bounded by short horizontal const edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/narrow_face_groups.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

using Vertices = std::vector<KvShellVertexHandle>;

class NarrowTest : public kvtest::GridConstEdgeTest {
protected:
    void SetUp() override {
        GridConstEdgeTest::SetUp();
        shell->shl.AutoComputeNormalAll(1, 1);
    }
    // The strip [1,3] x [2, top]; the vertical lines are cut at its corners.
    JdShellFaceGroupHandle Build(int top) {
        for (int x : {1, 3}) {
            Line({{x, 0}, {x, 1}, {x, 2}});
            if (top == 3) {
                Line({{x, 2}, {x, 3}});
                Line({{x, 3}, {x, 4}});
            } else {
                Line({{x, 2}, {x, 3}, {x, 4}});
            }
        }
        Line({{1, 2}, {2, 2}, {3, 2}});
        Line({{1, top}, {2, top}, {3, top}});
        Region(1, 0, 1, 0, 4);
        Region(2, 3, 4, 0, 4);
        Region(3, 1, 3, 0, 2);
        if (top == 3) Region(4, 1, 3, 3, 4);
        return Region(5, 1, 3, 2, top);
    }
    std::string Remove(JdShellFaceGroupHandle narrow) {
        kvtest::KernelOutput out;
        EXPECT_EQ(JdRemoveNarrowFaceGroup(group, shell, 1, &narrow), 1);
        return out.Take();
    }

};

TEST_F(NarrowTest, FourSidedStripLosesAStraightJunctionSide) {
    JdShellFaceGroupHandle narrow = Build(3);
    const int64_t constEdges = shell->GetNumConstEdge(), faceGroups = shell->GetNumFaceGroup();
    const JdShellUndoMark mark = group.GetUndoMark();
    const std::string out = Remove(narrow);
    EXPECT_EQ(out, "Deleted fgKey " + std::to_string(shell->GetFaceGroupKey(narrow)) + " A\n");
    // One long side went, the vertical lines were joined through its ends,
    // and the strip merged with the face group across it.
    EXPECT_EQ(shell->GetNumConstEdge(), constEdges - 3);
    EXPECT_EQ(shell->GetNumFaceGroup(), faceGroups - 1);
    EXPECT_EQ(shell->GetNumConstEdgeAtVertex(V(1, 3)) + shell->GetNumConstEdgeAtVertex(V(1, 2)), 4);
    group.UndoToMark(mark);
    EXPECT_EQ(shell->GetNumConstEdge(), constEdges);
    EXPECT_EQ(shell->GetNumFaceGroup(), faceGroups);
}

TEST_F(NarrowTest, FaceGroupWithoutAThreeOrFourSidedLoopStays) {
    // The strip reaches the top border, where no const edge closes it.
    JdShellFaceGroupHandle narrow = Build(4);
    const JdShellUndoMark mark = group.GetUndoMark();
    EXPECT_EQ(Remove(narrow), "");
    EXPECT_EQ(group.GetUndoMark(), mark);
}

TEST_F(NarrowTest, ThreeSidedTriangleLosesItsLongSide) {
    // The lower-left half of cell (1,1), bounded by a diagonal and two unit
    // sides that run on straight through the diagonal's ends.
    Line({{1, 0}, {1, 1}});
    Line({{1, 1}, {1, 2}});
    Line({{1, 2}, {2, 2}});
    Line({{2, 2}, {3, 2}});
    Line({{1, 1}, {2, 2}});
    KvShellPolygonHandle half = grid.polygon[static_cast<size_t>(2 * (1 * 4 + 1) + 1)];
    std::vector<KvShellPolygonHandle> rest;
    for (KvShellPolygonHandle p : grid.polygon)
        if (p != half) rest.push_back(p);
    shell->AddFaceGroup(static_cast<int64_t>(rest.size()), rest.data(), 1);
    JdShellFaceGroupHandle narrow = shell->AddFaceGroup(1, &half, 2);
    EXPECT_EQ(Remove(narrow), "");
    // The diagonal went; the sides were joined through its ends.
    EXPECT_EQ(shell->GetNumConstEdge(), 2);
    EXPECT_EQ(shell->GetNumFaceGroup(), 1);
}

}  // namespace
