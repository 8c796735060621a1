// Face-group locks of the multi-volume run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/shell_group.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

using kvtest::ExportText;
using kvtest::KernelTest;

// Adds up the flags themselves, so the sum is a count only while IsVertexNodeConst gives 0 or 1.
int NodeConstCount(const JdShell& s) {
    int n = 0;
    for (KvShellVertexHandle v = s.shl.FindNextVertex(nullptr); v; v = s.shl.FindNextVertex(v))
        n += s.IsVertexNodeConst(v);
    return n;
}

int NoBubbleConstEdgeCount(const JdShell& s) {
    int n = 0;
    for (KvShellConstEdgeHandle ce = s.FindNextConstEdge(nullptr); ce; ce = s.FindNextConstEdge(ce))
        n += s.GetConstEdgeNoBubbleFlag(ce) == 1;
    return n;
}

// Two triangles have six sides; the shared diagonal counts once, which leaves five distinct edges
// to lock.
TEST_F(KernelTest, LockingTwoTrianglesMakesFiveNoBubbleConstEdges) {
    // The two triangles of cell (0,0) share its diagonal (0,0)-(1,1).
    JdShellFaceGroupHandle fg = shell->AddFaceGroup(2, grid.polygon.data(), -1);
    // Taken after the face group is added, so the undo is expected to remove the lock but keep the
    // face group.
    const std::string before = ExportText(*shell);
    const JdShellUndoMark mark = group.GetUndoMark();
    EXPECT_EQ(group.LockFaceGroupMesh(shell, fg), 1);
    EXPECT_EQ(shell->GetNumConstEdge(), 5);
    EXPECT_EQ(NoBubbleConstEdgeCount(*shell), 5);
    // Three of the five edges meet at each end of the diagonal, two at each of the other corners.
    // Only the diagonal's ends become node const.
    EXPECT_EQ(NodeConstCount(*shell), 2);
    EXPECT_EQ(shell->IsVertexNodeConst(grid.At(0, 0)), 1);
    EXPECT_EQ(shell->IsVertexNodeConst(grid.At(1, 1)), 1);
    EXPECT_EQ(shell->GetFaceGroupNoBubbleFlag(fg), 1);
    EXPECT_EQ(shell->GetFaceGroupAssemblyInterfaceFlag(fg), 1);
    // The same serial on every record means the whole lock is one undo step.
    for (JdShellUndo* r = group.undoListHead; r; r = r->next) EXPECT_EQ(r->serial, 0);
    EXPECT_EQ(group.UndoToMark(mark), 1);
    group.ClearRedoList();
    EXPECT_EQ(ExportText(*shell), before);
    EXPECT_EQ(shell->GetNumConstEdge(), 0);
    EXPECT_EQ(NodeConstCount(*shell), 0);
}

// Polygons 10 and 11 make up cell (1,2), which has no vertex in common with cell (0,0), so the
// edges of the two face groups add up without overlap.
TEST_F(KernelTest, LockKeepsAConstEdgeAlreadyOnTheBorder) {
    JdShellFaceGroupHandle fg = shell->AddFaceGroup(2, grid.polygon.data(), -1);
    const KvShellVertexHandle border[3] = {grid.At(0, 0), grid.At(0, 1), grid.At(0, 2)};
    KvShellConstEdgeHandle ce = shell->AddConstEdge(3, border, 0);
    JdShellFaceGroupHandle other = shell->AddFaceGroup(2, &grid.polygon[10], -1);
    const JdShellFaceGroupHandle both[2] = {fg, other};
    EXPECT_EQ(group.LockFaceGroupMeshAll(shell, 2, both), 1);
    EXPECT_TRUE(shell->IsLiveConstEdge(ce));
    // The flag applies to the whole const edge, although its piece (0,1)-(0,2) lies outside the
    // locked cell.
    EXPECT_EQ(shell->GetConstEdgeNoBubbleFlag(ce), 1);
    EXPECT_EQ(ce->payload.vertexList.GetN(), 3);
    EXPECT_EQ(shell->GetNumConstEdge(), 1 + 4 + 5);  // (0,0)-(0,1) lies on the old one
    // Equal serials at both ends of the undo list show that the two face groups were locked in one
    // step.
    EXPECT_EQ(group.undoListHead->serial, group.undoTail->serial);
}

// The outer sides of row 0 have no polygon beyond them, so the vertices at i = 0 stay free and
// just the four at i = 1 become node const.
TEST_F(KernelTest, PolygonSetBoundaryLocksOnlyEdgesWithAnOutsidePolygon) {
    // Cells of row 0 form the set; its boundary with row 1 runs along i = 1.
    const KvShellVertexHandle row[4] = {grid.At(1, 0), grid.At(1, 1), grid.At(1, 2), grid.At(1, 3)};
    // This const edge covers the boundary from end to end, so the lock has only to flag it.
    KvShellConstEdgeHandle ce = shell->AddConstEdge(4, row, 0);
    JdShellFaceGroupHandle fg = shell->AddFaceGroup(6, grid.polygon.data(), -1);
    EXPECT_EQ(group.LockFaceGroupSetBoundary(shell, 1, &fg), 1);
    EXPECT_EQ(NodeConstCount(*shell), 4);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(shell->IsVertexNodeConst(grid.At(1, j)), 1);
    EXPECT_EQ(shell->GetConstEdgeNoBubbleFlag(ce), 1);
    EXPECT_EQ(shell->GetNumConstEdge(), 1);  // none made
}

// Each edge of this octahedron lies between two polygons of the set, so there is nothing to lock.
// That counts as success: the call gives 1, changes nothing and leaves no undo record.
TEST(FaceGroupLockTest, WholeClosedShellHasNoSetBoundary) {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    std::vector<KvShellVertexHandle> v;
    for (const KvVec3& p : {KvVec3(0, 0, 1), KvVec3(1, 0, 0), KvVec3(0, 1, 0), KvVec3(-1, 0, 0), KvVec3(0, -1, 0),
                            KvVec3(0, 0, -1)})
        v.push_back(shell->shl.AddVertex(p));
    std::vector<KvShellPolygonHandle> all;
    for (int i = 1; i <= 4; ++i) {
        // i % 4 + 1 is the vertex after i around the middle, with 1 following 4, so the faces
        // close up. The bottom faces take the pair in the opposite order, which keeps all eight
        // turned the same way.
        const KvShellVertexHandle top[3] = {v[0], v[i], v[i % 4 + 1]};
        const KvShellVertexHandle bottom[3] = {v[5], v[i % 4 + 1], v[i]};
        all.push_back(shell->shl.AddPolygon(3, top));
        all.push_back(shell->shl.AddPolygon(3, bottom));
    }
    const std::string before = ExportText(*shell);
    EXPECT_EQ(group.LockPolygonSetBoundary(shell, static_cast<int64_t>(all.size()), all.data()), 1);
    EXPECT_EQ(ExportText(*shell), before);
    EXPECT_EQ(group.undoListHead, nullptr);
}

}  // namespace
