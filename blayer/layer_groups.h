#pragma once
// The layer request of the face group of a face. Layered: 1 or more layers;
// zero-layer: exactly 0; unlayered: below 1. A face without an existing
// group has none of these qualities.

#include <cstdint>
#include <vector>

#include "foundation/hash_table.h"
#include "hexmesh/hex_dominant_mesh.h"

// The face's group record, or null for a negative id or a missing group.
inline const KvMeshFaceGroupProp* KvPlgFaceGroupOf(const KvHexDominantMesh& mesh, KvMeshElem2dHandle face) {
    const KvMeshElem2d* f = mesh.GetElem2d(face);
    if (!f || f->faceGroupId < 0) return nullptr;
    const KvMeshFaceGroupItem* g = mesh.FindFaceGroup(f->faceGroupId);
    return g ? &g->payload : nullptr;
}

inline bool KvPlgIsLayeredFace(const KvHexDominantMesh& mesh, KvMeshElem2dHandle face) {
    const KvMeshFaceGroupProp* g = KvPlgFaceGroupOf(mesh, face);
    return g && g->nLayer > 0;
}

// Nodes the layer steps place never move afterwards: smoothing leaves them
// where the layer put them.
inline KvMeshNodeHandle KvPlgAddPlacedNode(KvHexDominantMesh& mesh, const KvVec3& pos) {
    const KvMeshNodeHandle n = mesh.AddNode(pos);
    if (KvMeshNode* r = n.IsNull() ? nullptr : mesh.GetNode(n)) r->state |= KVMESH_NODE_CONST_VERTEX;
    return n;
}

// The live faces of every face group, by id, in face order.
class KvPlgFacesByGroup {
public:
    explicit KvPlgFacesByGroup(const KvHexDominantMesh& mesh) {
        for (KvMeshElem2dHandle f = mesh.FindNextElem2d(KvMeshElem2dHandle()); !f.IsNull();
             f = mesh.FindNextElem2d(f)) {
            const int id = mesh.GetElem2d(f)->faceGroupId;
            if (id < 0) continue;
            int64_t at = -1;
            if (slot_.FindElement(static_cast<uint32_t>(id), &at) != KVOK) {
                at = static_cast<int64_t>(faces_.size());
                faces_.emplace_back();
                slot_.AddElement(static_cast<uint32_t>(id), at);
            }
            faces_[static_cast<size_t>(at)].push_back(f);
        }
    }
    // Null for a group without faces.
    const std::vector<KvMeshElem2dHandle>* Of(int id) const {
        int64_t at = -1;
        if (id < 0 || slot_.FindElement(static_cast<uint32_t>(id), &at) != KVOK) return nullptr;
        return &faces_[static_cast<size_t>(at)];
    }

private:
    KvHashTable<int64_t> slot_{256};
    std::vector<std::vector<KvMeshElem2dHandle>> faces_;
};
