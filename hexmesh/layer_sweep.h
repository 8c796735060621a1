#pragma once
// One layer of prisms and hexahedra grown from a set of faces: every node of
// the faces gets one moved copy, every face a moved top face, and the
// element between them carries on the face groups, const edges and volume
// id of the boundary it extends.

#include "foundation/array.h"
#include "foundation/matrix.h"
#include "hexmesh/hex_dominant_mesh.h"

// newElem gets the element made on each face, newFace the top faces, both in
// the order of face; newFace may be face itself, so that the next call
// sweeps on from the layer just made. A position p moves to L·p + t (the
// transform's linear part and translation column) whatever the size of the
// model. Returns 1.
int KvMeshSweepElem2dLayer(KvArray<KvMeshElem3dHandle>& newElem, KvArray<KvMeshElem2dHandle>& newFace,
                           KvHexDominantMesh& mesh, const KvArray<KvMeshElem2dHandle>& face,
                           const KvMatrix4x4& transform);
