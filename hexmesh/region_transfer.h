#pragma once
// Moving regions of elements between the mesh and the bulk store: rings
// around a node set, the elements on face groups, pushing back, protecting
// the boundary, temporary const edges around a region, removing unused
// edges and faces, and node keys sorted along an axis for slab windows.

#include <cstdint>

#include "foundation/array.h"
#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_key_store.h"

// Pulls the bulk elements around the nodes of the set, one ring per layer
// (layer 0 takes every element with a node in the set, later layers those
// sharing three nodes), growing the set by the nodes of the mesh's elements
// around it after each layer; excluded nodes, and nodes outside the limit
// set when one is given, do not enter it. list (may be null) receives the
// new elements.
void KvMeshPullFromBulkAroundNode(KvMeshElem3dList* list, KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk,
                                  KvMeshNodeKeyStore& set, int nLayer, int nExcluded, const KvMeshNodeHandle excluded[],
                                  const KvKeyStore* limit, int nThread, int mask);
// Pulls every bulk element with three nodes on faces of face groups.
void KvMeshPullBoundaryElem3dFromBulk(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk, int nThread);
// Every element that touches no constraint goes into the bulk.
void KvMeshPushToBulk(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk);
void KvMeshPushAllToBulk(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk);
// Protects the faces of face groups and the const edges not yet protected,
// and lists exactly those, for the caller to clear later.
void KvMeshProtectBoundary(KvArray<KvMeshEdgeHandle>& edge, KvArray<KvMeshElem2dHandle>& elem2d, KvHexDominantMesh& mesh);
// Gives one temporary const-edge id to every edge without one that leaves
// the region (not both ends in the set) and to those of the boundary faces
// of the elements; their keys are appended to the list. Given the store the
// region came from, a boundary face counts only when the store uses all its
// nodes (an element there may lie on its far side): the part's own surface
// is left free, as in a run without the store.
void KvMeshCollectEdgeInRegion(KvArray<uint32_t>& edgeKey, KvHexDominantMesh& mesh, const KvMeshNodeKeyStore& set,
                               int n, const KvMeshElem3dHandle elem[], const KvBulkElem3dStore* bulk = nullptr);
void KvMeshDeleteUnusedEdge(KvHexDominantMesh& mesh);
void KvMeshDeleteUnusedElem2d(KvHexDominantMesh& mesh);
// Search keys of all live nodes and their coordinates along the axis
// (0 x, 1 y, 2 z), sorted by coordinate.
void KvMeshMakeNodeKeyListSortedByAxis(KvArray<uint32_t>& key, KvArray<double>& coordinate,
                                       const KvHexDominantMesh& mesh, int axis);
