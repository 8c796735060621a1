#pragma once
// What keeps a volume mesh from being one: the checks the meshing stage makes
// before it reports its result, so that a run never ends in success with a
// mesh a solver would refuse.

#include <cstdint>

class KvHexDominantMesh;

class KvHdomBatchMeshDefects {
public:
    int64_t nElem3d = 0;
    int64_t invertedOrFlat = 0;   // elements of no positive volume
    int64_t overSharedFaces = 0;  // faces of more than two elements
    int64_t openEdges = 0;        // edges with an odd number of boundary faces

    bool Any() const { return nElem3d == 0 || invertedOrFlat > 0 || overSharedFaces > 0 || openEdges > 0; }
};

// Counts the defects over the live items of the mesh.
KvHdomBatchMeshDefects KvHdomBatchFindMeshDefects(const KvHexDominantMesh& mesh);
