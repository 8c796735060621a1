#pragma once
// Small meshes for the boundary-layer tests, made in code.

#include <vector>

#include "blayer/hair_container.h"
#include "hexmesh/hex_dominant_mesh.h"

namespace kvtest {

// A face group with a layer request.
inline KvMeshFaceGroupItem* MakeGroup(KvHexDominantMesh& mesh, int id, const std::vector<KvMeshElem2dHandle>& faces,
                                      int nLayer, double first = 0.1, int growthType = 0, double ratio = 1.0) {
    KvMeshFaceGroupItem* g = mesh.AddFaceGroup(static_cast<int>(faces.size()), faces.data(), id);
    g->payload.nLayer = nLayer;
    g->payload.firstLayerThickness = first;
    g->payload.layerGrowthType = growthType;
    g->payload.layerGrowthRatio = ratio;
    return g;
}

// An n x n grid of unit quadrilaterals (or, with triangles, each split along
// its diagonal) in the plane z = 0; every face's own normal is +z. Nodes are
// numbered row by row: node (i, j) is node[j * (n + 1) + i].
struct FlatPatch {
    std::vector<KvMeshNodeHandle> node;
    std::vector<KvMeshElem2dHandle> face;
    int n = 0;

    KvMeshNodeHandle At(int i, int j) const { return node[j * (n + 1) + i]; }
};

inline FlatPatch MakeFlatPatch(KvHexDominantMesh& mesh, int n, bool triangles) {
    FlatPatch p;
    p.n = n;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) p.node.push_back(mesh.AddNode(KvVec3(i, j, 0)));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const KvMeshNodeHandle a = p.At(i, j), b = p.At(i + 1, j), c = p.At(i + 1, j + 1), d = p.At(i, j + 1);
            if (triangles) {
                const KvMeshNodeHandle t1[3] = {a, b, c}, t2[3] = {a, c, d};
                p.face.push_back(mesh.AddElem2d(KVMESH_TRI, t1));
                p.face.push_back(mesh.AddElem2d(KVMESH_TRI, t2));
            } else {
                const KvMeshNodeHandle q[4] = {a, b, c, d};
                p.face.push_back(mesh.AddElem2d(KVMESH_QUAD, q));
            }
        }
    return p;
}

// A hair on the root whose tip is a new node at root + offset, with its edge.
inline KvPlgHair* AddHair(KvPlgHairContainer& hairs, KvHexDominantMesh& mesh, KvMeshNodeHandle root,
                          const KvVec3& offset) {
    KvPlgHair* h = hairs.CreateHair(mesh, root);
    h->tipNode = mesh.AddNode(mesh.GetNodePosition(root) + offset);
    h->hairEdge = mesh.AddEdge(root, h->tipNode);
    h->length = h->initialLength = offset.Length();
    return h;
}

inline void AddHairEverywhere(KvPlgHairContainer& hairs, KvHexDominantMesh& mesh, const FlatPatch& p,
                              const KvVec3& offset) {
    for (KvMeshNodeHandle n : p.node) AddHair(hairs, mesh, n, offset);
}

inline double Distance(const KvVec3& a, const KvVec3& b) { return (a - b).Length(); }

}  // namespace kvtest
