#pragma once
// What keeps a volume mesh from being one: the checks the meshing stage makes
// on a volume mesh it reads and before it reports its result, so that a run
// never ends in success with a mesh a solver would refuse.

#include <cstdint>

class KvHexDominantMesh;

class KvHdomBatchMeshDefects {
public:
    int64_t nElem3d = 0;
    int64_t invertedOrFlat = 0;    // elements of no positive volume
    int64_t overSharedFaces = 0;   // faces of more than two elements
    int64_t openEdges = 0;         // edges with an odd number of boundary faces
    int64_t nonManifoldEdges = 0;  // edges with four, six, ... boundary faces

    // Defects of any mesh; edges where bodies touch count only when the
    // boundary is to be manifold.
    bool Any(bool manifold) const {
        return nElem3d == 0 || invertedOrFlat > 0 || overSharedFaces > 0 || openEdges > 0 ||
               (manifold && nonManifoldEdges > 0);
    }
};

// Counts the defects over the live items of the mesh.
KvHdomBatchMeshDefects KvHdomBatchFindMeshDefects(const KvHexDominantMesh& mesh);
