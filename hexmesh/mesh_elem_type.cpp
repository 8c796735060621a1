/*
 * Looks up how many nodes or edges an element type has, using tables indexed by the type itself; a
 * type outside KVMESH_TRI..KVMESH_HEX7 prints an error and yields 0.
 */
#include "hexmesh/hex_dominant_mesh.h"

int KvHexDominantMesh::GetNumNodeFromElemType(int type) {
    if (type >= KVMESH_TRI && type <= KVMESH_HEX7) return KvMeshNumNodeTable[type];
    KvErrorPrintf("KvHexDominantMesh::GetNumNodeFromElemType()\n");
    KvErrorPrintf("  Unknown element type.\n");
    return 0;
}

int KvHexDominantMesh::GetNumEdgeFromElemType(int type) {
    if (type >= KVMESH_TRI && type <= KVMESH_HEX7) return KvMeshNumEdgeTable[type];
    KvErrorPrintf("KvHexDominantMesh::GetNumEdgeFromElemType()\n");
    KvErrorPrintf("  Unknown element type.\n");
    return 0;
}
