#pragma once
// Local wall thickness of a thin-walled solid read off its tetrahedra: a
// tetrahedron with one face on one side of the wall and its opposite corner
// on the other spans the wall, and that corner's height over the face is
// the thickness there.

#include "hexmesh/hex_dominant_mesh.h"

// The thickness that tetrahedron elem gives at node; 1 with it, or 0 with
// thickness 0. angle (radians) loosens how far the far corner's foot may
// fall outside the face.
int KvMeshEstimateThicknessOnTet(const KvHexDominantMesh& mesh, double& thickness, KvMeshNodeHandle node,
                                 KvMeshElem3dHandle elem, const double* angle);
// The average over the node's tetrahedra that give one; only surface nodes
// (kind 1) get an estimate. 1 with it, or 0 with thickness 0.
int KvMeshEstimateThicknessOnNode(const KvHexDominantMesh& mesh, double& thickness, KvMeshNodeHandle node,
                                  const double* angle);
