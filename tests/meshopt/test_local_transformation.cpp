#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/random.h"
#include "hexmesh/node_stamps.h"
#include "meshopt/local_transformation.h"
#include "meshopt/save_list.h"
#include "shell/shell.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tetmesh/delaunay_tet.h"

namespace {

using NodeSet = std::set<std::vector<uint32_t>>;

using kvtest::TetKeySet;

using kvtest::TotalVolume;

// Two tets on the triangle (0,1,2), apexes 3 above and 4 below.
struct Pair {
    KvHexDominantMesh mesh;
    std::vector<KvMeshNodeHandle> n;
    KvMeshElem2dHandle shared;
    explicit Pair(const KvVec3& below) {
        for (const KvVec3& p : std::vector<KvVec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 1}, below})
            n.push_back(mesh.AddNode(p));
        kvtest::AddPositiveTet(mesh, n[0], n[1], n[2], n[3]);
        kvtest::AddPositiveTet(mesh, n[0], n[1], n[2], n[4]);
        const KvMeshNodeHandle t[3] = {n[0], n[1], n[2]};
        shared = mesh.FindElem2dFromNodeList(KVMESH_TRI, t);
    }
};

// Flips the pair 2-3, so that three tets stand around the edge 3-4, and
// makes that edge const edge 7.
void ThreeTetsAroundConstEdge(KvMeshLocalTransformation& lt, Pair& p, KvMeshEdgeHandle* e) {
    KvMeshElem3dHandle fresh[3], old[2];
    KvMeshNodeHandle edge[2];
    ASSERT_EQ(lt.TetMakeEdgeKillLoop(&p.mesh, fresh, old, edge, p.shared, 1e-6, KVMESH_ZERO, 0, nullptr), 1);
    p.mesh.DeleteFrozenElem3dAll();
    *e = p.mesh.FindEdge(p.n[3], p.n[4]);
    p.mesh.SetEdgeConstEdgeId(*e, 7);
}

TEST(TetFlip, ConvexPairFlipsTwoToThreeAndRollsBack) {
    Pair p(KvVec3(0.3, 0.3, -1));
    const NodeSet before = TetKeySet(p.mesh);
    const double volume = TotalVolume(p.mesh);
    KvMeshLocalTransformation lt;
    KvMeshElem3dHandle fresh[3], old[2];
    KvMeshNodeHandle edge[2];
    ASSERT_EQ(lt.TetMakeEdgeKillLoop(&p.mesh, fresh, old, edge, p.shared, 1e-6, KVMESH_RADIUSRATIO, 1e3, nullptr), 1);
    EXPECT_EQ(p.mesh.GetNumElem3d(), 3);
    EXPECT_TRUE(p.mesh.IsElem3dFrozen(old[0]));
    EXPECT_TRUE(p.mesh.IsElem3dFrozen(old[1]));
    EXPECT_NEAR(TotalVolume(p.mesh), volume, 1e-12 * volume);
    EXPECT_TRUE((edge[0] == p.n[3] && edge[1] == p.n[4]) || (edge[0] == p.n[4] && edge[1] == p.n[3]));
    EXPECT_FALSE(p.mesh.FindEdge(p.n[3], p.n[4]).IsNull());
    EXPECT_THAT(kvtest::CheckMeshInvariants(p.mesh), testing::IsEmpty());
    // Rolling back: the new tets go, the old ones melt.
    for (const auto& h : fresh) p.mesh.DeleteElem3d(h);
    for (const auto& h : old) p.mesh.UnfreezeElem3d(h);
    EXPECT_EQ(TetKeySet(p.mesh), before);
    EXPECT_THAT(kvtest::CheckMeshInvariants(p.mesh), testing::IsEmpty());
    // And flipping back 3-2 on the new edge gives the pair again.
    ASSERT_EQ(lt.TetMakeEdgeKillLoop(&p.mesh, fresh, old, edge, p.shared, 1e-6, KVMESH_ZERO, 0, nullptr), 1);
    p.mesh.DeleteFrozenElem3dAll();
    KvMeshElem3dHandle two[2], three[3];
    KvMeshNodeHandle loop[3];
    ASSERT_EQ(lt.TetMakeLoopKillEdge(&p.mesh, two, three, loop, p.mesh.FindEdge(p.n[3], p.n[4]), 1e-6, KVMESH_ZERO, 0,
                                     nullptr),
              1);
    p.mesh.DeleteFrozenElem3dAll();
    EXPECT_EQ(TetKeySet(p.mesh), before);
}

TEST(TetFlip, NewTetsTakeAFaceLeftWithoutTetsOnTheirCorners) {
    // A triangle with no tets on the corners of a face inside the flip's
    // cavity: the new tets must stand on it, not on a second face made on
    // the same corners. Faces a flip takes from the old tets need no
    // lookup; those inside the cavity met first do.
    Pair p(KvVec3(0.3, 0.3, -1));
    const KvMeshNodeHandle inside[3] = {p.n[3], p.n[4], p.n[0]};
    const KvMeshElem2dHandle bare = p.mesh.AddElem2d(KVMESH_TRI, inside);
    ASSERT_FALSE(bare.IsNull());
    KvMeshLocalTransformation lt;
    KvMeshElem3dHandle fresh[3], old[2];
    KvMeshNodeHandle edge[2];
    ASSERT_EQ(lt.TetMakeEdgeKillLoop(&p.mesh, fresh, old, edge, p.shared, 1e-6, KVMESH_ZERO, 0, nullptr), 1);
    p.mesh.DeleteFrozenElem3dAll();
    const std::vector<uint32_t> corners = [&] {
        std::vector<uint32_t> c = {inside[0].Get(), inside[1].Get(), inside[2].Get()};
        std::sort(c.begin(), c.end());
        return c;
    }();
    int onCorners = 0;
    for (KvMeshElem2dHandle f = p.mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = p.mesh.FindNextElem2d(f)) {
        KvMeshNodeHandle c[4];
        const int n = p.mesh.GetElem2d(f)->GetNodeList(c);
        std::vector<uint32_t> keys;
        for (int i = 0; i < n; ++i) keys.push_back(c[i].Get());
        std::sort(keys.begin(), keys.end());
        if (keys == corners) ++onCorners;
    }
    EXPECT_EQ(onCorners, 1);
    EXPECT_EQ(p.mesh.GetElem2d(bare)->elem3dList.GetN(), 2);
    // Every face of every new tet is the one the face table holds.
    for (KvMeshElem3dHandle t : fresh) {
        const KvMeshElem3d* r = p.mesh.GetElem3d(t);
        ASSERT_NE(r, nullptr);
        for (int k = 0; k < 4; ++k) {
            KvMeshNodeHandle c[4];
            ASSERT_EQ(p.mesh.GetElem2d(r->face[k])->GetNodeList(c), 3);
            EXPECT_EQ(p.mesh.FindElem2dFromNodeList(KVMESH_TRI, c), r->face[k]);
        }
    }
    EXPECT_THAT(kvtest::CheckMeshInvariants(p.mesh), testing::IsEmpty());
}

TEST(TetFlip, RefusalsLeaveTheMeshAsItWas) {
    struct Case {
        const char* name;
        KvVec3 below;
        int measure;
        double threshold;
        double volumeTolerance;
    };
    // The apex below sits beside the triangle: the apex-to-apex segment
    // leaves the pair. A good pair is refused by a strict threshold.
    const Case cases[] = {{"reflex pair", KvVec3(2.0, 2.0, -1), KVMESH_ZERO, 0, 1e-6},
                          {"quality threshold", KvVec3(0.3, 0.3, -1), KVMESH_RADIUSRATIO, 3.0, 1e-6},
                          {"scaled Jacobian threshold", KvVec3(0.3, 0.3, -1), KVMESH_SCALEDJACOBIAN, 0.99, 1e-6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p(c.below);
        const NodeSet before = TetKeySet(p.mesh);
        KvMeshLocalTransformation lt;
        KvMeshElem3dHandle fresh[3], old[2];
        KvMeshNodeHandle edge[2];
        testing::internal::CaptureStdout();
        EXPECT_EQ(lt.TetMakeEdgeKillLoop(&p.mesh, fresh, old, edge, p.shared, c.volumeTolerance, c.measure,
                                         c.threshold, nullptr),
                  0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(TetKeySet(p.mesh), before);
        EXPECT_EQ(p.mesh.GetNumElem3d(), 2);
        EXPECT_THAT(kvtest::CheckMeshInvariants(p.mesh), testing::IsEmpty());
    }
}

// The shared face may sit in any face slot of either tet, and the new edge
// must join the two apexes whatever the slot.
TEST(TetFlip, TwoToThreeFindsTheApexesInEveryFaceSlot) {
    for (int slot = 0; slot < 4; ++slot) {
        for (const bool upperFirst : {true, false}) {
            SCOPED_TRACE(testing::Message() << "slot " << slot << (upperFirst ? ", upper first" : ", lower first"));
            KvHexDominantMesh mesh;
            std::vector<KvMeshNodeHandle> n;
            for (const KvVec3& q : std::vector<KvVec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 1}, {0.3, 0.3, -1}})
                n.push_back(mesh.AddNode(q));
            // Apex at corner `slot` (the face opposite it is the shared one),
            // the face's corners around it, turned to a positive tet.
            const auto add = [&](KvMeshNodeHandle apex) {
                KvMeshNodeHandle t[4];
                for (int k = 0, j = 0; k < 4; ++k) t[k] = k == slot ? apex : n[j++];
                if (kvtest::TetVolume6(mesh.GetNodePosition(t[0]), mesh.GetNodePosition(t[1]),
                                       mesh.GetNodePosition(t[2]), mesh.GetNodePosition(t[3])) < 0)
                    std::swap(t[(slot + 1) % 4], t[(slot + 2) % 4]);
                return mesh.AddElem3d(KVMESH_TET, t);
            };
            const KvMeshNodeHandle first = upperFirst ? n[3] : n[4], second = upperFirst ? n[4] : n[3];
            ASSERT_FALSE(add(first).IsNull());
            ASSERT_FALSE(add(second).IsNull());
            const KvMeshNodeHandle tri[3] = {n[0], n[1], n[2]};
            const KvMeshElem2dHandle shared = mesh.FindElem2dFromNodeList(KVMESH_TRI, tri);
            KvMeshLocalTransformation lt;
            KvMeshElem3dHandle fresh[3], old[2];
            KvMeshNodeHandle edge[2];
            ASSERT_EQ(lt.TetMakeEdgeKillLoop(&mesh, fresh, old, edge, shared, 1e-6, KVMESH_RADIUSRATIO, 1e3, nullptr), 1);
            EXPECT_EQ(edge[0], first);
            EXPECT_EQ(edge[1], second);
            mesh.DeleteFrozenElem3dAll();
            EXPECT_EQ(mesh.GetNumElem3d(), 3);
            EXPECT_FALSE(mesh.FindEdge(n[3], n[4]).IsNull());
            EXPECT_THAT(kvtest::CheckMeshInvariants(mesh), testing::IsEmpty());
        }
    }
}

TEST(TetFlip, FlipThatWouldRemoveAConstEdgeUndoesItself) {
    // Three tets around the edge 3-4 (a 3-2 candidate) with that edge a
    // const edge: the flip would take the edge away.
    Pair p(KvVec3(0.3, 0.3, -1));
    KvMeshLocalTransformation lt;
    KvMeshEdgeHandle e;
    ASSERT_NO_FATAL_FAILURE(ThreeTetsAroundConstEdge(lt, p, &e));
    p.mesh.TakeElemDeletedFlag();
    const NodeSet before = TetKeySet(p.mesh);
    KvMeshElem3dHandle two[2], three[3];
    KvMeshNodeHandle loop[3];
    EXPECT_EQ(lt.TetMakeLoopKillEdge(&p.mesh, two, three, loop, e, 1e-6, KVMESH_ZERO, 0, nullptr), 0);
    EXPECT_EQ(TetKeySet(p.mesh), before);
    EXPECT_EQ(p.mesh.GetEdge(e)->constEdgeId, 7);
    EXPECT_EQ(p.mesh.GetNumElem3d(), 3);
    for (const auto& h : two) EXPECT_TRUE(h.IsNull());
    EXPECT_THAT(kvtest::CheckMeshInvariants(p.mesh), testing::IsEmpty());
}

// A flip leaves the const-edge flag as it found it, and reads only what its
// own edit raised: a flag left up makes the next flip, anywhere in the
// mesh, undo itself. Two
// disjoint pieces: three tets around a const edge, and a far pair that
// flips 2-3 freely. Both the flag test and the quality test undo.
TEST(TetFlip, RefusedFlipLeavesTheConstEdgeFlagAsItFoundIt) {
    struct Case {
        const char* name;
        KvMeshQualityMeasure measure;
        int flagBefore;
        bool constRim;  // an edge of the new tets, used only inside the flip, is const too
    };
    for (const Case& c : {Case{"flag test", KVMESH_ZERO, 0, false}, Case{"flag test, const rim", KVMESH_ZERO, 0, true},
                          Case{"quality test", KVMESH_NUMEXTEDGE, 0, false},
                          Case{"raised by another", KVMESH_ZERO, 1, false}}) {
        SCOPED_TRACE(c.name);
        Pair p(KvVec3(0.3, 0.3, -1));
        std::vector<KvMeshNodeHandle> far;
        for (const KvVec3& q : std::vector<KvVec3>{{10, 0, 0}, {11, 0, 0}, {10, 1, 0}, {10.3, 0.3, 1}, {10.3, 0.3, -1}})
            far.push_back(p.mesh.AddNode(q));
        kvtest::AddPositiveTet(p.mesh, far[0], far[1], far[2], far[3]);
        kvtest::AddPositiveTet(p.mesh, far[0], far[1], far[2], far[4]);
        const KvMeshNodeHandle farTri[3] = {far[0], far[1], far[2]};
        const KvMeshElem2dHandle farShared = p.mesh.FindElem2dFromNodeList(KVMESH_TRI, farTri);
        KvMeshLocalTransformation lt;
        KvMeshEdgeHandle e;
        ASSERT_NO_FATAL_FAILURE(ThreeTetsAroundConstEdge(lt, p, &e));
        KvMeshElem3dHandle fresh[3], old[2];
        KvMeshNodeHandle edge[2];
        if (c.constRim) p.mesh.SetEdgeConstEdgeId(p.mesh.FindEdge(p.n[0], p.n[3]), 8);
        p.mesh.TakeElemDeletedFlag();
        p.mesh.constrainedEdgeFlag = c.flagBefore;

        KvMeshElem3dHandle two[2], three[3];
        KvMeshNodeHandle loop[3];
        EXPECT_EQ(lt.TetMakeLoopKillEdge(&p.mesh, two, three, loop, e, 1e-6, c.measure, 0, nullptr), 0);
        EXPECT_EQ(p.mesh.GetNumElem3d(), 5);
        EXPECT_EQ(p.mesh.constrainedEdgeFlag, c.flagBefore);
        EXPECT_THAT(kvtest::CheckMeshInvariants(p.mesh), testing::IsEmpty());
        EXPECT_EQ(lt.TetMakeEdgeKillLoop(&p.mesh, fresh, old, edge, farShared, 1e-6, KVMESH_ZERO, 0, nullptr), 1);
        EXPECT_EQ(p.mesh.GetNumElem3d(), 6);
        EXPECT_EQ(p.mesh.constrainedEdgeFlag, c.flagBefore);
    }
}

// The octahedron of four tets around the edge (0,0,-1)-(0,0,1) with the
// ring (1,0,0), (0,1,0), (-1,0,0), (0,-1,0).
struct Octahedron {
    KvHexDominantMesh mesh;
    std::vector<KvMeshNodeHandle> n;  // 0 bottom, 1 top, 2..5 ring
    KvMeshEdgeHandle axis;
    Octahedron() {
        for (const KvVec3& p : std::vector<KvVec3>{{0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}})
            n.push_back(mesh.AddNode(p));
        for (int k = 0; k < 4; ++k) kvtest::AddPositiveTet(mesh, n[0], n[1], n[2 + k], n[2 + (k + 1) % 4]);
        axis = mesh.FindEdge(n[0], n[1]);
    }
    KvMeshElem2dHandle Triangle(KvMeshNodeHandle a, KvMeshNodeHandle b, KvMeshNodeHandle c) {
        const KvMeshNodeHandle t[3] = {a, b, c};
        return mesh.FindElem2dFromNodeList(KVMESH_TRI, t);
    }
};

TEST(TetFlip, SwapOfAnEdgeInsideFourTets) {
    {
        Octahedron o;
        const double volume = TotalVolume(o.mesh);
        KvMeshLocalTransformation lt;
        KvMeshElem3dHandle fresh[4], old[4];
        KvMeshNodeHandle edge[2];
        ASSERT_EQ(lt.SwapEdge(&o.mesh, fresh, old, edge, o.axis, o.n[2], 1e-9, KVMESH_RADIUSRATIO, 10, nullptr), 1);
        EXPECT_EQ(edge[0], o.n[2]);
        EXPECT_EQ(edge[1], o.n[4]);
        o.mesh.DeleteFrozenElem3dAll();
        EXPECT_TRUE(o.mesh.FindEdge(o.n[0], o.n[1]).IsNull());
        EXPECT_FALSE(o.mesh.FindEdge(o.n[2], o.n[4]).IsNull());
        EXPECT_NEAR(TotalVolume(o.mesh), volume, 1e-12);
        EXPECT_THAT(kvtest::CheckMeshInvariants(o.mesh), testing::IsEmpty());
    }
    {
        // A node off the ring is refused.
        Octahedron o;
        const KvMeshNodeHandle stranger = o.mesh.AddNode(KvVec3(5, 5, 5));
        KvMeshLocalTransformation lt;
        KvMeshElem3dHandle fresh[4], old[4];
        KvMeshNodeHandle edge[2];
        EXPECT_EQ(lt.SwapEdge(&o.mesh, fresh, old, edge, o.axis, stranger, 1e-9, KVMESH_ZERO, 0, nullptr), 0);
        EXPECT_EQ(o.mesh.GetNumElem3d(), 4);
    }
    {
        // Along an internal surface of one face group the new edge must join
        // the surface's third nodes, and the new surface triangles take the id.
        Octahedron o;
        o.mesh.SetElem2dFaceGroupId(o.Triangle(o.n[0], o.n[1], o.n[3]), 4);
        o.mesh.SetElem2dFaceGroupId(o.Triangle(o.n[0], o.n[1], o.n[5]), 4);
        KvMeshLocalTransformation lt;
        KvMeshElem3dHandle fresh[4], old[4];
        KvMeshNodeHandle edge[2];
        EXPECT_EQ(lt.SwapEdge(&o.mesh, fresh, old, edge, o.axis, o.n[2], 1e-9, KVMESH_ZERO, 0, nullptr), 0);
        EXPECT_EQ(o.mesh.GetNumElem3d(), 4);
        ASSERT_EQ(lt.SwapEdge(&o.mesh, fresh, old, edge, o.axis, o.n[3], 1e-9, KVMESH_ZERO, 0, nullptr), 1);
        EXPECT_EQ(o.mesh.GetElem2dFaceGroupId(o.Triangle(o.n[3], o.n[5], o.n[0])), 4);
        EXPECT_EQ(o.mesh.GetElem2dFaceGroupId(o.Triangle(o.n[3], o.n[5], o.n[1])), 4);
    }
}

// The swap of one edge tried from one node after another, with the first
// try's reads carried over, answers as tries without them: after a refusal
// (the reads hold), after a swap made and undone in between, and after one
// of the edge's tets was made again (the edge's list has another order, so
// the reads must be taken again).
TEST(TetFlip, SwapTriedFromTwoNodesAnswersAsWithoutCarriedReads) {
    struct Result {
        int made;
        std::vector<uint32_t> old, edge;
        NodeSet tets;
        bool operator==(const Result& o) const {
            return made == o.made && old == o.old && edge == o.edge && tets == o.tets;
        }
    };
    const auto run = [](bool carry) {
        Octahedron o;
        KvMeshLocalTransformation lt;
        KvMeshSwapEdgeReads reads;
        std::vector<Result> out;
        const auto swap = [&](KvMeshNodeHandle from, double threshold, KvMeshElem3dHandle fresh[4],
                              KvMeshElem3dHandle old[4]) {
            KvMeshNodeHandle edge[2];
            const int made = lt.SwapEdge(&o.mesh, fresh, old, edge, o.axis, from, 1e-9, KVMESH_RADIUSRATIO, threshold,
                                         nullptr, nullptr, carry ? &reads : nullptr);
            Result r{made, {}, {}, TetKeySet(o.mesh)};
            for (int k = 0; k < 4 && made; ++k) r.old.push_back(old[k].Get());
            for (int k = 0; k < 2 && made; ++k) r.edge.push_back(edge[k].Get());
            out.push_back(r);
            return made;
        };
        KvMeshElem3dHandle fresh[4], old[4];
        swap(o.n[2], 1.0, fresh, old);  // no tet beats a ratio of 1
        if (swap(o.n[3], 10.0, fresh, old)) KvMeshUndoTetReplacement(&o.mesh, 4, fresh, 4, old);
        swap(o.n[2], 1.0, fresh, old);
        // The first tet on the edge made again: the edge's list changes order.
        const KvMeshElem3dHandle first = o.mesh.GetEdge(o.axis)->elem3dList[0];
        KvMeshNodeHandle c[KVMESH_MAX_NODE];
        o.mesh.GetElem3d(first)->GetNodeList(c);
        o.mesh.DeleteElem3d(first);
        kvtest::AddPositiveTet(o.mesh, c[1], c[2], c[3], c[0]);
        swap(o.n[2], 10.0, fresh, old);
        return out;
    };
    const std::vector<Result> carried = run(true), fresh = run(false);
    ASSERT_EQ(carried.size(), 4u);
    EXPECT_EQ(carried[0].made, 0);
    EXPECT_EQ(carried[1].made, 1);
    EXPECT_EQ(carried[2].made, 0);
    EXPECT_EQ(carried[3].made, 1);
    EXPECT_TRUE(carried == fresh);
}

TEST(TetFlip, BoundaryEdgeSwapKeepsTheBoundaryAndItsGroups) {
    // Two tets on a flat square (0,0,0)-(1,1,0) with apex w above: the edge
    // 0-2 of the square's diagonal swaps to 1-3.
    struct Case {
        const char* name;
        int allow;
        double tolerance;
        int expected;
    };
    for (const Case& c : {Case{"allowed", 1, 1e-3, 1}, Case{"boundary change off", 0, 1e-3, 0},
                          Case{"tolerance below the global one", 1, 1e-7, 0}}) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh mesh;
        std::vector<KvMeshNodeHandle> n;
        for (const KvVec3& p : std::vector<KvVec3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}})
            n.push_back(mesh.AddNode(p));
        kvtest::AddPositiveTet(mesh, n[0], n[1], n[2], n[4]);
        kvtest::AddPositiveTet(mesh, n[0], n[2], n[3], n[4]);
        const KvMeshNodeHandle a[3] = {n[0], n[1], n[2]}, b[3] = {n[0], n[2], n[3]};
        mesh.SetElem2dFaceGroupId(mesh.FindElem2dFromNodeList(KVMESH_TRI, a), 1);
        mesh.SetElem2dFaceGroupId(mesh.FindElem2dFromNodeList(KVMESH_TRI, b), 2);
        KvMeshLocalTransformation lt;
        lt.allowBoundaryChange = c.allow;
        KvMeshElem3dHandle fresh[2], old[2];
        KvMeshNodeHandle edge[2];
        const int ok = lt.TetSwapBoundaryEdge(&mesh, fresh, old, edge, mesh.FindEdge(n[0], n[2]), c.tolerance,
                                              KVMESH_ZERO, 0, nullptr);
        EXPECT_EQ(ok, c.expected);
        if (!ok) {
            EXPECT_EQ(mesh.GetNumElem3d(), 2);
            continue;
        }
        mesh.DeleteFrozenElem3dAll();
        EXPECT_FALSE(mesh.FindEdge(n[1], n[3]).IsNull());
        EXPECT_NEAR(TotalVolume(mesh), 1.0 / 3.0, 1e-12);
        // Each new boundary triangle takes the group of the old one it starts from.
        std::multiset<int> groups;
        for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = mesh.FindNextElem2d(f))
            if (mesh.GetElem2dFaceGroupId(f) >= 0) groups.insert(mesh.GetElem2dFaceGroupId(f));
        EXPECT_EQ(groups, (std::multiset<int>{1, 2}));
        EXPECT_THAT(kvtest::CheckMeshInvariants(mesh), testing::IsEmpty());
    }
}

TEST(TetFlip, VolumeTestRules) {
    Pair p(KvVec3(0.3, 0.3, -1));
    KvMeshLocalTransformation lt;
    KvMeshElem3dHandle old[2] = {p.mesh.GetElem2d(p.shared)->elem3dList[0], p.mesh.GetElem2d(p.shared)->elem3dList[1]};
    const KvMeshNodeHandle same[3][4] = {{p.n[1], p.n[0], p.n[3], p.n[4]},
                                         {p.n[2], p.n[1], p.n[3], p.n[4]},
                                         {p.n[0], p.n[2], p.n[3], p.n[4]}};
    // The new tets fill the same space; one inverted tet fails whatever the tolerance.
    KvMeshNodeHandle fixed[3][4];
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k) fixed[i][k] = same[i][k];
    for (auto& t : fixed)
        if (kvtest::TetVolume6(p.mesh.GetNodePosition(t[0]), p.mesh.GetNodePosition(t[1]),
                               p.mesh.GetNodePosition(t[2]), p.mesh.GetNodePosition(t[3])) < 0)
            std::swap(t[0], t[1]);
    EXPECT_EQ(lt.CheckVolumeChange(&p.mesh, 2, old, 3, fixed, 1e-9), 1);
    EXPECT_EQ(lt.CheckVolumeChange(&p.mesh, 2, old, 2, fixed, 1e-3), 0);  // a third is missing
    EXPECT_EQ(lt.CheckVolumeChange(&p.mesh, 2, old, 2, fixed, 0.5), 1);
    std::swap(fixed[0][0], fixed[0][1]);
    EXPECT_EQ(lt.CheckVolumeChange(&p.mesh, 2, old, 3, fixed, 10.0), 0);
}

// The flips' quality test against the quality object while one corner
// wanders: the test remembers ratios by corners, and must answer for the
// positions the corners have when it is asked.
TEST(TetFlip, NewTetQualityFollowsTheCornersPositions) {
    Pair p(KvVec3(0.3, 0.3, -1));
    KvMeshLocalTransformation lt;
    const KvMeshQuality quality;
    const KvMeshNodeHandle tet[4] = {p.n[0], p.n[1], p.n[2], p.n[3]};
    KvRandom rnd(91);
    std::vector<KvVec3> apex;
    for (int i = 0; i < 100; ++i)
        apex.emplace_back(rnd.NextUnit(), rnd.NextUnit(), (i % 2 == 0 ? 1.0 : 1e-3) * (0.5 + rnd.NextUnit()));
    // Twice round: the second time every position has been seen before.
    int accepted = 0, refused = 0;
    for (int round = 0; round < 2; ++round)
        for (const KvVec3& a : apex) {
            p.mesh.SetNodePosition(p.n[3], a);
            for (double threshold : {3.0, 6.0, 50.0}) {
                const bool better =
                    quality.IsBetterThan(&p.mesh, KVMESH_TET, tet, nullptr, KVMESH_RADIUSRATIO, threshold);
                ASSERT_EQ(lt.CheckOneNewTetQuality(&p.mesh, tet, KVMESH_RADIUSRATIO, threshold, nullptr), better ? 1 : 0);
                ++(better ? accepted : refused);
            }
        }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

// What a polygon shell of the tets' boundary says of segment a-b: no
// crossing away from its ends and the midpoint inside.
int ShellSaysInside(const KvHexDominantMesh& m, int n, const KvMeshElem3dHandle* tets, KvMeshNodeHandle a,
                    KvMeshNodeHandle b, int polygonCount) {
    KvShell shell;
    m.MakeShellFromElem3dSetBoundary(shell, n, tets);
    if (polygonCount > 0 && shell.GetNumPolygon() != polygonCount) return 0;
    const KvVec3 pa = m.GetNodePosition(a), pb = m.GetNodePosition(b);
    KvArray<KvVec3> point;
    KvArray<KvShellPolygonHandle> polygon;
    shell.ShootFiniteRay(point, polygon, pa, pb, nullptr);
    const double tol2 = KvTolerance * KvTolerance;
    for (const KvVec3& x : point)
        if ((x - pa).SquareLength() >= tol2 && (x - pb).SquareLength() >= tol2) return 0;
    return shell.IsInsideSolid((pa + pb) * 0.5, nullptr, nullptr, 0) == KVINSIDE ? 1 : 0;
}

// Delaunay meshes of random points and of a lattice; the lattice is full
// of coplanar faces, and rays through its edges and corners.
struct DelaunayCase {
    const char* name;
    std::vector<KvVec3> points;
};

std::vector<DelaunayCase> DelaunayCases() {
    std::vector<DelaunayCase> cases(2);
    cases[0].name = "random points";
    KvRandom rnd(777);
    for (int i = 0; i < 400; ++i) cases[0].points.emplace_back(rnd.NextUnit(), rnd.NextUnit(), rnd.NextUnit());
    cases[1].name = "lattice";
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            for (int k = 0; k < 5; ++k) cases[1].points.emplace_back(i, j, k);
    return cases;
}

void MakeDelaunay(KvHexDominantMesh& m, const DelaunayCase& c) {
    for (const KvVec3& p : c.points) m.AddNode(p);
    KvDelaunayTet delaunay;
    kvtest::CapturedOutput([&] { KvDelaunayTet::MakeUnconstrainedDelaunayTet(&m, &delaunay, nullptr, nullptr, 0); });
}

// The two tets on an inner face and their corners off it.
bool PairAcross(const KvHexDominantMesh& m, KvMeshElem2dHandle f, KvMeshElem3dHandle pair[2], KvMeshNodeHandle apex[2]) {
    const KvMeshElem2d* r = m.GetElem2d(f);
    if (r->elem3dList.GetN() != 2) return false;
    pair[0] = r->elem3dList[0], pair[1] = r->elem3dList[1];
    KvMeshNodeHandle tri[4];
    r->GetNodeList(tri);
    for (int k = 0; k < 2; ++k) {
        KvMeshNodeHandle corner[4];
        m.GetElem3d(pair[k])->GetNodeList(corner);
        for (KvMeshNodeHandle x : corner)
            if (x != tri[0] && x != tri[1] && x != tri[2]) apex[k] = x;
    }
    return true;
}

// The containment test against the shell's answer on every tet pair across
// a face (apex to apex) and every four-tet edge ring (each pair of ring
// nodes, and ring node to edge end, which runs along the boundary).
TEST(SegmentInsideTets, AgreesWithTheShellOfTheTetsBoundary) {
    for (const DelaunayCase& c : DelaunayCases()) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        MakeDelaunay(m, c);
        int compared = 0, inside = 0, differ = 0;
        std::string first;
        auto compare = [&](int n, const KvMeshElem3dHandle* tets, KvMeshNodeHandle a, KvMeshNodeHandle b, int count) {
            const int expected = ShellSaysInside(m, n, tets, a, b, count);
            const int got = KvMeshSegmentInsideTets(&m, n, tets, a, b, count);
            ++compared;
            inside += expected;
            if (got != expected && differ++ == 0)
                first = std::to_string(n) + " tets, " + m.GetNodePosition(a).Txt("%g %g %g") + " to " +
                        m.GetNodePosition(b).Txt("%g %g %g");
        };
        for (KvMeshElem2dHandle f = m.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = m.FindNextElem2d(f)) {
            KvMeshElem3dHandle pair[2];
            KvMeshNodeHandle apex[2];
            if (PairAcross(m, f, pair, apex)) compare(2, pair, apex[0], apex[1], 0);
        }
        for (KvMeshEdgeHandle e = m.FindNextEdge(KvMeshEdgeHandle()); !e.IsNull(); e = m.FindNextEdge(e)) {
            const KvMeshEdge* r = m.GetEdge(e);
            if (r->elem3dList.GetN() != 4) continue;
            const KvMeshElem3dHandle ring[4] = {r->elem3dList[0], r->elem3dList[1], r->elem3dList[2],
                                                r->elem3dList[3]};
            KvMeshNodeList node;
            KvMeshEdgeList edge;
            if (!m.GetOrderedNodeListAroundEdge(node, edge, e) || node.GetN() != 4) continue;
            for (int i = 0; i < 4; ++i) {
                for (int j = i + 1; j < 4; ++j) compare(4, ring, node[i], node[j], 8);
                compare(4, ring, node[i], r->node[i % 2], 0);
            }
        }
        EXPECT_EQ(differ, 0) << "first: " << first;
        EXPECT_GT(inside, 0);
        EXPECT_LT(inside, compared);
    }
}

// The same tets and nodes asked again once an apex has moved answer for
// where it is, as the shell does, and as at first once it is back.
TEST(SegmentInsideTets, AnswersForThePositionsOfTheMoment) {
    KvHexDominantMesh m;
    MakeDelaunay(m, DelaunayCases()[0]);
    int pairs = 0, changed = 0;
    for (KvMeshElem2dHandle f = m.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull(); f = m.FindNextElem2d(f)) {
        KvMeshElem3dHandle pair[2];
        KvMeshNodeHandle apex[2];
        if (!PairAcross(m, f, pair, apex)) continue;
        ++pairs;
        const int before = KvMeshSegmentInsideTets(&m, 2, pair, apex[0], apex[1], 0);
        // The far apex moved well aside, along a side of the shared face:
        // the segment passes beside the face or the far tet turns over.
        KvMeshNodeHandle tri[4];
        m.GetElem2d(f)->GetNodeList(tri);
        const KvVec3 was = m.GetNodePosition(apex[1]);
        m.SetNodePosition(apex[1], was + (m.GetNodePosition(tri[1]) - m.GetNodePosition(tri[0])) * 3.0);
        const int moved = KvMeshSegmentInsideTets(&m, 2, pair, apex[0], apex[1], 0);
        ASSERT_EQ(moved, ShellSaysInside(m, 2, pair, apex[0], apex[1], 0)) << "pair " << pairs;
        changed += moved != before ? 1 : 0;
        m.SetNodePosition(apex[1], was);
        ASSERT_EQ(KvMeshSegmentInsideTets(&m, 2, pair, apex[0], apex[1], 0), before) << "pair " << pairs;
    }
    EXPECT_GT(changed, 0);
}

// The ring walk of the flips against the mesh's ordered ring on every edge,
// boundary edges (no closed ring) included.
TEST(RingNodesAroundEdge, ListsTheMeshsOrderedRing) {
    for (const DelaunayCase& c : DelaunayCases()) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        MakeDelaunay(m, c);
        int closed = 0, open = 0;
        for (KvMeshEdgeHandle e = m.FindNextEdge(KvMeshEdgeHandle()); !e.IsNull(); e = m.FindNextEdge(e)) {
            KvMeshNodeList expected, got;
            KvMeshEdgeList edge;
            const bool walked = m.GetOrderedNodeListAroundEdge(expected, edge, e) == KVOK;
            ASSERT_EQ(KvMeshRingNodesAroundEdge(&m, got, e), walked);
            ++(walked ? closed : open);
            if (!walked) continue;
            ASSERT_EQ(std::vector<KvMeshNodeHandle>(got.begin(), got.end()),
                      std::vector<KvMeshNodeHandle>(expected.begin(), expected.end()));
        }
        EXPECT_GT(closed, 0);
        EXPECT_GT(open, 0);
    }
}

// A tet whose corners run the other way round than its neighbours' breaks
// the walk around its edges where it is entered from one of them: the walk
// refuses those rings as the mesh's ordered ring does, and gives the same
// rings elsewhere.
TEST(RingNodesAroundEdge, TetTurnedTheOtherWayEndsTheWalk) {
    KvHexDominantMesh m;
    const auto node = kvtest::AddTetBlock(m, 2);
    KvMeshEdgeHandle axis;
    ASSERT_TRUE(m.FindEdgeByNodes(axis, kvtest::GridNode(node, 2, 1, 1, 1), kvtest::GridNode(node, 2, 1, 1, 2)));
    const KvMeshEdge* a = m.GetEdge(axis);
    ASSERT_GT(a->elem3dList.GetN(), 2);
    const KvMeshElem3dHandle turned = a->elem3dList[1];
    KvMeshNodeHandle corner[4];
    m.GetElem3d(turned)->GetNodeList(corner);
    std::swap(corner[0], corner[1]);
    m.DeleteElem3d(turned);
    ASSERT_FALSE(m.AddElem3d(KVMESH_TET, corner).IsNull());
    int refused = 0;
    for (KvMeshEdgeHandle e = m.FindNextEdge(KvMeshEdgeHandle()); !e.IsNull(); e = m.FindNextEdge(e)) {
        KvMeshNodeList expected, got;
        KvMeshEdgeList edge;
        const bool walked = m.GetOrderedNodeListAroundEdge(expected, edge, e) == KVOK;
        ASSERT_EQ(KvMeshRingNodesAroundEdge(&m, got, e), walked);
        if (!walked) {
            refused += m.GetEdge(e)->elem3dList.GetN() > 0 && !m.IsBoundaryEdge(e);
            continue;
        }
        ASSERT_EQ(std::vector<KvMeshNodeHandle>(got.begin(), got.end()),
                  std::vector<KvMeshNodeHandle>(expected.begin(), expected.end()));
    }
    EXPECT_GT(refused, 0) << "no interior ring met the turned tet";
}

// While the passes' stamps are live, a walk may give a ring kept from an
// earlier walk of the edge. Edits that make no item still change rings:
// each must be seen, so the walk gives what a fresh one gives.
TEST(RingNodesAroundEdge, KeptRingFollowsEditsThatMakeNothing) {
    struct EditCase {
        const char* name;
        std::function<void(KvHexDominantMesh&, const KvMeshEdge&, const KvMeshNodeList&)> edit;
    };
    const std::vector<EditCase> cases = {
        {"tet of the ring deleted",
         [](auto& m, const KvMeshEdge& e, const auto&) { m.DeleteElem3d(e.elem3dList[1]); }},
        // Melted back at the end of the edge's list: the walk starts elsewhere.
        {"edge's list reordered",
         [](auto& m, const KvMeshEdge& e, const auto&) {
             const KvMeshElem3dHandle t = e.elem3dList[0];
             m.FreezeElem3d(t);
             m.UnfreezeElem3d(t);
         }},
        {"ring node put in a neighbour's place",
         [](auto& m, const KvMeshEdge&, const auto& ring) { m.ReassignNode(ring[0], ring[1]); }},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        const auto node = kvtest::AddTetBlock(m, 2);
        KvMeshEdgeHandle edge;
        ASSERT_TRUE(m.FindEdgeByNodes(edge, kvtest::GridNode(node, 2, 1, 1, 1), kvtest::GridNode(node, 2, 1, 1, 2)));
        KvMeshNodeStamps stamps(&m);
        kvMeshNodeStamps = &stamps;
        KvMeshNodeList before, again, got, fresh;
        ASSERT_TRUE(KvMeshRingNodesAroundEdge(&m, before, edge));
        ASSERT_TRUE(KvMeshRingNodesAroundEdge(&m, again, edge));
        EXPECT_TRUE(std::equal(before.begin(), before.end(), again.begin(), again.end()));
        const int64_t keys = m.elem3dKeyCounter;
        c.edit(m, *m.GetEdge(edge), before);
        const bool walked = KvMeshRingNodesAroundEdge(&m, got, edge);
        kvMeshNodeStamps = nullptr;
        EXPECT_EQ(m.elem3dKeyCounter, keys) << "the edit made an element";
        const bool freshWalked = KvMeshRingNodesAroundEdge(&m, fresh, edge);
        ASSERT_EQ(walked, freshWalked);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), fresh.begin(), fresh.end()));
        EXPECT_FALSE(freshWalked && std::equal(fresh.begin(), fresh.end(), before.begin(), before.end()))
            << "the edit left the ring as it was";
    }
}

TEST(SegmentInsideTets, MoreTetsThanItTakesIsAnError) {
    KvHexDominantMesh m;
    KvMeshElem3dHandle five[5];
    EXPECT_EQ(KvMeshSegmentInsideTets(&m, 5, five, KvMeshNodeHandle(), KvMeshNodeHandle(), 0), -1);
}

}  // namespace

// A refused flip's key goes to the slot its look-up ended at: the answers
// stay those of Add's own probe through collisions, repeated keys, a second
// tolerance, raised thresholds, the room running out and a new search.
TEST(FlipRefusals, AddAtTheLookedUpSlotAnswersAsAdd) {
    auto viaAdd = std::make_unique<KvMeshFlipRefusals>();
    auto viaSlot = std::make_unique<KvMeshFlipRefusals>();
    viaAdd->Begin();
    viaSlot->Begin();
    KvRandom random(7);
    int nHeld = 0, nAdded = 0;
    for (int step = 0; step < 40000; ++step) {
        if (step == 30000) {
            viaAdd->Begin();
            viaSlot->Begin();
        }
        // Few distinct keys: many repeats, and more than the room holds.
        KvMeshFlipRefusals::Key key = {static_cast<uint32_t>(1 + random.Next() % 3)};
        for (int k = 1; k < KvMeshFlipRefusals::kKeyWords; ++k) key[k] = static_cast<uint32_t>(random.Next() % 5);
        const double tolerance = random.Next() % 2 ? 0.001 : 0.05;
        const double threshold = 1.0 + random.Next() % 4;
        uint32_t slot = 0;
        const bool held = viaSlot->Holds(key, tolerance, threshold, slot);
        ASSERT_EQ(held, viaAdd->Holds(key, tolerance, threshold)) << "step " << step;
        if (held) {
            ++nHeld;
            continue;
        }
        viaAdd->Add(key, tolerance, threshold);
        viaSlot->AddAt(slot, key, tolerance, threshold);
        ++nAdded;
    }
    EXPECT_GT(nHeld, 1000);
    EXPECT_GT(nAdded, 10000);
}

// Three tets on an edge flip 3-2 only when they close a ring around it: on
// a boundary edge they leave four nodes off the edge, and that refusal is
// kept for the searches after. A closed ring flips and keeps nothing.
TEST(FlipRefusals, ThreeTetsOnABoundaryEdgeAreRefusedAndTheRefusalKept) {
    struct Case {
        const char* name;
        bool closed;
    };
    for (const Case& c : {Case{"open fan on a boundary edge", false}, Case{"closed ring", true}}) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        const KvMeshNodeHandle a = m.AddNode(KvVec3(0, 0, 0)), b = m.AddNode(KvVec3(0, 0, 1));
        std::vector<KvMeshNodeHandle> ring;
        const int nRing = c.closed ? 3 : 4;
        for (int i = 0; i < nRing; ++i) {
            const double angle = (c.closed ? 2.0 * M_PI / 3.0 : M_PI / 2.0) * i;
            ring.push_back(m.AddNode(KvVec3(std::cos(angle), std::sin(angle), 0.5)));
        }
        for (int i = 0; i < 3; ++i) ASSERT_FALSE(kvtest::AddPositiveTet(m, a, b, ring[i], ring[(i + 1) % nRing]).IsNull());
        const KvMeshEdgeHandle e = m.FindEdge(a, b);
        const KvMeshEdge* er = m.GetEdge(e);
        ASSERT_TRUE(er);
        ASSERT_EQ(er->elem3dList.GetN(), 3);
        KvMeshFlipRefusals::Key key = {2};
        for (int k = 0; k < 3; ++k) key[1 + k] = m.GetElem3d(er->elem3dList[k])->searchKey;

        auto refusals = std::make_unique<KvMeshFlipRefusals>();
        refusals->Begin();
        KvMeshLocalTransformation lt;
        KvMeshElem3dHandle two[2], three[3];
        KvMeshNodeHandle loop[3];
        EXPECT_EQ(lt.TetMakeLoopKillEdge(&m, two, three, loop, e, 1e-6, KVMESH_ZERO, 1.0, nullptr, refusals.get()),
                  c.closed ? 1 : 0);
        EXPECT_EQ(refusals->Holds(key, 1e-6, 1.0), !c.closed);
        EXPECT_EQ(m.GetNumElem3d(), c.closed ? 2 : 3);
    }
}

// A refusal found under one threshold holds for every stricter one and for
// no looser one until it is found again there; the volume tolerance tells
// refusals apart.
TEST(FlipRefusals, HoldUpToTheThresholdTheyWereFoundWith) {
    auto r = std::make_unique<KvMeshFlipRefusals>();
    r->Begin();
    const KvMeshFlipRefusals::Key key = {1, 10, 11, 0, 0, 0};
    r->Add(key, 0.001, 4.0);
    struct Case {
        double tolerance, threshold;
        bool held;
    };
    const Case cases[] = {{0.001, 4.0, true}, {0.001, 2.0, true}, {0.001, 4.5, false}, {0.05, 2.0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(r->Holds(key, c.tolerance, c.threshold), c.held) << c.tolerance << " " << c.threshold;
    uint32_t slot = 0;
    ASSERT_FALSE(r->Holds(key, 0.001, 6.0, slot));
    r->AddAt(slot, key, 0.001, 6.0);
    EXPECT_TRUE(r->Holds(key, 0.001, 5.0));
    // A refusal at a stricter threshold found later does not lower it.
    r->Add(key, 0.001, 1.0);
    EXPECT_TRUE(r->Holds(key, 0.001, 6.0));
}

// A 2-3 flip turned away by a tet's radius ratio is kept up to that ratio,
// as a looser threshold lets it through; one turned away by an inverted tet
// is kept for every threshold. A kept refusal must answer as the flip
// itself would under each threshold.
TEST(FlipRefusals, KeptUpToTheLoosestThresholdTheFlipStillFails) {
    struct Case {
        const char* name;
        KvVec3 below;
        bool flipsWhenLoose;
    };
    const Case cases[] = {{"convex pair", KvVec3(0.3, 0.3, -1), true},
                          {"apexes beside the face, an inverted tet", KvVec3(2, 2, -1), false}};
    const auto flip = [](Pair& p, double threshold, KvMeshFlipRefusals* refusals) {
        KvMeshLocalTransformation lt;
        KvMeshElem3dHandle fresh[3], old[2];
        KvMeshNodeHandle edge[2];
        return lt.TetMakeEdgeKillLoop(&p.mesh, fresh, old, edge, p.shared, 1e-3, KVMESH_RADIUSRATIO, threshold,
                                      nullptr, refusals);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p(c.below);
        const KvMeshElem2d* f = p.mesh.GetElem2d(p.shared);
        ASSERT_TRUE(f);
        const KvMeshFlipRefusals::Key key = {1, p.mesh.GetElem3d(f->elem3dList[0])->searchKey,
                                             p.mesh.GetElem3d(f->elem3dList[1])->searchKey};
        auto refusals = std::make_unique<KvMeshFlipRefusals>();
        refusals->Begin();
        // No tet has a radius ratio below 3.
        ASSERT_EQ(flip(p, 2.5, refusals.get()), 0);
        EXPECT_EQ(p.mesh.GetNumElem3d(), 2);
        EXPECT_TRUE(refusals->Holds(key, 1e-3, 3.0));
        int held = 0;
        for (double t : {2.5, 3.0, 4.0, 6.0, 8.0, 12.0, 20.0, 50.0, 1e6}) {
            if (!refusals->Holds(key, 1e-3, t)) continue;
            ++held;
            Pair again(c.below);
            EXPECT_EQ(flip(again, t, nullptr), 0) << "held at " << t;
        }
        Pair loose(c.below);
        EXPECT_EQ(flip(loose, 1e6, nullptr), c.flipsWhenLoose ? 1 : 0);
        EXPECT_EQ(held == 9, !c.flipsWhenLoose);
    }
}

// Refusals carry over between searches only within one open scope: none
// open, a scope closed, or another opened in its place forgets them.
TEST(FlipRefusals, CarryOverOnlyWithinOneScope) {
    auto r = std::make_unique<KvMeshFlipRefusals>();
    const KvMeshFlipRefusals::Key key = {2, 5, 6, 7, 0, 0};
    r->BeginSearch(KvMeshFlipRefusalScope::Current());
    r->Add(key, 0.001, 3.0);
    r->BeginSearch(KvMeshFlipRefusalScope::Current());
    EXPECT_FALSE(r->Holds(key, 0.001, 3.0)) << "no scope open";
    uint64_t first = 0;
    {
        const KvMeshFlipRefusalScope scope;
        first = KvMeshFlipRefusalScope::Current();
        EXPECT_NE(first, 0u);
        r->BeginSearch(first);
        r->Add(key, 0.001, 3.0);
        r->BeginSearch(KvMeshFlipRefusalScope::Current());
        EXPECT_TRUE(r->Holds(key, 0.001, 3.0)) << "same scope";
    }
    EXPECT_EQ(KvMeshFlipRefusalScope::Current(), 0u);
    const KvMeshFlipRefusalScope next;
    EXPECT_NE(KvMeshFlipRefusalScope::Current(), first);
    r->BeginSearch(KvMeshFlipRefusalScope::Current());
    EXPECT_FALSE(r->Holds(key, 0.001, 3.0)) << "another scope";
}

// A flip turned away under a strict threshold is turned away again under a
// stricter one from the kept refusal, but made under a looser one.
TEST(FlipRefusals, KeptRefusalDoesNotTurnAwayALooserFlip) {
    Pair p(KvVec3(0.3, 0.3, -1));
    auto refusals = std::make_unique<KvMeshFlipRefusals>();
    refusals->Begin();
    KvMeshLocalTransformation lt;
    KvMeshElem3dHandle fresh[3], old[2];
    KvMeshNodeHandle edge[2];
    const auto flip = [&](double threshold) {
        return lt.TetMakeEdgeKillLoop(&p.mesh, fresh, old, edge, p.shared, 1e-6, KVMESH_RADIUSRATIO, threshold,
                                      nullptr, refusals.get());
    };
    EXPECT_EQ(flip(3.0), 0);
    EXPECT_EQ(flip(2.0), 0);
    EXPECT_EQ(p.mesh.GetNumElem3d(), 2);
    EXPECT_EQ(flip(1e3), 1);
    EXPECT_EQ(p.mesh.GetNumElem3d(), 3);
}
