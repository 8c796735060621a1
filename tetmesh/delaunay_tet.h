#pragma once
// The constrained Delaunay tetrahedraliser: its object, the records of the
// boundary it restores, and the class-level steps of one run.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/fixed_key_hash_table.h"
#include "foundation/types.h"
#include "foundation/vector.h"
#include "hexmesh/hex_dominant_mesh.h"

class KvTensorField;
class KvBulkElem3dStore;

class KvDelaunayTet {
public:
    KvHexDominantMesh* mesh = nullptr;
    double scale = 1.0;
    KvVec3 offset;
    double tolerance;
    KvArray<KvMeshNodeHandle, 1> initialNode;
    KvFixedLengthToMultiHashTable<KvMeshNodeHandle, 2, 16> edgeToNewNode{1024};
    KvFixedLengthToMultiHashTable<KvMeshNodeHandle, 1, 16> plgToNewNode{1024};

    KvDelaunayTet();
    KvDelaunayTet(const KvDelaunayTet&) = delete;
    KvDelaunayTet& operator=(const KvDelaunayTet&) = delete;

    KVRESULT SetMesh(KvHexDominantMesh* m);
    void SetScaling(double s, const KvVec3& o) {
        scale = s;
        offset = o;
    }
    void GetScaling(double& s, KvVec3& o) const {
        s = scale;
        o = offset;
    }
    void ClearInitialNode() { initialNode.Set(0, nullptr); }
    KVRESULT AddInitialNode(KvMeshNodeHandle n) { return initialNode.Append(n); }

    // Every live node of the mesh into a Delaunay tetrahedralisation of a box
    // around them; the tets go to the mesh (or the bulk store), the box
    // corners become mesh nodes listed in initialNode. 0, or 35202 when some
    // node could not be inserted (such a node that no element uses is
    // deleted from the mesh).
    static int MakeUnconstrainedDelaunayTet(KvHexDominantMesh* mesh, KvDelaunayTet* tet, const KvTensorField* field,
                                            KvBulkElem3dStore* bulk, int64_t bulkSize);
};
