#pragma once
// Moving one volume mesh (mesh plus bulk store) into another, joined where
// their exteriors meet: a source node within the tolerance of a target
// exterior node becomes that node, faces and edges the target already has
// are reused, elements and bulk records move over. Face groups and const
// edges are matched by id.

#include "hexmesh/bulk_store.h"
#include "hexmesh/hex_dominant_mesh.h"

// Either store may be null. tolerance: half the edge of the box around a
// source node in which a target node matches it (lower bounds included,
// upper bounds excluded). nThread goes to the exterior face finders.
// Afterwards the source mesh holds only its const-edge records and the
// source store is empty with its storage freed. Returns 1.
int KvMeshMerge(KvHexDominantMesh& target, KvBulkElem3dStore* targetBulk, KvHexDominantMesh& source,
                KvBulkElem3dStore* sourceBulk, double tolerance, int nThread);
