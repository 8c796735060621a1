#pragma once
// The layer request of the face group of a face. Layered: 1 or more layers;
// zero-layer: exactly 0; unlayered: below 1. A face without an existing
// group has none of these qualities.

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
