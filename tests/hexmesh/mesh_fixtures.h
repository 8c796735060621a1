#pragma once
// Small meshes built through the add operations, for the mesh tests.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hexmesh/hex_dominant_mesh.h"

namespace kvtest {

inline std::vector<KvMeshNodeHandle> AddNodes(KvHexDominantMesh& m, const std::vector<KvVec3>& p) {
    std::vector<KvMeshNodeHandle> h;
    for (const KvVec3& q : p) h.push_back(m.AddNode(q));
    return h;
}

// Corners of the unit cube in hexahedron order (face 0 at z = 0 facing down).
inline std::vector<KvVec3> UnitCubeCorners() {
    return {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
}

// An n x n x n block of unit hexahedra built element by element; node
// (i, j, k) at (i, j, k). Returns the node handles indexed i + (n+1)(j + (n+1)k).
inline std::vector<KvMeshNodeHandle> AddHexBlock(KvHexDominantMesh& m, int n) {
    const int s = n + 1;
    std::vector<KvMeshNodeHandle> node;
    for (int k = 0; k < s; ++k)
        for (int j = 0; j < s; ++j)
            for (int i = 0; i < s; ++i) node.push_back(m.AddNode(KvVec3(i, j, k)));
    auto at = [&](int i, int j, int k) { return node[static_cast<size_t>(i + s * (j + s * k))]; };
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const KvMeshNodeHandle hex[8] = {at(i, j, k),         at(i, j + 1, k),         at(i + 1, j + 1, k),
                                                 at(i + 1, j, k),     at(i, j, k + 1),         at(i, j + 1, k + 1),
                                                 at(i + 1, j + 1, k + 1), at(i + 1, j, k + 1)};
                EXPECT_FALSE(m.AddElem3d(KVMESH_HEX, hex).IsNull());
            }
    return node;
}

// One positive element of each 3-D type, with corners in element order.
struct TypeCase {
    int type;
    std::vector<KvVec3> corner;
};
inline std::vector<TypeCase> PositiveElements() {
    return {
        {KVMESH_TET, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}}},
        {KVMESH_PYRAMID, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0.5, 0.5, 1}}},
        {KVMESH_PRISM, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}}},
        {KVMESH_HEX, UnitCubeCorners()},
        {KVMESH_HEX7, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0.5, 1}}},
    };
}

// ((P0-P3)x(P1-P3))·(P2-P3): six times the signed volume of a tetrahedron.
inline double TetVolume6(const KvVec3& p0, const KvVec3& p1, const KvVec3& p2, const KvVec3& p3) {
    return (p0 - p3).Cross(p1 - p3).Dot(p2 - p3);
}

// The live tets as sorted node-key quadruples.
inline std::set<std::vector<uint32_t>> TetKeySet(const KvHexDominantMesh& mesh) {
    std::set<std::vector<uint32_t>> out;
    for (KvMeshElem3dHandle e = mesh.FindNextElem3d(KvMeshElem3dHandle()); !e.IsNull(); e = mesh.FindNextElem3d(e)) {
        KvMeshNodeHandle n[KVMESH_MAX_NODE];
        mesh.GetElem3d(e)->GetNodeList(n);
        std::vector<uint32_t> k;
        for (int i = 0; i < 4; ++i) k.push_back(mesh.GetNode(n[i])->searchKey);
        std::sort(k.begin(), k.end());
        out.insert(k);
    }
    return out;
}

// The summed signed volume of the live elements; the smallest one by address.
inline double TotalVolume(const KvHexDominantMesh& m, double* smallest = nullptr) {
    double sum = 0.0, low = 1e300;
    for (KvMeshElem3dHandle h = m.FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull(); h = m.FindNextElem3d(h)) {
        double v = 0.0;
        m.GetElem3dVolume(v, h);
        sum += v;
        if (v < low) low = v;
    }
    if (smallest) *smallest = low;
    return sum;
}

// Adds a tetrahedron on the four nodes, reordered when needed so that it is
// positively oriented.
inline KvMeshElem3dHandle AddPositiveTet(KvHexDominantMesh& m, KvMeshNodeHandle a, KvMeshNodeHandle b,
                                         KvMeshNodeHandle c, KvMeshNodeHandle d) {
    KvMeshNodeHandle t[4] = {a, b, c, d};
    if (TetVolume6(m.GetNodePosition(a), m.GetNodePosition(b), m.GetNodePosition(c), m.GetNodePosition(d)) < 0)
        KvHexDominantMesh::InvertElem3dNode(KVMESH_TET, t);
    return m.AddElem3d(KVMESH_TET, t);
}

// The cube [o, o+1]^3 cut into five positive tetrahedra: the middle one on
// the corners 0, 2, 5, 7 (hexahedron order) and one at each other corner.
// Returns the eight corner nodes in hexahedron order.
inline void AddFiveTetsOnCube(KvHexDominantMesh& m, const std::vector<KvMeshNodeHandle>& n) {
    EXPECT_FALSE(AddPositiveTet(m, n[0], n[2], n[5], n[7]).IsNull());
    EXPECT_FALSE(AddPositiveTet(m, n[1], n[0], n[2], n[5]).IsNull());
    EXPECT_FALSE(AddPositiveTet(m, n[3], n[0], n[2], n[7]).IsNull());
    EXPECT_FALSE(AddPositiveTet(m, n[4], n[0], n[5], n[7]).IsNull());
    EXPECT_FALSE(AddPositiveTet(m, n[6], n[2], n[5], n[7]).IsNull());
}
inline std::vector<KvMeshNodeHandle> AddCubeFiveTets(KvHexDominantMesh& m, const KvVec3& o = KvVec3()) {
    std::vector<KvMeshNodeHandle> n;
    for (const KvVec3& c : UnitCubeCorners()) n.push_back(m.AddNode(c + o));
    AddFiveTetsOnCube(m, n);
    return n;
}

// An nx x ny x nz grid of cells, each cut into the six positive
// tetrahedra around its diagonal from (i,j,k) to (i+1,j+1,k+1); the cuts
// agree across cells. Node (i, j, k) sits at at(i, j, k), which must be an
// orientation-keeping map; nodes are indexed i + (nx+1)(j + (ny+1)k).
inline std::vector<KvMeshNodeHandle> AddTetGrid(KvHexDominantMesh& m, int nx, int ny, int nz,
                                                const std::function<KvVec3(int, int, int)>& at) {
    std::vector<KvMeshNodeHandle> node;
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) node.push_back(m.AddNode(at(i, j, k)));
    const int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                for (const auto& p : perm) {
                    int c[3] = {i, j, k};
                    KvMeshNodeHandle t[4];
                    for (int v = 0; v < 4; ++v) {
                        if (v > 0) ++c[p[v - 1]];
                        t[v] = node[static_cast<size_t>(c[0] + (nx + 1) * (c[1] + (ny + 1) * c[2]))];
                    }
                    EXPECT_FALSE(AddPositiveTet(m, t[0], t[1], t[2], t[3]).IsNull());
                }
    return node;
}

// A plate of n x n unit cells and one layer of tetrahedra, `thickness`
// thick, whose top is slid by (shift, shift) against its bottom; every node
// is a surface node. With shift -0.5 the far corner of each tetrahedron
// that spans the plate falls inside its opposite face; with 0 onto a corner.
inline std::vector<KvMeshNodeHandle> AddThinPlate(KvHexDominantMesh& m, int n, double thickness, double shift) {
    auto node = AddTetGrid(m, n, n, 1, [&](int i, int j, int k) {
        return KvVec3(i + k * shift, j + k * shift, k * thickness);
    });
    for (KvMeshNodeHandle h : node) m.GetNode(h)->SetKind(KVMESH_NODE_SURFACE);
    return node;
}

// An n x n x n block of unit cubes cut as AddTetGrid does; node (i, j, k)
// at (i, j, k).
inline std::vector<KvMeshNodeHandle> AddTetBlock(KvHexDominantMesh& m, int n) {
    return AddTetGrid(m, n, n, n, [](int i, int j, int k) { return KvVec3(i, j, k); });
}

inline std::string CapturedOutput(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Node (i, j, k) of a grid of n × n × n cells listed x fastest.
inline KvMeshNodeHandle GridNode(const std::vector<KvMeshNodeHandle>& node, int n, int i, int j, int k) {
    return node[static_cast<size_t>(i + (n + 1) * (j + (n + 1) * k))];
}

}  // namespace kvtest
