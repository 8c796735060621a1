/*
 * Damages a sound mesh of one tetrahedron in one way at a time and requires the invariant checker
 * to report it. A table row holds a name, a function that does the damage and a piece of the
 * expected message. The loop builds a new mesh for each row, so damage from one row cannot reach
 * the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

// The checker is what every other mesh test leans on: each kind of damage
// below must be reported.
TEST(MeshInvariantChecker, ReportsEveryKindOfDamage) {
    struct Damage {
        const char* what;
        std::function<void(KvHexDominantMesh&, KvMeshElem3dHandle)> apply;
        const char* expected;  // a piece of the report
    };
    const Damage cases[] = {
        {"edge missing from a node's list",
         [](KvHexDominantMesh& m, KvMeshElem3dHandle t) {
             // The edge still names this node as its end; only the way back from node to edge is
             // cut, so the two sides disagree.
             KvMeshNode* n = m.GetNode(m.GetEdge(m.GetElem3d(t)->edge[0])->node[0]);
             n->edgeList.DeleteBySwapping(0);
         },
         "edge list of node"},
        {"face missing from a corner's list",
         [](KvHexDominantMesh& m, KvMeshElem3dHandle t) {
             // The same one-sided cut, between a corner and one of its faces.
             m.GetNode(m.GetElem3d(t)->GetNode(0))->elem2dList.DeleteBySwapping(0);
         },
         "list of its corner"},
        {"element listed twice by an edge",
         [](KvHexDominantMesh& m, KvMeshElem3dHandle t) { m.GetEdge(m.GetElem3d(t)->edge[2])->elem3dList.Append(t); },
         "edge slot 2"},
        {"element missing from a face's list",
         [](KvHexDominantMesh& m, KvMeshElem3dHandle t) { m.GetElem2d(m.GetElem3d(t)->face[1])->elem3dList.Set(0, nullptr); },
         "face slot 1"},
        {"stray key table entry",
         [](KvHexDominantMesh& m, KvMeshElem3dHandle) { m.nodeKeyTable.AddElement(77, KvMeshNodeHandle(0)); },
         "node table"},
        {"face missing from the triangle table",
         [](KvHexDominantMesh& m, KvMeshElem3dHandle) { m.triangleTable.CleanUp(); m.triangleTable.Resize(4); },
         "Triangle table"},
        {"frozen count without a frozen user",
         [](KvHexDominantMesh& m, KvMeshElem3dHandle t) { m.GetNode(m.GetElem3d(t)->GetNode(3))->nFrozenElem3d = 1; },
         "frozen counts"},
        {"frozen element still listed",
         [](KvHexDominantMesh& m, KvMeshElem3dHandle t) { m.elem3dStore.Freeze(t); },
         "elem3d"},
        {"key issued twice",
         [](KvHexDominantMesh& m, KvMeshElem3dHandle t) {
             // Copying the key of a neighbouring edge leaves two live edges with the same key.
             m.GetEdge(m.GetElem3d(t)->edge[0])->searchKey = m.GetEdge(m.GetElem3d(t)->edge[1])->searchKey;
         },
         "carried twice"},
        {"live count off",
         [](KvHexDominantMesh& m, KvMeshElem3dHandle) { ++m.edgeStore.nLive; },
         "edge store counts"},
        {"face slot on other corners",
         [](KvHexDominantMesh& m, KvMeshElem3dHandle t) { std::swap(m.GetElem3d(t)->face[0], m.GetElem3d(t)->face[1]); },
         "other corners"},
    };
    for (const Damage& d : cases) {
        KvHexDominantMesh m;
        auto n = kvtest::AddNodes(m, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}});
        const KvMeshElem3dHandle t = m.AddElem3d(KVMESH_TET, n.data());
        // The mesh has to pass before it is damaged; otherwise a report could come from the setup
        // and prove nothing about the damage.
        ASSERT_THAT(kvtest::CheckMeshInvariants(m), testing::IsEmpty());
        d.apply(m, t);
        // One kind of damage can break several rules, so it is enough that some message contains
        // the expected text.
        EXPECT_THAT(kvtest::CheckMeshInvariants(m), testing::Contains(testing::HasSubstr(d.expected))) << d.what;
    }
}

}  // namespace
