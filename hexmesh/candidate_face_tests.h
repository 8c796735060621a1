#pragma once
// The quad test of all six faces of a hexahedron candidate at once, for the
// hex-forcing pass, which classifies the faces of every candidate it meets.

#include "hexmesh/hex_dominant_mesh.h"

// TestQuadOfPotentialHexOrPrism on each face of the candidate (faces taken
// from its eight nodes by MakeFaceListFromNodeList); the failing faces'
// indices go to problem, in face order, and their findings to info.
// Returns how many failed.
int KvMeshTestQuadsOfPotentialHex(const KvHexDominantMesh& mesh, KvPotentialHexQuadInfo info[6], int problem[6],
                                  const KvMeshNodeHandle node[8], const KvMeshNodeHandle face[6][4]);
