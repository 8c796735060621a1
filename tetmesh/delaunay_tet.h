#pragma once
// The constrained Delaunay tetrahedraliser: its object, the records of the
// boundary it restores, and the class-level steps of one run. A run copies
// the boundary faces of the mesh into shells, tetrahedralises the nodes,
// recovers the boundary edges and faces, deletes the tets outside the
// boundary and gives the const edges their ids back.

#include <cstdint>

#include "foundation/array.h"
#include "foundation/fixed_key_hash_table.h"
#include "foundation/key_store.h"
#include "foundation/pooled_list.h"
#include "foundation/types.h"
#include "foundation/vector.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_key_store.h"
#include "shell/shell.h"

class KvTensorField;
class KvBulkElem3dStore;
class KvBubbleInterrupt;

// A const edge of the mesh as it was before the run, by its end-node keys.
struct KvDelaunayTetConstEdge {
    int32_t constEdgeId = -1;
    int32_t nodeKey[2] = {0, 0};
    // Keys of the nodes that boundary recovery put on the edge, in order.
    KvArray<int32_t, 2> newNodeKey;
};

using KvDelaunayTetConstEdgeItem = KvListItem<KvDelaunayTetConstEdge>;

// A quad of the boundary shell that face recovery split into two triangles.
struct KvDelaunayTetSplitQuad {
    KvShellPolygonHandle quad = nullptr;  // holds the first triangle after the split
    KvShellPolygonHandle addedTriangle = nullptr;
    KvShellVertexHandle vertex[4] = {nullptr, nullptr, nullptr, nullptr};
};

// Owned by the meshing stage for the whole run. Shell vertices carry the
// search key of their mesh node in attribute 0; polygons the search key of
// their elem2d in attribute 0 and its face-group id in attribute 1.
class KvDelaunayTetBoundary {
public:
    KvShell quadShell;
    KvShell boundaryShell;
    KvArray<KvDelaunayTetSplitQuad, 1> splitQuad;
    KvArray<KvMeshNodeHandle, 1> createdNode;
    KvArray<int32_t, 1> createdConstEdgeNodeKey;
};

class KvDelaunayTet {
public:
    KvHexDominantMesh* mesh = nullptr;
    KvMeshNodeKeyStore* recoveredEdgeKey = nullptr;
    KvMeshNodeKeyStore* boundaryFaceKey = nullptr;
    double scale = 1.0;
    KvVec3 offset;
    double tolerance;
    KvArray<KvMeshNodeHandle, 1> initialNode;
    KvListContainer<KvDelaunayTetConstEdge> constEdgeList;
    KvFixedLengthToMultiHashTable<KvDelaunayTetConstEdgeItem*, 2> constEdgeTable{1024};
    KvFixedLengthToMultiHashTable<KvMeshNodeHandle, 2, 16> edgeToNewNode{1024};
    KvFixedLengthToMultiHashTable<KvMeshNodeHandle, 1, 16> plgToNewNode{1024};

    KvDelaunayTet();
    ~KvDelaunayTet();
    KvDelaunayTet(const KvDelaunayTet&) = delete;
    KvDelaunayTet& operator=(const KvDelaunayTet&) = delete;

    // Empties the const-edge records and the tables and deletes the mesh's
    // scratch shell; does nothing to a mesh that was never bound.
    KVRESULT CleanUp();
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

    // ---- The main run ---------------------------------------------------------
    // 0, 35200 (an edge not recovered), 35201 (the boundary faces could not
    // all be marked) or 35202 (a node could not be inserted).
    static int MakeConstrainedDelaunayTet(KvDelaunayTetBoundary* boundary, KvHexDominantMesh* mesh,
                                          KvBulkElem3dStore* bulk, int64_t bulkSize, const KvTensorField* field,
                                          KvDelaunayTet* tet, KvBubbleInterrupt* interrupt, int autoScale,
                                          int fastSideCheck, int extraBoundaryEnforcement, int nThread);

    // Records every const edge of the mesh by its end-node keys.
    KVRESULT PreserveBoundaryStructure(KvHexDominantMesh* m);
    // Copies the faces that bound the volume (quads only when asked) into the
    // shell; with deleteFaces they are then deleted from the mesh.
    static KVRESULT MakeBoundaryShell(KvShell* shell, KvHexDominantMesh* m, int deleteFaces, int quadsOnly);
    static KVRESULT CollectBoundaryNodeKey(KvKeyStore* keys, KvShell* shell, KvHexDominantMesh* m);
    // Deletes the box corners with every tet that uses them.
    KVRESULT DeleteInitialTet(KvBulkElem3dStore* bulk);
    // Gives the const-edge ids back to the edges along each recorded edge.
    KVRESULT RestoreConstEdgeId(KvHexDominantMesh* m);

    // ---- Unconstrained insertion -------------------------------------------------
    // Every live node of the mesh into a Delaunay tetrahedralisation of a box
    // around them; the tets go to the mesh (or the bulk store), the box
    // corners become mesh nodes listed in initialNode. 0, or 35202 when some
    // node could not be inserted (such a node that no element uses is
    // deleted from the mesh).
    static int MakeUnconstrainedDelaunayTet(KvHexDominantMesh* mesh, KvDelaunayTet* tet, const KvTensorField* field,
                                            KvBulkElem3dStore* bulk, int64_t bulkSize);

    // The record of the const-edge segment between the two node keys, or null.
    KvDelaunayTetConstEdge* FindConstEdgeRecord(uint32_t keyA, uint32_t keyB);

private:
    void DeleteKeyStores();
};

// The one allocator of const-edge records shared by every tetrahedraliser.
KvListAllocator<KvDelaunayTetConstEdge>& KvDelaunayTetConstEdgeAllocator();
