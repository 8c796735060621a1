#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/hexmesh/mesh_invariants.h"
#include "tetmesh/delaunay_tet.h"

namespace {

// A block of n^3 unit cubes in tets, bound to a tetrahedraliser, and a
// boundary shell made of the faces around the cubes that `solid` selects
// (by cube centre), as the recovery would leave them.
struct Block {
    KvHexDominantMesh mesh;
    KvDelaunayTet tet;
    KvDelaunayTetBoundary boundary;
    std::vector<KvMeshNodeHandle> node;

    Block(int n, const std::function<bool(const KvVec3&)>& solid, int dropPolygons = 0) {
        node = kvtest::AddTetBlock(mesh, n);
        tet.SetMesh(&mesh);
        // Faces with exactly one tet on the solid side, oriented out of it.
        std::map<uint32_t, int> count;
        std::map<uint32_t, std::array<KvMeshNodeHandle, 3>> oriented;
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
        KvShell& shell = boundary.boundaryShell;
        std::map<uint32_t, KvShellVertexHandle> vertex;
        int skipped = 0;
        for (const auto& [key, c] : count) {
            if (c != 1) continue;
            if (skipped++ < dropPolygons) continue;
            KvShellVertexHandle v[3];
            for (int k = 0; k < 3; ++k) {
                const uint32_t nk = mesh.GetNode(oriented[key][k])->searchKey;
                if (!vertex.count(nk)) {
                    vertex[nk] = shell.AddVertex(mesh.GetNodePosition(oriented[key][k]));
                    vertex[nk]->payload.attribute[0] = static_cast<int32_t>(nk);
                }
                v[k] = vertex[nk];
            }
            const KvShellPolygonHandle p = shell.AddPolygon(3, v);
            p->payload.attribute[0] = static_cast<int32_t>(key);
            p->payload.attribute[1] = -1;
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
    };
    for (const Case& c : {Case{"corner block", 3, Corner, 8 * 6}, Case{"hollow cube", 3, HollowCube, 26 * 6}}) {
        SCOPED_TRACE(c.name);
        Block b(c.n, c.solid);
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
        Block b(3, Corner, 1);
        std::string console;
        EXPECT_EQ(b.Run(fast, 4, &console), 1);
        EXPECT_NE(console.find("Could not mark boundary triangles.\nGoing exhaustive method.\n"), std::string::npos);
        // The centres of the tets by the missing face still tell inside from outside.
        EXPECT_TRUE(b.AllCentresIn(Corner));
        EXPECT_EQ(b.mesh.GetNumElem3d(), 8 * 6);
        if (fast == 1) {
            EXPECT_NE(console.find("elements have been pre-tested and"), std::string::npos);
        }
    }
}

}  // namespace
