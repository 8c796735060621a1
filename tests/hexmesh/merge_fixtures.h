#pragma once
// Small volume meshes for the face finders and the merges: a hexahedron
// whose top quadrilateral two tetrahedra meet, elements placed in the mesh
// or in the bulk store, the exterior faces as key sets, and the verdict of
// the independent checker on a box.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <set>
#include <vector>

#include "hexmesh/bulk_store.h"
#include "hexmesh/exterior_face_finder.h"
#include "tests/hexmesh/mesh_fixtures.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tools.h"

namespace kvtest {

using KeyTuple = std::vector<uint32_t>;
using KeyTupleSet = std::set<KeyTuple>;

inline uint32_t NodeKey(const KvHexDominantMesh& m, KvMeshNodeHandle h) { return m.GetNode(h)->searchKey; }

inline KeyTuple SortedKeys(const KvHexDominantMesh& m, int n, const KvMeshNodeHandle node[]) {
    KeyTuple k;
    for (int i = 0; i < n; ++i) k.push_back(NodeKey(m, node[i]));
    std::sort(k.begin(), k.end());
    return k;
}

// A positive tetrahedron on the four nodes, into the mesh or the store.
inline void PlacePositiveTet(KvHexDominantMesh& m, KvBulkElem3dStore* bulk, KvMeshNodeHandle a, KvMeshNodeHandle b,
                             KvMeshNodeHandle c, KvMeshNodeHandle d) {
    if (!bulk) {
        EXPECT_FALSE(AddPositiveTet(m, a, b, c, d).IsNull());
        return;
    }
    KvMeshNodeHandle t[4] = {a, b, c, d};
    if (TetVolume6(m.GetNodePosition(a), m.GetNodePosition(b), m.GetNodePosition(c), m.GetNodePosition(d)) < 0)
        KvHexDominantMesh::InvertElem3dNode(KVMESH_TET, t);
    EXPECT_TRUE(bulk->AddElem3d(m, KVMESH_TET, t, -1));
}

// The unit hexahedron with an apex above its top quadrilateral (A, B, C, D
// in the order of the top face's elem2d) and two tetrahedra on that quad
// split along A-C (split 0) or B-D (split 1), in the mesh or, with a store
// given, in the store.
struct HexUnderTets {
    std::vector<KvMeshNodeHandle> corner;
    KvMeshNodeHandle quad[4];
    KvMeshNodeHandle apex;
    KvMeshElem3dHandle hex;
};
inline HexUnderTets AddHexUnderTets(KvHexDominantMesh& mesh, KvBulkElem3dStore* tetStore, int split) {
    HexUnderTets f;
    f.corner = AddNodes(mesh, UnitCubeCorners());
    f.hex = mesh.AddElem3d(KVMESH_HEX, f.corner.data());
    EXPECT_FALSE(f.hex.IsNull());
    EXPECT_EQ(mesh.GetElem2d(mesh.GetElem3d(f.hex)->face[1])->GetNodeList(f.quad), 4);
    f.apex = mesh.AddNode(KvVec3(0.5, 0.5, 2.0));
    const KvMeshNodeHandle* q = f.quad;
    const int s = split == 0 ? 0 : 1;
    PlacePositiveTet(mesh, tetStore, q[s], q[s + 1], q[s + 2], f.apex);
    PlacePositiveTet(mesh, tetStore, q[s], q[s + 2], q[(s + 3) % 4], f.apex);
    return f;
}

// The faces left in the finder's tables, as sorted key tuples.
inline KeyTupleSet ExteriorKeys(const KvMeshExteriorFaceFinder& f) {
    KeyTupleSet out;
    auto take = [&out](const auto& table) {
        table.ForEach([&out](const auto& entry) { out.insert(KeyTuple(std::begin(entry.key), std::end(entry.key))); });
    };
    take(f.triangleTable);
    take(f.quadTable);
    return out;
}

inline KeyTupleSet FindExteriorKeys(const KvHexDominantMesh& m, const KvBulkElem3dStore* bulk, int nThread) {
    KvMeshExteriorFaceFinder f;
    CapturedOutput([&] { f.Make(m, bulk, nThread); });
    return ExteriorKeys(f);
}

// Moves the block to start at the offset.
inline void Translate(KvHexDominantMesh& m, const std::vector<KvMeshNodeHandle>& node, const KvVec3& offset) {
    for (KvMeshNodeHandle h : node) m.SetNodePosition(h, m.GetNodePosition(h) + offset);
}

// A unit cube of six tets at the offset.
inline std::vector<KvMeshNodeHandle> AddCube(KvHexDominantMesh& m, const KvVec3& offset) {
    std::vector<KvMeshNodeHandle> n = AddTetBlock(m, 1);
    Translate(m, n, offset);
    return n;
}

// The faces whose corners all lie on the plane x = 1.
inline std::vector<KvMeshElem2dHandle> FacesOnXOne(const KvHexDominantMesh& m) {
    std::vector<KvMeshElem2dHandle> out;
    for (KvMeshElem2dHandle h = m.FindNextElem2d(KvMeshElem2dHandle()); !h.IsNull(); h = m.FindNextElem2d(h)) {
        KvMeshNodeHandle c[4];
        const int n = m.GetElem2d(h)->GetNodeList(c);
        bool on = true;
        for (int k = 0; k < n; ++k) on = on && m.GetNodePosition(c[k]).x == 1.0;
        if (on) out.push_back(h);
    }
    return out;
}

// The box [0, size] as an ASCII STL, from the hexahedron's outward faces.
inline void WriteBoxStl(const std::string& name, const KvVec3& size) {
    const std::vector<KvVec3> unit = UnitCubeCorners();
    std::ostringstream s;
    s << "solid box\n";
    for (int f = 0; f < 6; ++f) {
        const int8_t* q = KvMeshFaceTable[KVMESH_HEX][f];
        const int half[2][3] = {{q[0], q[1], q[2]}, {q[2], q[3], q[0]}};
        for (const auto& t : half) {
            s << " facet normal 0 0 0\n  outer loop\n";
            for (int k : t) {
                const KvVec3& c = unit[static_cast<size_t>(k)];
                s << "   vertex " << c.x * size.x << " " << c.y * size.y << " " << c.z * size.z << "\n";
            }
            s << "  endloop\n endfacet\n";
        }
    }
    s << "endsolid box\n";
    std::ofstream(name) << s.str();
}

// The independent checker on a mesh file: a valid mesh of the box [0, size].
inline void ExpectFileFillsBox(const std::string& file, const KvVec3& size) {
    const std::string check = MeshCheckCommand();
    KV_REQUIRE_TOOL(!check.empty(), "python3-meshio");
    ScratchDir dir;
    WriteBoxStl(dir / "box.stl", size);
    std::string verdict;
    RunCommand(check + " " + file + " --surface " + (dir / "box.stl"), &verdict);
    EXPECT_NE(verdict.find("PASS"), std::string::npos) << verdict;
}

inline void ExpectMeshFillsBox(KvHexDominantMesh& m, const KvVec3& size) {
    ScratchDir dir;
    ASSERT_TRUE(m.SaveNastran((dir / "m.nas").c_str(), 0));
    ExpectFileFillsBox(dir / "m.nas", size);
}

}  // namespace kvtest
