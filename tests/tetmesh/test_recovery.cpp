#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/intersection.h"
#include "foundation/polygon_measure.h"
#include "foundation/random.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/tetmesh/recovery_pipeline.h"

namespace {

using Triple = std::array<uint32_t, 3>;
using kvtest::RecoveryPipeline;

// Faces with one tet, oriented out of it, as node-key triples.
std::vector<Triple> BoundaryFaces(const KvHexDominantMesh& mesh) {
    std::vector<Triple> out;
    for (KvMeshElem3dHandle e = mesh.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = mesh.FindNextElem3d(e)) {
        const KvMeshElem3d* r = mesh.GetElem3d(e);
        KvMeshNodeHandle t[8];
        r->GetNodeList(t);
        int nFace, size[6];
        KvMeshNodeHandle face[6][4];
        KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, face, KVMESH_TET, t);
        for (int f = 0; f < 4; ++f)
            if (mesh.GetElem2d(r->face[f])->elem3dList.GetN() == 1)
                out.push_back({mesh.GetNode(face[f][0])->searchKey, mesh.GetNode(face[f][1])->searchKey,
                               mesh.GetNode(face[f][2])->searchKey});
    }
    return out;
}

// Adds the tet of the four nodes, turned to positive volume if need be.
KvMeshElem3dHandle AddPositiveTet(KvHexDominantMesh& mesh, KvMeshNodeHandle t[4]) {
    if ((mesh.GetNodePosition(t[3]) - mesh.GetNodePosition(t[0]))
            .Dot((mesh.GetNodePosition(t[2]) - mesh.GetNodePosition(t[0]))
                     .Cross(mesh.GetNodePosition(t[1]) - mesh.GetNodePosition(t[0]))) < 0)
        std::swap(t[0], t[1]);
    return mesh.AddElem3d(KVMESH_TET, t);
}

double Volume(const KvHexDominantMesh& mesh, double* smallest = nullptr) {
    double sum = 0, low = 1e300;
    for (KvMeshElem3dHandle e = mesh.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = mesh.FindNextElem3d(e)) {
        double v;
        mesh.GetElem3dVolume(v, e);
        sum += v;
        low = std::min(low, v);
    }
    if (smallest) *smallest = low;
    return sum;
}


Triple Rotated(Triple t) {
    // The rotation that puts the smallest key first keeps the orientation.
    while (t[0] > t[1] || t[0] > t[2]) t = {t[1], t[2], t[0]};
    return t;
}

std::vector<KvVec3> InteriorPoints(int n, double radius, uint32_t seed) {
    KvRandom rnd(seed);
    std::vector<KvVec3> p;
    while (static_cast<int>(p.size()) < n) {
        const KvVec3 q(2 * rnd.NextUnit() - 1, 2 * rnd.NextUnit() - 1, 2 * rnd.NextUnit() - 1);
        if (q.Length() < 0.9) p.push_back(q * radius);
    }
    return p;
}

// Closed, consistently oriented, and V - E + F.
int EulerCharacteristic(const std::vector<Triple>& faces, bool& closed) {
    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    std::set<uint32_t> vertices;
    for (const Triple& f : faces)
        for (int i = 0; i < 3; ++i) {
            ++directed[{f[i], f[(i + 1) % 3]}];
            vertices.insert(f[i]);
        }
    closed = true;
    int edges = 0;
    for (const auto& [e, count] : directed) {
        if (count != 1 || directed.count({e.second, e.first}) == 0 || directed.at({e.second, e.first}) != 1)
            closed = false;
        if (e.first < e.second) ++edges;
    }
    return static_cast<int>(vertices.size()) - edges + static_cast<int>(faces.size());
}

TEST(Recovery, IcosphereWithInteriorNodesKeepsItsTriangles) {
    const kvtest::Surface s = kvtest::Icosphere(2);
    RecoveryPipeline run(s, InteriorPoints(500, 1.0, 3));
    EXPECT_EQ(run.edgeFailure, 0);
    EXPECT_EQ(run.faceFailure, 0);
    // The boundary of the tets is the surface, triangle by triangle.
    std::multiset<Triple> expected, got;
    for (const auto& p : s.polygon) expected.insert(Rotated({run.key[p[0]], run.key[p[1]], run.key[p[2]]}));
    for (const Triple& t : BoundaryFaces(run.mesh)) got.insert(Rotated(t));
    EXPECT_EQ(got, expected);
    double smallest;
    EXPECT_NEAR(Volume(run.mesh, &smallest), s.Volume(), 1e-9 * s.Volume());
    EXPECT_GT(smallest, 0.0);
    EXPECT_EQ(run.mesh.GetNumNode(), static_cast<int32_t>(s.vertex.size()) + 500);
    EXPECT_THAT(kvtest::CheckMeshInvariants(run.mesh), testing::IsEmpty());
}

TEST(Recovery, ThreadCountDoesNotChangeTheTets) {
    const kvtest::Surface s = kvtest::Torus(2.0, 0.7, 16, 8);
    RecoveryPipeline one(s, {}, 1), eight(s, {}, 8);
    EXPECT_EQ(one.faceFailure, eight.faceFailure);
    EXPECT_EQ(kvtest::TetKeySet(one.mesh), kvtest::TetKeySet(eight.mesh));
}

// Every surface edge is a mesh edge or a chain of mesh edges through nodes
// on it, and every polygon is made of boundary faces of its face group.
void ExpectBoundaryRecovered(const RecoveryPipeline& run) {
    const KvHexDominantMesh& mesh = run.mesh;
    for (size_t p = 0; p < run.surface.polygon.size(); ++p) {
        const auto& poly = run.surface.polygon[p];
        for (size_t i = 0; i < poly.size(); ++i) {
            const KvMeshNodeHandle a = run.node[poly[i]], b = run.node[poly[(i + 1) % poly.size()]];
            if (!mesh.FindEdge(a, b).IsNull()) continue;
            const uint32_t keys[2] = {run.key[poly[i]], run.key[poly[(i + 1) % poly.size()]]};
            auto* chain = const_cast<KvDelaunayTet&>(run.tet).edgeToNewNode.FindElement(2, keys);
            ASSERT_NE(chain, nullptr) << "edge " << keys[0] << "-" << keys[1];
            const KvVec3 pa = mesh.GetNodePosition(a), pb = mesh.GetNodePosition(b);
            for (int64_t k = 0; k < chain->GetN(); ++k) {
                const KvVec3 q = mesh.GetNodePosition((*chain)[k]);
                KvVec3 foot;
                KvGetNearestPointOnLine3(foot, pa, pb, q);
                EXPECT_LT((foot - q).Length(), 10 * KvTolerance);
            }
        }
        // Area of the boundary faces lying in the polygon equals its area.
        KvVec3 corner[4];
        for (size_t i = 0; i < poly.size(); ++i) corner[i] = run.surface.vertex[poly[i]];
        KvVec3 normal;
        ASSERT_TRUE(KvGetLargestTriangleNormal(normal, static_cast<int>(poly.size()), corner));
        double area = 0;
        for (size_t i = 1; i + 1 < poly.size(); ++i) area += KvGetTriangleArea3(corner[0], corner[i], corner[i + 1]);
        double covered = 0;
        for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull();
             f = mesh.FindNextElem2d(f)) {
            const KvMeshElem2d* r = mesh.GetElem2d(f);
            if (r->elem3dList.GetN() != 1) continue;
            KvMeshNodeHandle fn[4];
            r->GetNodeList(fn);
            KvVec3 q[3];
            bool on = true;
            for (int k = 0; k < 3; ++k) {
                q[k] = mesh.GetNodePosition(fn[k]);
                if (std::fabs((q[k] - corner[0]).Dot(normal)) > 1e-7) on = false;
            }
            const KvVec3 c = (q[0] + q[1] + q[2]) / 3;
            if (!on || KvCheckInsidePolygon3(c, static_cast<int>(poly.size()), corner, normal) != KVINSIDE) continue;
            covered += KvGetTriangleArea3(q[0], q[1], q[2]);
            EXPECT_EQ(r->faceGroupId, run.surface.faceGroup[p]);
        }
        EXPECT_NEAR(covered, area, 1e-9 * area) << "polygon " << p;
    }
}

TEST(Recovery, PolyhedraThatNeedRecoveryNodes) {
    struct Case {
        const char* name;
        kvtest::Surface surface;
    };
    kvtest::Surface prism = kvtest::TwistedPrism(), cube = kvtest::TwistedCube();
    for (size_t i = 0; i < prism.faceGroup.size(); ++i) prism.faceGroup[i] = static_cast<int>(i / 2);
    for (size_t i = 0; i < cube.faceGroup.size(); ++i) cube.faceGroup[i] = static_cast<int>(i % 3);
    for (const Case& c : {Case{"twisted prism", prism}, Case{"twisted cube", cube}}) {
        SCOPED_TRACE(c.name);
        RecoveryPipeline run(c.surface);
        EXPECT_EQ(run.edgeFailure, 0);
        EXPECT_EQ(run.faceFailure, 0);
        EXPECT_EQ(run.console.find("Unrecovered triangle near"), std::string::npos);
        ExpectBoundaryRecovered(run);
        double smallest;
        EXPECT_NEAR(Volume(run.mesh, &smallest), c.surface.Volume(), 1e-9 * c.surface.Volume());
        EXPECT_GT(smallest, 0.0);
        EXPECT_THAT(kvtest::CheckMeshInvariants(run.mesh), testing::IsEmpty());
    }
}

TEST(Recovery, BoxOfQuadsIsSplitInTheShell) {
    const kvtest::Surface s = kvtest::Cube(true, true);
    RecoveryPipeline run(s);
    EXPECT_EQ(run.faceFailure, 0);
    EXPECT_NEAR(Volume(run.mesh), 1.0, 1e-12);
    EXPECT_EQ(run.boundary.quadShell.GetNumPolygon(), 6);
    // Every quad was split in the shell, and each is two mesh faces.
    EXPECT_EQ(run.boundary.boundaryShell.GetNumPolygon(), 12);
    EXPECT_EQ(run.boundary.splitQuad.GetN(), 6);
    ExpectBoundaryRecovered(run);
}

TEST(Recovery, HolesAndCavitiesStayEmpty) {
    struct Case {
        const char* name;
        kvtest::Surface surface;
        int euler;
    };
    for (const Case& c : {Case{"torus", kvtest::Torus(2.0, 0.7, 24, 10), 0},
                          Case{"hollow sphere", kvtest::HollowSphere(2), 4}}) {
        SCOPED_TRACE(c.name);
        RecoveryPipeline run(c.surface);
        EXPECT_EQ(run.faceFailure, 0);
        bool closed;
        EXPECT_EQ(EulerCharacteristic(BoundaryFaces(run.mesh), closed), c.euler);
        EXPECT_TRUE(closed);
        // Every tet lies inside the solid.
        KvShell shell;
        std::vector<KvShellVertexHandle> v;
        for (const KvVec3& p : c.surface.vertex) v.push_back(shell.AddVertex(p));
        for (const auto& p : c.surface.polygon) {
            KvShellVertexHandle h[4];
            for (size_t k = 0; k < p.size(); ++k) h[k] = v[p[k]];
            shell.AddPolygon(static_cast<int64_t>(p.size()), h);
        }
        int outside = 0;
        for (KvMeshElem3dHandle e = run.mesh.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull();
             e = run.mesh.FindNextElem3d(e))
            if (shell.IsInsideSolid(run.mesh.GetElem3dCenter(e), nullptr, nullptr, 0) != KVINSIDE) ++outside;
        EXPECT_EQ(outside, 0);
        EXPECT_NEAR(Volume(run.mesh), c.surface.Volume(), 1e-9 * std::fabs(c.surface.Volume()));
    }
}

TEST(Recovery, NodeOnABoundaryEdgeIsPassedThroughAndStays) {
    // An extra node on the diagonal (0,0,0)-(1,1,0) of the cube's bottom.
    const kvtest::Surface s = kvtest::Cube();
    const KvVec3 onEdge(0.5, 0.5, 0.0);
    RecoveryPipeline run(s, {onEdge});
    EXPECT_EQ(run.edgeFailure, 0);
    EXPECT_EQ(run.faceFailure, 0);
    const uint32_t keys[2] = {run.key[0], run.key[3]};
    auto* chain = run.tet.edgeToNewNode.FindElement(2, keys);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->GetN(), 1);
    EXPECT_EQ(run.mesh.GetNodePosition((*chain)[0]), onEdge);
    EXPECT_FALSE(run.mesh.FindEdge(run.node[0], (*chain)[0]).IsNull());
    EXPECT_FALSE(run.mesh.FindEdge((*chain)[0], run.node[3]).IsNull());
    EXPECT_NEAR(Volume(run.mesh), 1.0, 1e-12);
    // The node was there before: it is no recovery node.
    EXPECT_EQ(run.boundary.createdNode.GetN(), 0);
}

TEST(Recovery, NodeMovesToTheMiddleOfItsFreeStretch) {
    // A node inside a tet fan between the planes z = 0 and z = 1 moves along
    // the vertical line to the middle of what its tets allow.
    KvHexDominantMesh mesh;
    KvDelaunayTet tet;
    tet.SetMesh(&mesh);
    std::vector<KvMeshNodeHandle> n;
    for (const KvVec3& p : std::vector<KvVec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}})
        n.push_back(mesh.AddNode(p));
    const KvMeshNodeHandle c = mesh.AddNode(KvVec3(0.25, 0.25, 0.2));
    // A prism cut into tets around c: every tet has c as a node.
    const int face[8][3] = {{0, 2, 1}, {3, 4, 5}, {0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}, {2, 0, 3}, {2, 3, 5}};
    for (const auto& f : face) {
        KvMeshNodeHandle t[4] = {n[f[0]], n[f[1]], n[f[2]], c};
        ASSERT_FALSE(AddPositiveTet(mesh, t).IsNull());
    }
    EXPECT_EQ(KvDelaunayTet::MoveNodeAlongLine(&tet, c, KvVec3(0.25, 0.25, 0), KvVec3(0.25, 0.25, 1)), KVOK);
    EXPECT_NEAR(mesh.GetNodePosition(c).z, 0.5, 1e-12);
    // Already in the middle: it stays, and says so.
    EXPECT_EQ(KvDelaunayTet::MoveNodeAlongLine(&tet, c, KvVec3(0.25, 0.25, 0), KvVec3(0.25, 0.25, 1)), KVERR);
    EXPECT_NEAR(mesh.GetNodePosition(c).z, 0.5, 1e-12);
}

TEST(Recovery, SegmentLeavingThroughASliverFaceRightAtItsStartIsFlippedThrough) {
    // The segment p-b leaves p's tet through the far face 5e-6 ahead of p,
    // nearer than the tolerance, so no event lies a tolerance ahead; the 2-3
    // flip of that face makes p-b an edge without a new node.
    KvHexDominantMesh mesh;
    KvDelaunayTet tet;
    tet.SetMesh(&mesh);
    const KvMeshNodeHandle p = mesh.AddNode(KvVec3(0, 0, 0)), b = mesh.AddNode(KvVec3(2, 0, 0));
    const KvMeshNodeHandle f[3] = {mesh.AddNode(KvVec3(5e-6, -1, -1)), mesh.AddNode(KvVec3(5e-6, 1, -1)),
                                   mesh.AddNode(KvVec3(5e-6, 0, 1))};
    for (const KvMeshNodeHandle apex : {p, b}) {
        KvMeshNodeHandle t[4] = {f[0], f[1], f[2], apex};
        ASSERT_FALSE(AddPositiveTet(mesh, t).IsNull());
    }
    const double before = Volume(mesh);
    KvArray<KvMeshNodeHandle> created;
    int64_t nodeKey, edgeKey, faceKey;
    KvMeshNodeHandle from = p;
    EXPECT_EQ(KvDelaunayTet::PierceEdge(&tet, created, nodeKey, edgeKey, faceKey, from, b, 1, 1), KVOK);
    EXPECT_FALSE(mesh.FindEdge(p, b).IsNull());
    EXPECT_EQ(created.GetN(), 0);
    mesh.DeleteFrozenElem3dAll();
    EXPECT_NEAR(Volume(mesh), before, 1e-12);
}

TEST(Recovery, SegmentLeavingAcrossAnEdgeRightAtItsStartIsSwappedThrough) {
    // A flat face's node p lies 5e-6 beside the edge c-d of its plane's
    // triangulation; the segment p-b in that plane crosses c-d nearer than
    // the tolerance, so no event lies a tolerance ahead. The 4-4 swap of c-d
    // makes p-b an edge without a new node.
    KvHexDominantMesh mesh;
    KvDelaunayTet tet;
    tet.SetMesh(&mesh);
    const KvMeshNodeHandle p = mesh.AddNode(KvVec3(0, -5e-6, 0)), b = mesh.AddNode(KvVec3(0, 1, 0));
    const KvMeshNodeHandle c = mesh.AddNode(KvVec3(-1, 0, 0)), d = mesh.AddNode(KvVec3(1, 0, 0));
    const KvMeshNodeHandle below = mesh.AddNode(KvVec3(0, -1, 0));
    const KvMeshNodeHandle apex[2] = {mesh.AddNode(KvVec3(0, 0, 1)), mesh.AddNode(KvVec3(0, 0, -1))};
    // The plane's triangles c-below-p, below-d-p, d-c-p and c-d-b, each with
    // a tet above and one beneath.
    const KvMeshNodeHandle flat[4][3] = {{c, below, p}, {below, d, p}, {d, c, p}, {c, d, b}};
    for (const auto& f : flat)
        for (const KvMeshNodeHandle top : apex) {
            KvMeshNodeHandle t[4] = {f[0], f[1], f[2], top};
            ASSERT_FALSE(AddPositiveTet(mesh, t).IsNull());
        }
    const double before = Volume(mesh);
    KvArray<KvMeshNodeHandle> created;
    int64_t nodeKey, edgeKey, faceKey;
    KvMeshNodeHandle from = p;
    EXPECT_EQ(KvDelaunayTet::PierceEdge(&tet, created, nodeKey, edgeKey, faceKey, from, b, 1, 1), KVOK);
    EXPECT_FALSE(mesh.FindEdge(p, b).IsNull());
    EXPECT_EQ(created.GetN(), 0);
    mesh.DeleteFrozenElem3dAll();
    EXPECT_TRUE(mesh.FindEdge(c, d).IsNull());
    EXPECT_NEAR(Volume(mesh), before, 1e-12);
}

TEST(Recovery, EnumerationListsEachMissingSideOnceAndRecordsThePresentOnes) {
    // A long open strip of triangles: each inner side comes twice, once in
    // each direction, and the strip has more distinct sides than half of
    // all its sides, which a closed surface never has. Every third side is
    // already a mesh edge.
    constexpr int kTriangles = 256;
    KvHexDominantMesh mesh;
    KvDelaunayTet tet;
    tet.SetMesh(&mesh);
    KvShell shell;
    std::vector<KvMeshNodeHandle> node;
    std::vector<KvShellVertexHandle> vertex;
    for (int i = 0; i < kTriangles + 2; ++i) {
        const KvVec3 p(i / 2, i % 2, 0);
        node.push_back(mesh.AddNode(p));
        vertex.push_back(shell.AddVertex(p));
        vertex.back()->payload.attribute[0] = static_cast<int32_t>(mesh.GetNode(node.back())->searchKey);
    }
    using Side = std::pair<KvMeshNodeHandle, KvMeshNodeHandle>;
    auto unordered = [](KvMeshNodeHandle a, KvMeshNodeHandle b) { return b < a ? Side(b, a) : Side(a, b); };
    std::set<Side> sides;
    // The even triangles first, then the odd ones: a side's second visit
    // comes long after its first, past the point where the set has grown.
    for (int j = 0; j < kTriangles; ++j) {
        const int i = j < kTriangles / 2 ? 2 * j : 2 * (j - kTriangles / 2) + 1;
        // Alternate windings, so that neighbours meet on opposed sides.
        KvShellVertexHandle v[3] = {vertex[i], vertex[i + 1], vertex[i + 2]};
        if (i % 2) std::swap(v[1], v[2]);
        shell.AddPolygon(3, v);
        for (int k = 0; k < 3; ++k)
            for (int j = k + 1; j < 3; ++j) sides.insert(unordered(node[i + k], node[i + j]));
    }
    std::set<Side> present;
    int n = 0;
    for (const Side& s : sides)
        if (n++ % 3 == 0) {
            ASSERT_FALSE(mesh.AddEdge(s.first, s.second).IsNull());
            present.insert(s);
        }

    KvArray<KvMeshNodeHandle> pair;
    testing::internal::CaptureStdout();
    ASSERT_EQ(KvDelaunayTet::EnumerateUnconstrainedEdge(&tet, pair, &shell), KVOK);
    testing::internal::GetCapturedStdout();

    ASSERT_EQ(pair.GetN() % 2, 0);
    std::multiset<Side> listed;
    for (int64_t i = 0; i + 1 < pair.GetN(); i += 2) listed.insert(unordered(pair[i], pair[i + 1]));
    std::multiset<Side> missing;
    for (const Side& s : sides)
        if (!present.count(s)) missing.insert(s);
    EXPECT_EQ(listed, missing);
    for (const Side& s : present)
        EXPECT_TRUE(tet.recoveredEdgeKey->IsIncluded(mesh.GetEdge(mesh.FindEdge(s.first, s.second))->searchKey));
    EXPECT_EQ(tet.recoveredEdgeKey->GetN(), static_cast<int32_t>(present.size()));
}

}  // namespace
