#pragma once
// Small meshes built through the add operations, for the mesh tests.

#include <functional>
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

inline std::string CapturedOutput(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

}  // namespace kvtest
