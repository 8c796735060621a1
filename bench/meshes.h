#pragma once
// Volume meshes shared by the benchmarks.

#include <vector>

#include "hexmesh/hex_dominant_mesh.h"

namespace kvbench {

// An n x n x n block of unit cubes, each cut into the six tetrahedra around
// its main diagonal (conforming across cubes): about six tetrahedra per node,
// as in a graded volume mesh.
inline void AddTetBlock(KvHexDominantMesh& m, int n) {
    const int s = n + 1;
    std::vector<KvMeshNodeHandle> node;
    node.reserve(static_cast<size_t>(s) * s * s);
    for (int k = 0; k < s; ++k)
        for (int j = 0; j < s; ++j)
            for (int i = 0; i < s; ++i) node.push_back(m.AddNode(KvVec3(i, j, k)));
    const int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                for (const auto& p : perm) {
                    int c[3] = {i, j, k};
                    KvMeshNodeHandle tet[4];
                    KvVec3 pos[4];
                    for (int v = 0; v < 4; ++v) {
                        if (v > 0) ++c[p[v - 1]];
                        tet[v] = node[static_cast<size_t>(c[0] + s * (c[1] + s * c[2]))];
                        pos[v] = KvVec3(c[0], c[1], c[2]);
                    }
                    const double vol = (pos[0] - pos[3]).Cross(pos[1] - pos[3]).Dot(pos[2] - pos[3]);
                    if (vol < 0) KvHexDominantMesh::InvertElem3dNode(KVMESH_TET, tet);
                    m.AddElem3d(KVMESH_TET, tet);
                }
}

}  // namespace kvbench
