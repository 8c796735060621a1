#pragma once
// Group utilities of the mesh for the writers and the meshing stage: the
// const edges as ordered node chains, and face groups of equal names merged.

#include "foundation/array.h"
#include "hexmesh/hex_dominant_mesh.h"

// One chain per const-edge polyline, in walking order (a closed chain repeats
// its first node at its end), with its const-edge id; a polyline cut into
// several chains (at a fixed node, a branch, or an id used twice) keeps its
// id on the first chain and gives the others the smallest unused ids.
// allEdges 1 takes every edge with a const-edge id, any other value only
// those that a volume element uses. Uses the edges' scratch integers.
// Returns 1.
int KvMeshMakeConstEdgeChain(KvHexDominantMesh& mesh, KvArray<int>& ids, KvArray<KvMeshNodeList>& chains, int allEdges);

// Face groups named alike are merged into the first of them: their faces
// take its id and they are deleted. Returns 1.
int KvMeshRegroupFaceGroup(KvHexDominantMesh& mesh);
