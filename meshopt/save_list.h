#pragma once
// Save lists of a local transformation: the const-edge ids of edges and the
// face-group ids of faces as they were before the transformation changed
// them, replayed last pair first to roll it back.

#include <cstdint>

#include "foundation/array.h"
#include "hexmesh/hex_dominant_mesh.h"

struct KvMeshEdgeIdSave {
    KvMeshEdgeHandle edge;
    int32_t id = -1;
};

struct KvMeshFaceIdSave {
    KvMeshElem2dHandle elem;
    int32_t id = -1;
};

using KvMeshEdgeIdSaveList = KvArray<KvMeshEdgeIdSave, 16>;
using KvMeshFaceIdSaveList = KvArray<KvMeshFaceIdSave, 16>;

// Deletes every new tet, then melts every old one. keptCorners: the new tets
// are a flip chain's, with nothing but flips editing the mesh since, so
// their deletes take the corners the flips' commits kept.
void KvMeshUndoTetReplacement(KvHexDominantMesh* mesh, int64_t nNew, const KvMeshElem3dHandle newTet[], int64_t nOld,
                              const KvMeshElem3dHandle oldTet[], bool keptCorners = false);
// Puts the saved const-edge ids back (last pair first), then the saved
// face-group ids (last pair first).
void KvMeshRestoreSavedId(KvHexDominantMesh* mesh, int64_t nEdge, const KvMeshEdgeIdSave edge[], int64_t nFace,
                          const KvMeshFaceIdSave face[]);
// Deletes a node that an edit left without elements, with the edges nothing
// uses any more (the mesh keeps a const edge on its own while const edges are
// preserved). 0, node kept, while a face or element still uses it.
int KvMeshDeleteNodeAndUnusedEdges(KvHexDominantMesh* mesh, KvMeshNodeHandle node);
