#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/printf.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexstage/batch_parameter.h"
#include "hexstage/improvement_steps.h"
#include "meshopt/local_transformation.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/quality_pass.h"
#include "meshopt/smoother.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/support/child.h"
#include "tetmesh/delaunay_tet.h"

namespace {

using kvtest::AddPositiveTet;
using kvtest::CapturedOutput;

using kvtest::TotalVolume;

// Node positions by search key.
std::map<uint32_t, KvVec3> Positions(const KvHexDominantMesh& m) {
    std::map<uint32_t, KvVec3> p;
    for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h))
        p[m.GetNode(h)->searchKey] = m.GetNodePosition(h);
    return p;
}

int CountAbove(const KvHexDominantMesh& m, double threshold) {
    KvMeshQuality q;
    int n = 0;
    for (KvMeshElem3dHandle h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h))
        if (q.GetElem3dQualityMeasure(&m, h, nullptr, KVMESH_RADIUSRATIO) > threshold) ++n;
    return n;
}

KvHdomBatchParameter Param(std::vector<const char*> words) {
    KvHdomBatchParameter p;
    EXPECT_EQ(p.RecognizeCommandParameter(static_cast<int>(words.size()), words.data()), 1);
    return p;
}

// ---- Non-manifold connections ---------------------------------------------------

struct NonManifoldFixture {
    KvHexDominantMesh m;
    KvMeshNodeHandle shared;  // the node the pieces have in common, when one
};

// Two tets that touch at one node; the faces of the second one carry face
// group 7, its volume id is 5.
void TwoTetsAtANode(NonManifoldFixture& f) {
    KvHexDominantMesh& m = f.m;
    f.shared = m.AddNode(KvVec3(0, 0, 0));
    AddPositiveTet(m, f.shared, m.AddNode(KvVec3(1, 0, 0)), m.AddNode(KvVec3(0, 1, 0)), m.AddNode(KvVec3(0, 0, 1)));
    const KvMeshElem3dHandle second = AddPositiveTet(m, f.shared, m.AddNode(KvVec3(-1, 0, 0)),
                                                     m.AddNode(KvVec3(0, -1, 0)), m.AddNode(KvVec3(0, 0, -1)));
    m.CreateFaceGroup(7);
    KvMeshElem3d* e = m.GetElem3d(second);
    e->volumeId = 5;
    for (int k = 0; k < 4; ++k) m.SetElem2dFaceGroupId(e->face[k], 7);
}

// Two tets that touch along one edge, on either side of it.
void TwoTetsAlongAnEdge(NonManifoldFixture& f) {
    KvHexDominantMesh& m = f.m;
    const KvMeshNodeHandle p = m.AddNode(KvVec3(0, 0, 0)), q = m.AddNode(KvVec3(0, 0, 1));
    AddPositiveTet(m, p, q, m.AddNode(KvVec3(1, -0.5, 0.5)), m.AddNode(KvVec3(1, 0.5, 0.5)));
    AddPositiveTet(m, p, q, m.AddNode(KvVec3(-1, -0.5, 0.5)), m.AddNode(KvVec3(-1, 0.5, 0.5)));
}

// A tet with two more tets hanging on two of its edges that meet at one
// node: that node carries two non-manifold edges.
void TwoEdgesMeetingAtANode(NonManifoldFixture& f) {
    KvHexDominantMesh& m = f.m;
    const KvMeshNodeHandle p = m.AddNode(KvVec3(0, 0, 0)), q = m.AddNode(KvVec3(1, 0, 0)),
                           r = m.AddNode(KvVec3(0, 1, 0));
    f.shared = p;
    AddPositiveTet(m, p, q, r, m.AddNode(KvVec3(0, 0, 1)));
    AddPositiveTet(m, p, q, m.AddNode(KvVec3(0.3, -1, -0.2)), m.AddNode(KvVec3(0.7, -0.2, -1)));
    AddPositiveTet(m, p, r, m.AddNode(KvVec3(-1, 0.3, -0.2)), m.AddNode(KvVec3(-0.2, 0.7, -1)));
}

// A tet and a pyramid that touch at the pyramid's apex.
void TetAndPyramidAtANode(NonManifoldFixture& f) {
    KvHexDominantMesh& m = f.m;
    f.shared = m.AddNode(KvVec3(0.5, 0.5, 1));
    AddPositiveTet(m, f.shared, m.AddNode(KvVec3(0, 0, 2)), m.AddNode(KvVec3(1, 0, 2)), m.AddNode(KvVec3(0, 1, 2)));
    KvMeshNodeHandle pyramid[5] = {m.AddNode(KvVec3(0, 0, 0)), m.AddNode(KvVec3(0, 1, 0)), m.AddNode(KvVec3(1, 1, 0)),
                                   m.AddNode(KvVec3(1, 0, 0)), f.shared};
    if (m.GetVolumeFromNodeList(KVMESH_PYRAMID, pyramid) < 0) KvHexDominantMesh::InvertElem3dNode(KVMESH_PYRAMID, pyramid);
    ASSERT_FALSE(m.AddElem3d(KVMESH_PYRAMID, pyramid).IsNull());
}

void ClosedCube(NonManifoldFixture& f) { kvtest::AddCubeFiveTets(f.m); }

struct PassCounts {
    int junction, edge, node, deleted;
    bool operator==(const PassCounts&) const = default;
};

PassCounts RunPasses(KvHexDominantMesh& m, int move) {
    PassCounts c;
    c.junction = KvHdomBatchSeparateNonManifoldJunction(&m, move);
    c.edge = KvHdomBatchSplitNonManifoldEdge(&m, move);
    c.node = KvHdomBatchSeparateNonManifoldNode(&m, move);
    c.deleted = KvHdomBatchDeleteNonManifoldNode(&m);
    return c;
}

bool EveryNodeManifoldAndUsed(KvHexDominantMesh& m) {
    for (KvMeshNodeHandle h = m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m.FindNextNode(h))
        if (!m.IsManifoldNode(h) || m.GetNode(h)->IsUnused()) return false;
    return true;
}

TEST(NonManifoldConnection, PassesTreatEachKindOfTouchingPlace) {
    struct Case {
        const char* name;
        void (*build)(NonManifoldFixture&);
        PassCounts counts;
        int nodesAfter, elementsAfter;
    };
    const Case cases[] = {
        {"closed cube", ClosedCube, {0, 0, 0, 0}, 8, 5},
        {"two tets at a node", TwoTetsAtANode, {0, 0, 1, 0}, 8, 2},
        // The edge is split at its middle, the middle node copied, then both
        // ends are separated.
        {"two tets along an edge", TwoTetsAlongAnEdge, {0, 1, 2, 0}, 10, 4},
        // The junction goes first and leaves two nodes that touch at a
        // corner only, which the node pass separates.
        {"two non-manifold edges at a node", TwoEdgesMeetingAtANode, {1, 0, 2, 0}, 12, 3},
        // The pyramid stops the separation; the deletion pass cuts the node out.
        {"tet and pyramid at a node", TetAndPyramidAtANode, {0, 0, 1, 1}, 6, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NonManifoldFixture f;
        c.build(f);
        const int64_t nodesBefore = f.m.GetNumNode();
        const std::map<uint32_t, KvVec3> before = Positions(f.m);
        const PassCounts counts = RunPasses(f.m, 0);
        EXPECT_EQ(counts, c.counts) << counts.junction << " " << counts.edge << " " << counts.node << " "
                                    << counts.deleted;
        EXPECT_EQ(f.m.GetNumNode(), c.nodesAfter);
        EXPECT_EQ(f.m.GetNumElem3d(), c.elementsAfter);
        EXPECT_TRUE(EveryNodeManifoldAndUsed(f.m));
        double smallest = 0.0;
        TotalVolume(f.m, &smallest);
        EXPECT_GT(smallest, 0.0);
        if (nodesBefore == c.nodesAfter) {
            EXPECT_EQ(Positions(f.m), before);
        }
    }
}

// Tets stacked on one face, as a volume mesh read over itself leaves them:
// every cut the deletion pass makes leaves mid nodes that are not manifold
// either. The pass treats the nodes that were there when it began and ends.
TEST(NonManifoldConnection, TheDeletionPassEndsOnOverlappingTets) {
    const kvtest::ChildResult r = kvtest::RunInChild([] {
        alarm(20);
        KvHexDominantMesh m;
        const KvMeshNodeHandle a = m.AddNode(KvVec3(0, 0, 0)), b = m.AddNode(KvVec3(1, 0, 0)),
                               c = m.AddNode(KvVec3(0, 1, 0));
        for (const KvVec3& apex : {KvVec3(0, 0, 1), KvVec3(0.2, 0.2, 0.8), KvVec3(0, 0, -1), KvVec3(0.3, 0.1, 0.5)})
            AddPositiveTet(m, a, b, c, m.AddNode(apex));
        const int64_t before = m.GetNumNode();
        const int deleted = KvHdomBatchDeleteNonManifoldNode(&m);
        std::printf("%d %d\n", deleted, deleted <= before ? 1 : 0);
    });
    ASSERT_TRUE(r.exited) << "the pass did not end";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "1\n") << r.out;
}

TEST(NonManifoldConnection, CopiesKeepTheirPlaceUnlessMoved) {
    for (int move : {0, 1}) {
        SCOPED_TRACE(move);
        NonManifoldFixture f;
        TwoTetsAtANode(f);
        ASSERT_EQ(KvHdomBatchSeparateNonManifoldNode(&f.m, move), 1);
        std::vector<KvVec3> atOrigin;
        for (KvMeshNodeHandle h = f.m.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = f.m.FindNextNode(h))
            if (f.m.GetNode(h)->elem3dList.GetN() > 0 && f.m.GetNodePosition(h).Length() < 0.5)
                atOrigin.push_back(f.m.GetNodePosition(h));
        ASSERT_EQ(atOrigin.size(), 2u);
        if (move == 0) {
            EXPECT_EQ(atOrigin[0], KvVec3());
            EXPECT_EQ(atOrigin[1], KvVec3());
        } else {
            // Each copy went half its clearance into its own tet.
            EXPECT_FALSE(atOrigin[0] == atOrigin[1]);
            EXPECT_NEAR(atOrigin[0].Length(), std::sqrt(3.0) / 6.0, 1e-12);
            EXPECT_NEAR(atOrigin[1].Length(), std::sqrt(3.0) / 6.0, 1e-12);
        }
        double smallest = 0.0;
        TotalVolume(f.m, &smallest);
        EXPECT_GT(smallest, 0.0);
    }
}

// A tet moved onto a copy of its node keeps its volume id and the face
// groups of its faces.
TEST(NonManifoldConnection, SeparatedTetKeepsItsGroups) {
    NonManifoldFixture f;
    TwoTetsAtANode(f);
    ASSERT_EQ(KvHdomBatchSeparateFan(&f.m, f.shared, 1), 1);
    int grouped = 0, withVolume = 0;
    for (KvMeshElem2dHandle h = f.m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = f.m.FindNextElem2d(h))
        grouped += f.m.GetElem2dFaceGroupId(h) == 7;
    for (KvMeshElem3dHandle h = f.m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = f.m.FindNextElem3d(h))
        withVolume += f.m.GetElem3d(h)->volumeId == 5;
    EXPECT_EQ(grouped, 4);
    EXPECT_EQ(withVolume, 1);
}

// ---- Tets with two boundary faces ----------------------------------------------

TEST(TwoFaceExposedTet, DeletedOnlyWhenItsFoldIsOneOrdinaryGroup) {
    // The cube cut into six tets around its diagonal: each has two boundary
    // faces meeting at a cube edge and two inner faces meeting at the diagonal.
    struct Case {
        const char* name;
        bool twoGroups;
        bool constFold;
        int tetsLeft;
    };
    const Case cases[] = {
        {"one face group", false, false, 0},
        {"two face groups", true, false, 6},
        {"folded along a const edge", false, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        kvtest::AddTetBlock(m, 1);
        m.CreateFaceGroup(1);
        m.CreateFaceGroup(2);
        for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h)) {
            if (!m.IsBoundaryElem2d(h)) continue;
            // Two groups: the faces of the cube sides x = 0, y = 0, z = 0
            // against the others.
            const KvVec3 centre = m.GetElem2dCenter(h);
            const bool low = centre.x < 1e-9 || centre.y < 1e-9 || centre.z < 1e-9;
            m.SetElem2dFaceGroupId(h, c.twoGroups && low ? 2 : 1);
        }
        if (c.constFold) {
            m.CreateConstEdge(3);
            for (KvMeshEdgeHandle h = m.FindNextEdge(KvMeshEdgeHandle()); !h.IsNull(); h = m.FindNextEdge(h))
                if (std::fabs(m.GetEdgeLength(h) - 1.0) < 1e-12) m.SetEdgeConstEdgeId(h, 3);
        }
        KvHdomBatchDeleteTwoFaceExposedTet(&m);
        // The first deletion exposes the inner faces of its neighbours, which
        // then no longer have exactly two boundary faces folded at a cube edge
        // or are deleted in turn; a blocked fold keeps all six.
        if (c.tetsLeft == 6) {
            EXPECT_EQ(m.GetNumElem3d(), 6);
        } else {
            EXPECT_LT(m.GetNumElem3d(), 6);
            // Every face that is now a boundary face carries the group.
            for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h))
                if (m.IsBoundaryElem2d(h)) {
                    EXPECT_EQ(m.GetElem2dFaceGroupId(h), 1);
                }
        }
    }
}

// ---- Batched local transformation -----------------------------------------------

// The shared sphere tetrahedralised: full of slivers along its surface.
bool LoadSphereTets(KvHexDominantMesh& m) {
    const std::string name = std::string(KV_TEST_DATA_DIR) + "/surfaces/sphere-surf.srf";
    bool ok = false;
    CapturedOutput([&] {
        if (!m.LoadGeneral(name.c_str(), nullptr)) return;
        KvDelaunayTet tet;
        KvDelaunayTetBoundary boundary;
        ok = KvDelaunayTet::MakeConstrainedDelaunayTet(&boundary, &m, nullptr, 0, nullptr, &tet, nullptr, 0, 0, 0,
                                                       2) == 0;
        m.DeleteFrozenElem3dAll();
    });
    return ok;
}

TEST(LocalTransformationScheme, SwapsImproveWithoutMovingAnyNode) {
    KvHexDominantMesh m;
    ASSERT_TRUE(LoadSphereTets(m));
    const std::map<uint32_t, KvVec3> before = Positions(m);
    const double volume = TotalVolume(m);
    const int bad = CountAbove(m, 6.0);
    ASSERT_GT(bad, 0);
    KvMeshLocalTransformation ltfm;
    KvMeshSmoother smoother;
    const KvHdomBatchParameter p = Param({"-deltet", "3", "-rrthr", "6.0", "-nthread", "2"});
    const std::string out = CapturedOutput([&] {
        KvHdomBatchImproveByLocalTransformation(nullptr, &m, nullptr, &ltfm, &smoother, p, nullptr, 1, 6.0,
                                                KVHDOM_SCHEME_LOCALTFM_AFTER_DELAUNAY, nullptr);
    });
    EXPECT_NE(out.find(std::to_string(bad) + " tets have more than 6.00 quality measurement\n"), std::string::npos);
    EXPECT_NE(out.find("Improve Tets by Local Transformation (depth=3).\n"), std::string::npos);
    EXPECT_LT(CountAbove(m, 6.0), bad);
    double smallest = 0.0;
    EXPECT_NEAR(TotalVolume(m, &smallest), volume, 1e-9 * volume);
    EXPECT_GT(smallest, 0.0);
    EXPECT_EQ(Positions(m), before);
    EXPECT_EQ(m.elem3dStore.GetFrozenList().GetN(), 0);
}

// With the reduced-memory store the mesh is worked on slice by slice: what
// comes back from the store is the same volume, valid, and improved.
TEST(LocalTransformationScheme, SlicesOfTheStoreAreImprovedInTurn) {
    for (int scheme : {KVHDOM_SCHEME_LOCALTFM_AFTER_DELAUNAY, KVHDOM_SCHEME_VOLEQ}) {
        SCOPED_TRACE(scheme);
        KvHexDominantMesh m;
        ASSERT_TRUE(LoadSphereTets(m));
        const double volume = TotalVolume(m);
        const int bad = CountAbove(m, 6.0);
        const int64_t nodes = m.GetNumNode();
        KvBulkElem3dStore bulk;
        bulk.PushToBulk(m, 0, nullptr);
        ASSERT_EQ(m.GetNumElem3d(), 0);
        KvMeshLocalTransformation ltfm;
        KvMeshSmoother smoother;
        KvHdomBatchParameter p = Param({"-deltet", "3", "-smthvoleq", "1"});
        p.nNodePerBulkTransfer = 60;
        const std::string out = CapturedOutput([&] {
            KvHdomBatchImproveByLocalTransformation(nullptr, &m, &bulk, &ltfm, &smoother, p, nullptr, 1, 6.0, scheme,
                                                    nullptr);
        });
        if (scheme == KVHDOM_SCHEME_LOCALTFM_AFTER_DELAUNAY) {
            EXPECT_NE(out.find("Improve Tets by Local Transformation (depth=3).\n"), std::string::npos);
        }
        bulk.MoveAllElem3dToMesh(m);
        EXPECT_TRUE(bulk.IsEmpty());
        EXPECT_EQ(m.GetNumNode(), nodes);
        double smallest = 0.0;
        EXPECT_NEAR(TotalVolume(m, &smallest), volume, 1e-9 * volume);
        EXPECT_GT(smallest, 0.0);
        if (scheme == KVHDOM_SCHEME_LOCALTFM_AFTER_DELAUNAY) {
            EXPECT_LT(CountAbove(m, 6.0), bad);
        }
        // Every face is shared by two tets or lies on the sphere.
        for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h)) {
            const KvMeshElem2d* f = m.GetElem2d(h);
            if (f->elem3dList.GetN() == 2) continue;
            EXPECT_EQ(f->elem3dList.GetN(), 1);
            EXPECT_NEAR(m.GetElem2dCenter(h).Length(), 1.0, 0.1);
        }
    }
}

TEST(LocalTransformationScheme, AnUnknownSchemeRunsTheFirstOne) {
    KvHexDominantMesh a, b;
    ASSERT_TRUE(LoadSphereTets(a));
    ASSERT_TRUE(LoadSphereTets(b));
    KvMeshLocalTransformation ltfm;
    KvMeshSmoother smoother;
    const KvHdomBatchParameter p = Param({"-deltet", "2"});
    auto run = [&](KvHexDominantMesh& m, int scheme) {
        return CapturedOutput([&] { KvHdomBatchImproveMesh(nullptr, &m, nullptr, &ltfm, &smoother, p, nullptr, 0, 0.0, scheme); });
    };
    auto strip = [](const std::string& s) {
        // Progress lines (ended by a carriage return) and the elapsed time
        // depend on the clock.
        std::string kept, piece;
        for (char ch : s) {
            piece += ch;
            if (ch != '\n' && ch != '\r') continue;
            if (ch == '\n' && piece.rfind("Time elapsed: ", 0) != 0) kept += piece;
            piece.clear();
        }
        return kept + piece;
    };
    EXPECT_EQ(strip(run(a, 9)), strip(run(b, KVHDOM_SCHEME_LOCALTFM_AFTER_DELAUNAY)));
    EXPECT_EQ(a.GetNumElem3d(), b.GetNumElem3d());
    EXPECT_EQ(TotalVolume(a), TotalVolume(b));
}

TEST(LocalTransformationScheme, SmoothingWithACountOfZeroDoesNothing) {
    KvHexDominantMesh m;
    // The middle node pulled aside, so that every smoothing has work.
    m.SetNodePosition(kvtest::AddTetBlock(m, 2)[13], KvVec3(1.2, 0.9, 1.1));
    const std::map<uint32_t, KvVec3> before = Positions(m);
    KvMeshLocalTransformation ltfm;
    KvMeshSmoother smoother;
    const KvHdomBatchParameter p = Param({});
    for (int scheme = KVHDOM_SCHEME_VOLEQ; scheme <= KVHDOM_SCHEME_CONSTLAPLACIAN; ++scheme) {
        const std::string out = CapturedOutput([&] {
            KvHdomBatchImproveMesh(nullptr, &m, nullptr, &ltfm, &smoother, p, nullptr, 0, 0.0, scheme);
        });
        EXPECT_EQ(out, "") << scheme;
        EXPECT_EQ(Positions(m), before) << scheme;
    }
    EXPECT_EQ(smoother.useMultipleMeasure, 0);
}

// The mid-surface preparation commits its flips by leaving the replaced tets
// frozen; none may be left, and the mesh stays valid. (Its exposed-tet swaps
// may reshape the boundary.)
TEST(LocalTransformationScheme, MidSurfacePreparationLeavesAValidMesh) {
    KvHexDominantMesh m;
    ASSERT_TRUE(LoadSphereTets(m));
    const double volume = TotalVolume(m);
    KvMeshLocalTransformation ltfm;
    KvMeshSmoother smoother;
    const KvHdomBatchParameter p = Param({"-midsurfprep", "-extbdryenforce", "-nthread", "3"});
    const std::string out = CapturedOutput([&] {
        KvHdomBatchImproveMesh(nullptr, &m, nullptr, &ltfm, &smoother, p, nullptr, KVMESH_NUMEXTEDGE, 3.0,
                               KVHDOM_SCHEME_MIDSURFPREP);
    });
    EXPECT_EQ(ltfm.allowBoundaryChange, 0);
    EXPECT_EQ(ltfm.nThread, 3);
    EXPECT_NE(out.find("tets have more than 3.00 quality measurement\n"), std::string::npos);
    EXPECT_NE(out.find("tets have more than 20.00 quality measurement\n"), std::string::npos);
    EXPECT_EQ(m.elem3dStore.GetFrozenList().GetN(), 0);
    double smallest = 0.0;
    EXPECT_GT(TotalVolume(m, &smallest), 0.9 * volume);
    EXPECT_GT(smallest, 0.0);
}

TEST(LocalTransformationPass, AnEmptyListOnlyTidiesUp) {
    KvHexDominantMesh m;
    const std::vector<KvMeshNodeHandle> corner = kvtest::AddCubeFiveTets(m);
    // A tet left frozen by earlier work and a face no element uses.
    m.FreezeElem3d(m.FindNextElem3d(KvMeshElem3dHandle()));
    const KvMeshNodeHandle loose[3] = {corner[0], corner[6], corner[1]};
    ASSERT_FALSE(m.AddElem2d(KVMESH_TRI, loose).IsNull());
    KvArray<int32_t> list;
    KvMeshLocalTransformation ltfm;
    const double threshold = 6.0;
    int result = -1;
    const std::string out = CapturedOutput([&] {
        result = KvHdomBatchImproveTetByLocalTransformation(list, &m, &ltfm, 1, &threshold, 2, nullptr, 0.0);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out.substr(0, out.find("Deleting Temporary Faces and Tets\n")),
              "Improve Tets by Local Transformation (depth=2).\n0/0 (Success:0  Fail:0)      \r\n");
    EXPECT_NE(out.find(" seconds\n0/0 (Success:0  Fail:0  Remain:0)\n\n"), std::string::npos) << out;
    EXPECT_EQ(m.GetNumElem3d(), 4);
    EXPECT_EQ(m.elem3dStore.GetFrozenList().GetN(), 0);
    for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h))
        EXPECT_FALSE(m.IsElem2dUnusedByElem3d(h));
}

// Everything of the mesh a later step can read: counters, free slots in
// order, each live item's record and lists in order, positions bit for bit.
std::vector<uint64_t> StateDump(const KvHexDominantMesh& m) {
    std::vector<uint64_t> d = {m.nodeKeyCounter, m.edgeKeyCounter, m.elem2dKeyCounter, m.elem3dKeyCounter,
                               static_cast<uint64_t>(m.constrainedEdgeFlag)};
    const auto store = [&](const auto& st) {
        d.push_back(static_cast<uint64_t>(st.nSlot));
        d.push_back(static_cast<uint64_t>(st.nLive));
        d.push_back(static_cast<uint64_t>(st.nFrozen));
        for (auto h : st.freeList) d.push_back(h.Get());
    };
    store(m.nodeStore);
    store(m.edgeStore);
    store(m.elem2dStore);
    store(m.elem3dStore);
    const auto list = [&](const auto& l) {
        d.push_back(static_cast<uint64_t>(l.GetN()));
        for (auto h : l) d.push_back(h.Get());
    };
    for (int64_t s = 0; s < m.nodeStore.nSlot; ++s) {
        const KvMeshNode* r = m.nodeStore.Slot(static_cast<uint32_t>(s));
        if (!KvMeshItemStore<KvMeshNode>::IsLiveState(r->state)) continue;
        uint64_t bits[3];
        std::memcpy(bits, &r->pos, sizeof bits);
        d.insert(d.end(), {static_cast<uint64_t>(s), r->searchKey, r->state, bits[0], bits[1], bits[2]});
        list(r->edgeList);
        list(r->elem2dList);
        list(r->elem3dList);
    }
    for (int64_t s = 0; s < m.edgeStore.nSlot; ++s) {
        const KvMeshEdge* r = m.edgeStore.Slot(static_cast<uint32_t>(s));
        if (!KvMeshItemStore<KvMeshEdge>::IsLiveState(r->state)) continue;
        d.insert(d.end(), {static_cast<uint64_t>(s), r->searchKey, r->node[0].Get(), r->node[1].Get(),
                           static_cast<uint64_t>(r->constEdgeId)});
        list(r->elem2dList);
        list(r->elem3dList);
    }
    for (int64_t s = 0; s < m.elem2dStore.nSlot; ++s) {
        const KvMeshElem2d* r = m.elem2dStore.Slot(static_cast<uint32_t>(s));
        if (!KvMeshItemStore<KvMeshElem2d>::IsLiveState(r->state)) continue;
        d.insert(d.end(), {static_cast<uint64_t>(s), r->searchKey, static_cast<uint64_t>(r->faceGroupId)});
        for (int i = 0; i < r->GetNumEdge(); ++i) d.push_back(r->edge[i].Get());
        list(r->elem3dList);
    }
    for (int64_t s = 0; s < m.elem3dStore.nSlot; ++s) {
        const KvMeshElem3d* r = m.elem3dStore.Slot(static_cast<uint32_t>(s));
        if (!KvMeshItemStore<KvMeshElem3d>::IsLiveState(r->state)) continue;
        d.insert(d.end(), {static_cast<uint64_t>(s), r->searchKey});
        for (int i = 0; i < r->GetNumEdge(); ++i) d.push_back(r->edge[i].Get());
        for (int i = 0; i < r->GetNumFace(); ++i) d.push_back(r->face[i].Get());
    }
    return d;
}

// The lines of a pass's report that do not depend on time: the heading
// and the final counts (the progress lines come every few seconds).
std::string Summary(const std::string& out) {
    std::string kept;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        if (line.rfind("Improve Tets", 0) == 0 || line.find("Remain:") != std::string::npos) kept += line + "\n";
        at = end + 1;
    }
    return kept;
}

// The passes over one list with and without the failures carried over:
// every pass skips targets, and each pass leaves the mesh, its lists,
// free slots and counters exactly as trying them all does.
TEST(LocalTransformationPass, SkippingWhatWouldFailAgainChangesNothing) {
    for (int depth : {2, 3}) {
        SCOPED_TRACE(depth);
        KvHexDominantMesh full, skipping;
        ASSERT_TRUE(LoadSphereTets(full));
        ASSERT_TRUE(LoadSphereTets(skipping));
        // As the meshing stage has them: a face's tets alone tell the boundary.
        full.conformityFlag = skipping.conformityFlag = 1;
        ASSERT_EQ(StateDump(full), StateDump(skipping));
        KvArray<int32_t> listFull, listSkipping;
        CapturedOutput([&] {
            KvMeshMarkBadTet(listFull, &full, 1, 6.0, 0.0, nullptr, 1);
            KvMeshMarkBadTet(listSkipping, &skipping, 1, 6.0, 0.0, nullptr, 1);
        });
        ASSERT_GT(listFull.GetN(), 0);
        KvMeshLocalTransformation ltfm;
        const double threshold = 6.0;
        KvFlipFailures failures(&skipping);
        for (int pass = 0; pass < 3; ++pass) {
            SCOPED_TRACE(pass);
            int resultFull = -1, resultSkipping = -1;
            const std::string outFull = CapturedOutput([&] {
                resultFull = KvHdomBatchImproveTetByLocalTransformation(listFull, &full, &ltfm, 1, &threshold, depth,
                                                                        nullptr, 0.0);
            });
            const std::string outSkipping = CapturedOutput([&] {
                resultSkipping = KvHdomBatchImproveTetByLocalTransformation(
                    listSkipping, &skipping, &ltfm, 1, &threshold, depth, nullptr, 0.0, &failures);
            });
            EXPECT_EQ(resultFull, resultSkipping);
            EXPECT_EQ(Summary(outFull), Summary(outSkipping));
            EXPECT_EQ(std::vector<int32_t>(listFull.begin(), listFull.end()),
                      std::vector<int32_t>(listSkipping.begin(), listSkipping.end()));
            EXPECT_TRUE(StateDump(full) == StateDump(skipping));
            // Targets queued again after a success near them are skipped
            // within the first pass already.
            if (pass == 0) {
                EXPECT_GT(failures.Skipped(), 0);
            }
        }
        EXPECT_GT(failures.Skipped(), 0);
    }
}

// The failures kept from the passes at depth 3 through moves of nodes on
// worker threads, as the smoothers make them (one thread and three), to the
// passes after them at depth 2: those skip targets and leave the mesh
// exactly as trying every target does.
TEST(LocalTransformationPass, FailuresKeptThroughMovesChangeNothing) {
    for (int nThread : {1, 3}) {
        SCOPED_TRACE(nThread);
        KvHexDominantMesh full, skipping;
        ASSERT_TRUE(LoadSphereTets(full));
        ASSERT_TRUE(LoadSphereTets(skipping));
        KvMeshLocalTransformation ltfm;
        const double threshold = 6.0;
        auto failures = std::make_unique<KvFlipFailures>(&skipping);
        const auto passes = [&](int depth, int n) {
            KvArray<int32_t> listFull, listSkipping;
            CapturedOutput([&] {
                KvMeshMarkBadTet(listFull, &full, 1, threshold, 0.0, nullptr, 1);
                KvMeshMarkBadTet(listSkipping, &skipping, 1, threshold, 0.0, nullptr, 1);
            });
            ASSERT_GT(listFull.GetN(), 0);
            for (int pass = 0; pass < n; ++pass) {
                SCOPED_TRACE(pass);
                std::string outFull, outSkipping;
                outFull = CapturedOutput([&] {
                    KvHdomBatchImproveTetByLocalTransformation(listFull, &full, &ltfm, 1, &threshold, depth, nullptr,
                                                               0.0);
                });
                outSkipping = CapturedOutput([&] {
                    KvHdomBatchImproveTetByLocalTransformation(listSkipping, &skipping, &ltfm, 1, &threshold, depth,
                                                               nullptr, 0.0, failures.get());
                });
                EXPECT_EQ(Summary(outFull), Summary(outSkipping));
                EXPECT_TRUE(StateDump(full) == StateDump(skipping));
            }
        };
        passes(3, 2);
        ASSERT_TRUE(failures->Keep(&skipping));
        const std::map<uint32_t, KvVec3> before = Positions(skipping);
        for (KvHexDominantMesh* m : {&full, &skipping}) {
            // One node in twenty pulled a little towards the centre.
            std::vector<KvMeshNodeHandle> moving;
            for (KvMeshNodeHandle h = m->FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = m->FindNextNode(h))
                if (h.Get() % 20 == 7) moving.push_back(h);
            std::vector<std::thread> workers;
            for (int t = 0; t < nThread; ++t)
                workers.emplace_back([m, &moving, t, nThread] {
                    for (size_t i = t; i < moving.size(); i += nThread)
                        m->SetNodePosition(moving[i], m->GetNodePosition(moving[i]) * 0.999);
                });
            for (std::thread& w : workers) w.join();
        }
        ASSERT_TRUE(StateDump(full) == StateDump(skipping));
        ASSERT_NE(Positions(skipping), before);
        ASSERT_TRUE(failures->Resume(&skipping));
        const int64_t skippedBefore = failures->Skipped();
        passes(2, 2);
        EXPECT_GT(failures->Skipped(), skippedBefore);
    }
}

struct KeptCase {
    const char* name;
    // What happens to the mesh while the failure is kept (n: the cube's
    // corners, far: a node of a cube apart from it).
    std::function<void(KvHexDominantMesh&, const std::vector<KvMeshNodeHandle>& n, KvMeshNodeHandle far)> edit;
    bool resumes;
    bool skipped;
};

// A failure of the tet at corner 1 (corners 0, 1, 2, 5) kept for later
// passes: a move of a node that tet's search reads, from any thread, or an
// edit of its surroundings on this thread ends the skip; an edit on another
// thread, which cannot write the stamps, ends the whole record.
TEST(LocalTransformationPass, KeptFailuresSeeEveryChangeBetweenThePasses) {
    const auto elsewhere = [](const std::function<void()>& f) { std::thread(f).join(); };
    const auto at = [](const KvHexDominantMesh& m, KvMeshNodeHandle h) { return m.GetNodePosition(h); };
    const std::vector<KeptCase> cases = {
        {"nothing", [](auto&, const auto&, auto) {}, true, true},
        {"a node of another cube moves elsewhere",
         [&](auto& m, const auto&, auto far) { elsewhere([&] { m.SetNodePosition(far, at(m, far) * 1.01); }); },
         true, true},
        {"a corner moves elsewhere",
         [&](auto& m, const auto& n, auto) { elsewhere([&] { m.SetNodePosition(n[2], KvVec3(1.0, 1.1, 0.0)); }); },
         true, false},
        {"a node of a tet at a corner moves here",
         [&](auto& m, const auto& n, auto) { m.SetNodePosition(n[6], at(m, n[6]) * 1.01); }, true, false},
        {"a corner moves and comes back",
         [&](auto& m, const auto& n, auto) {
             const KvVec3 p = at(m, n[0]);
             m.SetNodePosition(n[0], KvVec3(-0.1, 0.0, 0.0));
             m.SetNodePosition(n[0], p);
         },
         true, true},
        {"a tet at a corner deleted here",
         [](auto& m, const auto& n, auto) { m.DeleteElem3d(m.GetNode(n[3])->elem3dList[0]); }, true, false},
        {"a tet at a corner deleted elsewhere",
         [&](auto& m, const auto& n, auto) { elsewhere([&] { m.DeleteElem3d(m.GetNode(n[3])->elem3dList[0]); }); },
         false, false},
        {"a tet of another cube deleted elsewhere",
         [&](auto& m, const auto&, auto far) { elsewhere([&] { m.DeleteElem3d(m.GetNode(far)->elem3dList[0]); }); },
         false, false},
    };
    for (const KeptCase& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        const std::vector<KvMeshNodeHandle> n = kvtest::AddCubeFiveTets(m);
        const KvMeshNodeHandle far = kvtest::AddCubeFiveTets(m, KvVec3(5.0, 0.0, 0.0))[1];
        const KvMeshElem3dHandle target = m.GetNode(n[1])->elem3dList[0];
        const uint32_t key = m.GetElem3d(target)->searchKey;
        auto failures = std::make_unique<KvFlipFailures>(&m);
        failures->Failed(&m, key, failures->Begin(&m));
        ASSERT_TRUE(failures->WouldFailAgain(&m, key, target));
        ASSERT_TRUE(failures->Keep(&m));
        c.edit(m, n, far);
        EXPECT_EQ(failures->Resume(&m), c.resumes);
        if (c.resumes) {
            EXPECT_EQ(failures->WouldFailAgain(&m, key, target), c.skipped);
        }
    }
}

// A failure of the tet at corner 1 (corners 0, 1, 2, 5) within the passes:
// another search that fails, whatever it tried and undid at the corners,
// leaves the skip; an edit at a corner that stays ends it, whether a
// search made it or it came after one.
TEST(LocalTransformationPass, FailuresOutliveFlipsOtherFailedSearchesUndid) {
    // The tet at corner 6 (corners 2, 5, 6, 7) shares two corners with it.
    const auto undoneFlip = [](KvHexDominantMesh& m, const std::vector<KvMeshNodeHandle>& n) {
        const KvMeshElem3dHandle t = m.GetNode(n[6])->elem3dList[0];
        m.FreezeElem3d(t);
        m.UnfreezeElem3d(t);
    };
    const auto keptEdit = [](KvHexDominantMesh& m, const std::vector<KvMeshNodeHandle>& n) {
        m.DeleteElem3d(m.GetNode(n[6])->elem3dList[0]);
    };
    struct OtherSearch {
        const char* name;
        std::function<void(KvHexDominantMesh&, const std::vector<KvMeshNodeHandle>&)> during, after;
        bool fails;
        bool skipped;
    };
    const auto none = [](KvHexDominantMesh&, const std::vector<KvMeshNodeHandle>&) {};
    const std::vector<OtherSearch> cases = {
        {"fails touching nothing", none, none, true, true},
        {"fails after a flip it undid", undoneFlip, none, true, true},
        {"succeeds with an edit at a corner", keptEdit, none, false, false},
        {"fails, then an edit at a corner", none, keptEdit, true, false},
    };
    for (const OtherSearch& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        const std::vector<KvMeshNodeHandle> n = kvtest::AddCubeFiveTets(m);
        const KvMeshElem3dHandle target = m.GetNode(n[1])->elem3dList[0];
        const uint32_t key = m.GetElem3d(target)->searchKey;
        const uint32_t otherKey = m.GetElem3d(m.GetNode(n[6])->elem3dList[0])->searchKey;
        KvFlipFailures failures(&m);
        failures.Failed(&m, key, failures.Begin(&m));
        const KvFlipFailures::Mark mark = failures.Begin(&m);
        c.during(m, n);
        if (c.fails) failures.Failed(&m, otherKey, mark);
        c.after(m, n);
        EXPECT_EQ(failures.WouldFailAgain(&m, key, target), c.skipped);
    }
}

// Another mesh, or a search with other settings, takes nothing up; a
// shallower one does.
TEST(LocalTransformationPass, KeptFailuresServeOnlyTheSameOrAShallowerSearch) {
    KvHexDominantMesh m, other;
    const std::vector<KvMeshNodeHandle> n = kvtest::AddCubeFiveTets(m);
    kvtest::AddCubeFiveTets(other);
    const KvMeshElem3dHandle target = m.GetNode(n[1])->elem3dList[0];
    const uint32_t key = m.GetElem3d(target)->searchKey;
    KvMeshLocalTransformation ltfm, otherLtfm;
    const KvFlipFailures::Settings base{1, 3, nullptr, &ltfm, 1, 1e-6};
    struct SettingsCase {
        const char* name;
        std::function<void(KvFlipFailures::Settings&)> change;
        bool kept;
    };
    const std::vector<SettingsCase> cases = {
        {"same", [](auto&) {}, true},
        {"shallower", [](auto& s) { s.depth = 2; }, true},
        {"deeper", [](auto& s) { s.depth = 4; }, false},
        {"other measure", [](auto& s) { s.measure = 2; }, false},
        {"other transformation object", [&](auto& s) { s.ltfm = &otherLtfm; }, false},
        {"boundary changes barred", [](auto& s) { s.allowBoundaryChange = 0; }, false},
        {"other boundary tolerance", [](auto& s) { s.boundaryTolerance = 1e-5; }, false},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        KvFlipFailures failures(&m);
        failures.Use(base);
        failures.Failed(&m, key, failures.Begin(&m));
        KvFlipFailures::Settings s = base;
        c.change(s);
        failures.Use(s);
        EXPECT_EQ(failures.WouldFailAgain(&m, key, target), c.kept);
    }
    auto failures = std::make_unique<KvFlipFailures>(&m);
    failures->Failed(&m, key, failures->Begin(&m));
    ASSERT_TRUE(failures->Keep(&m));
    EXPECT_FALSE(failures->Resume(&other));
}

// The stamp table's lookups after any mix of sets and erasures, through its
// growth and its clearing, as a map gives them: an erasure that left a later
// key of its probe run out of reach would lose a failure (or keep a stale
// one) without any output telling. Each key's note of 48 bits comes back
// whole, its top bits shared with the stamp's word.
TEST(FailureStamps, AgreeWithAMapThroughGrowthErasuresAndClearing) {
    KvSearchKeyStamps table;
    std::map<uint32_t, std::pair<uint64_t, uint64_t>> reference;
    uint64_t state = 12345;
    const auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    };
    const auto agree = [&](uint32_t range) {
        ASSERT_EQ(table.Size(), reference.size());
        for (uint32_t key = 0; key < range; ++key) {
            uint64_t note = 0;
            const uint64_t at = table.Find(key, note);
            const auto it = reference.find(key);
            ASSERT_EQ(at != 0, it != reference.end()) << "key " << key;
            if (at != 0) {
                ASSERT_EQ(at, it->second.first) << "key " << key;
                ASSERT_EQ(note, it->second.second) << "key " << key;
            }
        }
    };
    // Ranges of a few hundred keys keep the table crowded near its load
    // limit; the largest makes it grow several times.
    for (const uint32_t range : {300u, 3000u, 20000u}) {
        SCOPED_TRACE(range);
        for (int i = 0; i < 40000; ++i) {
            const uint32_t key = next() % range;
            if (next() % 3 == 0) {
                table.Erase(key);
                reference.erase(key);
            } else {
                // Stamps up to the bound, notes of all 48 bits.
                const uint64_t stamp = 1 + (uint64_t{next()} << 15 | next() % 32768);
                const uint64_t note = (uint64_t{next()} << 16 ^ next()) & ((uint64_t{1} << 48) - 1);
                table.Set(key, stamp, note);
                reference[key] = {stamp, note};
            }
        }
        agree(range);
        table.Clear();
        reference.clear();
        agree(range);
    }
}

// What a failed search's note tells of its target's edges after a
// neighbour across a face is taken out, or taken out and made again with
// the same corners (the counts stay, the items are new): exactly the edges
// of the shared face, whose both ends were touched, changed; the others
// have an end no edit touched.
TEST(FailureReads, TellTheTargetEdgesWhoseListsChanged) {
    struct Case {
        const char* name;
        bool remake;
    };
    for (const Case c : {Case{"taken out", false}, Case{"taken out and made again", true}}) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        const std::vector<KvMeshNodeHandle> n = kvtest::AddCubeFiveTets(m);
        const KvMeshElem3dHandle target = m.GetNode(n[1])->elem3dList[0];
        KvMeshElem3dHandle other;
        for (int k = 0; k < 4 && other.IsNull(); ++k)
            for (KvMeshElem3dHandle x : m.GetElem2d(m.GetElem3d(target)->face[k])->elem3dList)
                if (x != target) other = x;
        ASSERT_FALSE(other.IsNull());
        KvMeshNodeHandle corner[KVMESH_MAX_NODE];
        const int nCorner = m.GetElem3d(other)->GetNodeList(corner);
        const auto inOther = [&](KvMeshNodeHandle x) { return std::count(corner, corner + nCorner, x) != 0; };
        int shared = 0;
        for (int k = 0; k < 6; ++k) {
            const KvMeshEdge* e = m.GetEdge(m.GetElem3d(target)->edge[k]);
            if (inOther(e->node[0]) && inOther(e->node[1])) shared |= 1 << k;
        }
        ASSERT_EQ(std::popcount(static_cast<unsigned>(shared)), 3);

        KvFlipFailures failures(&m);
        KvFlipFailureReads reads;
        const uint64_t at = failures.stamps.Now();
        const uint64_t note = reads.Note(&m, at, m.GetElem3d(target), 0, false);
        ASSERT_NE(note, 0u);
        failures.stamps.Tick();
        bool boundaryFace = true;
        uint32_t arcs = 1;
        EXPECT_EQ(reads.Changed(&m, failures.stamps, at, note, m.GetElem3d(target), boundaryFace, arcs), 0);
        EXPECT_FALSE(boundaryFace);
        EXPECT_EQ(arcs, 0u);

        ASSERT_EQ(m.DeleteElem3d(other), KVOK);
        if (c.remake) {
            ASSERT_FALSE(m.AddElem3d(KVMESH_TET, corner).IsNull());
        }
        failures.stamps.Settle();
        EXPECT_EQ(reads.Changed(&m, failures.stamps, at, note, m.GetElem3d(target), boundaryFace, arcs), shared);
        // A note of an earlier pass is not asked.
        reads.Restart(failures.stamps.Tick());
        EXPECT_EQ(reads.Changed(&m, failures.stamps, at, note, m.GetElem3d(target), boundaryFace, arcs), -1);
    }
}

uint32_t g_fakeClock = 0;
uint32_t FakeClock() { return g_fakeClock += 700; }

TEST(LocalTransformationPass, StopsWhenItsTimeIsUp) {
    KvHexDominantMesh m;
    ASSERT_TRUE(LoadSphereTets(m));
    KvArray<int32_t> list;
    CapturedOutput([&] { KvMeshMarkBadTet(list, &m, 1, 6.0, 0.0, nullptr, 1); });
    ASSERT_GT(list.GetN(), 1);
    const int64_t listed = list.GetN();
    KvMeshLocalTransformation ltfm;
    const double threshold = 6.0;
    KvSetProcessClock(FakeClock);
    const std::string out = CapturedOutput(
        [&] { KvHdomBatchImproveTetByLocalTransformation(list, &m, &ltfm, 1, &threshold, 3, nullptr, 1.0); });
    KvSetProcessClock(nullptr);
    EXPECT_NE(out.find("\nTime Out. ("), std::string::npos) << out;
    // It stopped after a tet or two; those it had no time for stay listed.
    EXPECT_GT(list.GetN(), listed - 3);
}

// ---- Clean-up steps ---------------------------------------------------------------

struct SelectiveCase {
    const char* name;
    KvVec3 centre;    // where the middle node of the block is put
    bool fixed;       // the middle node carries the fixed bit
    bool faceGroup;   // a face at the middle node belongs to a face group
    bool moves;
};

TEST(SelectiveExhaustiveSmoothing, MovesOnlyFreeNodesOfBadTets) {
    const SelectiveCase cases[] = {
        {"no tet above the ratio limit", KvVec3(1.1, 0.95, 1.05), false, false, false},
        {"bad tets", KvVec3(1.0, 1.0, 0.03), false, false, true},
        {"bad tets, fixed node", KvVec3(1.0, 1.0, 0.03), true, false, false},
        {"bad tets, node on a face group", KvVec3(1.0, 1.0, 0.03), false, true, false},
    };
    for (const SelectiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        const std::vector<KvMeshNodeHandle> node = kvtest::AddTetBlock(m, 2);
        const KvMeshNodeHandle centre = node[13];
        m.SetNodePosition(centre, c.centre);
        double smallest = 0.0;
        TotalVolume(m, &smallest);
        ASSERT_GT(smallest, 0.0);
        ASSERT_EQ(CountAbove(m, 80.0) > 0, c.moves || c.fixed || c.faceGroup);
        if (c.fixed) m.GetNode(centre)->state |= KVMESH_NODE_CONST_VERTEX;
        if (c.faceGroup) {
            m.CreateFaceGroup(4);
            for (KvMeshElem2dHandle f : m.GetNode(centre)->elem2dList) {
                m.SetElem2dFaceGroupId(f, 4);
                break;
            }
        }
        const std::map<uint32_t, KvVec3> before = Positions(m);
        KvMeshSmoother smoother;
        const KvHdomBatchParameter p = Param({"-smthexhselective", "10"});
        const std::string out =
            CapturedOutput([&] { KvHdomBatchSmoothBadElemExhaustive(&m, nullptr, p, &smoother, nullptr); });
        EXPECT_EQ(out, "Exhaustive Smoothing for Bad Elems\nDone\n");
        std::map<uint32_t, KvVec3> after = Positions(m);
        const uint32_t key = m.GetNode(centre)->searchKey;
        EXPECT_EQ(!(after[key] == before.at(key)), c.moves);
        after[key] = before.at(key);
        EXPECT_EQ(after, before) << "only the middle node may move";
        TotalVolume(m, &smallest);
        EXPECT_GT(smallest, 0.0);
    }
}

TEST(TetAlignment, DepthZeroDoesNothing) {
    KvHexDominantMesh m;
    kvtest::AddTetBlock(m, 2);
    const int64_t tets = m.GetNumElem3d();
    EXPECT_EQ(CapturedOutput([&] { KvHdomBatchAlignTet(&m, -0.8, 0); }), "");
    EXPECT_EQ(m.GetNumElem3d(), tets);
}

TEST(MakeCave, KeepsOnlyTheElementsAtFaceGroups) {
    for (bool grouped : {false, true})
        for (bool stored : {false, true}) {
            SCOPED_TRACE(std::string(grouped ? "grouped" : "no group") + (stored ? ", in the store" : ""));
            KvHexDominantMesh m;
            const std::vector<KvMeshNodeHandle> node = kvtest::AddTetBlock(m, 2);
            KvMeshNodeHandle corner[4];
            int nCorner = 0;
            if (grouped) {
                // One boundary face at the corner node 0.
                m.CreateFaceGroup(2);
                for (KvMeshElem2dHandle f : m.GetNode(node[0])->elem2dList)
                    if (m.IsBoundaryElem2d(f)) {
                        m.SetElem2dFaceGroupId(f, 2);
                        nCorner = m.GetElem2d(f)->GetNodeList(corner);
                        break;
                    }
            }
            int touching = 0;
            for (KvMeshElem3dHandle e = m.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull();
                 e = m.FindNextElem3d(e)) {
                KvMeshNodeHandle c[KVMESH_MAX_NODE];
                const int n = m.GetElem3d(e)->GetNodeList(c);
                bool hit = false;
                for (int k = 0; k < n; ++k)
                    for (int j = 0; j < nCorner; ++j) hit = hit || c[k] == corner[j];
                touching += hit;
            }
            const int64_t total = m.GetNumElem3d();
            KvBulkElem3dStore bulk;
            // The store keeps the faces of face groups in the mesh.
            if (stored) bulk.PushToBulk(m, 0, nullptr);
            const std::string out = CapturedOutput([&] { KvHdomBatchMakeCave(&m, &bulk); });
            bulk.MoveAllElem3dToMesh(m);
            EXPECT_EQ(m.GetNumElem3d(), touching);
            const int64_t gone = total - touching;
            EXPECT_EQ(out, "Deleted " + std::to_string(stored ? 0 : gone) + " from main " +
                               std::to_string(stored ? gone : 0) + " from bulk\n");
        }
}

TEST(DeleteUnusedNode, RemovesOnlyNodesNothingUses) {
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored);
        KvHexDominantMesh m;
        kvtest::AddCubeFiveTets(m);
        m.AddNode(KvVec3(5, 5, 5));
        const KvMeshNodeHandle a = m.AddNode(KvVec3(6, 5, 5)), b = m.AddNode(KvVec3(7, 5, 5));
        m.AddEdge(a, b);
        // Nodes only the store's elements use are kept.
        KvBulkElem3dStore bulk;
        if (stored) bulk.PushToBulk(m, 0, nullptr);
        KvHdomBatchDeleteUnusedNode(&m, &bulk);
        EXPECT_EQ(m.GetNumNode(), 10);
    }
}

}  // namespace
