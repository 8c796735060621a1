#pragma once
// Candidate tests that share their lookups: the quad test of all six faces
// of a hexahedron candidate at once, for the hex-forcing pass, which
// classifies the faces of every candidate it meets, and the conversion's
// tests that hand on what they found to the element's creation.

#include "hexmesh/hex_dominant_mesh.h"

// TestQuadOfPotentialHexOrPrism on each face of the candidate (faces taken
// from its eight nodes by MakeFaceListFromNodeList); the failing faces'
// indices go to problem, in face order, and their findings to info.
// Returns how many failed. sideQuad (may be null) gets, per face, false
// when no used quad lies on any of its sides.
int KvMeshTestQuadsOfPotentialHex(const KvHexDominantMesh& mesh, KvPotentialHexQuadInfo info[6], int problem[6],
                                  const KvMeshNodeHandle node[8], const KvMeshNodeHandle face[6][4],
                                  bool sideQuad[6] = nullptr);
// IsHexPrismAssemblable; inside gets the elements made of the nodes, as
// FindElem3dMadeOfNodes lists them.
KVBOOL KvMeshIsHexPrismAssemblable(const KvHexDominantMesh& mesh, int type, const KvMeshNodeHandle node[],
                                   KvMeshElem3dList& inside);
// IsHexPrismConformed; when it passes, faceGroup gets what
// GetFaceGroupIdOfFaces gives, from the same table of faces.
KVBOOL KvMeshIsHexPrismConformed(const KvHexDominantMesh& mesh, int type, const KvMeshNodeHandle node[],
                                 int32_t faceGroup[]);
