#pragma once
// A place on the mesh as the boundary crawler holds it: a kind and the item
// of that kind, with the point itself.

#include "foundation/vector.h"
#include "hexmesh/mesh_handle.h"

inline constexpr int KVMESH_LOCATION_NONE = 0;
inline constexpr int KVMESH_LOCATION_NODE = 1;
inline constexpr int KVMESH_LOCATION_EDGE = 2;
inline constexpr int KVMESH_LOCATION_ELEM2D = 3;
inline constexpr int KVMESH_LOCATION_ELEM3D = 4;

struct KvMeshLocation {
    int kind = KVMESH_LOCATION_NONE;
    KvMeshNodeHandle nodeHd;
    KvMeshElem3dHandle elem3dHd;
    KvMeshElem2dHandle elem2dHd;
    KvMeshEdgeHandle edgeHd;
    KvVec3 pos;
};
