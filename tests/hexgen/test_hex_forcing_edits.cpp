// What each hex-forcing edit does to its fixture, and what it refuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hexgen/hex_forcing.h"
#include "hexgen/hex_forcing_internal.h"
#include "tests/hexgen/forcing_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"

namespace {

using kvtest::CapturedOutput;
using kvtest::CheckMeshInvariants;
using kvtest::DescribeMesh;
using kvtest::EdgeOf;
using testing::IsEmpty;

using kvtest::kDefault;
using kvtest::kForcing;

// The volume comes from the corner nodes alone, so a tetrahedron that a split only proposes can be
// measured before any element is added to the mesh.
double Volume(const KvHexDominantMesh& m, int type, const KvMeshNodeHandle* node) {
    return m.GetVolumeFromNodeList(type, node);
}

// ---- Prism split ----------------------------------------------------------------

struct PrismCase {
    // One prism and the answer wanted for it. Positions run from 0 to 5 into the prism's node
    // list, with 0, 1, 2 the bottom triangle and 3, 4, 5 the corners above them. When expected is
    // 0 the tet list stays empty and is not compared.
    const char* name;
    std::vector<std::pair<int, int>> diagonal;  // prism positions
    int expected;
    std::vector<int> tet;  // prism positions, four per tetrahedron
};

// A prism splits into three tetrahedra when two of its side diagonals meet at a corner. The
// diagonals 0-4, 1-5 and 2-3 use each of the six corners once, so no such corner exists and the
// split must be refused. The pair 0-1 is an edge of the bottom triangle and crosses no side face.
TEST(SplitPrismIntoTetByDiagonal, FollowsTheGivenDiagonals) {
    const std::vector<PrismCase> cases = {
        {"no diagonal", {}, 1, {2, 0, 1, 5, 1, 0, 3, 5, 1, 3, 4, 5}},
        {"one diagonal", {{0, 4}}, 1, {1, 2, 0, 4, 0, 2, 3, 4, 2, 5, 3, 4}},
        {"diagonals in a cycle", {{0, 4}, {1, 5}, {2, 3}}, 0, {}},
        {"not a side diagonal", {{0, 1}}, 0, {}},
    };
    KvHexDominantMesh m;
    const auto prism = kvtest::AddNodes(m, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}});
    for (const PrismCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the first c.diagonal.size() rows are filled. The count passed along with the array
        // tells the split how many rows to read.
        KvMeshNodeHandle diagonal[3][2];
        for (size_t k = 0; k < c.diagonal.size(); ++k)
            diagonal[k][0] = prism[c.diagonal[k].first], diagonal[k][1] = prism[c.diagonal[k].second];
        KvHdomForcingTetNodeList tet;
        ASSERT_EQ(kForcing.SplitPrismIntoTetByDiagonal(&m, tet, prism.data(), static_cast<int>(c.diagonal.size()),
                                                       diagonal),
                  c.expected);
        if (c.expected == 0) continue;
        ASSERT_EQ(tet.GetN(), 12);
        double sum = 0.0;
        // The node order itself is compared, not just the shape. With 0-4 given, the expected list
        // completes the split with the diagonals 2-4 and 2-3, so a split that chose others would
        // fail here even if it filled the prism.
        for (int i = 0; i < 12; ++i) EXPECT_EQ(tet[i], prism[c.tet[i]]) << "node " << i;
        for (int t = 0; t < 3; ++t) {
            const double v = Volume(m, KVMESH_TET, &tet[4 * t]);
            EXPECT_GT(v, 0.0) << "tetrahedron " << t;
            sum += v;
        }
        // The bottom triangle has area 0.5 and the height is 1, so the prism holds 0.5. The
        // volumes are already known to be positive, so a missing piece or an overlap would show in
        // the sum.
        EXPECT_NEAR(sum, 0.5, 1e-12);
    }
}

// ---- Unshear --------------------------------------------------------------------

TEST(UnshearFace, RebuildsTheColumnOnTheFace) {
    KvHexDominantMesh m;
    const auto c = kvtest::AddShearedColumn(m);
    KvHdomForcingElemChange change;
    ASSERT_EQ(kForcing.UnshearFace(&m, change, nullptr, c.face, &kDefault), 1);
    // The old hexahedron is frozen rather than deleted, which is what lets an edit be taken back
    // later.
    EXPECT_THAT(change.frozen, testing::Contains(c.hex));
    // The rebuilt hexahedron is expected first in the created list. The tests that follow a
    // successful unshear read it from there, so the order of creation matters to them.
    const KvMeshElem3d* hex = m.GetElem3d(change.created[0]);
    ASSERT_EQ(hex->GetType(), KVMESH_HEX);
    KvMeshNodeHandle node[8];
    hex->GetNodeList(node);
    // The corners must come in exactly this order: the face M, A, W, B first, then the node above
    // each of them in the same turn. Another numbering of the same hexahedron fails.
    EXPECT_THAT(std::vector<KvMeshNodeHandle>(node, node + 8),
                testing::ElementsAre(c.M, c.A, c.W, c.B, c.M1, c.A1, c.W1, c.B1));
    for (KvMeshElem3dHandle h : change.created) {
        double v = 0.0;
        m.GetElem3dVolume(v, h);
        EXPECT_GT(v, 0.0);
    }
}

// The new hexahedron's faces take the face groups of the triangles that
// covered their halves; faces that nothing grouped covered get none.
TEST(UnshearFace, TheNewHexahedronTakesTheFaceGroupsOfTheHalvesItCovers) {
    KvHexDominantMesh m;
    const auto c = kvtest::AddShearedColumn(m);
    const std::vector<std::pair<std::vector<KvMeshNodeHandle>, int32_t>> grouped = {{{c.A, c.W, c.B}, 7},
                                                                                    {{c.A1, c.W1, c.B1}, 9}};
    for (const auto& [tri, id] : grouped) {
        // The triangles are looked up and given their groups before the unshear, because
        // afterwards the quads of the new hexahedron have taken their place.
        const KvMeshElem2dHandle f = m.FindElem2dFromNodeList(KVMESH_TRI, tri.data());
        ASSERT_FALSE(f.IsNull());
        m.SetElem2dFaceGroupId(f, id);
    }
    KvHdomForcingElemChange change;
    ASSERT_EQ(kForcing.UnshearFace(&m, change, nullptr, c.face, &kDefault), 1);
    const KvMeshElem3d* hex = m.GetElem3d(change.created[0]);
    ASSERT_EQ(hex->GetType(), KVMESH_HEX);
    // Collecting the ids of all faces lets the last check count them, which the test inside the
    // loop cannot do: that one says nothing if no face holds a grouped triangle.
    std::multiset<int32_t> got;
    for (int k = 0; k < hex->GetNumFace(); ++k) {
        int n = 0;
        KvMeshNodeHandle node[4];
        ASSERT_TRUE(hex->GetFaceNodeList(n, node, k));
        const std::set<KvMeshNodeHandle> corners(node, node + n);
        // This relies on face[k] being the face whose corners GetFaceNodeList returns for the same
        // k.
        const int32_t id = m.GetElem2dFaceGroupId(hex->face[k]);
        got.insert(id);
        for (const auto& [tri, want] : grouped) {
            const std::set<KvMeshNodeHandle> half(tri.begin(), tri.end());
            // std::includes needs both ranges sorted alike, which the two std::set objects
            // provide. A triangle lies on a quad when all three of its nodes are among the quad's
            // corners, for example A, W, B within M, A, W, B.
            if (std::includes(corners.begin(), corners.end(), half.begin(), half.end())) {
                EXPECT_EQ(id, want) << "face " << k;
            }
        }
    }
    // Two faces carry the ids 7 and 9 and the other four carry -1, so an id that spread to a
    // neighbouring face would fail even though the loop found the right halves.
    EXPECT_EQ(got, (std::multiset<int32_t>{-1, -1, -1, -1, 7, 9}));
}

// The three added edges are the cyclic diagonals that SplitPrismIntoTetByDiagonal refuses: each of
// the prism's six corners is the end of exactly one. The refusal comes from inside the unshear,
// which then has to put the mesh back.
TEST(UnshearFace, PrismDiagonalsInACycleUndoTheUnshear) {
    KvHexDominantMesh m;
    const auto c = kvtest::AddShearedColumn(m);
    // Edges M-Z', Z-A' and A-M' with volume users: the prism (M, Z, A) above
    // the old quad's other half cannot be split into three tetrahedra.
    const KvMeshNodeHandle pair[3][2] = {{c.M, c.Z1}, {c.Z, c.A1}, {c.A, c.M1}};
    // Each tetrahedron gives one of the edges a volume user. Its other two nodes lie far off, at x
    // = 5, 6 and 7, and are new for each edge, so the three tetrahedra share no far node.
    for (int k = 0; k < 3; ++k) {
        const auto far = kvtest::AddNodes(m, {{5.0 + k, 5, 5}, {5.0 + k, 6, 5}});
        const KvMeshNodeHandle t[4] = {pair[k][0], pair[k][1], far[0], far[1]};
        ASSERT_FALSE(m.AddElem3d(KVMESH_TET, t).IsNull());
    }
    const auto before = DescribeMesh(m);
    KvHdomForcingElemChange change;
    std::string out = CapturedOutput([&] { EXPECT_EQ(kForcing.UnshearFace(&m, change, nullptr, c.face, &kDefault), 0); });
    EXPECT_EQ(out, "");
    // A refused edit must also hand back an empty change, otherwise a caller that undid it would
    // act on elements that were never replaced.
    EXPECT_EQ(change.frozen.GetN() + change.created.GetN(), 0);
    EXPECT_EQ(DescribeMesh(m), before);
}

// The sheared column with a second level on top: the top level's prism
// filled by tetrahedra lets both levels be rebuilt; left empty, the try
// fails at the top level after the bottom one has passed its tests, and the
// mesh is as it was.
TEST(UnshearFace, AColumnTwoLevelsHighIsRebuiltOnlyWhenEveryLevelFits) {
    for (const bool topFilled : {true, false}) {
        SCOPED_TRACE(topFilled ? "top prism filled" : "top prism empty");
        KvHexDominantMesh m;
        const auto c = kvtest::AddShearedColumn(m);
        const auto top = kvtest::AddNodes(m, {{0, 0, 2}, {1, 0, 2}, {1, 1, 2}, {0, 1, 2}, {0, -1, 2}});
        const KvMeshNodeHandle A2 = top[0], M2 = top[1], B2 = top[2], W2 = top[3], Z2 = top[4];
        // The upper hexahedron stands on A1, B1, M1, Z1, the top of the lower one, and so carries
        // the same shear one level higher.
        const KvMeshElem3dHandle upper = kvtest::AddHex(m, {c.A1, c.B1, c.M1, c.Z1, A2, B2, M2, Z2});
        if (topFilled) kvtest::AddPrismAsTets(m, {c.A1, c.W1, c.B1, A2, W2, B2});
        // The description is taken after the second level is in place, since that whole mesh is
        // what a failed try has to give back.
        const auto before = DescribeMesh(m);
        KvHdomForcingElemChange change;
        const int result = kForcing.UnshearFace(&m, change, nullptr, c.face, &kDefault);
        if (!topFilled) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(change.frozen.GetN() + change.created.GetN(), 0);
            EXPECT_EQ(DescribeMesh(m), before);
            continue;
        }
        ASSERT_EQ(result, 1);
        // The superset test leaves room for the tetrahedra that filled the prisms and were
        // replaced too. What matters is that the hexahedra of both levels were taken out.
        EXPECT_THAT(change.frozen, testing::IsSupersetOf({c.hex, upper}));
        int hexes = 0;
        for (KvMeshElem3dHandle h : change.created) {
            hexes += m.GetElem3d(h)->GetType() == KVMESH_HEX ? 1 : 0;
            double v = 0.0;
            m.GetElem3dVolume(v, h);
            EXPECT_GT(v, 0.0);
        }
        // One hexahedron per level. Whatever else was created has another type, and its volume has
        // been checked above as well.
        EXPECT_EQ(hexes, 2);
    }
}

TEST(UnshearHexColumn, RefusesAQuadBetweenTwoElements) {
    KvHexDominantMesh m;
    const auto n = kvtest::AddHexBlock(m, 2);
    // The nodes of the block are numbered i + 3j + 9k, so these are 13, 14, 17 and 16: one quad of
    // the middle layer, with a hexahedron below it and another above.
    const KvMeshNodeHandle q[4] = {n[1 + 3 * 1 + 9], n[2 + 3 * 1 + 9], n[2 + 3 * 2 + 9], n[1 + 3 * 2 + 9]};
    const KvMeshElem2dHandle inner = m.FindElem2dFromNodeList(KVMESH_QUAD, q);
    ASSERT_FALSE(inner.IsNull());
    const auto before = DescribeMesh(m);
    KvHdomForcingElemChange change;
    // The column routine is called directly with the quad and three of its corners, so the refusal
    // tested is its own and not one made earlier by UnshearFace.
    EXPECT_EQ(kForcing.UnshearHexColumn(&m, change, inner, q[0], q[1], q[2], &kDefault), 0);
    EXPECT_EQ(DescribeMesh(m), before);
}

// ---- Collapse -------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    std::string reason;
};

TEST(IsEdgeCollapsible, ReportsEachRefusalOnlyWhenVerbose) {
    KvHexDominantMesh strip, block;
    const auto s = kvtest::AddWedgeStrip(strip, 1);
    const auto b = kvtest::AddTetBlock(block, 1);
    for (KvMeshNodeHandle h : {b[0], b[7]}) kvtest::SetClass(block, h, KVMESH_NODE_SURFACE);
    kvtest::SetClass(block, b[1], KVMESH_NODE_EDGE);
    // The handle is taken once and used by two cases and by the const edge check at the end. Only
    // node classes and the edge's id change in between, so it stays valid.
    const KvMeshEdgeHandle edgeEnds = EdgeOf(block, b[0], b[1]);
    struct Case {
        const char* name;
        const KvHexDominantMesh* mesh;
        KvMeshEdgeHandle edge;
        // This always applies to the block, so for the two cases on the strip it has no effect.
        int nodeClass0;  // class given to b[0] first
        std::string reason;
    };
    // The reason is the exact text printed when verbose is set, and an empty one means that the
    // edge may collapse. The last two cases share one edge and differ only in the class of b[0],
    // so the class alone turns a refusal into a pass.
    const std::vector<Case> cases = {
        {"edge of a hexahedron", &strip, EdgeOf(strip, s.x[0], s.a[0]), KVMESH_NODE_SURFACE, "(1)\n"},
        {"diagonal of a used quad", &strip, EdgeOf(strip, s.a[0], s.x[1]), KVMESH_NODE_SURFACE, "(2)\n"},
        {"surface nodes through the inside", &block, EdgeOf(block, b[0], b[7]), KVMESH_NODE_SURFACE, "(3)\n"},
        {"edge nodes off a const edge", &block, edgeEnds, KVMESH_NODE_EDGE, "(4)\n"},
        {"surface node to edge node", &block, edgeEnds, KVMESH_NODE_SURFACE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The class is set again for each case because the one before may have changed it: the
        // fourth makes b[0] an edge node and the fifth needs a surface node.
        kvtest::SetClass(block, b[0], c.nodeClass0);
        const int expected = c.reason.empty() ? 1 : 0;
        // The inner check runs while the output is captured, so the one call is tested for both
        // its answer and its text.
        EXPECT_EQ(CapturedOutput([&] { EXPECT_EQ(kForcing.IsEdgeCollapsible(c.mesh, c.edge, 1), expected); }),
                  c.reason);
        EXPECT_EQ(CapturedOutput([&] { EXPECT_EQ(kForcing.IsEdgeCollapsible(c.mesh, c.edge, 0), expected); }), "");
    }
    // A const edge joins two edge nodes.
    block.SetEdgeConstEdgeId(edgeEnds, 3);
    // The last case left b[0] a surface node, so it must become an edge node again, while b[1]
    // still is one. This is the pair refused with (4) above, now accepted because the edge has a
    // const edge id.
    kvtest::SetClass(block, b[0], KVMESH_NODE_EDGE);
    EXPECT_EQ(kForcing.IsEdgeCollapsible(&block, edgeEnds, 1), 1);
}

// The node with the larger class number decides the place, and equal numbers give the midpoint.
// Classes 1 and 3 put the survivor at the second node, 2 and 0 at the first, and 3 and 3 halfway
// between.
TEST(CollapseEdgeChain, SurvivorTakesThePlaceOfTheHigherClass) {
    enum Place { kFirst, kSecond, kMidpoint };
    struct Case {
        int first, second;
        Place place;
    };
    const std::vector<Case> cases = {{0, 1, kSecond}, {1, 0, kFirst},  {0, 0, kMidpoint},
                                     {3, 3, kMidpoint}, {1, 3, kSecond}, {2, 0, kFirst}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "classes " << c.first << ", " << c.second);
        KvHexDominantMesh m;
        const auto n = kvtest::AddTetBlock(m, 2);
        const KvMeshEdgeHandle e = EdgeOf(m, n[13], n[22]);
        // The ends are read from the edge itself, since its own node order, not the order given to
        // EdgeOf, decides which one survives.
        const KvMeshNodeHandle first = m.GetEdge(e)->node[0], second = m.GetEdge(e)->node[1];
        // Both places are kept before the collapse, which may move the first node and marks the
        // second for deletion.
        const KvVec3 p1 = m.GetNodePosition(first), p2 = m.GetNodePosition(second);
        kvtest::SetClass(m, first, c.first);
        kvtest::SetClass(m, second, c.second);
        const auto before = DescribeMesh(m);
        KvHdomForcingCollapseRecord record;
        KvHdomForcingEdgeStack stack;
        stack.Append(e);
        kForcing.CollapseEdgeChain(&m, record, stack, &kDefault);
        const KvVec3 expected = c.place == kFirst ? p1 : c.place == kSecond ? p2 : (p1 + p2) * 0.5;
        // The first node survives in all cases. When the second has the higher class, the first
        // one moves to its place instead of giving way to it.
        EXPECT_EQ(m.GetNodePosition(first), expected);
        ASSERT_EQ(record.movedNode.GetN(), 1);
        EXPECT_EQ(record.nodeToDelete[0], second);
        // The second node is only listed for deletion so far, so the undo can still bring it back.
        kForcing.UndoCollapse(&m, record);
        EXPECT_EQ(DescribeMesh(m), before);
    }
}

TEST(CollapseEdgeChain, NothingToCollapseChangesNothing) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 1);
    // These three nodes carry one triangle and no volume element, so its edges exist in the mesh
    // but have nothing to collapse.
    const auto free = kvtest::AddNodes(m, {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}});
    ASSERT_FALSE(m.AddElem2d(KVMESH_TRI, free.data()).IsNull());
    const auto before = DescribeMesh(m);
    KvHdomForcingCollapseRecord record;
    KvHdomForcingEdgeStack stack;
    // An empty stack counts as success, and so does an edge without volume users, which is taken
    // off the stack and skipped. A return of 1 therefore does not mean that a node moved.
    EXPECT_EQ(kForcing.CollapseEdgeChain(&m, record, stack, &kDefault), 1);
    stack.Append(EdgeOf(m, free[0], free[1]));
    EXPECT_EQ(kForcing.CollapseEdgeChain(&m, record, stack, &kDefault), 1);
    EXPECT_EQ(stack.GetN(), 0);
    EXPECT_EQ(record.movedNode.GetN() + record.elemChange.frozen.GetN(), 0);
    EXPECT_EQ(DescribeMesh(m), before);
}

// Closing the wedge at y = 0 closes it all along the strip: the upper
// hexahedra end up on the lower ones and the wedge's tetrahedra are frozen.
void ExpectStripClosed(const KvHexDominantMesh& m, const kvtest::WedgeStrip& s,
                       const KvHdomForcingCollapseRecord& record, int n) {
    // A strip of n levels has n + 1 edges across the wedge, one at each end of every level, and
    // each gives one moved node.
    ASSERT_EQ(record.movedNode.GetN(), n + 1);
    EXPECT_EQ(m.GetNumTet(), 0);
    EXPECT_EQ(m.GetNumHex(), 2 * n);
    for (int j = 0; j < n; ++j) {
        // The moved nodes are read in the order of the levels, so the chain has to walk the strip
        // from its start at y = 0 towards the far end.
        const KvMeshNodeHandle q[4] = {s.x[j], record.movedNode[j], record.movedNode[j + 1], s.x[j + 1]};
        const KvMeshElem2dHandle f = m.FindElem2dFromNodeList(KVMESH_QUAD, q);
        ASSERT_FALSE(f.IsNull()) << "level " << j;
        // Two users mean that the lower and the upper hexahedron now share this quad. One user
        // would mean that the wedge is still open at this level.
        EXPECT_EQ(m.GetElem2d(f)->elem3dList.GetN(), 2) << "level " << j;
    }
}

TEST(CollapseEdgeChain, FollowUpsCloseTheWholeStrip) {
    KvHexDominantMesh m;
    const auto s = kvtest::AddWedgeStrip(m, 3);
    KvHdomForcingCollapseRecord record;
    KvHdomForcingEdgeStack stack;
    // Only the first edge is put on the stack. The other three of the strip must be found by the
    // chain itself.
    stack.Append(EdgeOf(m, s.a[0], s.b[0]));
    ASSERT_EQ(kForcing.CollapseEdgeChain(&m, record, stack, &kDefault), 1);
    ExpectStripClosed(m, s, record, 3);
    for (KvMeshNodeHandle h : record.movedNode) EXPECT_DOUBLE_EQ(m.GetNodePosition(h).z, 1.1);
    EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
}

// Runs f on a thread with a 1 MiB stack: a chain that nested one call per
// edge would run out of it long before the end of the strip.
void RunOnSmallStack(void (*f)(void*), void* arg) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1 << 20);
    // A thread's start function takes a single pointer, so the function and its argument travel
    // together. The struct lives in this function's frame, which is sound because the join below
    // waits for the thread before the frame goes.
    struct Call {
        void (*f)(void*);
        void* arg;
    } call{f, arg};
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* c) -> void* {
                      static_cast<Call*>(c)->f(static_cast<Call*>(c)->arg);
                      return nullptr;
                  },
                  &call),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(CollapseEdgeChain, LongChainRunsWithoutDeepCalls) {
    // The function handed to the thread captures nothing, so all it needs is gathered here and
    // reached through one pointer. The result starts at -1: a failed assertion in RunOnSmallStack
    // only leaves that helper, and the check after it then still fails.
    struct Run {
        KvHexDominantMesh mesh;
        kvtest::WedgeStrip strip;
        KvHdomForcingCollapseRecord record;
        int result = -1;
    } run;
    // With 1 MiB for 3000 levels there are about 350 bytes per level, too little for a nested call
    // that does this work.
    const int n = 3000;
    run.strip = kvtest::AddWedgeStrip(run.mesh, n);
    const int32_t nTet = run.mesh.GetNumTet();
    RunOnSmallStack(
        [](void* arg) {
            Run& r = *static_cast<Run*>(arg);
            KvHdomForcingEdgeStack stack;
            stack.Append(EdgeOf(r.mesh, r.strip.a[0], r.strip.b[0]));
            r.result = kForcing.CollapseEdgeChain(&r.mesh, r.record, stack, &kDefault);
        },
        &run);
    ASSERT_EQ(run.result, 1);
    ExpectStripClosed(run.mesh, run.strip, run.record, n);
    // The undo runs on the test's own thread, so the small stack bounds only the collapse.
    kForcing.UndoCollapse(&run.mesh, run.record);
    EXPECT_EQ(run.mesh.GetNumTet(), nTet);
    EXPECT_EQ(run.mesh.elem3dStore.GetNumFrozen(), 0);
}

// ---- Edge split -----------------------------------------------------------------

TEST(SplitEdgeForHex, CutsEveryTetAroundTheEdgeInTwo) {
    KvHexDominantMesh m;
    const auto r = kvtest::AddEdgeRing(m);
    m.SetEdgeConstEdgeId(r.edge, 5);
    // A triangle with one volume user lies on the boundary and gets group 3. Those between two
    // tetrahedra get none, so the halves start from a clear division of the two kinds.
    for (KvMeshElem2dHandle f = m.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = m.FindNextElem2d(f))
        m.SetElem2dFaceGroupId(f, m.GetElem2d(f)->elem3dList.GetN() == 1 ? 3 : -1);
    KvHdomForcingSplitRecord record;
    ASSERT_EQ(kForcing.SplitEdgeForHex(&m, record, r.edge, KvVec3(0, 0, 0), r.u, &kDefault), 1);
    // Four tetrahedra surround the edge, and each is replaced by two: 4 frozen and 8 created.
    EXPECT_EQ(record.created.GetN(), 8);
    EXPECT_EQ(record.frozen.GetN(), 4);
    for (KvMeshElem3dHandle h : record.created) {
        double v = 0.0;
        m.GetElem3dVolume(v, h);
        EXPECT_GT(v, 0.0);
    }
    // The old edge keeps its id although the tetrahedra around it are frozen, so melting them
    // finds it unchanged. The two halves of the edge must carry the same id.
    EXPECT_EQ(m.GetEdgeConstEdgeId(r.edge), 5);
    EXPECT_EQ(m.GetEdgeConstEdgeId(EdgeOf(m, record.newNode, r.u)), 5);
    EXPECT_EQ(m.GetEdgeConstEdgeId(EdgeOf(m, record.newNode, r.v)), 5);
    // The boundary halves keep the boundary's face group; the face between
    // the halves of a tetrahedron lies inside it and gets none.
    for (KvMeshElem3dHandle h : record.created) {
        const KvMeshElem3d* t = m.GetElem3d(h);
        for (int k = 0; k < 4; ++k) {
            const KvMeshElem2d* f = m.GetElem2d(t->face[k]);
            // This counts on frozen elements having left the user lists. An outer face that
            // survives the cut belongs to the old tetrahedron and to one half, and would otherwise
            // show two users.
            EXPECT_EQ(f->faceGroupId, f->elem3dList.GetN() == 1 ? 3 : -1);
        }
    }
}

TEST(SplitEdgeForHex, AFailedQualityTestLeavesNothingBehind) {
    KvHexDominantMesh m;
    const auto r = kvtest::AddEdgeRing(m);
    m.SetEdgeConstEdgeId(r.edge, 5);
    const auto before = DescribeMesh(m);
    KvHdomCandidateThreshold strict;
    // The radius ratio is an upper limit, so a lower number is stricter. The halves fail it only
    // after they were made, so this tests the way back and not an early refusal.
    strict.radiusRatio = 1.0;
    KvHdomForcingSplitRecord record;
    EXPECT_EQ(kForcing.SplitEdgeForHex(&m, record, r.edge, KvVec3(0, 0, 0), r.u, &strict), 0);
    // The record must be empty as well as the mesh restored, so that a caller may pass it to an
    // undo or use it again.
    EXPECT_TRUE(record.newNode.IsNull());
    EXPECT_EQ(record.created.GetN() + record.frozen.GetN(), 0);
    EXPECT_EQ(m.elem3dStore.GetNumFrozen(), 0);
    EXPECT_EQ(DescribeMesh(m), before);
}

TEST(SplitEdgeForHex, GapTetsFillTheHexFaceAtTheMovedCorner) {
    for (bool throughP : {true, false}) {
        SCOPED_TRACE(throughP ? "diagonal through the corner" : "diagonal beside the corner");
        KvHexDominantMesh m;
        const auto h = kvtest::AddHexOnTets(m, throughP);
        KvHdomCandidateThreshold loose;
        loose.radiusRatio = 1e9;
        KvHdomForcingSplitRecord record;
        ASSERT_EQ(kForcing.SplitEdgeForHex(&m, record, h.edge, KvVec3(0, 0, 0.25), h.p, &loose), 1);
        // The count depends on how the hexahedron's face is divided: three elements when the
        // diagonal meets the moved corner and two when it does not. In both cases the hexahedron
        // itself comes first.
        ASSERT_EQ(record.created.GetN(), throughP ? 3 : 2);
        EXPECT_EQ(m.GetElem3d(record.created[0])->GetType(), KVMESH_HEX);
        double smallest = 0.0;
        // The volume is 1 plus a third of 0.7, about 1.2333, in both cases. As the smallest volume
        // is positive too, no inverted element can hide a gap or an overlap in the sum.
        EXPECT_NEAR(kvtest::TotalVolume(m, &smallest), 1.0 + 1.0 / 3.0 * 0.7, 1e-12);
        EXPECT_GT(smallest, 0.0);
        EXPECT_THAT(CheckMeshInvariants(m), IsEmpty());
    }
}

TEST(SplitEdgeForHex, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        // Builds the fixture in the given mesh and returns the edge to split with the corner to
        // move. The mesh comes in by reference because the handles returned belong to it.
        std::function<std::pair<KvMeshEdgeHandle, KvMeshNodeHandle>(KvHexDominantMesh&)> build;
    };
    const std::vector<Case> cases = {
        {"edge of a prism",
         [](KvHexDominantMesh& m) {
             const auto n = kvtest::AddNodes(m, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}});
             EXPECT_FALSE(m.AddElem3d(KVMESH_PRISM, n.data()).IsNull());
             return std::make_pair(EdgeOf(m, n[0], n[3]), n[0]);
         }},
        {"diagonal of a used quad",
         [](KvHexDominantMesh& m) {
             const auto s = kvtest::AddWedgeStrip(m, 1);
             return std::make_pair(EdgeOf(m, s.a[0], s.x[1]), s.a[0]);
         }},
        {"hex face at the corner shared with a hexahedron",
         [](KvHexDominantMesh& m) {
             // Node 4 is the middle of the bottom layer and node 13 the centre of the block, so
             // the edge between them runs inside, with hexahedra all around it.
             const auto n = kvtest::AddHexBlock(m, 2);
             return std::make_pair(EdgeOf(m, n[4], n[13]), n[13]);
         }},
        {"corner not on the edge",
         [](KvHexDominantMesh& m) {
             const auto r = kvtest::AddEdgeRing(m);
             // Two steps past v in the mesh's node order. The case needs a node that is neither
             // end of the edge.
             return std::make_pair(r.edge, m.FindNextNode(m.FindNextNode(r.v)));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        const auto [edge, p] = c.build(m);
        // The id is set before the description is taken, so it is part of the state that a refusal
        // must leave alone.
        m.SetEdgeConstEdgeId(edge, 2);
        const auto before = DescribeMesh(m);
        KvHdomForcingSplitRecord record;
        EXPECT_EQ(kForcing.SplitEdgeForHex(&m, record, edge, m.GetEdgeCenter(edge), p, &kDefault), 0);
        EXPECT_EQ(DescribeMesh(m), before);
    }
}

// ---- Half-exposed face ----------------------------------------------------------

TEST(FixHalfExposedFace, PeelsTheCapAndKeepsTheInterface) {
    KvHexDominantMesh m;
    const auto c = kvtest::AddCappedFace(m);
    KvHdomForcingNodeMoveRecord record;
    ASSERT_EQ(kForcing.FixHalfExposedFace(&m, record, c.face, &kDefault), 1);
    // The corner that moves is q1, the one off the diagonal q0-q2. The cap covers the half of the
    // face made of these three nodes.
    EXPECT_EQ(record.node, c.q1);
    EXPECT_EQ(m.GetNodePosition(c.q1), KvVec3(0, 1, 0));
    EXPECT_EQ(m.GetNode(c.q1)->GetKind(), KVMESH_NODE_SURFACE);
    // The triangle on the far side of q0-q2 belongs to the interface with group 7, and peeling the
    // cap must not give it the group of the outer boundary.
    EXPECT_EQ(m.GetElem2dFaceGroupId(kvtest::TriOf(m, c.q0, c.q2, c.bottom)), 7);
    // The face the cap left bare joins the boundary's face group.
    EXPECT_EQ(m.GetElem2dFaceGroupId(kvtest::TriOf(m, c.q0, c.q1, c.q2)), 1);
    EXPECT_EQ(record.frozen.GetN(), 1);
}

TEST(FixHalfExposedFace, AnOrphanedConstEdgeEndHandsOverItsPlace) {
    KvHexDominantMesh m;
    const auto c = kvtest::AddCappedFace(m);
    // Once the cap is gone nothing uses the apex. As a fixed node its place must not be lost, so
    // q1 takes over both its position and its kind.
    kvtest::SetClass(m, c.apex, KVMESH_NODE_FIXED);
    KvHdomForcingNodeMoveRecord record;
    ASSERT_EQ(kForcing.FixHalfExposedFace(&m, record, c.face, &kDefault), 1);
    EXPECT_EQ(m.GetNodePosition(c.q1), m.GetNodePosition(c.apex));
    EXPECT_EQ(m.GetNode(c.q1)->GetKind(), KVMESH_NODE_FIXED);
}

TEST(FixHalfExposedFace, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        // Changes the mesh, or only the list of face corners given to the call, so that one
        // condition of the fix no longer holds.
        std::function<void(KvHexDominantMesh&, kvtest::CappedFace&)> setUp;
    };
    const std::vector<Case> cases = {
        {"two face groups within reach",
         [](KvHexDominantMesh& m, kvtest::CappedFace& c) {
             m.SetElem2dFaceGroupId(kvtest::TriOf(m, c.q1, c.q2, c.bottom), 2);
         }},
        {"cap on the inner side",
         [](KvHexDominantMesh&, kvtest::CappedFace& c) { std::swap(c.face[0], c.face[2]); }},
        {"no half-exposed rotation",
         [](KvHexDominantMesh&, kvtest::CappedFace& c) { c.face[3] = c.bottom; }},
        // Every triangle of the face then lies on the pyramid's base too.
        {"face also the base of a pyramid",
         [](KvHexDominantMesh& m, kvtest::CappedFace& c) {
             // The pyramid stands on all four corners of the face with its apex at z = 2, so the
             // side that should lie half open is covered.
             const KvMeshNodeHandle pyramid[5] = {c.q0, c.q1, c.q2, c.q3, m.AddNode(KvVec3(0.5, 0.5, 2))};
             ASSERT_FALSE(m.AddElem3d(KVMESH_PYRAMID, pyramid).IsNull());
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        KvHexDominantMesh m;
        auto c = kvtest::AddCappedFace(m);
        // The set-up runs before the description is taken, so its own changes do not count as
        // changes made by the call.
        k.setUp(m, c);
        const auto before = DescribeMesh(m);
        KvHdomForcingNodeMoveRecord record;
        EXPECT_EQ(kForcing.FixHalfExposedFace(&m, record, c.face, &kDefault), 0);
        EXPECT_EQ(DescribeMesh(m), before);
    }
}

// ---- Remembered tests and corner lists ----------------------------------------------

// The element's test against the thresholds after each change of a corner's
// place or of the thresholds: a remembered result must follow both.
TEST(PassesQuality, FollowsMovedCornersAndThresholds) {
    // The steps run one after another on the same element, and each starts from the places the one
    // before left. That is why every bad step is followed by one that goes back.
    struct Step {
        const char* name;
        int corner;  // moved to `to`, or -1 to change no place
        KvVec3 to;
        double radiusRatio;
        double scaledJacobian;
        bool pass;
    };
    const double rr = kDefault.radiusRatio, sj = kDefault.scaledJacobian;
    // Corner 3 moved to (0.2, 0.2, 0) lies in the plane of the other three, so the volume is zero.
    // Lowering the radius-ratio limit to 2.0 fails the same tetrahedron with no corner moved,
    // which catches a result remembered by place alone.
    const std::vector<Step> tetSteps = {
        {"first look", -1, {}, rr, sj, true},
        {"flattened", 3, {0.2, 0.2, 0}, rr, sj, false},
        {"back in place", 3, {0, 0, 1}, rr, sj, true},
        {"a lower radius-ratio limit", -1, {}, 2.0, sj, false},
        {"the limit back", -1, {}, rr, sj, true},
    };
    // Here the scaled Jacobian decides, and it is a lower limit: a cube scores 1, so asking for
    // 1.5 fails it without a move.
    const std::vector<Step> hexSteps = {
        {"first look", -1, {}, rr, sj, true},
        {"top corner pushed through the bottom", 6, {1, 1, -0.5}, rr, sj, false},
        {"back in place", 6, {1, 1, 1}, rr, sj, true},
        {"a score limit above a cube's", -1, {}, rr, 1.5, false},
        {"the limit back", -1, {}, rr, sj, true},
    };
    for (int type : {KVMESH_TET, KVMESH_HEX}) {
        KvHexDominantMesh m;
        const kvtest::ForcingNodes n =
            type == KVMESH_TET ? kvtest::AddNodes(m, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}})
                               : kvtest::AddNodes(m, kvtest::UnitCubeCorners());
        const KvMeshElem3dHandle h = m.AddElem3d(type, n.data());
        ASSERT_FALSE(h.IsNull());
        const KvMeshQuality quality;
        for (const Step& s : type == KVMESH_TET ? tetSteps : hexSteps) {
            SCOPED_TRACE(std::string(type == KVMESH_TET ? "tet: " : "hex: ") + s.name);
            if (s.corner >= 0) m.SetNodePosition(n[s.corner], s.to);
            // The threshold is built anew in each step and may well lie at the same address each
            // time, so a result remembered by address and not by values would be out of date.
            KvHdomCandidateThreshold threshold;
            threshold.radiusRatio = s.radiusRatio;
            threshold.scaledJacobian = s.scaledJacobian;
            double score = 0.0;
            // The direct call remembers nothing and shows that the step is what the table says.
            // The call after it must agree although it may answer from memory.
            const KVBOOL direct =
                quality.GetHdomCandidateQuality(&m, score, type, n.data(), threshold, nullptr);
            EXPECT_EQ(direct == 1, s.pass);
            EXPECT_EQ(kvforcing::PassesQuality(&m, quality, h, &threshold), s.pass);
        }
    }
}

// A tetrahedron deleted during a walk leaves its handle to the next one
// made: the corners read then are the new element's.
TEST(WalkScope, AReusedHandleGetsTheNewCorners) {
    KvHexDominantMesh m;
    const auto n = kvtest::AddNodes(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}});
    const KvMeshNodeHandle first[4] = {n[0], n[1], n[2], n[3]}, second[4] = {n[1], n[2], n[3], n[4]};
    // The scope is declared after the mesh, so it ends first and never outlives the mesh it points
    // to.
    const kvforcing::WalkScope walk(&m);
    const KvMeshElem3dHandle h = m.AddElem3d(KVMESH_TET, first);
    KvMeshNodeHandle got[4];
    // This first read puts the corners into the walk's memory. Without it the later read would
    // have nothing stale to return.
    ASSERT_EQ(kvforcing::GetNodeList(&m, h, got), 4);
    EXPECT_TRUE(std::equal(got, got + 4, first));
    ASSERT_EQ(m.DeleteElem3d(h), KVOK);
    const KvMeshElem3dHandle again = m.AddElem3d(KVMESH_TET, second);
    // The rest of the test means something only if the handle is really reused, so the test stops
    // here if it is not.
    ASSERT_EQ(again, h) << "the store no longer hands a freed slot out again";
    ASSERT_EQ(kvforcing::GetNodeList(&m, again, got), 4);
    EXPECT_TRUE(std::equal(got, got + 4, second));
}

// A remembered failure holds in the state it was found in: an edit begun
// leaves that state, undoing it comes back, keeping it never does, and an
// undo with nothing begun cannot know where it returns.
TEST(WalkScope, AFailedPeelIsRecalledOnlyInItsState) {
    KvHexDominantMesh m;
    const auto n = kvtest::AddNodes(m, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}});
    const KvMeshNodeHandle t[3] = {n[0], n[1], n[2]};
    const KvMeshElem3dHandle tet = m.AddElem3d(KVMESH_TET, n.data());
    const kvforcing::WalkScope walk(&m);
    // Asks for the remembered failure and returns whether there is one. When there is, its content
    // is checked too: one element gone, and that is the tetrahedron.
    auto recalled = [&] {
        int count = -1;
        KvMeshElem3dHandle gone[kvforcing::kMaxRememberedGone];
        const bool known = kvforcing::RecallFailedPeel(&m, t, &kDefault, count, gone);
        EXPECT_TRUE(!known || (count == 1 && gone[0] == tet));
        return known;
    };
    EXPECT_FALSE(recalled());
    kvforcing::RememberFailedPeel(&m, t, &kDefault, 1, &tet);
    EXPECT_TRUE(recalled());
    int count = 0;
    KvMeshElem3dHandle gone[kvforcing::kMaxRememberedGone];
    KvHdomCandidateThreshold other;
    // The failure belongs to the threshold it was found with, since the same peel might pass under
    // another.
    EXPECT_FALSE(kvforcing::RecallFailedPeel(&m, t, &other, count, gone)) << "another threshold";

    kvforcing::EditBegins(&m);
    EXPECT_FALSE(recalled()) << "an edit begun";
    // Edits nest. After two begins, the first undo still leaves one open, and only the second
    // returns to the state in which the failure was stored.
    kvforcing::EditBegins(&m);
    kvforcing::EditUndone(&m);
    EXPECT_FALSE(recalled()) << "still inside the first edit";
    kvforcing::EditUndone(&m);
    EXPECT_TRUE(recalled()) << "both edits undone";

    kvforcing::EditBegins(&m);
    // Keeping an edit makes the present state the new starting point, so the old failure can never
    // hold again and has to be stored anew for the next check.
    kvforcing::EditsKept(&m);
    EXPECT_FALSE(recalled()) << "an edit kept";
    kvforcing::RememberFailedPeel(&m, t, &kDefault, 1, &tet);
    kvforcing::EditUndone(&m);
    EXPECT_FALSE(recalled()) << "an undo with nothing begun";
}

// The order of every user list of volume elements, by search key.
std::vector<std::vector<uint32_t>> UserListOrders(const KvHexDominantMesh& m) {
    std::vector<std::vector<uint32_t>> orders;
    // A generic lambda, because nodes, faces and edges may keep their users in different list
    // types. It starts a new row even for an empty list, so rows of two results stay aligned.
    auto add = [&](const auto& list) {
        orders.emplace_back();
        // Search keys are compared instead of handles because the results come from two separately
        // built meshes.
        for (KvMeshElem3dHandle h : list) orders.back().push_back(m.GetElem3d(h)->searchKey);
    };
    for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h))
        add(m.GetNode(h)->elem3dList);
    for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h))
        add(m.GetElem2d(h)->elem3dList);
    for (KvMeshEdgeHandle e : m.GetEdgeList()) add(m.GetEdge(e)->elem3dList);
    return orders;
}

// A peel that fails at the test around its node, tried again after the
// user lists were reordered: within a walk the second try is replayed from
// memory and must leave every list as a full try does.
TEST(WalkScope, ARecalledPeelReordersTheListsAsAFullTry) {
    // Entry 0 is the full try without a walk and serves as the reference. Entry 1 is the try
    // answered from memory.
    std::vector<std::vector<uint32_t>> orders[2];
    for (int walking = 0; walking < 2; ++walking) {
        SCOPED_TRACE(walking ? "in a walk" : "alone");
        KvHexDominantMesh m;
        const auto c = kvtest::AddCappedFace(m);
        // A flat tetrahedron under q1 that turns inside out once q1 rises
        // onto the cap's plane.
        const auto n = kvtest::AddNodes(m, {{-0.3, 1.2, -0.1}, {-0.3, 0.8, -0.1}, {-0.6, 1, -0.1}});
        const KvMeshElem3dHandle flat = kvtest::AddPositiveTet(m, c.q1, n[0], n[1], n[2]);
        ASSERT_FALSE(flat.IsNull());
        // A pointer lets the scope exist in one pass only and still last until the end of that
        // pass, across both tries.
        std::unique_ptr<kvforcing::WalkScope> walk;
        if (walking) walk = std::make_unique<kvforcing::WalkScope>(&m);
        // The failure is stored under this triangle in this node order, the moving corner q1
        // first, so the recall below must ask with the same order.
        const KvMeshNodeHandle t[3] = {c.q1, c.q0, c.q2};
        KvHdomForcingNodeMoveRecord record;
        ASSERT_EQ(kForcing.FixHalfExposedFace(&m, record, c.face, &kDefault), 0);
        const auto tried = UserListOrders(m);
        // Lists in another order (the cap no longer last), the mesh
        // otherwise as it was.
        KvMeshElem3dList all;
        for (KvMeshElem3dHandle h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h))
            all.Append(h);
        // Gives the lists the order they would have if all elements had been frozen and melted in
        // mesh order. The mesh itself stays in the same state, so the remembered failure must
        // survive it.
        m.ReorderAsFrozenAndMelted(static_cast<int>(all.GetN()), all.begin());
        // If the reordering changed nothing, the second try would find the lists as the first left
        // them, and a replay that did no reordering would go unnoticed.
        ASSERT_NE(UserListOrders(m), tried);
        int count = 0;
        KvMeshElem3dHandle gone[kvforcing::kMaxRememberedGone];
        // Proves that the two passes take different ways: a walk recalls the failure, and without
        // one nothing is remembered.
        EXPECT_EQ(kvforcing::RecallFailedPeel(&m, t, &kDefault, count, gone), walking == 1);
        ASSERT_EQ(kForcing.FixHalfExposedFace(&m, record, c.face, &kDefault), 0);
        orders[walking] = UserListOrders(m);
    }
    EXPECT_EQ(orders[1], orders[0]);
}

}  // namespace
