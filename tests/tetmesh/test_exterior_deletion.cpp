#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tests/tetmesh/surface_fixtures.h"
#include "tetmesh/delaunay_tet.h"

namespace {

// A block of n^3 unit cubes in tets, bound to a tetrahedraliser, and a
// boundary shell made of the faces around the cubes that `solid` selects
// (by cube centre), as the recovery would leave them. With `flipSquare` one
// square of the boundary takes its other diagonal: the shell stays closed,
// but its two triangles are no faces of the mesh, as after a failed face
// recovery.
struct Block {
    using Triangle = std::array<KvMeshNodeHandle, 3>;
    KvHexDominantMesh mesh;
    KvDelaunayTet tet;
    KvDelaunayTetBoundary boundary;
    std::vector<KvMeshNodeHandle> node;

    Block(int n, const std::function<bool(const KvVec3&)>& solid, bool flipSquare = false) {
        node = kvtest::AddTetBlock(mesh, n);
        tet.SetMesh(&mesh);
        // Faces with exactly one tet on the solid side, oriented out of it.
        std::map<uint32_t, int> count;
        std::map<uint32_t, Triangle> oriented;
        for (KvMeshElem3dHandle e = mesh.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull();
             e = mesh.FindNextElem3d(e)) {
            if (!solid(Cell(mesh.GetElem3dCenter(e)))) continue;
            const KvMeshElem3d* r = mesh.GetElem3d(e);
            KvMeshNodeHandle t[8];
            r->GetNodeList(t);
            int nFace, size[6];
            KvMeshNodeHandle face[6][4];
            KvHexDominantMesh::MakeFaceListFromNodeList(nFace, size, face, KVMESH_TET, t);
            for (int f = 0; f < 4; ++f) {
                const uint32_t key = mesh.GetElem2d(r->face[f])->searchKey;
                ++count[key];
                oriented[key] = {face[f][0], face[f][1], face[f][2]};
            }
        }
        std::vector<std::pair<uint32_t, Triangle>> faces;
        for (const auto& [key, c] : count)
            if (c == 1) faces.emplace_back(key, oriented[key]);
        if (flipSquare) FlipFirstSquare(faces);
        KvShell& shell = boundary.boundaryShell;
        std::map<uint32_t, KvShellVertexHandle> vertex;
        for (const auto& [key, t] : faces) {
            KvShellVertexHandle v[3];
            for (int k = 0; k < 3; ++k) {
                const uint32_t nk = mesh.GetNode(t[k])->searchKey;
                if (!vertex.count(nk)) {
                    vertex[nk] = shell.AddVertex(mesh.GetNodePosition(t[k]));
                    vertex[nk]->payload.attribute[0] = static_cast<int32_t>(nk);
                }
                v[k] = vertex[nk];
            }
            const KvShellPolygonHandle p = shell.AddPolygon(3, v);
            p->payload.attribute[0] = static_cast<int32_t>(key);
            p->payload.attribute[1] = -1;
        }
    }
    KvVec3 Normal(const Triangle& t) const {
        const KvVec3 a = mesh.GetNodePosition(t[0]);
        return (mesh.GetNodePosition(t[1]) - a).Cross(mesh.GetNodePosition(t[2]) - a);
    }
    // The first two coplanar faces on one edge become the other two
    // triangles of their square.
    void FlipFirstSquare(std::vector<std::pair<uint32_t, Triangle>>& faces) const {
        for (size_t i = 0; i < faces.size(); ++i)
            for (size_t j = i + 1; j < faces.size(); ++j) {
                const Triangle a = faces[i].second, b = faces[j].second;
                if (Normal(a).Cross(Normal(b)).SquareLength() > 1e-12 || Normal(a).Dot(Normal(b)) <= 0) continue;
                for (int e = 0; e < 3; ++e)
                    for (int f = 0; f < 3; ++f) {
                        if (b[f] != a[(e + 1) % 3] || b[(f + 1) % 3] != a[e]) continue;
                        // a runs x -> y -> u, b runs y -> x -> w: the square is y, u, x, w.
                        const KvMeshNodeHandle x = a[e], y = a[(e + 1) % 3], u = a[(e + 2) % 3], w = b[(f + 2) % 3];
                        faces[i] = {0, Triangle{y, u, w}};
                        faces[j] = {0, Triangle{u, x, w}};
                        return;
                    }
            }
    }
    // The centre of the unit cube holding a point.
    static KvVec3 Cell(const KvVec3& p) {
        return KvVec3(std::floor(p.x) + 0.5, std::floor(p.y) + 0.5, std::floor(p.z) + 0.5);
    }
    std::set<std::vector<uint32_t>> TetSet() const { return kvtest::TetKeySet(mesh); }
    int Run(int fastSideCheck, int nThread, std::string* console = nullptr) {
        int failure = 0;
        testing::internal::CaptureStdout();
        KvDelaunayTet::DeleteExteriorTet(failure, &boundary, &mesh, nullptr, 0, &tet, nullptr, fastSideCheck, nThread);
        const std::string out = testing::internal::GetCapturedStdout();
        if (console) *console = out;
        return failure;
    }
    bool AllCentresIn(const std::function<bool(const KvVec3&)>& solid) const {
        for (KvMeshElem3dHandle e = mesh.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull();
             e = mesh.FindNextElem3d(e))
            if (!solid(Cell(mesh.GetElem3dCenter(e)))) return false;
        return true;
    }
};

bool HollowCube(const KvVec3& c) { return !(c.x == 1.5 && c.y == 1.5 && c.z == 1.5); }
bool Corner(const KvVec3& c) { return c.x < 2 && c.y < 2 && c.z < 2; }

TEST(ExteriorDeletion, ClosedBoundaryDecidesWholeRegions) {
    struct Case {
        const char* name;
        int n;
        bool (*solid)(const KvVec3&);
        int kept;
        // Tets outside the solid deleted beforehand: live tets then sit in
        // slots beyond the live count.
        bool (*dropped)(const KvVec3&);
    };
    const Case cases[] = {
        {"corner block", 3, Corner, 8 * 6, nullptr},
        {"hollow cube", 3, HollowCube, 26 * 6, nullptr},
        {"corner block, far layers deleted first", 4, Corner, 8 * 6,
         [](const KvVec3& c) { return c.x > 2 || c.y > 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Block b(c.n, c.solid);
        if (c.dropped) {
            std::vector<KvMeshElem3dHandle> doomed;
            for (KvMeshElem3dHandle e = b.mesh.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull();
                 e = b.mesh.FindNextElem3d(e))
                if (c.dropped(Block::Cell(b.mesh.GetElem3dCenter(e)))) doomed.push_back(e);
            ASSERT_FALSE(doomed.empty());
            for (KvMeshElem3dHandle e : doomed) b.mesh.DeleteElem3d(e);
        }
        std::string console;
        EXPECT_EQ(b.Run(0, 1, &console), 0);
        EXPECT_EQ(b.mesh.GetNumElem3d(), c.kept);
        EXPECT_TRUE(b.AllCentresIn(c.solid));
        // One test per region of tets between the marked faces.
        EXPECT_NE(console.find(" times CheckInsideSolid is launched.\n"), std::string::npos);
        EXPECT_EQ(console.find("Going exhaustive method"), std::string::npos);
        EXPECT_THAT(kvtest::CheckMeshInvariants(b.mesh), testing::IsEmpty());
    }
}

TEST(ExteriorDeletion, ThreadCountDoesNotChangeTheResult) {
    Block one(4, [](const KvVec3& c) { return c.x + c.y < 5 && c.z != 2.5; });
    Block eight(4, [](const KvVec3& c) { return c.x + c.y < 5 && c.z != 2.5; });
    one.Run(0, 1);
    eight.Run(0, 8);
    EXPECT_EQ(one.TetSet(), eight.TetSet());
    EXPECT_GT(one.mesh.GetNumElem3d(), 0);
}

TEST(ExteriorDeletion, OpenBoundaryFallsBackToTestingEveryTet) {
    for (int fast : {0, 1}) {
        SCOPED_TRACE(fast);
        Block b(3, Corner, true);
        std::string console;
        EXPECT_EQ(b.Run(fast, 4, &console), 1);
        EXPECT_NE(console.find("Could not mark boundary triangles.\nGoing exhaustive method.\n"), std::string::npos);
        // The centres of the tets by the unmarked faces still tell inside from outside.
        EXPECT_TRUE(b.AllCentresIn(Corner));
        EXPECT_EQ(b.mesh.GetNumElem3d(), 8 * 6);
        if (fast == 1) {
            EXPECT_NE(console.find("elements have been pre-tested and"), std::string::npos);
        }
    }
}

// The marked faces close when every side of every face is met by exactly
// two marked faces: a side met once (a hole) or three times (a fin) is open.
TEST(ExteriorDeletion, MarkedFacesCloseOnlyWhenEverySideIsSharedByTwo) {
    struct Case {
        const char* name;
        int dropBoundaryFaces;   // boundary faces left unmarked
        int addInteriorFaces;    // interior faces marked besides
        KVBOOL closed;
    };
    const Case cases[] = {
        {"every boundary face of the block", 0, 0, 1},
        {"one boundary face left out", 1, 0, 0},
        {"an interior face marked too", 0, 1, 0},
        {"no face marked", -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Block b(2, [](const KvVec3&) { return true; });
        std::vector<uint32_t> boundary, interior;
        for (KvMeshElem2dHandle f = b.mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull();
             f = b.mesh.FindNextElem2d(f)) {
            const KvMeshElem2d* r = b.mesh.GetElem2d(f);
            (r->elem3dList.GetN() == 1 ? boundary : interior).push_back(r->searchKey);
        }
        ASSERT_FALSE(interior.empty());
        b.tet.boundaryFaceKey->ClearKeepingBuckets();
        const size_t marked = c.dropBoundaryFaces < 0 ? 0 : boundary.size() - static_cast<size_t>(c.dropBoundaryFaces);
        for (size_t i = 0; i < marked; ++i) b.tet.boundaryFaceKey->AddKey(boundary[i]);
        for (int i = 0; i < c.addInteriorFaces; ++i) b.tet.boundaryFaceKey->AddKey(interior[static_cast<size_t>(i)]);
        EXPECT_EQ(KvDelaunayTet::IsBoundaryTriangleClosed(&b.tet), c.closed);
    }
}

// The side test's lattice is sized by the shell's polygon count, so a small
// or a thin shell gets coarse cells holding many polygons; its answers must
// still be the shell's own, at points all over the box.
TEST(ExteriorDeletion, SideTestAnswersAsTheShellAtEveryLatticeSize) {
    struct Case {
        const char* name;
        kvtest::Surface surface;
    };
    const Case cases[] = {
        {"few polygons, the smallest lattice", kvtest::Torus(2.0, 0.7, 8, 6)},
        {"a lattice between the bounds", kvtest::Torus(2.0, 0.7, 48, 30)},
        {"a thin ring, many polygons to a cell", kvtest::Torus(5.0, 0.15, 120, 6)},
        {"a cavity", kvtest::HollowSphere(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvShell shell;
        std::vector<KvShellVertexHandle> v;
        for (const KvVec3& p : c.surface.vertex) v.push_back(shell.AddVertex(p));
        for (const auto& polygon : c.surface.polygon) {
            std::vector<KvShellVertexHandle> corner;
            for (int i : polygon) corner.push_back(v[static_cast<size_t>(i)]);
            ASSERT_TRUE(shell.AddPolygon(static_cast<int64_t>(corner.size()), corner.data()));
        }
        // Fine cells with a sub-lattice and kept planes for a test per tet,
        // the coarse lattice alone for a test per region.
        for (bool fewQueries : {false, true}) {
            SCOPED_TRACE(fewQueries ? "for few queries" : "for many queries");
            KvDelaunayTetSideTest side(&shell);
            ASSERT_EQ(side.BuildLattice(&shell, fewQueries), KVOK);
            ASSERT_TRUE(side.lattice);
            KvVec3 lo, hi;
            shell.GetBoundingBox(lo, hi);
            // Off the box's planes of symmetry, so no point sits on a polygon.
            const int n = 11;
            int inside = 0;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    for (int k = 0; k < n; ++k) {
                        const KvVec3 t((i + 0.37) / n, (j + 0.41) / n, (k + 0.53) / n);
                        const KvVec3 p(lo.x + t.x * (hi.x - lo.x), lo.y + t.y * (hi.y - lo.y),
                                       lo.z + t.z * (hi.z - lo.z));
                        const KvSide want = shell.IsInsideSolid(p, nullptr, nullptr, 0);
                        ASSERT_EQ(side.CheckInsideSolid(p), want) << p.x << " " << p.y << " " << p.z;
                        inside += want == KVINSIDE;
                    }
            EXPECT_GT(inside, 0);
        }
    }
}

}  // namespace
