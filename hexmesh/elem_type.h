#pragma once
// Element type codes of the volume mesh and the local numbering of every
// type: corners, edges, faces, and which edges meet at each corner. All
// element records, node lists, readers and writers follow this numbering.

#include <cstdint>

using KvMeshElemType = int32_t;

inline constexpr KvMeshElemType KVMESH_NULLELEM = 0;
inline constexpr KvMeshElemType KVMESH_TRI = 1;
inline constexpr KvMeshElemType KVMESH_QUAD = 2;
inline constexpr KvMeshElemType KVMESH_TET = 3;
inline constexpr KvMeshElemType KVMESH_PYRAMID = 4;
inline constexpr KvMeshElemType KVMESH_PRISM = 5;
inline constexpr KvMeshElemType KVMESH_HEX = 6;
inline constexpr KvMeshElemType KVMESH_HEX7 = 7;

inline constexpr int KVMESH_MAX_NODE = 8;
inline constexpr int KVMESH_MAX_EDGE = 12;
inline constexpr int KVMESH_MAX_FACE = 6;

// Indexed by type code; the low four bits of a state word hold the code and
// only codes 0 to 7 occur, so the tables are padded to 16 entries.
inline constexpr int32_t KvMeshNumNodeTable[16] = {0, 3, 4, 4, 5, 6, 8, 7};
inline constexpr int32_t KvMeshNumEdgeTable[16] = {0, 3, 4, 6, 8, 9, 12, 11};
inline constexpr int32_t KvMeshNumFaceTable[16] = {0, 1, 1, 4, 5, 5, 6, 6};

// Corners of edge slot i, first corner first.
inline constexpr int8_t KvMeshEdgeTable[8][KVMESH_MAX_EDGE][2] = {
    {},
    {{0, 1}, {1, 2}, {2, 0}},
    {{0, 1}, {1, 2}, {2, 3}, {3, 0}},
    {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}},
    {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 4}, {2, 4}, {3, 4}},
    {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 4}, {2, 5}, {3, 4}, {4, 5}, {5, 3}},
    {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 5}, {2, 6}, {3, 7}, {4, 5}, {5, 6}, {6, 7}, {7, 4}},
    {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 5}, {2, 6}, {3, 6}, {4, 5}, {5, 6}, {6, 4}},
};

// Corner count of face slot i (3 or 4).
inline constexpr int8_t KvMeshFaceSizeTable[8][KVMESH_MAX_FACE] = {
    {}, {3}, {4}, {3, 3, 3, 3}, {4, 3, 3, 3, 3}, {3, 3, 4, 4, 4}, {4, 4, 4, 4, 4, 4}, {4, 4, 4, 4, 3, 3},
};

// Corners of face slot i in order; the right-hand normal points out of a
// positive element. -1 fills the fourth place of a triangle.
inline constexpr int8_t KvMeshFaceTable[8][KVMESH_MAX_FACE][4] = {
    {},
    {{0, 1, 2, -1}},
    {{0, 1, 2, 3}},
    {{1, 3, 2, -1}, {0, 2, 3, -1}, {0, 3, 1, -1}, {0, 1, 2, -1}},
    {{0, 1, 2, 3}, {0, 3, 4, -1}, {3, 2, 4, -1}, {2, 1, 4, -1}, {1, 0, 4, -1}},
    {{0, 1, 2, -1}, {3, 5, 4, -1}, {0, 2, 5, 3}, {2, 1, 4, 5}, {1, 0, 3, 4}},
    {{0, 1, 2, 3}, {7, 6, 5, 4}, {0, 3, 7, 4}, {3, 2, 6, 7}, {2, 1, 5, 6}, {1, 0, 4, 5}},
    {{0, 1, 2, 3}, {1, 0, 4, 5}, {2, 1, 5, 6}, {6, 4, 0, 3}, {6, 5, 4, -1}, {2, 6, 3, -1}},
};

// Corner i is the common end of these two edge slots.
inline constexpr int8_t KvMeshCornerEdgeTable[8][KVMESH_MAX_NODE][2] = {
    {},
    {{2, 0}, {0, 1}, {1, 2}},
    {{3, 0}, {0, 1}, {1, 2}, {2, 3}},
    {{2, 0}, {0, 1}, {1, 2}, {3, 4}},
    {{3, 0}, {0, 1}, {1, 2}, {2, 3}, {4, 5}},
    {{2, 0}, {0, 1}, {1, 2}, {8, 6}, {6, 7}, {7, 8}},
    {{3, 0}, {0, 1}, {1, 2}, {2, 3}, {11, 8}, {8, 9}, {9, 10}, {10, 11}},
    {{3, 0}, {0, 1}, {1, 2}, {2, 3}, {10, 8}, {8, 9}, {9, 10}},
};

// For side k of face slot f (corner k to corner k+1 of the face), the other
// face of the element that holds that side. Adding an element takes the
// edges of a new face from the faces already chosen through it.
inline constexpr int8_t KvMeshFaceHintTable[8][KVMESH_MAX_FACE][4] = {
    {},
    {},
    {},
    {{2, 1, 3, -1}, {3, 0, 2, -1}, {1, 0, 3, -1}, {2, 0, 1, -1}},
    {{4, 3, 2, 1}, {0, 2, 4, -1}, {0, 3, 1, -1}, {0, 4, 2, -1}, {0, 1, 3, -1}},
    {{4, 3, 2, -1}, {2, 3, 4, -1}, {0, 3, 1, 4}, {0, 4, 1, 2}, {0, 2, 1, 3}},
    {{5, 4, 3, 2}, {3, 4, 5, 2}, {0, 3, 1, 5}, {0, 4, 1, 2}, {0, 5, 1, 3}, {0, 2, 1, 4}},
    {{1, 2, 5, 3}, {0, 3, 4, 2}, {0, 1, 4, 5}, {4, 1, 0, 5}, {2, 1, 3, -1}, {2, 3, 0, -1}},
};

// The face slot in which the edge of each edge slot is looked for when an
// element is added (one of the two faces holding the edge).
inline constexpr int8_t KvMeshEdgeSourceTable[8][KVMESH_MAX_EDGE] = {
    {},
    {},
    {},
    {3, 3, 3, 1, 2, 1},
    {0, 0, 0, 0, 4, 4, 2, 2},
    {4, 3, 2, 4, 3, 2, 4, 3, 2},
    {5, 4, 3, 2, 5, 4, 3, 2, 5, 4, 3, 2},
    {0, 0, 0, 0, 1, 1, 5, 5, 4, 4, 4},
};

inline constexpr bool KvMeshIsElem2dType(int type) { return type == KVMESH_TRI || type == KVMESH_QUAD; }
inline constexpr bool KvMeshIsElem3dType(int type) { return type >= KVMESH_TET && type <= KVMESH_HEX7; }
