/*
 * Runs the removal of nodes that boundary recovery added to a tet mesh, and checks what is left.
 * Most tests build a surface, let RecoveryPipeline turn it into a mesh, its tet data and a
 * boundary record of the created nodes, and then hand these three to the suppression together.
 * Afterwards the record, the mesh and the printed counts have to agree, with every tet volume
 * still positive. The remaining tests call single steps, such as smoothing one node or collapsing
 * the apex over a quad, on small meshes whose outcome is known beforehand.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/random.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/tetmesh/defect_surfaces.h"
#include "tests/tetmesh/recovered_cube.h"
#include "tests/tetmesh/recovery_pipeline.h"
#include "tests/hexmesh/mesh_fixtures.h"

namespace {

using kvtest::RecoveryPipeline;

using kvtest::TotalVolume;

// Draws points in the cube from -1 to 1 and keeps those less than 0.97 from the origin, until n
// are found. They fill the whole ball, not just a layer under the surface. The ball takes up about
// 48 % of the cube, so roughly two draws are needed per point. The fixed seed gives the same
// points on every call.
std::vector<KvVec3> PointsNearTheSurface(int n) {
    KvRandom rnd(7);
    std::vector<KvVec3> p;
    while (static_cast<int>(p.size()) < n) {
        const KvVec3 q(2 * rnd.NextUnit() - 1, 2 * rnd.NextUnit() - 1, 2 * rnd.NextUnit() - 1);
        if (q.Length() < 0.97) p.push_back(q);
    }
    return p;
}

TEST(SuppressRecoveryNode, WhatStaysIsReportedAndUsedByTets) {
    struct Case {
        const char* name;
        kvtest::Surface surface;
        std::vector<KvVec3> interior;
    };
    // Every polygon side of the twisted cube is a const edge: recovery puts
    // nodes on some of them, two on one.
    kvtest::Surface constCube = kvtest::TwistedCube();
    // The modulo closes each polygon by joining its last corner to the first. A side shared by two
    // polygons is entered once from each of them.
    for (const auto& q : constCube.polygon)
        for (size_t k = 0; k < q.size(); ++k) constCube.constEdge.push_back({q[k], q[(k + 1) % q.size()]});
    const Case cases[] = {
        {"twisted prism", kvtest::TwistedPrism(), {}},
        {"sphere with nodes near its surface", kvtest::Icosphere(1), PointsNearTheSurface(300)},
        {"twisted cube of const edges", constCube, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryPipeline run(c.surface, c.interior);
        // Created nodes are recorded in two places: by handle, and by search key for those on
        // const edges. If both were empty, the checks below would hold without any suppression
        // having been tried.
        const int64_t created = run.boundary.createdNode.GetN() + run.boundary.createdConstEdgeNodeKey.GetN();
        ASSERT_GT(created, 0);
        double smallest = 0.0;
        const double volume = TotalVolume(run.mesh, &smallest);
        const std::string out = kvtest::CapturedOutput([&] {
            KvDelaunayTet::SuppressNodeCreatedForBoundaryRecovery(&run.mesh, &run.tet, &run.boundary);
        });
        // The attempts go on until one suppresses nothing.
        const std::string tail = " nodes have been suppressed (";
        int lines = 0;
        long long lastRemoved = -1, lastRemaining = -1;
        // Each attempt prints a line such as "3 nodes have been suppressed (5 remaining)". The
        // first number is read from the start of that line, which is position 0 when no newline
        // comes before it, and the second from just behind the bracket. Every match overwrites the
        // last two values, so after the loop they belong to the final attempt.
        for (size_t at = out.find(tail); at != std::string::npos; at = out.find(tail, at + 1)) {
            const size_t start = out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1;
            lastRemoved = std::stoll(out.substr(start, at - start));
            lastRemaining = std::stoll(out.substr(at + tail.size()));
            ++lines;
        }
        ASSERT_GT(lines, 0) << out;
        EXPECT_EQ(lastRemoved, 0);
        // Only an upper bound, because the steps after the last attempt may shorten the list but
        // must not add to it.
        EXPECT_LE(run.boundary.createdNode.GetN(), lastRemaining);
        EXPECT_NE(out.find("Smoothing Nodes Created for Boundary Recovery.\n"), std::string::npos);

        // A suppressed node must have left this list, so each handle still in it has to be live
        // and a corner of some tet.
        for (KvMeshNodeHandle h : run.boundary.createdNode) {
            ASSERT_TRUE(run.mesh.nodeStore.IsLive(h));
            EXPECT_GT(run.mesh.GetNode(h)->elem3dList.GetN(), 0);
        }
        for (int32_t key : run.boundary.createdConstEdgeNodeKey) {
            // Const-edge nodes are kept as keys, and the key of a deleted node may still be
            // listed. Such a key finds a null handle and is passed over.
            const KvMeshNodeHandle h = run.mesh.FindNodeFromSearchKey(static_cast<uint32_t>(key));
            if (!h.IsNull()) {
                EXPECT_GT(run.mesh.GetNode(h)->elem3dList.GetN(), 0);
            }
        }
        // Each collapse may change its neighbourhood's volume by 0.1 %.
        EXPECT_NEAR(TotalVolume(run.mesh, &smallest), volume, 1e-2 * volume);
        // The TotalVolume call above has refilled this value, so it describes the mesh after
        // suppression and shows that no collapse left a flat or inverted tet.
        EXPECT_GT(smallest, 0.0);
        EXPECT_TRUE(kvtest::CheckMeshInvariants(run.mesh).empty());

        // Every remaining stretch of a const edge carries its id again.
        run.tet.RestoreConstEdgeId(&run.mesh);
        for (auto* it = run.tet.constEdgeList.FindNext(nullptr); it; it = run.tet.constEdgeList.FindNext(it)) {
            const KvDelaunayTetConstEdge& r = it->payload;
            // The chain runs from one end of the const edge through the surviving new nodes to the
            // other end. With ends A and B and new nodes P and Q, of which P was suppressed, it is
            // A, Q, B, and the edges A-Q and Q-B must exist and carry the id. This relies on
            // newNodeKey being ordered along the edge.
            std::vector<KvMeshNodeHandle> chain = {run.mesh.FindNodeFromSearchKey(static_cast<uint32_t>(r.nodeKey[0]))};
            for (int32_t key : r.newNodeKey) {
                const KvMeshNodeHandle h = run.mesh.FindNodeFromSearchKey(static_cast<uint32_t>(key));
                if (!h.IsNull()) chain.push_back(h);
            }
            chain.push_back(run.mesh.FindNodeFromSearchKey(static_cast<uint32_t>(r.nodeKey[1])));
            for (size_t k = 0; k + 1 < chain.size(); ++k) {
                KvMeshEdgeHandle e;
                ASSERT_TRUE(run.mesh.FindEdgeByNodes(e, chain[k], chain[k + 1]));
                EXPECT_EQ(run.mesh.GetEdge(e)->constEdgeId, r.constEdgeId);
            }
        }
    }
}

// A refused node is asked again once a collapse has changed its star, and
// only then: the passes end where passes that ask every node each time end.
// Both runs finish with the same suppression, so that any difference comes
// from the passes before it.
TEST(SuppressRecoveryNode, PassesAskAgainWhatACollapseChanged) {
    struct Case {
        const char* name;
        kvtest::Surface surface;
        std::vector<KvVec3> interior;
    };
    const Case cases[] = {
        {"twisted prism", kvtest::TwistedPrism(), {}},
        {"sphere with nodes near its surface", kvtest::Icosphere(1), PointsNearTheSurface(300)},
        {"sphere with collapsed corners", kvtest::CollapsedSphere(12, 5), {}},
        {"folded box", kvtest::WithTopVertexAt(kvtest::Box(4), -0.5), {}},
    };
    int64_t laterRemovals = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two pipelines built from the same input start out with equal meshes and equal handles,
        // which is what allows the comparisons below to use a handle of one mesh in the other.
        RecoveryPipeline run(c.surface, c.interior), everyNode(c.surface, c.interior);
        ASSERT_GT(run.boundary.createdNode.GetN(), 0);
        KvArray<KvMeshNodeHandle, 1>& created = everyNode.boundary.createdNode;
        kvtest::CapturedOutput([&] {
            // The reference: every created node is asked in every pass, until a pass removes none.
            for (int pass = 1;; ++pass) {
                int64_t removed = 0;
                // Going backwards matters because DeleteBySwapping fills the gap at i with the
                // last entry. That entry has already been asked in this pass, so no node is
                // skipped.
                for (int64_t i = created.GetN() - 1; i >= 0; --i) {
                    if (i >= created.GetN()) continue;
                    if (KvDelaunayTet::SuppressNode(&everyNode.tet, created[i], 0.001, 0, 0)) {
                        created.DeleteBySwapping(i);
                        ++removed;
                    }
                }
                // A removal after the first pass means that a node refused earlier was accepted
                // once its surroundings had changed, the very situation this test is about.
                if (pass > 1) laterRemovals += removed;
                if (removed == 0) break;
            }
            KvDelaunayTet::SuppressNodeCreatedForBoundaryRecovery(&everyNode.mesh, &everyNode.tet,
                                                                  &everyNode.boundary);
            KvDelaunayTet::SuppressNodeCreatedForBoundaryRecovery(&run.mesh, &run.tet, &run.boundary);
        });
        ASSERT_EQ(run.boundary.createdNode.GetN(), created.GetN());
        // Compared entry by entry, so the two runs must agree on which nodes stay and also on
        // their order in the list.
        for (int64_t i = 0; i < created.GetN(); ++i) EXPECT_EQ(run.boundary.createdNode[i], created[i]) << i;
        EXPECT_EQ(run.mesh.GetNumNode(), everyNode.mesh.GetNumNode());
        EXPECT_EQ(run.mesh.GetNumElem3d(), everyNode.mesh.GetNumElem3d());
        for (KvMeshNodeHandle h = run.mesh.FindNextNode(KvMeshNodeHandle()); !h.IsNull(); h = run.mesh.FindNextNode(h))
            ASSERT_EQ(run.mesh.GetNode(h)->elem3dList.GetN(), everyNode.mesh.GetNode(h)->elem3dList.GetN());
    }
    // Otherwise no case shows a node that a later pass could still take.
    EXPECT_GT(laterRemovals, 0);
}

TEST(SuppressRecoveryNode, ForcedPassKeepsTheMeshValid) {
    for (const kvtest::Surface& surface : {kvtest::TwistedPrism(), kvtest::Icosphere(1)}) {
        // More than 8 polygons is taken to mean the sphere, and only the sphere is given interior
        // points.
        RecoveryPipeline run(surface, surface.polygon.size() > 8 ? PointsNearTheSurface(300) : std::vector<KvVec3>());
        kvtest::CapturedOutput([&] {
            KvDelaunayTet::SuppressNodeCreatedForBoundaryRecovery(&run.mesh, &run.tet, &run.boundary);
            KvDelaunayTet::ForceSuppressNodeCreatedForBoundaryRecovery(&run.mesh, &run.tet, &run.boundary);
        });
        // What the node removal replaced stays frozen for the caller.
        run.mesh.DeleteFrozenElem3dAll();
        for (KvMeshNodeHandle h : run.boundary.createdNode) {
            ASSERT_TRUE(run.mesh.nodeStore.IsLive(h));
            EXPECT_GT(run.mesh.GetNode(h)->elem3dList.GetN(), 0);
        }
        // Only the smallest tet volume is of interest here. Unlike the ordinary suppression, the
        // forced pass is not held to the volume it started with.
        double smallest = 0.0;
        TotalVolume(run.mesh, &smallest);
        EXPECT_GT(smallest, 0.0);
        EXPECT_THAT(kvtest::CheckMeshInvariants(run.mesh), testing::IsEmpty());
    }
}

// A created node is smoothed only where that leaves the surface in place: a
// node on a ridge of the boundary stays on it, an interior node may move.
TEST(SuppressRecoveryNode, SmoothingACreatedNodeKeepsTheSurface) {
    struct Case {
        const char* name;
        int i, j, k;  // the node of a 2 x 2 x 2 block of tet-cut cubes
    };
    const Case cases[] = {{"on a ridge", 1, 0, 0}, {"on a face", 1, 0, 1}, {"inside", 1, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvHexDominantMesh m;
        const std::vector<KvMeshNodeHandle> node = kvtest::AddTetBlock(m, 2);
        KvDelaunayTet tet;
        tet.SetMesh(&m);
        // A block of 2 cubes per axis has 3 nodes per axis, numbered with i running fastest. The
        // face case (1, 0, 1) is node 1 + 3 * (0 + 3 * 1) = 10, and the inside case is node 13.
        const KvMeshNodeHandle n = node[static_cast<size_t>(c.i + 3 * (c.j + 3 * c.k))];
        // Pulled off its place inside its stretch of boundary, so that there
        // is something to smooth.
        const KvVec3 start(c.i + 0.2, c.j == 1 ? 0.8 : 0.0, c.k == 1 ? 1.1 : 0.0);
        m.SetNodePosition(n, start);
        double smallest = 0.0;
        const double volume = TotalVolume(m, &smallest);
        // The pull itself must not have inverted a tet, or the check after smoothing would say
        // nothing about the smoothing.
        ASSERT_GT(smallest, 0.0);
        KvDelaunayTet::SmoothCreatedNode(&tet, n);
        EXPECT_NEAR(TotalVolume(m, &smallest), volume, 1e-12 * volume);
        EXPECT_GT(smallest, 0.0);
        const KvVec3 p = m.GetNodePosition(n);
        // This holds for the ridge and the face case, and the comparison is exact because the
        // coordinate must not change at all. The branch below is reached by the inner node alone,
        // so a boundary node is not required to move.
        if (c.j == 0) {
            EXPECT_EQ(p.y, 0.0);
        } else {
            EXPECT_NE(p.x, start.x) << "an interior node is free to move";
        }
        // Only the ridge case gets here. With y and z both held at 0 it can slide along x and
        // nowhere else.
        if (c.k == 0) {
            EXPECT_EQ(p.z, 0.0);
        }
    }
}

TEST(SuppressRecoveryNode, NothingCreatedPrintsOneAttemptAndNothingElse) {
    kvtest::RecoveredCube f;
    kvtest::BuildRecoveredCube(f, false, false);
    // A fresh boundary record lists no created node, so the first attempt suppresses nothing and
    // is also the last one.
    KvDelaunayTetBoundary boundary;
    const std::string out = kvtest::CapturedOutput(
        [&] { KvDelaunayTet::SuppressNodeCreatedForBoundaryRecovery(&f.m, &f.tet, &boundary); });
    EXPECT_EQ(out,
              "Suppressing Nodes Created for Boundary Recovery (1th attempt)\n"
              "0 nodes have been suppressed (0 remaining)\n"
              "0 nodes created on const-edge have been deleted.\n"
              "Smoothing Nodes Created for Boundary Recovery.\n");
}

TEST(SuppressRecoveryNode, ApexOfAQuadFanCollapsesUnlessItsTrianglesBelongElsewhere) {
    // The second round gives the four triangles around the apex a face group of their own, and the
    // collapse has to be refused.
    for (int foreignGroup : {0, 1}) {
        kvtest::RecoveredCube f;
        kvtest::BuildRecoveredCube(f, true);
        if (foreignGroup)
            for (int i = 0; i < 4; ++i)
                f.m.SetElem2dFaceGroupId(kvtest::Triangle(f.m, f.q[i], f.q[(i + 1) % 4], f.c), 7);
        const KvShellPolygonHandle quad = f.shell.FindNextPolygon(nullptr);
        EXPECT_EQ(KvDelaunayTet::SuppressApexNodeOfQuad(&f.tet, &f.shell, quad), foreignGroup ? 0 : 1);
        // A collapsed apex has no tets left, yet its record is still read through its old handle
        // here.
        EXPECT_EQ(f.m.GetNode(f.c)->elem3dList.GetN() > 0, foreignGroup == 1);
        EXPECT_TRUE(kvtest::CheckMeshInvariants(f.m).empty());
        // The quad now shows as two triangles: nothing more to do.
        if (!foreignGroup) {
            // The return value 0 covers both a refusal and a quad that needs nothing done.
            EXPECT_EQ(KvDelaunayTet::SuppressApexNodeOfQuad(&f.tet, &f.shell, quad), 0);
            EXPECT_EQ(KvDelaunayTet::RepairMissingQuad(&f.tet, &f.shell, quad), 0);
        }
    }
}

TEST(SuppressRecoveryNode, UnrecoveredShellHoldsOnlyTheMissingFaces) {
    RecoveryPipeline run(kvtest::Icosphere(1));
    KvShell out;
    // The first call is the control: as long as the recovery is complete, the shell stays empty.
    KvDelaunayTet::MakeUnrecoveredShell(&out, &run.mesh, &run.tet, &run.boundary);
    EXPECT_EQ(out.GetNumPolygon(), 0);
    // Take one boundary tet away: its boundary triangle goes missing.
    KvMeshElem3dHandle gone;
    // A face with a single tet lies on the boundary. The search ends at the first one and takes
    // its tet.
    for (KvMeshElem2dHandle f = run.mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull() && gone.IsNull();
         f = run.mesh.FindNextElem2d(f))
        if (run.mesh.GetElem2d(f)->elem3dList.GetN() == 1) gone = run.mesh.GetElem2d(f)->elem3dList[0];
    // The chosen tet may have more than one face on the boundary, and each of them goes missing
    // with it. They are counted before the deletion, while the tet can still be read. Its inner
    // faces lose a tet too but belong to no surface polygon, so they do not count.
    int boundaryFaces = 0;
    for (int k = 0; k < 4; ++k)
        boundaryFaces += run.mesh.GetElem2d(run.mesh.GetElem3d(gone)->face[k])->elem3dList.GetN() == 1;
    run.mesh.DeleteElem3d(gone);
    KvDelaunayTet::MakeUnrecoveredShell(&out, &run.mesh, &run.tet, &run.boundary);
    EXPECT_EQ(out.GetNumPolygon(), boundaryFaces);
}

}  // namespace
