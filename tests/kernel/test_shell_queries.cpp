// Shell queries: neighbours, constraint and face-group edge tests, merge and
// stitch tests, flag getters and unique lists.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/shell_group.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

using kvtest::KernelOutput;
using kvtest::KernelTest;

// These tests pose edge, vertex and polygon questions to one shell whose answers can be counted by
// hand. The fixture supplies a flat grid of 3 x 3 cells with two triangles each, so polygon
// 2*(3*i+j) is the first of cell (i,j). The tests then add polygons, const edges, face groups or
// flag bits and ask again. The cases run in order on the same shell, so a later expectation can
// depend on what an earlier line added. Where output is captured, the tests also pin whether a
// refused query prints or stays silent.
TEST_F(KernelTest, NeighbourAcrossAnEdge) {
    KvShellPolygonHandle p = grid.polygon[0];  // (0,0) (0,1) (1,1)
    // Edge n joins corner n to the next one and wraps round, so edge 2 runs from (1,1) back to
    // (0,0), where the cell's two triangles meet.
    EXPECT_EQ(shell->GetNeighborPolygon(p, 2), grid.polygon[1]);  // the diagonal
    KernelOutput out;
    EXPECT_EQ(shell->GetNeighborPolygon(p, 0), nullptr);  // grid boundary
    const KvShellVertexHandle fin[3] = {grid.At(0, 0), grid.At(1, 1), shell->shl.AddVertex(KvVec3(0.5, 0.5, 1))};
    // With three polygons on the diagonal there is no single polygon on the other side, so the
    // query must answer null instead of picking one of the two.
    shell->shl.AddPolygon(3, fin);  // a third polygon on the diagonal
    EXPECT_EQ(shell->GetNeighborPolygon(p, 2), nullptr);
    // A triangle has edges 0 to 2. Index 3 and a null polygon both give null without a message, as
    // the empty capture below confirms.
    EXPECT_EQ(shell->GetNeighborPolygon(p, 3), nullptr);
    EXPECT_EQ(shell->GetNeighborPolygon(nullptr, 0), nullptr);
    EXPECT_EQ(out.Take(), "");
}

TEST_F(KernelTest, ConstraintAndFaceGroupEdges) {
    const KvShellVertexHandle a = grid.At(1, 1), b = grid.At(1, 2);
    const KvShellVertexHandle piece[2] = {a, b};
    KvShellConstEdgeHandle first = shell->AddConstEdge(2, piece, 0);
    // A const edge with this flag is passed over by the constraint query, although it still lies
    // on the piece.
    shell->SetConstEdgeFlag(first, KV_CONSTEDGE_NOT_CONSTRAINT);
    EXPECT_EQ(shell->IsEdgePieceConstrained(a, b), 0);
    KvShellConstEdgeHandle second = shell->AddConstEdge(2, piece, 0);
    // The second const edge covers the same piece, and one that counts is enough. The flag splits
    // the two queries: the piece is constrained, in either vertex order, but does not bound a face
    // group. Clearing the flag makes it do both.
    shell->SetConstEdgeFlag(second, KV_CONSTEDGE_CRAWL_THROUGH);
    EXPECT_EQ(shell->IsEdgePieceConstrained(b, a), 1);
    EXPECT_EQ(shell->IsEdgePieceBoundingFaceGroup(a, b), 0);
    shell->SetConstEdgeFlag(second, 0);
    EXPECT_EQ(shell->IsEdgePieceBoundingFaceGroup(a, b), 1);

    // Cell (1,1) holds polygons 8 and 9; its lower edge (1,1)-(1,2) is shared
    // with polygon 3 of the cell below.
    shell->AddFaceGroup(1, &grid.polygon[8], -1);
    // An edge is a face-group boundary when its two polygons differ in face group, and belonging
    // to none counts as a difference.
    EXPECT_EQ(shell->IsFaceGroupBoundaryEdge(a, b), 1);         // a face group and none
    EXPECT_EQ(shell->IsFaceGroupBoundaryEdge(grid.At(0, 0), grid.At(0, 1)), 0);  // one polygon
    EXPECT_EQ(shell->IsFaceGroupBoundaryEdge(grid.At(2, 2), grid.At(2, 3)), 0);  // both in none
    // Polygons 8 and 3 now lie in the same face group, so the edge between them stops being a
    // boundary.
    shell->AddFaceGroupPolygon(shell->FindFaceGroupFromPolygon(grid.polygon[8]), grid.polygon[3]);
    EXPECT_EQ(shell->IsFaceGroupBoundaryEdge(a, b), 0);
}

TEST_F(KernelTest, StitchAndMergeTests) {
    KvShellVertexHandle far = shell->shl.AddVertex(KvVec3(9, 9, 9));
    EXPECT_EQ(shell->CanStitchVertexToEdge(far, grid.At(0, 0), grid.At(0, 1)), 1);  // free boundary edge
    EXPECT_EQ(shell->CanStitchVertexToEdge(far, grid.At(1, 1), grid.At(1, 2)), 0);  // inner edge
    // (0,1)-(0,2) is a free edge, but (1,1) is already joined to (0,1) by an edge with polygons 0
    // and 3. Splitting the free edge at (1,1) would put a third polygon on that one.
    EXPECT_EQ(shell->CanStitchVertexToEdge(grid.At(1, 1), grid.At(0, 1), grid.At(0, 2)), 0);
    // A lone triangle's third corner is no candidate for its own boundary
    // edge: the triangle would list it twice.
    const KvShellVertexHandle lone[3] = {shell->shl.AddVertex(KvVec3(5, 0, 0)), shell->shl.AddVertex(KvVec3(6, 0, 0)),
                                         shell->shl.AddVertex(KvVec3(5, 1, 0))};
    shell->shl.AddPolygon(3, lone);
    EXPECT_EQ(shell->CanStitchVertexToEdge(lone[2], lone[0], lone[1]), 0);
    // Two corners of the grid's lower boundary share the neighbour (0,1)
    // through boundary edges only; (0,0) and (1,1) share inner edges.
    EXPECT_EQ(shell->CanMergeBoundaryVertices(grid.At(0, 0), grid.At(0, 2)), 1);
    // Both corners have (1,2) as a neighbour, and the edges leading to it are inner ones, so
    // merging would stack polygons on an edge that already has two.
    EXPECT_EQ(shell->CanMergeBoundaryVertices(grid.At(0, 2), grid.At(2, 2)), 0);
    // A vertex without polygons shares no neighbour with the corner, so nothing stands against the
    // merge.
    EXPECT_EQ(shell->CanMergeBoundaryVertices(far, grid.At(0, 0)), 1);
}

TEST_F(KernelTest, FlagQueriesAndScratch) {
    KvShellPolygonHandle p = grid.polygon[2];
    // The flags are bits of one word. Setting three and leaving ZZ and ZU clear shows that each
    // getter tests its own bit.
    p->payload.attribute[JD_SHELL_FLAG_WORD] = JD_POLYGON_NO_SHADING | JD_POLYGON_ZH | JD_POLYGON_ZJ;
    grid.vertex[3]->payload.attribute[JD_SHELL_FLAG_WORD] = JD_VERTEX_NODE_CONST;
    EXPECT_EQ(shell->IsNoShadingPolygon(p), 1);
    EXPECT_EQ(shell->GetPolygonZZFlag(p), 0);
    EXPECT_EQ(shell->GetPolygonZHFlag(p), 1);
    EXPECT_EQ(shell->GetPolygonZUFlag(p), 0);
    EXPECT_EQ(shell->GetPolygonZJFlag(p), 1);
    EXPECT_EQ(shell->IsVertexNodeConst(grid.vertex[3]), 1);
    EXPECT_EQ(shell->IsRoundVertex(grid.vertex[3]), 0);
    KernelOutput out;
    EXPECT_EQ(shell->IsNoShadingPolygon(nullptr), 0);
    EXPECT_EQ(out.Take(), "");
    // The other shell belongs to the same group, yet its handles are still foreign to this one:
    // the getters print a message and answer 0, whereas null above was silent.
    JdShellHandle other = group.CreateShell(nullptr);
    kvtest::GridShell small;
    small.Build(other->shl, 1);
    KernelOutput foreign;
    EXPECT_EQ(shell->GetPolygonZIFlag(small.polygon[0]), 0);
    EXPECT_EQ(shell->IsRoundVertex(small.vertex[0]), 0);
    EXPECT_EQ(foreign.Take(),
              "KvShell::GetPolygon() const\n  Trying to access to a polygon by a handle for another shell!!\n"
              "KvShell::GetVertex() const\n  Trying to access to a vertex by a handle for another shell!!\n");

    p->payload.Scratch() = 5;
    EXPECT_EQ(group.GetPolygonScratch(shell, p), 5);
    EXPECT_EQ(group.GetPolygonScratch(shell, nullptr), -1);
    // The count is of polygons using the vertex: two from each cell cut through (1,1) by its
    // diagonal, one from each of the other two cells.
    EXPECT_EQ(group.GetVertexReferenceCount(shell, grid.At(1, 1)), 6);
    JdShellGroup otherGroup;
    // A shell of another group is refused before its contents matter. The scratch query answers
    // -1, the count 0, and each call prints the foreign-shell lines once.
    JdShellHandle stranger = otherGroup.CreateShell(nullptr);
    KernelOutput owner;
    EXPECT_EQ(group.GetPolygonScratch(stranger, p), -1);
    EXPECT_EQ(group.GetVertexReferenceCount(stranger, grid.At(1, 1)), 0);
    EXPECT_EQ(owner.Take(), std::string(kvtest::kForeignShellLines) + kvtest::kForeignShellLines);
}

TEST_F(KernelTest, AssemblyInterfaceNeighbourhood) {
    JdShellFaceGroupHandle fg = shell->AddFaceGroup(1, &grid.polygon[0], -1);
    EXPECT_EQ(shell->IsVertexOnAssemblyInterface(grid.At(0, 0)), 0);
    // Membership in a face group is not enough; the corner counts once the group carries the flag.
    shell->SetFaceGroupAssemblyInterfaceFlag(fg, 1);
    EXPECT_EQ(shell->IsVertexOnAssemblyInterface(grid.At(0, 0)), 1);
    EXPECT_EQ(shell->IsVertexOnAssemblyInterface(grid.At(2, 2)), 0);
    EXPECT_EQ(shell->IsPolygonNextToAssemblyInterface(grid.polygon[3]), 1);  // shares a corner with polygon 0
    // Polygon 17 lies in the far cell (2,2) and has no corner in common with polygon 0.
    EXPECT_EQ(shell->IsPolygonNextToAssemblyInterface(grid.polygon[17]), 0);
}

TEST_F(KernelTest, UniqueLists) {
    const KvShellVertexHandle two[2] = {grid.At(1, 1), grid.At(1, 2)};
    KvArray<KvShellPolygonHandle> polygons;
    shell->GetPolygonListOfVertices(polygons, 2, two);
    EXPECT_EQ(polygons.GetN(), 10);  // six around each, the two on their edge once
    std::vector<KvShellPolygonHandle> sorted(polygons.begin(), polygons.end());
    EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
    KvArray<KvShellVertexHandle> vertices;
    shell->GetVertexListOfPolygons(vertices, 2, grid.polygon.data());
    EXPECT_EQ(vertices.GetN(), 4);
    KvArray<uint32_t> keys;
    shell->GetVertexKeyListOfPolygons(keys, 2, grid.polygon.data());
    // The keys come out ascending, not in the order met: polygon 0 brings in (1,1), key 6, before
    // polygon 1 adds (1,0), key 5.
    EXPECT_EQ(std::vector<uint32_t>(keys.begin(), keys.end()), (std::vector<uint32_t>{1, 2, 5, 6}));

    KvShellConstEdgeContainer copy;
    const KvShellVertexHandle chain[2] = {grid.At(0, 0), grid.At(0, 1)};
    KvShellConstEdgeHandle ce = shell->AddConstEdge(2, chain, 0);
    EXPECT_EQ(shell->CopyConstEdgesTo(copy), 1);
    // Each copied const edge keeps a link to the one it was made from, so results found on the
    // copy can be traced back to the shell.
    EXPECT_EQ(copy.GetConstEdgeLink(copy.FindNextConstEdge(nullptr)), ce);
}

}  // namespace
