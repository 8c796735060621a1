// Every hex-forcing edit, applied and then undone through its record, leaves
// the mesh exactly as it was; a committed edit leaves no frozen element.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hexgen/hex_forcing.h"
#include "tests/hexgen/forcing_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

using kvtest::CheckMeshInvariants;
using kvtest::DescribeMesh;
using testing::IsEmpty;

// Each case turns one edit into a pair of closures over the same mesh: apply makes the change and
// returns 1 or 0, and undo reverts it from a record that both share. Building a case lays out the
// fixture but does not run the edit, which lets the test describe the mesh in between. apply has
// to run first, since it fills the record that undo reads. The commit test at the end calls the
// edit directly and finishes it the other way, with no undo.
struct Edit {
    std::function<int()> apply;
    std::function<void()> undo;
};

struct UndoCase {
    const char* name;
    // What apply must return: 1 for an edit made, 0 for one refused. Refused edits are undone too,
    // so their records must also lead back to the starting mesh.
    int expected;
    // Builds the fixture in the mesh and returns the edit to make on it.
    std::function<Edit(KvHexDominantMesh&)> build;
};

// Geometry is not what these cases test: every created element passes.
KvHdomCandidateThreshold Loose() {
    KvHdomCandidateThreshold t;
    t.scaledJacobian = 0.0;
    t.radiusRatio = 1e9;
    return t;
}

using kvtest::kDefault;
using kvtest::kForcing;
// Lives at namespace scope because Split passes its address from a closure that runs after Split
// has returned.
const KvHdomCandidateThreshold kLoose = Loose();

// The record is held by shared_ptr because both closures outlive this call and must see the same
// one. The mesh is held by reference and has to outlive the Edit.
Edit Collapse(KvHexDominantMesh& m, KvMeshEdgeHandle edge) {
    auto record = std::make_shared<KvHdomForcingCollapseRecord>();
    return {[&m, record, edge] {
                KvHdomForcingEdgeStack stack;
                stack.Append(edge);
                return kForcing.CollapseEdgeChain(&m, *record, stack, &kDefault);
            },
            [&m, record] { kForcing.UndoCollapse(&m, *record); }};
}

// The closure copies `at`: callers pass a temporary point that is gone by the time apply runs.
Edit Split(KvHexDominantMesh& m, KvMeshEdgeHandle edge, KvMeshNodeHandle p, const KvVec3& at) {
    auto record = std::make_shared<KvHdomForcingSplitRecord>();
    return {[&m, record, edge, p, at] { return kForcing.SplitEdgeForHex(&m, *record, edge, at, p, &kLoose); },
            [&m, record] { kForcing.UndoSplitEdge(&m, *record); }};
}

const std::vector<UndoCase>& Cases() {
    static const std::vector<UndoCase> cases = {
        {"single collapse", 1,
         [](KvHexDominantMesh& m) {
             const auto n = kvtest::AddTetBlock(m, 2);
             return Collapse(m, kvtest::EdgeOf(m, n[13], n[22]));
         }},
        {"collapse with follow-ups", 1,
         [](KvHexDominantMesh& m) {
             const auto s = kvtest::AddWedgeStrip(m, 2);
             return Collapse(m, kvtest::EdgeOf(m, s.a[0], s.b[0]));
         }},
        {"follow-up refused", 0,
         [](KvHexDominantMesh& m) {
             const auto s = kvtest::AddWedgeStrip(m, 2);
             // The strip and starting edge are those of the previous case, which succeeds; only
             // these two node classes differ, and they turn the result of the whole chain to 0.
             kvtest::SetClass(m, s.a[1], KVMESH_NODE_EDGE);
             kvtest::SetClass(m, s.b[1], KVMESH_NODE_EDGE);
             return Collapse(m, kvtest::EdgeOf(m, s.a[0], s.b[0]));
         }},
        {"rebuild refused by the mesh", 0,
         [](KvHexDominantMesh& m) {
             // A tet on the hexahedron's long diagonal: merging its ends
             // would give the hexahedron a corner twice.
             const auto n = kvtest::AddNodes(m, kvtest::UnitCubeCorners());
             kvtest::AddHex(m, n);
             const auto far = kvtest::AddNodes(m, {{3, 0, 0}, {3, 1, 0}});
             // Corners 0 and 6 are opposite, so the hexahedron itself has no edge between them;
             // this tet supplies the edge that EdgeOf looks up.
             const KvMeshNodeHandle t[4] = {n[0], n[6], far[0], far[1]};
             EXPECT_FALSE(m.AddElem3d(KVMESH_TET, t).IsNull());
             return Collapse(m, kvtest::EdgeOf(m, n[0], n[6]));
         }},
        {"split among tets", 1,
         [](KvHexDominantMesh& m) {
             const auto r = kvtest::AddEdgeRing(m);
             m.SetEdgeConstEdgeId(r.edge, 4);
             return Split(m, r.edge, r.u, KvVec3(0, 0, 0));
         }},
        {"split at a hex, one gap tet", 1,
         [](KvHexDominantMesh& m) {
             const auto h = kvtest::AddHexOnTets(m, false);
             return Split(m, h.edge, h.p, KvVec3(0, 0, 0.25));
         }},
        {"split at a hex, two gap tets", 1,
         [](KvHexDominantMesh& m) {
             const auto h = kvtest::AddHexOnTets(m, true);
             return Split(m, h.edge, h.p, KvVec3(0, 0, 0.25));
         }},
        {"unshear of a one-hex column", 1,
         [](KvHexDominantMesh& m) {
             const auto c = kvtest::AddShearedColumn(m);
             auto change = std::make_shared<KvHdomForcingElemChange>();
             return Edit{[&m, change, c] { return kForcing.UnshearFace(&m, *change, nullptr, c.face, &kDefault); },
                         [&m, change] { kForcing.UndoElemChange(&m, *change); }};
         }},
        {"half-exposed face fix", 1,
         [](KvHexDominantMesh& m) {
             const auto c = kvtest::AddCappedFace(m);
             auto record = std::make_shared<KvHdomForcingNodeMoveRecord>();
             return Edit{[&m, record, c] { return kForcing.FixHalfExposedFace(&m, *record, c.face, &kDefault); },
                         [&m, record] { record->Undo(&m); }};
         }},
    };
    return cases;
}

class ForcingUndo : public testing::TestWithParam<UndoCase> {};

TEST_P(ForcingUndo, UndoRestoresTheMeshExactly) {
    KvHexDominantMesh mesh;
    Edit edit = GetParam().build(mesh);
    // Taken after the build and before apply, so the fixture's own construction is not counted as
    // a change.
    const std::vector<std::string> before = DescribeMesh(mesh);
    ASSERT_EQ(edit.apply(), GetParam().expected);
    EXPECT_THAT(CheckMeshInvariants(mesh), IsEmpty());
    // Without this check, an edit that returned 1 but did nothing would pass the comparison after
    // undo.
    if (GetParam().expected == 1) {
        EXPECT_NE(DescribeMesh(mesh), before);
    }
    edit.undo();
    EXPECT_THAT(CheckMeshInvariants(mesh), IsEmpty());
    EXPECT_EQ(DescribeMesh(mesh), before);
}

// Test names may hold only letters, digits and underscores, so "split at a hex, one gap tet"
// becomes "split_at_a_hex__one_gap_tet". Case names must still differ after this replacement.
INSTANTIATE_TEST_SUITE_P(Edits, ForcingUndo, testing::ValuesIn(Cases()), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

TEST(ForcingCommit, CommittedUnshearLeavesTheFaceOnAHexAndNothingFrozen) {
    KvHexDominantMesh mesh;
    const auto c = kvtest::AddShearedColumn(mesh);
    KvHdomForcingElemChange change;
    ASSERT_EQ(kForcing.UnshearFace(&mesh, change, nullptr, c.face, &kDefault), 1);
    EXPECT_EQ(change.frozen.GetN(), 4);   // the hexahedron and the three tets beside it
    EXPECT_EQ(change.created.GetN(), 4);  // a hexahedron and a prism as three tets
    kForcing.CommitElemChange(&mesh, change);
    EXPECT_THAT(CheckMeshInvariants(mesh), IsEmpty());
    EXPECT_EQ(mesh.elem3dStore.GetNumFrozen(), 0);
    // One hexahedron and three tets is also what was frozen, so these counts show that no old
    // element remains beside the new ones, not that the shape changed.
    EXPECT_EQ(mesh.GetNumHex(), 1);
    EXPECT_EQ(mesh.GetNumTet(), 3);
    const KvMeshElem2dHandle f = mesh.FindElem2dFromNodeList(KVMESH_QUAD, c.face);
    // Fatal on failure, because the next line dereferences the face.
    ASSERT_FALSE(f.IsNull());
    EXPECT_EQ(mesh.GetElem3d(mesh.GetElem2d(f)->elem3dList[0])->GetType(), KVMESH_HEX);
    double smallest = 0.0;
    kvtest::TotalVolume(mesh, &smallest);
    // The smallest single volume is tested, since a positive total could hide an inverted element.
    EXPECT_GT(smallest, 0.0);
}

}  // namespace
