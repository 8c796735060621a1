#pragma once
// Blocks of unit cubes for the benchmarks: node (i, j, k) at offset +
// (i, j, k), cubes cut into the six tetrahedra around their main diagonal
// (conforming across cubes) or kept as hexahedra, into the mesh or the
// bulk store.

#include <vector>

#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"

namespace kvbench {

// The nodes of an n x n x n block of cubes, indexed i + (n+1)(j + (n+1)k).
inline std::vector<KvMeshNodeHandle> AddBlockNodes(KvHexDominantMesh& m, int n, const KvVec3& offset = KvVec3()) {
    const int s = n + 1;
    std::vector<KvMeshNodeHandle> node;
    node.reserve(static_cast<size_t>(s) * s * s);
    for (int k = 0; k < s; ++k)
        for (int j = 0; j < s; ++j)
            for (int i = 0; i < s; ++i) node.push_back(m.AddNode(KvVec3(i, j, k) + offset));
    return node;
}

// Adds the element to the store when one is given, else to the mesh.
inline void PlaceElem3d(KvHexDominantMesh& m, KvBulkElem3dStore* bulk, int type, const KvMeshNodeHandle node[]) {
    if (bulk)
        bulk->AddElem3d(m, type, node, -1);
    else
        m.AddElem3d(type, node);
}

// Cube (i, j, k) of a block of n cubes: as six positive tetrahedra, or as
// one hexahedron.
inline void AddCubeElements(KvHexDominantMesh& m, KvBulkElem3dStore* bulk, const std::vector<KvMeshNodeHandle>& node,
                            int n, int i, int j, int k, bool hex) {
    const int s = n + 1;
    auto at = [&](int a, int b, int c) { return node[static_cast<size_t>(a + s * (b + s * c))]; };
    if (hex) {
        const KvMeshNodeHandle h[8] = {at(i, j, k),         at(i, j + 1, k),         at(i + 1, j + 1, k),
                                       at(i + 1, j, k),     at(i, j, k + 1),         at(i, j + 1, k + 1),
                                       at(i + 1, j + 1, k + 1), at(i + 1, j, k + 1)};
        PlaceElem3d(m, bulk, KVMESH_HEX, h);
        return;
    }
    const int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& p : perm) {
        int c[3] = {i, j, k};
        KvMeshNodeHandle tet[4];
        KvVec3 pos[4];
        for (int v = 0; v < 4; ++v) {
            if (v > 0) ++c[p[v - 1]];
            tet[v] = at(c[0], c[1], c[2]);
            pos[v] = KvVec3(c[0], c[1], c[2]);
        }
        if ((pos[0] - pos[3]).Cross(pos[1] - pos[3]).Dot(pos[2] - pos[3]) < 0)
            KvHexDominantMesh::InvertElem3dNode(KVMESH_TET, tet);
        PlaceElem3d(m, bulk, KVMESH_TET, tet);
    }
}

// An n x n x n block of cubes; hexLayer(k) says whether layer k is hexahedra.
template <typename HexLayer>
void AddCubeBlock(KvHexDominantMesh& m, KvBulkElem3dStore* bulk, int n, const KvVec3& offset, HexLayer hexLayer) {
    const std::vector<KvMeshNodeHandle> node = AddBlockNodes(m, n, offset);
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) AddCubeElements(m, bulk, node, n, i, j, k, hexLayer(k));
}

inline void AddTetBlock(KvHexDominantMesh& m, int n, KvBulkElem3dStore* bulk = nullptr,
                        const KvVec3& offset = KvVec3()) {
    AddCubeBlock(m, bulk, n, offset, [](int) { return false; });
}

}  // namespace kvbench
