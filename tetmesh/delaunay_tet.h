#pragma once
// The constrained Delaunay tetrahedraliser: its object, the records of the
// boundary it restores, and the class-level steps of one run. A run copies
// the boundary faces of the mesh into shells, tetrahedralises the nodes,
// recovers the boundary edges and faces, deletes the tets outside the
// boundary and gives the const edges their ids back.

#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/array.h"
#include "foundation/fixed_key_hash_table.h"
#include "foundation/hash_table.h"
#include "foundation/inside.h"
#include "foundation/key_store.h"
#include "foundation/matrix.h"
#include "foundation/plane.h"
#include "foundation/pooled_list.h"
#include "foundation/types.h"
#include "foundation/vector.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/node_key_store.h"
#include "shell/shell.h"

class KvTensorField;
class KvBulkElem3dStore;
class KvBubbleInterrupt;
class KvShellLattice;
template <typename Key>
class KvFlatKeySet;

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

// The exterior-tet deletion's mark of each slot of the mesh's 3-D elements:
// 0 undecided, then inside, outside or waiting for its own test.
using KvDelaunayTetMarks = KvArray<uint8_t>;

// Inside or outside of the solid bounded by the boundary shell (its live
// polygons), for the exterior-tet deletion; answers a KvSide. Asks a voxel
// lattice over the shell once one is built, and the shell's own ray count
// where the lattice cannot decide. Safe to call from several threads at once.
class KvDelaunayTetSideTest {
public:
    const KvShell* shell = nullptr;
    std::unique_ptr<KvShellLattice> lattice;

    explicit KvDelaunayTetSideTest(const KvShell* s);
    ~KvDelaunayTetSideTest();
    KvDelaunayTetSideTest(const KvDelaunayTetSideTest&) = delete;
    KvDelaunayTetSideTest& operator=(const KvDelaunayTetSideTest&) = delete;

    // The lattice over the shell's live polygons; without one (it could not
    // be built) every point goes to the shell. For few queries it is coarse,
    // without sub-lattice or kept planes: the same answers from less memory.
    KVRESULT BuildLattice(KvShell* s, bool fewQueries = false);
    KvSide CheckInsideSolid(const KvVec3& p) const;
};

// One boundary quad whose diagonal recovery split at a node: the quad's
// nodes in the order of its polygon, and the node at the centre of its fan.
struct KvDelaunayTetQuadApex {
    KvMeshNodeHandle quadNode[4];
    KvMeshNodeHandle apexNode;
};

// The plan for hiding node c that lies on the segment a-b: c is pushed into
// the volume and two tets on the triangles (a, b, e) and (a, b, d) close the
// dent, those triangles becoming the boundary.
struct KvDelaunayTetCoverConfig {
    KvMeshNodeHandle node;
    KvVec3 savedPosition;
    KvVec3 displacement;
    KvMeshElem2dHandle oldTriangle[4];
    KvMeshNodeHandle newTetNode[2][4];
    KvMeshElem3dHandle newTet[2];
    KvMeshNodeHandle newTriangleNode[2][3];
    int32_t newTriangleFaceGroup[2] = {-1, -1};
};

// The run's result when a node could not be inserted.
inline constexpr int KV_DELAUNAY_NODE_INSERTION_FAILURE = 35202;

// The mesh node with the search key (a null handle when there is none).
inline KvMeshNodeHandle KvMeshNodeOfKey(const KvHexDominantMesh* mesh, int32_t key) {
    return mesh->FindNodeFromSearchKey(static_cast<uint32_t>(key));
}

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
    // Polled during recovery, also inside the walks (at most once a second).
    KvBubbleInterrupt* interrupt = nullptr;
    uint32_t lastPollSecond = 0;
    // Set as the last second polled, so that the next poll asks at once.
    static constexpr uint32_t kPollAtOnce = UINT32_MAX;
    // The nodes boundary recovery may add, counted from the mesh's node
    // count when recovery began; 0 while no recovery has begun.
    int64_t recoveryNodeLimit = 0;
    int64_t recoveryNodeStart = 0;
    bool recoveryStopped = false;
    // The tets the piercing walks may make, kept or undone, and those made
    // so far: a walk that dead-ends deletes its nodes, so the node allowance
    // alone lets the same splits be made and undone without end.
    int64_t recoveryWorkLimit = 0;
    int64_t recoveryWork = 0;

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

    // ---- Edge recovery -------------------------------------------------------------
    static KVRESULT RecoverEdgeAll(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk, KvDelaunayTet* tet,
                                   KvBubbleInterrupt* interrupt, KvKeyStore* boundaryNodeKey,
                                   KvArray<KvMeshNodeHandle, 1>& createdNode,
                                   KvArray<int32_t, 1>& createdConstEdgeNodeKey, int& edgeFailureCount,
                                   KvArray<KvMeshNodeHandle>& unrecoveredEdge, KvDelaunayTetBoundary* boundary,
                                   int nThread);
    // Node pairs of the shell edges that are not mesh edges; the keys of those
    // that are go to recoveredEdgeKey.
    static KVRESULT EnumerateUnconstrainedEdge(KvDelaunayTet* tet, KvArray<KvMeshNodeHandle>& pair, KvShell* shell);
    static KVBOOL IsQuadWithoutDiagonal(KvHexDominantMesh* mesh, KvDelaunayTetBoundary* boundary,
                                        KvShellPolygonHandle polygon);
    static KVRESULT CollectNodeOfUnconstrainedEdge(KvKeyStore* keys, KvHexDominantMesh* mesh,
                                                   KvDelaunayTetBoundary* boundary);
    // One diagonal of a boundary quad made a mesh edge by flips alone.
    static KVRESULT RecoverQuadDiagonal(KvHexDominantMesh* mesh, KvDelaunayTet* tet,
                                        KvArray<KvMeshNodeHandle>& created, KvShell* shell,
                                        KvShellPolygonHandle polygon);
    static KVRESULT RecoverEdge(KvHexDominantMesh* mesh, KvDelaunayTet* tet, KvMeshNodeHandle start,
                                KvMeshNodeHandle end, KvArray<KvMeshNodeHandle>& created,
                                KvArray<KvMeshNodeHandle>& unrecoveredEdge, KvArray<KvMeshNodeHandle, 1>& createdNode,
                                KvArray<int32_t, 1>& createdConstEdgeNodeKey, int& edgeFailureCount);
    static KVRESULT PierceEdgeRemovingObstacle(KvDelaunayTet* tet, KvArray<KvMeshNodeHandle>& created, int depth,
                                               KvMeshNodeHandle start, KvMeshNodeHandle end, int flipsAllowed);
    // Walks from start to end through the tets, removing what stands in the
    // way; start follows the walk. The obstacle keys (-1 for none) name what
    // the walk went through last.
    static KVRESULT PierceEdge(KvDelaunayTet* tet, KvArray<KvMeshNodeHandle>& created, int64_t& obstacleNodeKey,
                               int64_t& obstacleEdgeKey, int64_t& obstacleFaceKey, KvMeshNodeHandle& start,
                               KvMeshNodeHandle end, int flipsAllowed, int insertionAllowed);
    static KVRESULT RemoveObstacleForEdgePiercing(KvDelaunayTet* tet, KvArray<KvMeshNodeHandle>& created,
                                                  KvArray<KvMeshElem3dHandle, 16>& newTet,
                                                  KvArray<KvMeshElem3dHandle, 16>& oldTet, KvMeshElem2dHandle face);
    // Moves a node along the line a-b to the middle of the stretch over which
    // its tets stay valid; 1 when it moved at least the tolerance.
    static KVRESULT MoveNodeAlongLine(KvDelaunayTet* tet, KvMeshNodeHandle node, const KvVec3& a, const KvVec3& b);
    static KVBOOL IsConstEdgeSegment(KvDelaunayTet* tet, KvMeshNodeHandle a, KvMeshNodeHandle b);
    static KVRESULT PushFarElem3dToBulk(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                        KvDelaunayTetBoundary* boundary, int64_t n, const KvMeshNodeHandle* node);
    // Asks the interrupt object when the clock's second has changed.
    void PollInterrupt();
    // Recovery on a surface that folds, overlaps or collapses can add nodes
    // without end, each split making more crossings: it may add as many as a
    // sound surface of that many polygons and fans could need and then stops,
    // leaving the rest unrecovered (35200 or 35201). Begin sets the allowance
    // once.
    void BeginRecoveryBudget(const KvShell& shell);
    // False once the allowance is spent; says so once.
    bool MayAddRecoveryNode();
    // Charges the tets a walk made; false once the work allowance is spent,
    // which stops recovery as a spent node allowance does (says so once).
    bool ChargeRecoveryWork(int64_t tets);

    // ---- Face recovery -------------------------------------------------------------
    static KVRESULT RecoverFaceAll(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk, KvDelaunayTet* tet,
                                   KvBubbleInterrupt* interrupt, KvKeyStore* boundaryNodeKey,
                                   KvArray<KvMeshNodeHandle, 1>& createdNode, KvDelaunayTetBoundary* boundary,
                                   int nThread);
    static KVRESULT RecoverQuadByFlip(KvHexDominantMesh* mesh, KvDelaunayTet* tet, KvShell* shell,
                                      KvShellPolygonHandle polygon);
    static KVRESULT SplitRecoveredQuad(KvHexDominantMesh* mesh, KvDelaunayTet* tet, KvDelaunayTetBoundary* boundary,
                                       KvShellPolygonHandle polygon);
    static KVRESULT SplitUnrecoveredQuad(KvArray<KvMeshNodeHandle, 1>& createdNode, KvHexDominantMesh* mesh,
                                         KvDelaunayTet* tet, KvDelaunayTetBoundary* boundary,
                                         KvShellPolygonHandle polygon);
    // `created` is the per-polygon list of created nodes.
    static KVRESULT RecoverTriangle(KvHexDominantMesh* mesh, KvDelaunayTet* tet,
                                    KvArray<KvMeshNodeHandle, 1>& createdNode, KvArray<KvMeshNodeHandle>& created,
                                    KvShell* shell, KvShellPolygonHandle polygon);
    static KVRESULT RecoverPolygon(KvDelaunayTet* tet, KvArray<KvMeshNodeHandle>& created, int n,
                                   const KvMeshNodeHandle* node, int flipsAllowed, int insertionAllowed,
                                   uint32_t polygonKey, int32_t faceGroupId);
    // The tets that meet the polygon, the mesh edges that cross it and the
    // nodes in it (its own corners left out), with its plane.
    static KVRESULT FindPolygonIntersection(KvDelaunayTet* tet, KvArray<KvMeshElem3dHandle>& tets,
                                            KvArray<KvMeshEdgeHandle>& crossing, KvArray<KvMeshNodeHandle>& onPolygon,
                                            KvPlane& plane, int n, const KvMeshNodeHandle* node);
    static KVBOOL CheckTetPolygonIntersection(KvDelaunayTet* tet, KvMeshElem3dHandle t, const KvPlane& plane,
                                              const KvMatrix4x4& frame, int n, const KvVec2* polygon,
                                              const KvFlatKeySet<uint32_t>* knownEdge, KvArray<KvMeshEdgeHandle>& edges,
                                              KvArray<KvMeshNodeHandle>& nodes);
    // Lists the boundary polygons that are not mesh faces (their node keys,
    // a console line each); with a face list, the recovered faces without a
    // face group are marked and listed.
    static KVRESULT ReportUnrecoveredFace(KvArray<KvMeshElem2dHandle>* faceList, KvKeyStore* nodeKeys,
                                          KvHexDominantMesh* mesh, KvDelaunayTetBoundary* boundary);

    // ---- Exterior-tet deletion ------------------------------------------------------
    static KVRESULT DeleteExteriorTet(int& faceFailure, KvDelaunayTetBoundary* boundary, KvHexDominantMesh* mesh,
                                      KvBulkElem3dStore* bulk, int64_t bulkSize, KvDelaunayTet* tet,
                                      KvKeyStore* boundaryNodeKey, int fastSideCheck, int nThread);
    // Fills boundaryFaceKey with the faces that make up the polygons; mode 0
    // finds split polygons by a flood over their faces, mode 1 lists every
    // polygon that is not one mesh triangle. 0 when a polygon's faces could
    // not be found (mode 0).
    static KVRESULT MarkBoundaryTriangle(KvDelaunayTet* tet, KvArray<KvShellPolygonHandle>& unmarked, KvShell* shell,
                                         int mode);
    static KVBOOL IsBoundaryTriangleClosed(KvDelaunayTet* tet);
    static KVRESULT FreezeInternalFacePolygon(KvDelaunayTet* tet, KvArray<KvShellPolygonHandle>& list, KvShell* shell);
    static KVRESULT DeleteOutsideTetInBulkBatch(KvShell* shell, const KvDelaunayTetSideTest* side,
                                                KvHexDominantMesh* mesh, KvDelaunayTet* tet, KvBulkElem3dStore* bulk,
                                                int64_t bulkSize, int64_t nSorted, const double* sortedCoordinate,
                                                const uint32_t* sortedKey, int nThread, int64_t nUnmarked,
                                                const KvShellPolygonHandle* unmarked, int method);
    static KVRESULT DeleteOutsideTet(KvDelaunayTet* tet, KvShell* shell, const KvDelaunayTetSideTest* side,
                                     int preTest, int nThread, int64_t nUnmarked,
                                     const KvShellPolygonHandle* unmarked);
    static KVRESULT PreTestTetNearUnmarkedPolygon(KvDelaunayTet* tet, KvDelaunayTetMarks& mark, KvShell* shell,
                                                  const KvDelaunayTetSideTest* side, int64_t n,
                                                  const KvShellPolygonHandle* polygon);
    // Marks whole regions of tets inside (1) or outside (2) from the answer
    // at the centre of one of their tets; the number of tests made.
    static int64_t MarkOutsideTetWhenBoundaryWasRecovered(KvDelaunayTet* tet, KvDelaunayTetMarks& mark, int64_t n,
                                                          const KvMeshElem3dHandle* list,
                                                          const KvDelaunayTetSideTest* side, int nThread);
    static KVRESULT DeleteOutsideTetExhaustive(KvDelaunayTet* tet, KvShell* shell, const KvDelaunayTetSideTest* side,
                                               int nThread);
    static KVRESULT MarkOutsideTetExhaustive(KvDelaunayTet* tet, KvDelaunayTetMarks& mark,
                                             const KvDelaunayTetSideTest* side, int nThread);

    // The record of the const-edge segment between the two node keys, or null.
    KvDelaunayTetConstEdge* FindConstEdgeRecord(uint32_t keyA, uint32_t keyB);

    // ---- Hiding nodes created on quads and const edges (hide_recovery_node.cpp) ---
    // 1 when at least one node was hidden.
    static int HideNodeCreatedOnQuad(KvDelaunayTet* tet, KvShell* boundaryShell, int nThread);
    static int CoverNodeCreatedOnConstEdge(KvDelaunayTet* tet);
    // 1 when c was hidden; else 0 with the new tets deleted and c back.
    static int CoverNode(KvDelaunayTet* tet, KvMeshNodeHandle a, KvMeshNodeHandle b, KvMeshNodeHandle c,
                         std::mutex* meshMutex);
    static int GetCoverConfiguration(KvDelaunayTet* tet, KvDelaunayTetCoverConfig& cfg, KvMeshNodeHandle a,
                                     KvMeshNodeHandle b, KvMeshNodeHandle c);
    // The nodes of a triangle or quad of a boundary shell (by the vertices'
    // node keys); 0 with n = 0 when one is missing.
    static int GetPolygonNode(KvDelaunayTet* tet, KvShell* shell, KvShellPolygonHandle polygon, int& n,
                              KvMeshNodeHandle node[4]);
    // The node that forms a boundary triangle with every side of the quad.
    static KvMeshNodeHandle FindApexNodeOfQuad(KvDelaunayTet* tet, const KvMeshNodeHandle q[4]);
    struct HideNodeCreatedOnQuad_FindApexNode_ThreadInfo;
    static void HideNodeCreatedOnQuad_FindApexNode(HideNodeCreatedOnQuad_FindApexNode_ThreadInfo* info);

    // ---- Suppression of nodes created for boundary recovery (suppress_recovery_node.cpp)
    // Collapses away what it can of the created nodes (gentle volume test),
    // then smooths the rest and drops from the lists the nodes no tet uses.
    static void SuppressNodeCreatedForBoundaryRecovery(KvHexDominantMesh* mesh, KvDelaunayTet* tet,
                                                       KvDelaunayTetBoundary* boundary);
    // The same without the volume test, with node insertion and swapping.
    static void ForceSuppressNodeCreatedForBoundaryRecovery(KvHexDominantMesh* mesh, KvDelaunayTet* tet,
                                                            KvDelaunayTetBoundary* boundary);
    // 1 when the node was collapsed away through one of its boundary edges
    // (into *staying, when given).
    static int SuppressNode(KvDelaunayTet* tet, KvMeshNodeHandle node, double threshold, int multiStep,
                            int insertion, KvMeshNodeHandle* staying = nullptr);
    static int DeleteNodeCreatedOnConstEdge(KvDelaunayTet* tet, double threshold, int multiStep, int insertion);
    static int SuppressApexNodeOfQuad(KvDelaunayTet* tet, KvShell* quadShell, KvShellPolygonHandle polygon);
    static int RepairMissingQuad(KvDelaunayTet* tet, KvShell* quadShell, KvShellPolygonHandle polygon);
    static void SmoothNodeCreatedForBoundaryRecovery(KvHexDominantMesh* mesh, KvDelaunayTet* tet,
                                                     KvDelaunayTetBoundary* boundary);
    static int SmoothCreatedNode(KvDelaunayTet* tet, KvMeshNodeHandle node);
    static void SmoothConstEdgeNode(KvDelaunayTet* tet);
    // The boundary polygons that are still not in the mesh.
    static void MakeUnrecoveredShell(KvShell* out, KvHexDominantMesh* mesh, KvDelaunayTet* tet,
                                     KvDelaunayTetBoundary* boundary);

private:
    void DeleteKeyStores();
};

// The one allocator of const-edge records shared by every tetrahedraliser.
KvListAllocator<KvDelaunayTetConstEdge>& KvDelaunayTetConstEdgeAllocator();
