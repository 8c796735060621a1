#pragma once
// Uniform refinement of a tetrahedral mesh: every edge into n pieces, every
// triangle into n^2 and every tet into n^3, conforming across shared edges
// and faces. Edges and triangles carry their new nodes as mid-node lists;
// each tet reads them back into a node grid of its own frame.

#include <vector>

#include "foundation/types.h"
#include "hexmesh/hex_dominant_mesh.h"

// 1 on success; 0 (with a message, no tet changed) for a mesh that holds
// other elements than tets, for n < 1, or when a tet's edges or faces do not
// carry the nodes of the first two steps.
KVRESULT KvMeshSubdivideTetMesh(KvHexDominantMesh* mesh, int n);
KVRESULT KvMeshSubdivideAllEdge(KvHexDominantMesh* mesh, int n);
KVRESULT KvMeshSubdivideAllTriangle(KvHexDominantMesh* mesh, int n);
KVRESULT KvMeshSubdivideAllTet(KvHexDominantMesh* mesh, int n);
// Which diagonal splits the inner octahedra: 0, 1 or 2.
int KvMeshGetTetSubdivisionPattern(KvHexDominantMesh* mesh, KvMeshElem3dHandle tet);
// 1 when the tet was replaced by its n^3 pieces, 0 when left as it was.
KVRESULT KvMeshSubdivideTet(KvHexDominantMesh* mesh, KvMeshElem3dHandle tet, int n, int pattern);
// The face's node grid in the frame of the expected corners: grid[j1 *
// (n + 1) + j2] is the node with weights (n - j1 - j2, j1, j2) on the
// expected corners 0, 1, 2. Only the corners and interior slots are set.
KVRESULT KvMeshGetFaceNodeGrid(KvHexDominantMesh* mesh, std::vector<KvMeshNodeHandle>& grid, KvMeshElem2dHandle face,
                               const KvMeshNodeHandle expected[3], int n);
