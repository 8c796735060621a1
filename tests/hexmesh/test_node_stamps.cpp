#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_stamps.h"
#include "tests/hexmesh/mesh_fixtures.h"

namespace {

using kvtest::AddCubeFiveTets;

// The tet at cube corner c of AddCubeFiveTets.
KvMeshElem3dHandle TetAt(const KvHexDominantMesh& m, KvMeshNodeHandle c) {
    const KvMeshNode* r = m.GetNode(c);
    return r && r->elem3dList.GetN() == 1 ? r->elem3dList[0] : KvMeshElem3dHandle();
}

// A cube of five tets whose stamps this thread keeps from the start, the
// stamp before that start held for the checks.
struct StampedCube {
    KvHexDominantMesh m;
    const std::vector<KvMeshNodeHandle> n = AddCubeFiveTets(m);
    KvMeshNodeStamps stamps{&m};
    uint64_t before = 0;
    StampedCube() {
        kvMeshNodeStamps = &stamps;
        before = stamps.Now();
        stamps.Tick();
    }
    void Stop() { kvMeshNodeStamps = nullptr; }
    ~StampedCube() { Stop(); }
};

struct StampCase {
    const char* name;
    std::function<void(KvHexDominantMesh&, const std::vector<KvMeshNodeHandle>&)> edit;
    std::set<int> stamped;  // cube corners whose stamps the edit renews
};

// Each edit renews the stamps of the nodes whose surroundings it changes,
// and of no other node.
TEST(NodeStamps, EditsStampTheNodesAroundWhatTheyChange) {
    const std::vector<StampCase> cases = {
        {"freeze", [](auto& m, const auto& n) { m.FreezeElem3d(TetAt(m, n[1])); }, {0, 1, 2, 5}},
        {"melt",
         [](auto& m, const auto& n) {
             // Frozen unseen: the melt alone is looked at.
             const KvMeshElem3dHandle t = TetAt(m, n[6]);
             KvMeshNodeStamps* const s = kvMeshNodeStamps;
             kvMeshNodeStamps = nullptr;
             m.FreezeElem3d(t);
             kvMeshNodeStamps = s;
             m.UnfreezeElem3d(t);
         },
         {2, 5, 6, 7}},
        {"delete", [](auto& m, const auto& n) { m.DeleteElem3d(TetAt(m, n[3])); }, {0, 2, 3, 7}},
        {"add",
         [](auto& m, const auto& n) {
             const KvMeshNodeHandle far = m.AddNode(KvVec3(2.0, 0.0, 0.0));
             kvtest::AddPositiveTet(m, n[1], n[2], n[5], far);
         },
         {1, 2, 5}},
        {"move a corner of one tet", [](auto& m, const auto& n) { m.SetNodePosition(n[1], KvVec3(1.1, 0, 0)); },
         {0, 1, 2, 5}},
        {"move the middle corner",
         [](auto& m, const auto& n) { m.SetNodePosition(n[0], KvVec3(0, 0, -0.1)); },
         {0, 1, 2, 3, 4, 5, 7}},
        {"face group",
         [](auto& m, const auto& n) {
             const KvMeshNodeHandle tri[3] = {n[0], n[2], n[5]};
             m.SetElem2dFaceGroupId(m.FindElem2dFromNodeList(KVMESH_TRI, tri), 3);
         },
         {0, 2, 5}},
        // The merge of a corner into a neighbour changes nothing beyond the
        // two and the nodes next to the one that goes.
        {"reassign", [](auto& m, const auto& n) { m.ReassignNode(n[1], n[0]); }, {0, 1, 2, 5}},
    };
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.name);
        StampedCube cube;
        c.edit(cube.m, cube.n);
        cube.Stop();
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(!cube.stamps.Unchanged(cube.n[k], cube.before), c.stamped.count(k) == 1) << k;
    }
}

// Stamps of one mesh are not written by edits of another, nor when the
// thread keeps none; TouchAll renews every node.
TEST(NodeStamps, OnlyTheStampedMeshOnThisThreadCounts) {
    KvHexDominantMesh m, other;
    const std::vector<KvMeshNodeHandle> n = AddCubeFiveTets(m);
    const std::vector<KvMeshNodeHandle> o = AddCubeFiveTets(other);
    KvMeshNodeStamps stamps(&m);
    kvMeshNodeStamps = &stamps;
    const uint64_t before = stamps.Now();
    stamps.Tick();
    other.DeleteElem3d(TetAt(other, o[1]));
    for (const KvMeshNodeHandle h : n) EXPECT_TRUE(stamps.Unchanged(h, before));
    kvMeshNodeStamps = nullptr;
    m.DeleteElem3d(TetAt(m, n[1]));
    for (const KvMeshNodeHandle h : n) EXPECT_TRUE(stamps.Unchanged(h, before));
    stamps.TouchAll();
    for (const KvMeshNodeHandle h : n) EXPECT_FALSE(stamps.Unchanged(h, before));
    EXPECT_TRUE(stamps.Unchanged(n[1], stamps.Now()));
}

// Settled stamps follow only the edits that stay: those since the last
// Drop are forgotten by them (while Unchanged still sees them), and those
// pending count once settled. A journal past its bound settles early, which
// only ever reports more changes.
TEST(NodeStamps, SettledStampsLeaveOutDroppedEdits) {
    struct SettleCase {
        const char* name;
        std::function<void(KvHexDominantMesh&, KvMeshNodeStamps&, const std::vector<KvMeshNodeHandle>&)> steps;
        std::set<int> settled;  // cube corners whose settled stamps the steps renew
    };
    const auto melt = [](KvHexDominantMesh& m, const std::vector<KvMeshNodeHandle>& n) {
        const KvMeshElem3dHandle t = TetAt(m, n[1]);
        m.FreezeElem3d(t);
        m.UnfreezeElem3d(t);
    };
    const std::vector<SettleCase> cases = {
        {"edit dropped", [&](auto& m, auto& s, const auto& n) { melt(m, n), s.Drop(), s.Settle(); }, {}},
        {"edit settled", [&](auto& m, auto& s, const auto& n) { melt(m, n), s.Settle(); }, {0, 1, 2, 5}},
        {"edit settled, later one dropped",
         [&](auto& m, auto& s, const auto& n) { melt(m, n), s.Settle(), melt(m, n), s.Drop(); },
         {0, 1, 2, 5}},
        {"edit pending", [&](auto& m, auto&, const auto& n) { melt(m, n); }, {}},
        {"edit past the journal's bound",
         [&](auto& m, auto& s, const auto& n) {
             melt(m, n);
             for (int i = 0; i < (1 << 17); ++i) s.Touch(n[6]);
             s.Drop();
         },
         {0, 1, 2, 5, 6}},
        {"every node at once", [](auto&, auto& s, const auto&) { s.TouchAll(), s.Drop(); }, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const SettleCase& c : cases) {
        SCOPED_TRACE(c.name);
        StampedCube cube;
        c.steps(cube.m, cube.stamps, cube.n);
        cube.Stop();
        EXPECT_FALSE(cube.stamps.Unchanged(cube.n[1], cube.before));
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(!cube.stamps.Settled(cube.n[k], cube.before), c.settled.count(k) == 1) << k;
    }
}

}  // namespace
