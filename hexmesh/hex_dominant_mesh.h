#pragma once
// The hex-dominant volume mesh: nodes, edges, 2-D elements (faces) and 3-D
// elements in paged stores, with every upward relation kept through edits.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/array.h"
#include "foundation/fixed_key_hash_table.h"
#include "foundation/hash_table.h"
#include "foundation/matrix.h"
#include "foundation/pooled_list.h"
#include "foundation/printf.h"
#include "foundation/text.h"
#include "foundation/types.h"
#include "foundation/vector.h"
#include "hexmesh/elem_type.h"
#include "hexmesh/face_key_table.h"
#include "hexmesh/hdom_candidate_threshold.h"
#include "hexmesh/item_store.h"
#include "hexmesh/mesh_group.h"
#include "hexmesh/mesh_handle.h"
#include "hexmesh/mesh_item.h"
#include "hexmesh/mesh_location.h"
#include "hexmesh/node_key_store.h"

class KvBulkElem3dStore;
class KvMeshFileWriter;
class KvTextInputStream;
struct KvMeshLoadMs3Variable;

// Lists handed to and from the mesh's queries; short ones stay on the stack.
using KvMeshNodeList = KvArray<KvMeshNodeHandle, 16>;
using KvMeshEdgeList = KvArray<KvMeshEdgeHandle, 16>;
using KvMeshElem2dList = KvArray<KvMeshElem2dHandle, 16>;
using KvMeshElem3dList = KvArray<KvMeshElem3dHandle, 16>;

// A new element taking the place of the elements it replaces in the user
// lists of its corners and edges as they are deleted: appending it and then
// removing the first of them from a list leaves the list as writing it over
// that one does, without the list moving to a larger block and back.
struct KvMeshHandOver {
    KvMeshElem3dHandle heir;
    // Its corners.
    const KvMeshNodeHandle* node = nullptr;
    // Its corners (bits 0-7) and edge slots (bits 8 on) whose lists it was
    // not appended to.
    uint32_t held = 0;
    // Per replaced element: the edge slots (bits 0-5) and corners (bits 6-9)
    // whose lists the heir is written into in its place, each list at the
    // first element that leaves it.
    const uint16_t* place = nullptr;
};

// Candidate hexahedra and the node scratch of their searches.
using KvMeshHexNodeList = KvArray<KvMeshNodeHandle, 64>;

// What TestQuadOfPotentialHexOrPrism found wrong with a quadrilateral face:
// seventeen 32-bit words.
struct KvPotentialHexQuadInfo {
    enum Problem : int32_t {
        UNKNOWNCONFIG = 1,        // a half triangle exists twice
        SHARETHREENODES = 2,      // a used quad holds a diagonal and shares three nodes
        SHAREDIAGONAL = 3,        // a used quad holds a diagonal and shares only it
        EDGEBECOMESDIAGONAL = 4,  // a side is a diagonal of a used quad
        HALFEXPOSURE = 5,         // one half triangle is used, or used more often
    };
    int32_t problem = 0;
    int32_t reserved = -1;
    int32_t nCommonNode = 0;
    KvMeshNodeHandle commonNode[4];
    int32_t nQuadNode = 0;
    int32_t nOtherNode = 0;
    KvMeshNodeHandle quadNode[4];   // of the tested quad, not in commonNode
    KvMeshNodeHandle otherNode[4];  // of the compared face, not in commonNode
};
static_assert(sizeof(KvPotentialHexQuadInfo) == 17 * 4);

// How ClassifyBoundaryNode sees a node: 0 interior, 1 corner, 2 ridge
// (with its two ridge edges), 3 smooth surface.
struct KvMeshBoundaryNodeClass {
    int kind = 0;
    KvMeshEdgeHandle ridgeEdge[2];
};

// IsBoundaryElem2d's answers kept by face while the mesh is not edited:
// the whole-mesh manifold walks ask about each boundary face from every
// edge and node of it. Whoever edits the mesh clears it.
class KvMeshBoundaryFaceMemo {
public:
    void Clear() { known_.assign(known_.size(), 0); }
    // The kept answer for a live face, else ask() (kept for a live face).
    template <class Ask>
    int Get(bool live, KvMeshElem2dHandle face, Ask&& ask) {
        const uint32_t i = face.Get();
        if (live && i < known_.size() && known_[i] != 0) return known_[i] - 1;
        const int answer = ask();
        if (live) {
            if (i >= known_.size()) known_.resize(size_t{i} + 1 + i / 2, 0);
            known_[i] = static_cast<uint8_t>(answer != 0 ? 2 : 1);
        }
        return answer != 0 ? 1 : 0;
    }

private:
    std::vector<uint8_t> known_;  // 0 unknown, 1 not boundary, 2 boundary
};

class KvKeyStore;
class KvShell;
class KvShellLattice;
class KvShlExtInfo;

class KvHexDominantMesh {
public:
    // ---- Members (public: the readers, writers and tests inspect them) -----
    // The boundary of elem3d sets as a shell, made on first need by
    // GetBoundaryShellOfElem3dSet and reused (one thread at a time).
    std::unique_ptr<KvShell> scratchShell;
    // What the face and element records carry to find this mesh.
    const uint16_t meshId;
    int conformityFlag = 0;       // 1 while no triangle lies inside a used quadrilateral
    int constrainedEdgeFlag = 0;  // a constrained edge lost its last volume user

    KvListAllocator<KvMeshConstEdgeProp> constEdgeAllocator{256};
    KvListAllocator<KvMeshFaceGroupProp> faceGroupAllocator{256};
    KvListAllocator<KvMeshNodeGroup> nodeGroupAllocator{256};
    KvListAllocator<KvMeshElem3dGroup> elem3dGroupAllocator{256};
    KvListAllocator<KvMeshYRecord> yRecordAllocator{256};
    KvListAllocator<KvMeshFrontBackPair> frontBackPairAllocator{256};
    KvListAllocator<KvMeshVolume> volumeAllocator{128};

    int nodeSerialCacheValid = 0;
    KvMeshItemStore<KvMeshNode> nodeStore;
    int edgeSerialCacheValid = 0;
    KvMeshItemStore<KvMeshEdge> edgeStore;
    int elem2dSerialCacheValid = 0;
    KvMeshItemStore<KvMeshElem2d> elem2dStore;
    int elem3dSerialCacheValid = 0;
    KvMeshItemStore<KvMeshElem3d> elem3dStore;
    // Sorted node search keys of every live triangle and quadrilateral.
    KvMeshFaceMultiTable<KvMeshElem2dHandle, 3> triangleTable{1024};
    KvMeshFaceMultiTable<KvMeshElem2dHandle, 4> quadTable{1024};

    int loadingSerialCacheValid = 0;
    KvListAllocator<KvMeshLoading> loadingAllocator{4096};
    KvListContainer<KvMeshLoading> loadingList{&loadingAllocator};
    KvHashTable<KvMeshLoadingItem*> loadingTable{1024};

    KvListContainer<KvMeshConstEdgeProp> constEdgeList{&constEdgeAllocator};
    KvListContainer<KvMeshFaceGroupProp> faceGroupList{&faceGroupAllocator};
    KvListContainer<KvMeshNodeGroup> nodeGroupList{&nodeGroupAllocator};
    KvListContainer<KvMeshElem3dGroup> elem3dGroupList{&elem3dGroupAllocator};
    KvListContainer<KvMeshYRecord> yRecordList{&yRecordAllocator};
    KvListContainer<KvMeshFrontBackPair> frontBackPairList{&frontBackPairAllocator};
    KvListContainer<KvMeshVolume> volumeList{&volumeAllocator};

    KvListAllocator<KvMeshEdgeMidNode> edgeMidNodeAllocator{128};
    KvListContainer<KvMeshEdgeMidNode> edgeMidNodeList{&edgeMidNodeAllocator};
    KvHashTable<KvMeshEdgeMidNodeItem*> edgeMidNodeTable{16};
    KvListAllocator<KvMeshEl2dMidNode> el2dMidNodeAllocator{128};
    KvListContainer<KvMeshEl2dMidNode> el2dMidNodeList{&el2dMidNodeAllocator};
    KvHashTable<KvMeshEl2dMidNodeItem*> el2dMidNodeTable{16};

    // Search keys only count up, over the whole life of the object.
    uint32_t nodeKeyCounter = 0;
    uint32_t edgeKeyCounter = 0;
    uint32_t elem2dKeyCounter = 0;
    uint32_t elem3dKeyCounter = 0;  // also the ids of 3-D element groups
    int32_t faceGroupIdCounter = 0;
    int32_t constEdgeIdCounter = 0;
    int32_t nodeGroupIdCounter = 0;
    int32_t frontBackPairIdCounter = 0;
    int32_t volumeIdCounter = 0;

    KvHashTable<KvMeshNodeHandle> nodeKeyTable{1024, true};
    KvHashTable<KvMeshEdgeHandle> edgeKeyTable{1024, true};
    KvHashTable<KvMeshElem2dHandle> elem2dKeyTable{1024, true};
    KvHashTable<KvMeshElem3dHandle> elem3dKeyTable{1024, true};
    KvHashTable<KvMeshConstEdgeItem*> constEdgeIdTable{1024};
    KvHashTable<KvMeshFaceGroupItem*> faceGroupIdTable{1024};
    KvHashTable<KvMeshNodeGroupItem*> nodeGroupIdTable{1024};
    KvHashTable<KvMeshElem3dGroupItem*> elem3dGroupIdTable{1024};

    int bboxCacheValid = 0;
    KvVec3 bboxMin, bboxMax;
    int autoDelete = 1;
    int preserveConstEdge = 0;
    // While set, edits neither enter nor leave the triangle and quad tables
    // and the edge, face and element key tables: for a long run of edits
    // that reads none of them (elements added on known faces) and is
    // followed by RebuildSearchTables, which makes them afresh from the
    // stores.
    int staleSearchTables = 0;
    // Whether the elements' records mostly miss the caches: from here on the
    // large-mesh prefetches pay, below it they are only extra work.
    bool IsPastCaches() const { return elem3dStore.nSlot >= int64_t{1} << 18; }
    KvString commandLine;
    // Carried only by MS3 files (meshio/).
    KvMeshMarkerLists markers;
    // Name of the file the mesh was last loaded from (LoadGeneral).
    KvString fileName;

    KvHexDominantMesh();
    ~KvHexDominantMesh();
    KvHexDominantMesh(const KvHexDominantMesh&) = delete;
    KvHexDominantMesh& operator=(const KvHexDominantMesh&) = delete;

    // ---- Object, tables and lookups ----------------------------------------
    KVRESULT CleanUp();
    KVRESULT CollectGarbage();
    // On nThread threads: each table is filled by one of them, the faces'
    // corner keys are gathered on all; the tables end as one thread leaves
    // them.
    void RebuildSearchTables(int nThread = 1);
    KVRESULT CompactSearchTables();

    KvMeshNodeHandle FindNodeFromSearchKey(uint32_t key) const { return nodeKeyTable.FindElement(key); }
    KvMeshEdgeHandle FindEdgeFromSearchKey(uint32_t key) const { return edgeKeyTable.FindElement(key); }
    KvMeshElem2dHandle FindElem2dFromSearchKey(uint32_t key) const { return elem2dKeyTable.FindElement(key); }
    KvMeshElem3dHandle FindElem3dFromSearchKey(uint32_t key) const { return elem3dKeyTable.FindElement(key); }

    KVBOOL FindEdgeByNodes(KvMeshEdgeHandle& edge, KvMeshNodeHandle a, KvMeshNodeHandle b) const;
    KvMeshEdgeHandle FindEdge(KvMeshNodeHandle a, KvMeshNodeHandle b) const;
    KVBOOL FindElem2dIncludingNodes(KvArray<KvMeshElem2dHandle, 128>& list, int n, const KvMeshNodeHandle node[]) const;
    KVBOOL FindElem3dIncludingNodes(KvArray<KvMeshElem3dHandle, 128>& list, int n, const KvMeshNodeHandle node[]) const;
    // The live face on these corners (a quadrilateral also in this cyclic
    // order, either direction), or null.
    KvMeshElem2dHandle FindElem2dFromNodeList(int type, const KvMeshNodeHandle node[]) const;
    // For each face of an element of the type on these corners, the face
    // group of the face that covers it, or -1.
    void GetFaceGroupIdOfFaces(int32_t id[], int type, const KvMeshNodeHandle node[]) const;
    KvArray<KvMeshEdgeHandle> GetEdgeList() const;

    void SetPreserveConstEdge(int on) { preserveConstEdge = on; }
    int GetPreserveConstEdge() const { return preserveConstEdge; }
    int TakeElemDeletedFlag() {
        const int f = constrainedEdgeFlag;
        constrainedEdgeFlag = 0;
        return f;
    }

    // ---- Adding ------------------------------------------------------------
    KvMeshNodeHandle AddNode(const KvVec3& pos);
    KvMeshEdgeHandle AddEdge(KvMeshNodeHandle a, KvMeshNodeHandle b);
    // hint (may be null): per side i, a record that holds the edge from
    // corner i to corner i+1 (or null).
    KvMeshElem2dHandle AddElem2d(int type, const KvMeshNodeHandle node[], const KvMeshElem2d* const hint[] = nullptr);
    KvMeshElem3dHandle AddElem3d(int type, const KvMeshNodeHandle node[]);
    // AddElem3d of a tet whose faces the caller knows, as when copying a
    // triangulation with its neighbours: opposite[k], the face without
    // node[k], is the mesh's face on those corners, or null where the mesh
    // has none, which is then made (with no lookup) and written back.
    KvMeshElem3dHandle AddTetOnKnownFaces(const KvMeshNodeHandle node[4], KvMeshElem2dHandle opposite[4]);
    // AddElem3d of any type with what the caller knows of its faces, per
    // face slot of MakeFaceListFromNodeList: a null pointer, looked up as
    // AddElem3d does; else the mesh's face on those corners, or null where
    // the mesh has none, which is then made (with no lookup) and written back.
    KvMeshElem3dHandle AddElem3dOnFaces(int type, const KvMeshNodeHandle node[], KvMeshElem2dHandle* const face[]);
    // The same (face may be null, as for AddElem3d) beside live elements
    // whose edges hold every edge of the new one, as the elements it is to
    // replace do: its edges are taken from their records rather than from
    // its faces' records or a walk round its corners. An edge they do not
    // hold is found as without them. held (may be null): per edge of the
    // type's table, the edge those records give, or null where they hold
    // none, as a caller that has just read them hands over.
    KvMeshElem3dHandle AddElem3dOnFaces(int type, const KvMeshNodeHandle node[], KvMeshElem2dHandle* const face[],
                                        int nNear, const KvMeshElem3dHandle near[],
                                        const KvMeshEdgeHandle* held = nullptr, uint32_t handedOver = 0);
    // A tet on faces known as above whose edges the caller knows too: edge[e]
    // is the mesh's edge on the corners of edge slot e, or null where the
    // caller does not know it (then found or made as without it).
    KvMeshElem3dHandle AddTetOnFacesAndEdges(const KvMeshNodeHandle node[4], KvMeshElem2dHandle* const face[],
                                             const KvMeshEdgeHandle edge[6]);
    KvMeshEdgeHandle FindEdgeOfElem(const KvMeshElem2d* elem, KvMeshNodeHandle a, KvMeshNodeHandle b) const;
    KvMeshEdgeHandle FindEdgeOfElem(const KvMeshElem3d* elem, KvMeshNodeHandle a, KvMeshNodeHandle b) const;

    static bool IsConstrainedEdge(const KvMeshEdge* e) {
        return e->constEdgeId >= 0 || (e->state & KVMESH_EDGE_CONSTRAINED) != 0;
    }

    // ---- Detaching, deleting, freezing and melting -------------------------
    // mode 1 freezes (relations counted as frozen users), any other value
    // deletes (unused faces and edges go too while autoDelete is 1).
    KVRESULT DetachEdge(KvMeshEdgeHandle edge, int mode);
    KVRESULT DetachElem2d(KvMeshElem2dHandle elem, int mode);
    // corner, when given: a tet's four corners as its edges give them, which
    // a caller that has just read or made them hands over instead.
    // heir, place: an element written over this one in the lists of its
    // edge slots (bits 0-5) and corners (bits 6-9) in place, as its hand-over
    // has them.
    KVRESULT DetachElem3d(KvMeshElem3dHandle elem, int mode, const KvMeshNodeHandle* corner = nullptr,
                          KvMeshElem3dHandle heir = KvMeshElem3dHandle(), uint32_t place = 0);
    KVRESULT DeleteEdge(KvMeshEdgeHandle edge);
    KVRESULT DeleteElem2d(KvMeshElem2dHandle elem);
    KVRESULT DeleteElem3d(KvMeshElem3dHandle elem, const KvMeshNodeHandle* corner = nullptr);
    KVRESULT FreezeEdge(KvMeshEdgeHandle edge);
    KVRESULT FreezeElem2d(KvMeshElem2dHandle elem);
    KVRESULT FreezeElem3d(KvMeshElem3dHandle elem, const KvMeshNodeHandle* corner = nullptr);
    KVRESULT UnfreezeEdge(KvMeshEdgeHandle edge);
    KVRESULT UnfreezeElem2d(KvMeshElem2dHandle elem);
    KVRESULT UnfreezeElem3d(KvMeshElem3dHandle elem);
    // The user lists and the constrained-edge flag as freezing the live
    // elements in turn and then melting them in the same order leaves them,
    // with nothing frozen: an edit found to fail before it is made keeps the
    // mesh as its try and undo would.
    void ReorderAsFrozenAndMelted(int n, const KvMeshElem3dHandle elem[]);
    KVRESULT DeleteFrozenEdge(KvMeshEdgeHandle edge);
    KVRESULT DeleteFrozenElem2d(KvMeshElem2dHandle elem);
    KVRESULT DeleteFrozenElem3d(KvMeshElem3dHandle elem);
    // Freezing the elements in turn and then deleting the frozen ones in the
    // same order, in one pass over each: the mesh, its lists, tables and
    // free slots end as that leaves them. False, with nothing changed, when
    // an element or its faces or edges are not live, an element repeats, or
    // when a constrained edge would be left without a volume user: the
    // caller then takes the freeze path, which can be undone.
    // corner (may be null): four per element, as DetachElem3d takes them.
    // handOver (may be null): the element made to replace them, its held
    // entries in their lists on any return.
    bool DeleteElem3dGroupAsFrozen(int n, const KvMeshElem3dHandle elem[], const KvMeshNodeHandle* corner = nullptr,
                                   const KvMeshHandOver* handOver = nullptr);
    KVRESULT DeleteFrozenElem2dAll();
    KVRESULT DeleteFrozenElem3dAll();
    KVRESULT DeleteFrozenElem3dAllIfAbovePercent(int percent);
    KVRESULT DeleteNode(KvMeshNodeHandle node);

    // ---- Geometric queries --------------------------------------------------
    // Signed volume, positive for a positively oriented element; faces of
    // other types are summed, a quadrilateral split along a diagonal that an
    // edge with a volume user joins.
    double GetVolumeFromNodeList(int type, const KvMeshNodeHandle node[]) const;
    // The same for elements the mesh does not hold: usedDiagonal(a, b) tells
    // whether an element joins a and b by an edge.
    template <typename UsedDiagonal>
    double GetVolumeFromNodeList(int type, const KvMeshNodeHandle node[], UsedDiagonal usedDiagonal) const;
    KVRESULT GetElem3dVolume(double& volume, KvMeshElem3dHandle elem) const;
    KvVec3 GetEdgeCenter(KvMeshEdgeHandle edge) const;
    KvVec3 GetElem2dCenter(KvMeshElem2dHandle elem) const;
    KvVec3 GetElem3dCenter(KvMeshElem3dHandle elem) const;
    void GetElem3dBoundingBox(KvVec3& min, KvVec3& max, KvMeshElem3dHandle elem) const;
    // Fills the box cache (one thread at a time).
    void GetBoundingBox(KvVec3& min, KvVec3& max);
    int GetLongestAxis();
    double GetDistanceBetweenNodes(KvMeshNodeHandle a, KvMeshNodeHandle b) const;
    double GetEdgeLength(KvMeshEdgeHandle edge) const;
    double GetEdgeSquaredLength(KvMeshEdgeHandle edge) const;
    KvVec3 GetEdgeDirectionFromNode(KvMeshEdgeHandle edge, KvMeshNodeHandle node) const;
    double GetLeastHeightOfPolygon(int n, const KvMeshNodeHandle node[]) const;
    // Shortest edge of an element given by type and nodes (a null node is
    // the origin); 0 for a type without edges.
    double GetShortestEdgeLengthFromNodeList(int type, const KvMeshNodeHandle node[]) const;
    KVRESULT GetElem2dNormal(KvVec3& normal, KvMeshElem2dHandle elem) const;
    // Unit normal of a triangle or quadrilateral given by its corners.
    KVRESULT GetNormalFromNodeList(KvVec3& normal, int n, const KvMeshNodeHandle node[]) const;
    KVRESULT GetElem3dFaceNormal(KvVec3& normal, KvMeshElem3dHandle elem, int fcId) const;
    KVRESULT GetElem3dFaceNormalFromElem2d(KvVec3& normal, KvMeshElem3dHandle elem, KvMeshElem2dHandle face) const;
    KVRESULT GetBoundaryElem2dNormal(KvVec3& normal, KvMeshElem2dHandle elem) const;
    KVRESULT GetBoundaryNormalOfNode(KvVec3& normal, KvMeshNodeHandle node) const;
    double GetBoundaryEdgeNormalCos(KvMeshEdgeHandle edge) const;
    double GetQuadWarpCos(KvMeshElem2dHandle elem) const;
    static KVRESULT ComputeEdgeVectorAtCorner(KvVec3 v[3], int type, const KvVec3 pos[], int corner);
    // The three corners ComputeEdgeVectorAtCorner takes its vectors to, or
    // null for a corner it cannot measure (and for a bad type or corner).
    static const int8_t* GetCornerNeighbour(int type, int corner);
    static KVRESULT ComputeAxisEdgeVectorAtCorner(KvVec3 v[3], int type, const KvVec3 pos[], int corner);
    // 1 when the element is inverted (a flat tetrahedron counts as inverted).
    KVBOOL CheckElem3dOrientation(KvMeshElem3dHandle elem) const;
    KVBOOL CheckOrientationOfNodeList(int type, const KvMeshNodeHandle node[]) const;
    KVRESULT InvertElem3d(KvMeshElem3dHandle elem);
    // Moves every node into a box of unit-size edges around the origin and
    // records what UndoAutoScale needs to put the old nodes back exactly.
    void AutoScale(KvArray<uint32_t>& key, KvArray<KvVec3>& pos, double& scale, KvVec3& offset);
    void UndoAutoScale(const KvArray<uint32_t>& key, const KvArray<KvVec3>& pos, double scale, const KvVec3& offset);

    // ---- Topological queries ------------------------------------------------
    // One elem3d user and no second element covering the face through a
    // triangle of its corners (the fast path trusts conformityFlag).
    KVBOOL IsBoundaryElem2d(KvMeshElem2dHandle elem) const;
    KVBOOL IsBoundaryEdge(KvMeshEdgeHandle edge) const;
    KVBOOL IsBoundaryNode(KvMeshNodeHandle node) const;
    // With a memo the boundary test of each face is asked once while the
    // memo's owner makes no edit.
    KVBOOL IsBoundaryElem2d(KvMeshElem2dHandle elem, KvMeshBoundaryFaceMemo* memo) const;
    KVRESULT GetBoundaryElem2dOfNode(KvMeshElem2dList& list, KvMeshNodeHandle node,
                                     KvMeshBoundaryFaceMemo* memo = nullptr) const;
    KVBOOL IsManifoldEdge(KvMeshEdgeHandle edge, KvMeshBoundaryFaceMemo* memo = nullptr) const;
    KVBOOL IsManifoldEdgeBetweenNodes(KvMeshNodeHandle a, KvMeshNodeHandle b) const;
    KVBOOL IsManifoldNode(KvMeshNodeHandle node, KvMeshBoundaryFaceMemo* memo = nullptr) const;
    KVRESULT GetOrientedNodeListOfElem3dFace(int& n, KvMeshNodeHandle node[], KvMeshElem3dHandle elem, int fcId) const;
    KVRESULT GetFaceNodeListOfBoundaryElem2d(int& n, KvMeshNodeHandle node[], KvMeshElem2dHandle elem) const;
    KVRESULT GetOrientedNodeListOfBoundaryElem2d(int& n, KvMeshNodeHandle node[], KvMeshElem2dHandle elem) const;
    KvMeshElem2dHandle GetOpposingFaceOfHex(KvMeshElem3dHandle elem, KvMeshElem2dHandle face) const;
    KvMeshElem2dHandle GetOpposingFace(KvMeshElem3dHandle elem, KvMeshElem2dHandle face) const;
    // The ring of tetrahedra around an edge (a, b): nodes r0, r1, ... with
    // each (a, rk, rk+1) facing away from b, and the edges (rk, rk+1). 1 for
    // a closed ring.
    KVRESULT GetOrderedNodeListAroundEdge(KvMeshNodeList& node, KvMeshEdgeList& edge, KvMeshEdgeHandle e) const;
    // Closed boundary loops of a set of faces; writes the edges' scratch.
    KVRESULT GetBoundaryOfElem2dGroup(KvArray<KvMeshEdgeList>& edgeLoop, KvArray<KvMeshNodeList>& nodeLoop, int n,
                                      const KvMeshElem2dHandle elem[]);
    KVRESULT GetTriangulationOfQuad(KvMeshNodeHandle tri[6], KvMeshElem2dHandle quad) const;
    // A hint for a GetTriangulationOfQuad(quad) soon after: brings one level
    // of its reads toward the cache per stage, kQuadPrefetchStages of them
    // from the quad's edges out to the far sides of the faces on them. Each
    // stage reads what the one before fetched: they are asked in order, some
    // quads apart. Reads only; a dead slot or a face of another type is left.
    static constexpr int kQuadPrefetchStages = 6;
    void PrefetchTriangulationOfQuad(KvMeshElem2dHandle quad, int stage) const;
    KVBOOL FindElem2dUsingNodeSet(KvMeshElem2dHandle quad) const;
    KVBOOL IsElem3dTouchingConstraint(KvMeshElem3dHandle elem) const;
    KVRESULT FindConnectedNode(KvMeshNodeList& list, int n, const KvMeshNodeHandle node[]) const;
    // Each element is met at the first of its nodes in the list; a caller
    // that knows which nodes begin none may leave them out of walk (bit i
    // for node i).
    KVRESULT FindElem3dMadeOfNodes(KvMeshElem3dList& list, int n, const KvMeshNodeHandle node[],
                                   uint32_t walk = ~0u) const;

    KvMeshNodeHandle GetOtherNodeOfEdge(KvMeshEdgeHandle edge, KvMeshNodeHandle node) const;
    KvMeshNodeHandle GetSharedNodeOfEdges(KvMeshEdgeHandle a, KvMeshEdgeHandle b) const;
    KVBOOL IsElem3dUsingEdge(KvMeshElem3dHandle elem, KvMeshEdgeHandle edge) const;
    KVBOOL IsEdgeUsedOnlyByElem2d(KvMeshEdgeHandle edge) const;
    KVBOOL IsElem2dUnusedByElem3d(KvMeshElem2dHandle elem) const;
    KVBOOL IsNodeOnElem2dUnusedByElem3d(KvMeshNodeHandle node) const;
    KVBOOL IsEdgeUsedOnlyByTet(KvMeshEdgeHandle edge) const;
    KVBOOL IsNodeUsedOnlyByTet(KvMeshNodeHandle node) const;
    KVRESULT GetElem2dOfNode(KvMeshElem2dList& list, KvMeshNodeHandle node) const;
    KVRESULT GetElem3dOfNode(KvMeshElem3dList& list, KvMeshNodeHandle node) const;
    KvMeshElem3dHandle GetNeighborElem3dAcrossFace(KvMeshElem3dHandle elem, KvMeshElem2dHandle face) const;
    KvMeshElem2dHandle GetSharedFaceOfElem3d(KvMeshElem3dHandle a, KvMeshElem3dHandle b) const;
    KvMeshNodeHandle GetTetNodeOppositeToFace(KvMeshElem3dHandle tet, KvMeshElem2dHandle face) const;
    int GetFaceOfElem3dNotUsingNode(int& n, KvMeshElem2dHandle face[KVMESH_MAX_FACE], KvMeshElem3dHandle elem,
                                    KvMeshNodeHandle node) const;
    KVRESULT GetNodeAroundEdge(KvMeshNodeList& list, KvMeshEdgeHandle edge) const;
    KVRESULT GetNodeAroundElem2d(KvMeshNodeList& list, KvMeshElem2dHandle elem) const;
    const KvArray<KvMeshNodeHandle, 2>* GetEdgeMidNodeListFromKey(uint32_t edgeKey) const;
    int GetNumEdgeMidNodeFromKey(uint32_t edgeKey) const;
    int32_t GetNumFaceGroup() const { return static_cast<int32_t>(faceGroupList.GetN()); }

    // ---- Boundary normals and surface-walk queries --------------------------
    // Unit sum of the outward normals of the boundary faces at the item; 0
    // (the short sum left in normal) when that sum cannot be normalised.
    KVRESULT GetNodeNormal(KvVec3& normal, KvMeshNodeHandle node) const;
    KVRESULT GetEdgeNormal(KvVec3& normal, KvMeshEdgeHandle edge) const;
    // The averaged normal at a node or edge location, or the normal of one
    // of its boundary faces when that points further along the direction;
    // a face location gives its face's normal.
    KVRESULT GetNormalAtLocation(KvVec3& normal, const KvMeshLocation& location, const KvVec3& direction) const;
    // A boundary edge folded by more than the angle (radians) whose
    // neighbouring edges on its boundary faces fold by less than a tenth of it.
    KVBOOL IsIsolatedSharpEdge(KvMeshEdgeHandle edge, const double* angle) const;
    KVRESULT GetNeighborBoundaryElem2dAcrossEdge(KvMeshElem2dHandle& neighbor, KvMeshElem2dHandle elem, int k) const;
    // Steps along a chain of const edges from edge e away from node n; 1 and
    // (e, n) moved on while the chain goes on without branching.
    KVRESULT FindNextConstEdgeOfChain(KvMeshEdgeHandle& e, KvMeshNodeHandle& n, int needElements, int needBoundary) const;
    void PrintLocation(const KvMeshLocation& location) const;
    void ComputeFaceGroupAverageNormal();

    // ---- Corner and boundary-feature queries --------------------------------
    // The three neighbours of a corner whose triangle faces the corner in a
    // positive element.
    static KVRESULT GetOrientedConvexCorner(KvMeshNodeHandle out[3], int type, const KvMeshNodeHandle node[], int corner);
    KVRESULT GetOrientedConvexCornerAtNode(KvMeshNodeHandle out[3], KvMeshElem3dHandle elem, KvMeshNodeHandle node) const;
    KVRESULT GetOrientedConvexCornerPosition(KvVec3 out[3], KvMeshElem3dHandle elem, KvMeshNodeHandle node) const;
    // The triangles a corner must stay in front of for every corner test it
    // takes part in to stay positive (the convex-corner triangle first).
    static KVRESULT GetCornerGuardTriangleByIndex(int& n, KvMeshNodeHandle tri[][3], int type, const KvMeshNodeHandle node[],
                                                  int corner);
    KVRESULT GetCornerGuardTriangle(int& n, KvMeshNodeHandle tri[4][3], KvMeshElem3dHandle elem, KvMeshNodeHandle node) const;
    // How far the node can go along the direction before it reaches the
    // convex-corner plane of one of its elements; 0 for none.
    double GetMovableDistanceOfNode(KvMeshNodeHandle node, const KvVec3& direction) const;
    // The nearest crossing of the line from the node along the direction with
    // a guard plane (shifted by the offset towards the node) of an element
    // not in the skip set; flag 1 and the node's position when none.
    KvVec3 FindNodeMovementLimit(KvMeshElem3dHandle& elem, int& flag, KvVec3& point, KvMeshNodeHandle node,
                                 const KvVec3& direction, double offset, const KvKeyStore* skip) const;
    KVRESULT GetRidgeDirectionAtNode(KvMeshEdgeHandle edge[2], KvVec3 direction[2], KvMeshNodeHandle node,
                                     double angle) const;
    KVRESULT ClassifyBoundaryNode(KvMeshBoundaryNodeClass& out, KvMeshNodeHandle node, double cornerAngle,
                                  double smoothAngle, double ratio, double constEdgeAngle) const;
    KVRESULT GetFlatBoundaryNodeNormal(KvVec3& normal, KvMeshNodeHandle node, double angle) const;
    KVBOOL IsExposedSliverTet(KvMeshElem3dHandle elem, double cosThreshold, int sameGroup) const;

    // ---- Element-set shells and the sliver edge pair ------------------------
    // Shell vertices carry the search key of their node in attribute word 0;
    // polygons made from elem3d faces carry the face's (elem2d) search key in
    // word 0 and the element's in word 1.
    static constexpr int kShellNodeKeyWord = 0;
    static constexpr int kShellElem2dKeyWord = 0;
    static constexpr int kShellElem3dKeyWord = 1;
    // The faces as polygons over shared vertices (the shell is emptied first).
    KVRESULT MakeShellFromElem2dList(KvShell& shell, int n, const KvMeshElem2dHandle elem[]) const;
    // Every face of the elements that no other listed element shares, with
    // vertices of its own, in list and face order.
    KVRESULT MakeShellFromElem3dSetBoundary(KvShell& shell, int n, const KvMeshElem3dHandle elem[]) const;
    void AddElem3dFaceToShell(KvShell& shell, KvMeshElem3dHandle elem, int fcId) const;
    KVRESULT GetBoundaryShellOfElem3dSet(int n, const KvMeshElem3dHandle elem[]);
    // The two opposite edges that cross in a flat tetrahedron whose nodes
    // form a convex quadrilateral (pair may be null).
    KVRESULT GetCrossingEdgePairOfSliver(KvMeshEdgeHandle pair[2], KvMeshElem3dHandle tet) const;

    // ---- Mesh and shell exchange --------------------------------------------
    // The shell's vertices and triangles/quadrilaterals become nodes and
    // faces, the store's records the mesh's const edges, face groups, fixed
    // nodes, Y records, front/back pairs and volumes. append 1 adds to the
    // mesh, anything else empties it first. Polygons of other sizes or with
    // repeated corners are left out with a message. Returns 1.
    static int LoadFromShell(KvHexDominantMesh& mesh, const KvShell& shell, const KvShlExtInfo& store, int append);
    // The mesh's boundary faces (and, unless withThickness is 1, every face of
    // a face group) into a shell in their outward order, and the attributes
    // into the store; both are emptied first. Uses the scratch integers of
    // nodes, faces and edges. Returns 1.
    static int SaveSrmtToShell(KvHexDominantMesh& mesh, KvShell& shell, KvShlExtInfo& store, int withThickness,
                               const double* scale);

    // ---- Node insertion -----------------------------------------------------
    // Splits every tetrahedron around the edge in two at the (live, placed)
    // node; the old ones are frozen and listed for the caller to commit
    // (DeleteFrozenElem3d) or undo (DeleteElem3d on the new, UnfreezeElem3d
    // on the old). 0, mesh unchanged, when the edge is dead or not every
    // element around it is a tetrahedron.
    KVRESULT InsertNodeOnEdge(KvMeshElem3dList& oldElem, KvMeshElem3dList& newElem, KvMeshNodeHandle node,
                              KvMeshEdgeHandle edge);
    // The same for the one or two tetrahedra on a triangle, three each.
    KVRESULT InsertNodeOnTriangle(KvMeshElem3dList& oldElem, KvMeshElem3dList& newElem, KvMeshNodeHandle node,
                                  KvMeshElem2dHandle tri);

    // ---- Node reassignment --------------------------------------------------
    // Replaces node o by node n in every edge and element that uses it,
    // collapsing the edge between them when there is one; items that become
    // copies of existing ones go (frozen when frozen elements still use
    // them). 0, mesh unchanged, when the joining edge has a user other than
    // tetrahedra and triangles. o stays, with empty lists.
    KVRESULT ReassignNode(KvMeshNodeHandle o, KvMeshNodeHandle n);

    // ---- Moving chosen items to other nodes (mesh_replace_node.cpp) ---------
    // The given edges, faces and elements leave the nodes the map replaces
    // (node key to node key) for their images; an edge or face they share
    // with an item that stays is duplicated on the new nodes (the copies made
    // are appended to the emptied out lists). Returns 1.
    int ReplaceNodeInItems(KvArray<KvMeshEdgeHandle>& newEdges, KvArray<KvMeshElem2dHandle>& newFaces, int nEdge,
                           const KvMeshEdgeHandle edge[], int nElem2d, const KvMeshElem2dHandle elem2d[], int nElem3d,
                           const KvMeshElem3dHandle elem3d[], const KvMeshKeyMap& nodeMap);
    // One reference exchanged, the user lists following; 0, nothing changed,
    // when the item is not a user of the old reference.
    int ReplaceEdgeNode(KvMeshEdgeHandle edge, int k, KvMeshNodeHandle node);
    int ReplaceElem2dEdge(KvMeshElem2dHandle elem, int slot, KvMeshEdgeHandle edge);
    int ReplaceElem2dNode(KvMeshElem2dHandle elem, int index, KvMeshNodeHandle node);
    int ReplaceElem3dEdge(KvMeshElem3dHandle elem, int slot, KvMeshEdgeHandle edge);
    int ReplaceElem3dFace(KvMeshElem3dHandle elem, int slot, KvMeshElem2dHandle face);
    int ReplaceElem3dNode(KvMeshElem3dHandle elem, int index, KvMeshNodeHandle node);
    // The copy of an edge or face on the mapped nodes, recorded in the
    // substitute map, unless it needs none (it keeps its nodes, or it moves
    // as a whole with all its users).
    void SubstituteEdge(KvArray<KvMeshEdgeHandle>& newEdges, KvMeshKeyMap& substitute, const KvMeshNodeKeyStore& elem3dSet,
                        const KvMeshNodeKeyStore& elem2dSet, const KvMeshNodeKeyStore& edgeSet,
                        const KvMeshKeyMap& nodeMap, KvMeshEdgeHandle edge);
    void SubstituteElem2d(KvArray<KvMeshElem2dHandle>& newFaces, KvMeshKeyMap& substitute,
                          const KvMeshNodeKeyStore& elem3dSet, const KvMeshNodeKeyStore& elem2dSet,
                          const KvMeshNodeKeyStore& edgeSet, const KvMeshKeyMap& nodeMap, KvMeshElem2dHandle elem);

    // ---- Hex and prism pattern tests (mesh_hex_pattern.cpp) -----------------
    // Read only, scratch on the caller's stack: the conversion's search
    // threads call these at once.
    // 1 when the elements made only of the candidate's nodes (type 6 with 8
    // nodes, 5 with 6) fill it exactly, each candidate face split in two
    // triangles.
    KVBOOL IsHexPrismAssemblable(int type, const KvMeshNodeHandle node[]) const;
    // 1 when every face of the candidate fits the elements around it.
    KVBOOL IsHexPrismConformed(int type, const KvMeshNodeHandle node[]) const;
    // 1 when the quadrilateral face fits; 0 with the finding in info (may be
    // null). The elem2d skip (may be null) is disregarded throughout.
    KVBOOL TestQuadOfPotentialHexOrPrism(KvPotentialHexQuadInfo* info, const KvMeshNodeHandle q[4],
                                         KvMeshElem2dHandle skip) const;
    // Moves the nodes that a and b have in common into c, in the reverse
    // order of a; a and b keep the rest in their order.
    static void SeparateCommonNodes(int32_t& nC, KvMeshNodeHandle c[], int32_t& nA, KvMeshNodeHandle a[], int32_t& nB,
                                    KvMeshNodeHandle b[]);
    // Takes the triangle off a face of 3 or 4 nodes (size and nodes updated).
    static KVBOOL CutTriangleFromFace(int& size, KvMeshNodeHandle face[4], const KvMeshNodeHandle tri[3]);
    static KVBOOL IsSameTriangle(KvMeshNodeHandle a0, KvMeshNodeHandle a1, KvMeshNodeHandle a2, KvMeshNodeHandle b0,
                                 KvMeshNodeHandle b1, KvMeshNodeHandle b2);
    // 1 when one half of a diagonal split is a used triangle and the other not.
    KVBOOL IsHalfExposedQuad(const KvMeshNodeHandle q[4]) const;
    KVBOOL IsHalfExposedQuad(KvMeshElem2dHandle quad) const;
    static KVBOOL IsDiagonalOfQuad(KvMeshNodeHandle a, KvMeshNodeHandle b, const KvMeshNodeHandle q[4]);
    KVBOOL TriIsIncludedInQuad(KvMeshElem2dHandle tri, KvMeshElem2dHandle quad) const;
    // One step through a column of hexahedra: face becomes the face opposite
    // it, hex the element beyond (null where the column ends).
    KVRESULT TraceHex(KvMeshElem3dHandle& hex, KvMeshElem2dHandle& face) const;
    KvMeshNodeHandle GetHexNodeAcrossFromFace(KvMeshElem3dHandle hex, KvMeshElem2dHandle face,
                                              KvMeshNodeHandle node) const;
    // Sets conformityFlag and prints "Conformal." or "Non-conformal.".
    void CheckConformity();

    // ---- Hex candidates around tetrahedra (mesh_hex_candidate.cpp) ----------
    // Each appends candidate hexahedra, eight nodes each in hexahedron order,
    // to the emptied list; read only.
    KVBOOL GetPotentialHexNodeAroundTet(KvMeshHexNodeList& list, KvMeshElem3dHandle tet) const;
    KVRESULT GetPotentialHexNodeAroundTetFace(KvMeshHexNodeList& list, KvMeshElem3dHandle tet, int k) const;
    KVRESULT GetPotentialHexNodeAroundTetEdge(KvMeshHexNodeList& list, KvMeshElem3dHandle tet, int e) const;
    // The nodes other than a and b joined by edges to both, in the order of
    // a's edge list.
    KVRESULT FindCommonNeighbourNode(KvMeshHexNodeList& list, KvMeshNodeHandle a, KvMeshNodeHandle b) const;
    // Face checks of a hexahedron (type 6) or prism (5) against an angle in
    // radians; with a metric every position (edge vector for the corner
    // angles) v is first replaced by the solution of M x = v.
    static KVBOOL CheckFaceWarp(int type, const KvVec3 pos[], double angle, const KvMatrix3x3* metric);
    // The same of one quadrilateral p0 p1 p2 p3 without a metric: a hexahedron
    // with it as a side, in this order, fails CheckFaceWarp when it fails.
    // The second form takes the angle's cosine, for a caller that asks often.
    static KVBOOL CheckQuadWarp(const KvVec3 pos[4], double angle);
    static KVBOOL CheckQuadWarpAtCos(const KvVec3 pos[4], double cosAngle);
    static KVBOOL CheckHexFaceCornerAngle(const KvVec3 pos[8], double angle, const KvMatrix3x3* metric);
    static KVBOOL CheckFaceCornerNormal(int type, const KvVec3 pos[], double angle, const KvMatrix3x3* metric);
    KVBOOL CheckFaceCornerNormalOfNodeList(int type, const KvMeshNodeHandle node[], double angle,
                                           const KvMatrix3x3* metric) const;

    // ---- Three-quad and 4Q2T patterns (mesh_quad_pattern.cpp) ---------------
    // The faces that occur once among the elements' faces, by search key.
    KVRESULT GetOuterElem2dOfElem3dSet(KvMeshElem2dList& out, int n, const KvMeshElem3dHandle elem[]) const;
    // The box over the base quad and two side quads on opposite base edges:
    // its eight nodes in hexahedron order, the box faces that are single
    // quads and the triangle pairs covering the others.
    KVRESULT Assemble3QPattern(KvMeshNodeHandle node[8], int& nQuad, KvMeshElem2dHandle quad[6], int& nTri,
                               KvMeshElem2dHandle tri[12], KvMeshElem2dHandle base, KvMeshElem2dHandle side0,
                               KvMeshElem2dHandle side1) const;
    // 1 when tets alone fill the box and expose only its faces; list gets them.
    KVBOOL Is3QPatternFilledByTet(KvMeshElem3dList& list, const KvMeshNodeHandle node[8], int nQuad,
                                  const KvMeshElem2dHandle quad[], int nTri, const KvMeshElem2dHandle tri[]) const;
    // The first box of tets over the base and a quad on each of the edges.
    KVBOOL Find3QPattern(KvMeshElem3dList& list, KvMeshNodeHandle node[8], int& nQuad, KvMeshElem2dHandle quad[6],
                         int& nTri, KvMeshElem2dHandle tri[12], KvMeshElem2dHandle base, KvMeshEdgeHandle e1,
                         KvMeshEdgeHandle e2) const;
    // 1 when the base, three side quads and a side triangle close a
    // seven-node cell; opposite gets its top triangle.
    KVBOOL Is4Q2TPattern(KvMeshElem2dHandle& opposite, KvMeshElem2dHandle base, const KvMeshElem2dHandle side[4]) const;
    // The same for a live base and live sides whose corners, as GetNodeList
    // gives them, the caller read once for many side sets.
    KVBOOL Is4Q2TPatternOfCorners(KvMeshElem2dHandle& opposite, KvMeshElem2dHandle base,
                                  const KvMeshNodeHandle baseCorner[4], const KvMeshElem2dHandle side[4],
                                  const KvMeshNodeHandle* const sideCorner[4], const int nSideCorner[4]) const;

    // ---- Merging coincident nodes ------------------------------------------
    // Joins nodes closer than *tolerance (an axis-aligned box, upper bounds
    // excluded) into the one with the smallest search key of their cluster
    // and rebuilds every face, edge and element on the survivors; the
    // store's records (bulk may be null) follow. 1 when a node was merged.
    int MergeNodeWithinTolerance(const double* tolerance, KvBulkElem3dStore* bulk);

    // ---- Counts, attribute access and small record operations --------------
    int32_t GetNumPyramid() const { return CountElem3dOfType(KVMESH_PYRAMID); }
    int32_t GetNumTri() const;
    int32_t GetNumQuad() const;
    int32_t GetNumVolume() const { return static_cast<int32_t>(volumeList.GetN()); }
    uint32_t GetElem3dSearchKey(KvMeshElem3dHandle elem) const;
    // Appends (does not empty the list first).
    KVRESULT GetAllElem3dKey(KvArray<uint32_t>& key) const;
    int32_t GetElem3dSerialIndex(KvMeshElem3dHandle elem) const;
    KVRESULT GetSharedEdgeOfElem2ds(KvMeshEdgeHandle& edge, KvMeshElem2dHandle a, KvMeshElem2dHandle b) const;
    KVRESULT GetSharedNodeOfEdgePair(KvMeshNodeHandle& node, KvMeshEdgeHandle a, KvMeshEdgeHandle b) const;
    // The ring of edges parallel to an edge of a prism or hexahedron and the
    // faces between them (face k between edges k and k+1).
    KVRESULT GetParallelEdgeLoop(int& n, KvMeshElem2dHandle face[4], KvMeshEdgeHandle edge[4], KvMeshElem3dHandle elem,
                                 KvMeshEdgeHandle e) const;
    double GetElem2dArea(KvMeshElem2dHandle elem) const;
    KVRESULT GetOrientedNodeAndEdgeListOfBoundaryElem2d(int& n, KvMeshNodeHandle node[4], KvMeshEdgeHandle edge[4],
                                                        KvMeshElem2dHandle elem) const;
    KvMeshFaceGroupItem* FindFaceGroupByName(const char* name) const;
    KVRESULT FindAllFaceGroupByName(KvArray<KvMeshFaceGroupItem*>& list, const char* name) const;
    KVRESULT GetElem3dGroupElem3dList(KvMeshElem3dList& list, const KvMeshElem3dGroupItem* group) const;
    const char* GetElem3dGroupName(KvString& text, const KvMeshElem3dGroupItem* group) const;
    KVRESULT DeleteAllEdgeMidNode(int deleteNodes);
    // Takes an element out of every relation and clears its type; the slot
    // stays taken (and its key unused) until DeleteElem3d frees it, while
    // counts, walks and writers no longer see it.
    KVRESULT SuppressElem3d(KvMeshElem3dHandle elem);

    // ---- Groups, attributes and mid nodes ----------------------------------
    KvMeshConstEdgeItem* CreateConstEdge(int32_t id);
    KvMeshFaceGroupItem* CreateFaceGroup(int32_t id);
    KvMeshNodeGroupItem* CreateNodeGroup();
    KvMeshElem3dGroupItem* CreateElem3dGroup();
    KvMeshFrontBackPairItem* CreateFrontBackPair();
    KvMeshVolumeItem* CreateVolume();
    KvMeshLoadingItem* CreateLoading(KvMeshNodeHandle node, int flags, const KvVec3& lf, const KvVec3& ld);

    KvMeshConstEdgeItem* AddConstEdge(int n, const KvMeshEdgeHandle edge[], int32_t id);
    KvMeshFaceGroupItem* AddFaceGroup(int n, const KvMeshElem2dHandle elem[], int32_t id);
    KvMeshElem3dGroupItem* AddElem3dGroup(int n, const KvMeshElem3dHandle elem[]);
    KVRESULT AddFaceGroupToVolume(KvMeshVolumeItem* volume, int n, KvMeshFaceGroupItem* const group[]);
    KvMeshVolumeItem* AddVolume(int n, KvMeshFaceGroupItem* const group[], int32_t label);
    KVRESULT SetLoading(KvMeshNodeHandle& node, int flags, const KvVec3& lf, const KvVec3& ld);
    KVRESULT SetEdgeConstEdgeId(KvMeshEdgeHandle edge, int32_t id);
    KVRESULT SetElem2dFaceGroupId(KvMeshElem2dHandle elem, int32_t id);
    void SetVolumeName(KvMeshVolumeItem* volume, const char* text);

    KvMeshFaceGroupItem* FindFaceGroup(int32_t id) const { return faceGroupIdTable.FindElement(static_cast<uint32_t>(id)); }
    KvMeshConstEdgeItem* FindNextConstEdge(const KvMeshConstEdgeItem* r) const { return constEdgeList.FindNext(r); }
    KvMeshFaceGroupItem* FindNextFaceGroup(const KvMeshFaceGroupItem* r) const { return faceGroupList.FindNext(r); }
    KvMeshNodeGroupItem* FindNextNodeGroup(const KvMeshNodeGroupItem* r) const { return nodeGroupList.FindNext(r); }
    KvMeshElem3dGroupItem* FindNextElem3dGroup(const KvMeshElem3dGroupItem* r) const { return elem3dGroupList.FindNext(r); }
    KvMeshYRecordItem* FindNextYRecord(const KvMeshYRecordItem* r) const { return yRecordList.FindNext(r); }
    KvMeshFrontBackPairItem* FindNextFrontBackPair(const KvMeshFrontBackPairItem* r) const {
        return frontBackPairList.FindNext(r);
    }
    KvMeshLoadingItem* FindNextLoading(const KvMeshLoadingItem* r) const { return loadingList.FindNext(r); }
    KvMeshVolumeItem* FindNextVolume(const KvMeshVolumeItem* r) const { return volumeList.FindNext(r); }
    int32_t GetFaceGroupId(const KvMeshFaceGroupItem* g) const { return g ? g->payload.id : -1; }
    KvMeshFaceGroupProp* GetFaceGroupProp(KvMeshFaceGroupItem* g) const { return g ? &g->payload : nullptr; }
    KvMeshFrontBackPair* GetFrontBackPairProp(KvMeshFrontBackPairItem* p) const { return p ? &p->payload : nullptr; }
    const char* GetFaceGroupName(KvString& text, const KvMeshFaceGroupItem* g) const;
    int32_t GetEdgeConstEdgeId(KvMeshEdgeHandle edge) const;
    int32_t GetElem2dFaceGroupId(KvMeshElem2dHandle elem) const;
    int32_t GetUnusedConstEdgeId() const;
    KVRESULT GetFaceGroup(KvArray<KvMeshElem2dHandle>& list, const KvMeshFaceGroupItem* g) const;
    KVRESULT GetNodeGroupNodeList(KvArray<KvMeshNodeHandle>& list, const KvMeshNodeGroupItem* g) const;
    KVRESULT GetLoading(const KvMeshLoadingItem* loading, KvMeshNodeHandle& node, int& flags, KvVec3& lf, KvVec3& ld) const;

    KvMeshEdgeMidNodeItem* FindOrCreateEdgeMidNode(uint32_t edgeKey);
    KvMeshEl2dMidNodeItem* FindOrCreateEl2dMidNode(uint32_t elemKey);
    void DeleteEdgeMidNode(uint32_t edgeKey);
    void DeleteEl2dMidNode(uint32_t elemKey);
    KVRESULT SetEdgeMidNodeList(uint32_t edgeKey, int n, const KvMeshNodeHandle node[]);
    KvMeshNodeHandle CreateMidNodeOnEdge(KvMeshEdgeHandle edge, int n);
    KvMeshNodeHandle CreateMidNodeOnElem2d(KvMeshElem2dHandle elem, int n);
    KVRESULT CreateMidNodeOnAllEdges(KvArray<KvMeshNodeHandle>& created);

    KVRESULT DeleteFaceGroup(KvMeshFaceGroupItem* g, int clear);
    // A record with default attributes for every face-group id that faces
    // carry without one.
    void CreateMissingFaceGroup();

    // ---- Access ------------------------------------------------------------
    // Records of live items; a null, unknown, deleted or frozen handle is
    // reported (heading and detail) and gives null. A live record is
    // answered inline: the local searches ask for millions of them.
    KvMeshNode* GetNode(KvMeshNodeHandle h) const {
        if (KvMeshNode* r = LiveSlot(nodeStore, h)) return r;
        return GetNodeChecked(h);
    }
    KvMeshEdge* GetEdge(KvMeshEdgeHandle h) const {
        if (KvMeshEdge* r = LiveSlot(edgeStore, h)) return r;
        return GetEdgeChecked(h);
    }
    KvMeshElem2d* GetElem2d(KvMeshElem2dHandle h) const {
        if (KvMeshElem2d* r = LiveSlot(elem2dStore, h)) return r;
        return GetElem2dChecked(h);
    }
    KvMeshElem3d* GetElem3d(KvMeshElem3dHandle h) const {
        if (KvMeshElem3d* r = LiveSlot(elem3dStore, h)) return r;
        return GetElem3dChecked(h);
    }
    KvMeshNode* GetNodeChecked(KvMeshNodeHandle h) const;
    KvMeshEdge* GetEdgeChecked(KvMeshEdgeHandle h) const;
    KvMeshElem2d* GetElem2dChecked(KvMeshElem2dHandle h) const;
    KvMeshElem3d* GetElem3dChecked(KvMeshElem3dHandle h) const;
    // The same, frozen items accepted.
    KvMeshNode* GetNodeMaybeFrozen(KvMeshNodeHandle h) const;
    KvMeshEdge* GetEdgeMaybeFrozen(KvMeshEdgeHandle h) const;
    KvMeshElem2d* GetElem2dMaybeFrozen(KvMeshElem2dHandle h) const;
    KvMeshElem3d* GetElem3dMaybeFrozen(KvMeshElem3dHandle h) const;

    KvMeshNodeHandle FindNextNode(KvMeshNodeHandle h) const { return nodeStore.FindNext(h); }
    KvMeshEdgeHandle FindNextEdge(KvMeshEdgeHandle h) const { return edgeStore.FindNext(h); }
    KvMeshElem2dHandle FindNextElem2d(KvMeshElem2dHandle h) const { return elem2dStore.FindNext(h); }
    KvMeshElem3dHandle FindNextElem3d(KvMeshElem3dHandle h) const { return elem3dStore.FindNext(h); }
    void ResetNodeCursor() { nodeStore.ResetCursor(); }
    void ResetEdgeCursor() { edgeStore.ResetCursor(); }
    void ResetElem2dCursor() { elem2dStore.ResetCursor(); }
    void ResetElem3dCursor() { elem3dStore.ResetCursor(); }
    KvMeshNodeHandle NextNodeCursor() { return nodeStore.NextCursor(); }
    KvMeshEdgeHandle NextEdgeCursor() { return edgeStore.NextCursor(); }
    KvMeshElem2dHandle NextElem2dCursor() { return elem2dStore.NextCursor(); }
    KvMeshElem3dHandle NextElem3dCursor() { return elem3dStore.NextCursor(); }

    int32_t GetNumNode() const { return nodeStore.GetN(); }
    int32_t GetNumEdge() const { return edgeStore.GetN(); }
    int32_t GetNumElem2d() const { return elem2dStore.GetN(); }
    int32_t GetNumElem3d() const { return elem3dStore.GetN(); }
    int32_t GetNumTet() const { return CountElem3dOfType(KVMESH_TET); }
    int32_t GetNumPrism() const { return CountElem3dOfType(KVMESH_PRISM); }
    int32_t GetNumHex() const { return CountElem3dOfType(KVMESH_HEX); }

    // Every live elem3d in handle order; the array stays empty when it
    // cannot be sized.
    template <int N, typename S>
    KvArray<KvMeshElem3dHandle, N, S>& GetElem3dList(KvArray<KvMeshElem3dHandle, N, S>& list) const {
        if (!list.Set(GetNumElem3d(), nullptr)) {
            list.Set(0, nullptr);
            return list;
        }
        S i = 0;
        for (KvMeshElem3dHandle h = FindNextElem3d(KvMeshElem3dHandle()); !h.IsNull() && i < list.GetN();
             h = FindNextElem3d(h))
            list[i++] = h;
        return list;
    }

    KVBOOL IsElem3dFrozen(KvMeshElem3dHandle h) const { return elem3dStore.IsFrozen(h); }
    KVBOOL IsElem2dFrozen(KvMeshElem2dHandle h) const { return elem2dStore.IsFrozen(h); }
    KVBOOL IsEdgeFrozen(KvMeshEdgeHandle h) const { return edgeStore.IsFrozen(h); }

    // The node's position; the origin for the null handle (silently) and for
    // a handle the node accessor refuses (after its report).
    const KvVec3& GetNodePosition(KvMeshNodeHandle h) const {
        if (const KvMeshNode* r = LiveSlot(nodeStore, h)) return r->pos;
        return GetNodePositionChecked(h);
    }
    const KvVec3& GetNodePositionChecked(KvMeshNodeHandle h) const;
    KVRESULT SetNodePosition(KvMeshNodeHandle h, const KvVec3& pos);

    // Brings the serial-index caches up to date (the writers call it once
    // before numbering).
    void Encache();
    int32_t GetNodeSerialIndex(KvMeshNodeHandle h) const { return nodeStore.GetSerialIndex(h); }

    // ---- Element type tables ------------------------------------------------
    static int GetNumNodeFromElemType(int type);
    static int GetNumEdgeFromElemType(int type);

    // Node pairs of every edge slot of a 3-D type; 0 (nothing written) for
    // any other type. N is a node handle or any 32-bit node identifier.
    template <typename N>
    static KVRESULT MakeEdgeListFromNodeList(int& nEdge, N edgeNode[][2], int type, const N node[]) {
        if (!KvMeshIsElem3dType(type)) return KVERR;
        nEdge = KvMeshNumEdgeTable[type];
        for (int e = 0; e < nEdge; ++e) {
            edgeNode[e][0] = node[KvMeshEdgeTable[type][e][0]];
            edgeNode[e][1] = node[KvMeshEdgeTable[type][e][1]];
        }
        return KVOK;
    }

    // Faces of a 3-D type in face-table order; the fourth place of a
    // triangle is left as it was. 0 (nothing written) for any other type.
    template <typename N>
    static KVRESULT MakeFaceListFromNodeList(int& nFace, int faceSize[], N faceNode[][4], int type, const N node[]) {
        if (!KvMeshIsElem3dType(type)) return KVERR;
        nFace = KvMeshNumFaceTable[type];
        for (int f = 0; f < nFace; ++f) {
            faceSize[f] = KvMeshFaceSizeTable[type][f];
            for (int k = 0; k < faceSize[f]; ++k) faceNode[f][k] = node[KvMeshFaceTable[type][f][k]];
        }
        return KVOK;
    }

    // Reorders a 3-D node list into the mirror image of the same element.
    template <typename N>
    static KVRESULT InvertElem3dNode(int type, N node[]) {
        auto swap = [node](int a, int b) {
            N t = node[a];
            node[a] = node[b];
            node[b] = t;
        };
        switch (type) {
        case KVMESH_TET:
            swap(0, 1);
            return KVOK;
        case KVMESH_PYRAMID:
            swap(0, 3);
            swap(1, 2);
            return KVOK;
        case KVMESH_PRISM:
            swap(0, 3);
            swap(1, 4);
            swap(2, 5);
            return KVOK;
        case KVMESH_HEX:
            swap(0, 4);
            swap(1, 5);
            swap(2, 6);
            swap(3, 7);
            return KVOK;
        case KVMESH_HEX7:
            swap(0, 1);
            swap(2, 3);
            swap(4, 5);
            return KVOK;
        default:
            KvErrorPrintf("KvHexDominantMesh::InvertElem3dNode()\n");
            KvErrorPrintf("  Unknown Element Type\n");
            return KVERR;
        }
    }

    // ---- Boundary subdivision toward a reference shell ---------------------
    // Every boundary edge whose midpoint lies farther than *threshold from
    // the shell gets a node there; the elements are split to conform. The
    // new nodes in creation order. Meant for tetrahedral boundaries.
    void SubdivideBoundary(KvArray<KvMeshNodeHandle>& created, const KvShellLattice* lattice, const double* threshold);
    // Moves the node to the shell along +/-direction, to the hit whose
    // polygon faces the direction best; 0 (node left) when none does.
    int ProjectNodeOntoShell(KvMeshNodeHandle node, const KvShell* shell, const KvShellLattice* lattice,
                             const KvVec3& direction);
    // The sheet of elements reached from the element across faces that
    // carry edges parallel to the edge, each with its parallel edge; 0 with
    // the list emptied when an element of the sheet has no such ring.
    KVRESULT GetElem3dSheet(KvArray<std::pair<KvMeshElem3dHandle, KvMeshEdgeHandle>>& sheet, KvMeshElem3dHandle elem,
                            KvMeshEdgeHandle edge) const;

    // ---- Element regions and orientation ----------------------------------
    // The elements split into regions joined by shared faces (and by a
    // triangle that is half of another element's quadrilateral). Uses and
    // overwrites every element's scratch mark.
    KVRESULT GetElem3dConnectedGroups(KvArray<KvArray<KvMeshElem3dHandle>>& groups);
    // Turns the elements of the seed's region to agree with the seed; a null
    // seed becomes the first element. 0 at a face whose two node lists
    // cannot be matched.
    KVRESULT RepairFlipDirection(KvMeshElem3dHandle& seed);
    // Every region made to agree with its first element, turned positive.
    KVRESULT RepairFlipDirectionAll();
    // Appends every element that shares a node with a listed one; keys of
    // elements that are gone leave the list.
    void ExpandElem3dKeyList(KvArray<uint32_t>& keys) const;

    // ---- Volume-mesh files (bodies in meshio/) ------------------------------
    KVRESULT LoadGeneral(const char* name, KvBulkElem3dStore* bulk);
    KVRESULT SaveMs3(const char* name, KvBulkElem3dStore* bulk);
    KVRESULT WriteMs3(FILE* file, KvBulkElem3dStore* bulk);
    KVRESULT LoadMs3(const char* name, KvBulkElem3dStore* bulk, int append);
    KVRESULT ReadMs3(KvTextInputStream& stream, KvBulkElem3dStore* bulk, int append);
    KVRESULT LoadMs3OneLine(const std::string& line, KvBulkElem3dStore* bulk, KvMeshLoadMs3Variable& state);
    void SetCommandText(const char* text);
    KVRESULT LoadMsh(const char* name);
    KVRESULT LoadFgrid(const char* name);
    KVRESULT LoadSrfOrSrm(const char* name, int append);
    KVRESULT LoadNastran(const char* path);
    KVRESULT SaveNastran(const char* path, int usePyramidCard);
    KVRESULT SaveNastranAlternateDialect(const char* path);
    KVRESULT LoadAbaqusInp(const char* path);
    KVRESULT SaveAbaqusInp(const char* path, int triOrder, int quadOrder, int tetOrder, int hexOrder, int prismOrder);
    KVRESULT LoadFidapNeutral(const char* path);
    KVRESULT SaveFidapNeutral(const char* path, int order);
    // Fluent mesh file: one face zone per face group; faces without a group
    // form an interior zone (two cells) and a wall zone (one cell). 0 when
    // the mesh has no face that an element uses, or on a write failure.
    KVRESULT SaveFluent(const char* path);
    KVRESULT WriteFluent(KvMeshFileWriter& out);
    // The boundary-condition code of a face group's zone: from its label,
    // else wall when the first face has one element user, else interior.
    int GetFluentZoneType(int32_t faceGroupId, KvMeshElem2dHandle firstFace) const;
    // The cell numbers (elem3d serial + 1, 0 for none) of the element that
    // sees the face in the reverse of its stored order and of the one that
    // sees it in that order. Needs the serial caches (Encache).
    void GetFluentFaceCells(int32_t& reversedCell, int32_t& sameCell, KvMeshElem2dHandle face) const;
    // The boundary (and, unless withThickness is 1, every face-group face)
    // with its groups, fixed nodes, const-edge chains and front/back pairs.
    // Uses the scratch integers of nodes and faces.
    KVRESULT SaveSrm(const char* path, int withThickness, const double* thicknessScale);
    // The boundary faces without a face group as an SRF file. faceCount gets
    // their number; with none no file is made (an existing one is left as
    // it was). 0 only when the file cannot be written.
    KVRESULT SaveUnusedExposedFaceSrf(const char* path, int64_t& faceCount);
    // Universal files: the volume mesh (nodes numbered in mesh order,
    // elements labelled 1, 2, ... over every element, pyramids and
    // seven-node elements as bricks with repeated corners), the boundary
    // faces as a shell mesh (labels over every face), and per-element
    // volumes and tetrahedron aspect ratios under the volume file's labels.
    KVRESULT SaveUnvVolume(const char* path);
    KVRESULT SaveUnvShell(const char* path);
    KVRESULT SaveUnvElementVolume(const char* path);
    KVRESULT SaveUnvAspectRatio(const char* path);
    // Wall thickness at the boundary nodes (labels of SaveUnvShell) and per
    // tetrahedron (labels of SaveUnvVolume); no record where none is found.
    KVRESULT SaveUnvNodeThickness(const char* path);
    KVRESULT SaveUnvElementThickness(const char* path);
    // The quality statistics CSV of the mesh and of the store's elements,
    // which pass through the mesh a slab of nodes at a time (the store's
    // transfer limit); the file does not depend on where elements are held.
    KVRESULT SaveQualityStatistics(const char* path, KvBulkElem3dStore* bulk);
    // STAR-CD command file (vertex and cell lines) and, under the same name
    // with ".bnd", the faces of face groups. Both files or neither.
    KVRESULT SaveStarCd(const char* path);
    // HGC nodes and elements and, under the same name with ".hbs", the face
    // groups and their faces. Both files or neither.
    KVRESULT SaveHgcHbs(const char* fileName);
    // One MS3 file per volume ("VOL%05d.ms3" numbered by run of ascending
    // volume id) in the folder ("" for the current directory), from the
    // mesh's and the store's elements. 0 when a file could not be written.
    int SaveSeparateVolumes(const char* folder, KvBulkElem3dStore* bulk);
    // The nodes and elements given (mesh handles, then global store
    // indices) as V and T/R/P/H records; 0 when the file cannot be written.
    int SaveVolumeMs3(const char* fileName, KvBulkElem3dStore* bulk, int64_t nElem, const KvMeshElem3dHandle elem[],
                      int64_t nBulk, const int64_t bulkIndex[]);

    // The OpenFOAM polyMesh files of the mesh and the store (may be null)
    // into the directory. Prepare only reports; the save leaves the mesh as
    // it found it. 1 when all eight files were written, else 0 with none left.
    int PrepareSaveOpenFOAM(KvBulkElem3dStore* bulk);
    int SaveOpenFOAM(const char* directory, KvBulkElem3dStore* bulk, int nThread);

private:
    // The record of a live item, null for any other handle (null included:
    // its value lies beyond every store).
    template <typename T>
    static T* LiveSlot(const KvMeshItemStore<T>& store, typename T::Handle h) {
        if (!store.InRange(h)) return nullptr;
        T* r = store.Slot(h);
        return KvMeshItemStore<T>::IsLiveState(r->state) ? r : nullptr;
    }
    // FindElem2dIncludingNodes on three or four nodes through two of their
    // edges; false when it cannot answer (repeated or dead nodes).
    bool FindElem2dOnSides(KvArray<KvMeshElem2dHandle, 128>& list, int n, const KvMeshNodeHandle node[]) const;
    // FindElem3dIncludingNodes on two to four nodes from their user lists;
    // false when it cannot answer (repeated or dead nodes).
    bool FindElem3dInNodeLists(KvArray<KvMeshElem3dHandle, 128>& list, int n, const KvMeshNodeHandle node[]) const;
    void MarkFarBoundaryEdges(KvArray<KvMeshNodeHandle>& created, const KvShellLattice* lattice, double threshold);
    void SplitBoundaryTriangleInFour(KvMeshElem3dHandle elem);
    // The walk of RepairFlipDirection over the elements still marked 1.
    KVRESULT RepairFlipDirectionFromMarked(KvMeshElem3dHandle seed);
    int32_t CountElem3dOfType(int type) const;
    // Enters a face into, or takes it out of, the table of its shape.
    // fresh: no face on those corners is in the table yet.
    void EnterElem2dTable(const KvMeshElem2d* f, KvMeshElem2dHandle h, bool fresh = false);
    // The same for a face on the n corners given.
    void EnterElem2dTable(int n, const KvMeshNodeHandle corner[], KvMeshElem2dHandle h, bool fresh);
    // The same for a face whose corners' search keys are given.
    void EnterElem2dKeys(int n, const uint32_t key[], KvMeshElem2dHandle h, bool fresh);
    // An edge on live, distinct nodes that have none between them yet.
    KvMeshEdgeHandle NewEdge(KvMeshNodeHandle a, KvMeshNodeHandle b, KvMeshNode* na, KvMeshNode* nb);
    // AddElem2d; fresh: no face on these corners exists; checked: the
    // corners are known live and distinct (those of an element being made);
    // sortedKey: a fresh triangle's corner keys, sorted. side (may be null,
    // as may its entries): the edge of side k where it is known already.
    KvMeshElem2dHandle AddElem2dOn(int type, const KvMeshNodeHandle node[], const KvMeshElem2d* const hint[],
                                   bool fresh, bool checked = false, const uint32_t* sortedKey = nullptr);
    // The same with the type as a value (an int, or a constant for the
    // tets the flips and the transfers make by the hundred thousand, whose
    // tables then fold away).
    template <typename Type>
    KvMeshElem2dHandle AddElem2dAs(Type type, const KvMeshNodeHandle node[], const KvMeshElem2d* const hint[],
                                   bool fresh, bool checked, const uint32_t* sortedKey,
                                   const KvMeshEdgeHandle* side = nullptr);
    // AddElem3d; known (may be null) as AddElem3dOnFaces has it.
    KvMeshElem3dHandle AddElem3dOn(int type, const KvMeshNodeHandle node[], KvMeshElem2dHandle* const known[]);
    // near (nNear of them) as the second AddElem3dOnFaces has them.
    template <typename Type>
    KvMeshElem3dHandle AddElem3dAs(Type type, const KvMeshNodeHandle node[], KvMeshElem2dHandle* const known[],
                                   int nNear = 0, const KvMeshElem3dHandle* near = nullptr,
                                   const KvMeshEdgeHandle* held = nullptr, uint32_t handedOver = 0);
    void RemoveElem2dTable(const KvMeshElem2d* f, KvMeshElem2dHandle h);
    bool NodeKeys(int n, const KvMeshNodeHandle node[], uint32_t key[]) const;
    // The user-list half of ReplaceElem2dNode (the face tables untouched).
    int MoveElem2dNodeUser(KvMeshElem2d* f, KvMeshElem2dHandle elem, int index, KvMeshNodeHandle node);
    bool CheckCorners(const char* heading, int n, const KvMeshNodeHandle node[]) const;
    void UndoElem2d(KvMeshElem2dHandle h, int nDone, const KvMeshNodeHandle node[], int nNewEdge,
                    const KvMeshEdgeHandle newEdge[]);
    // Defined in the check build only.
    void CheckHandOver(int n, const KvMeshElem3dHandle elem[], const KvMeshNodeHandle* corner,
                       const KvMeshHandOver& handOver) const;
    // Whether a detach step may delete an edge that has just lost a user.
    bool MayAutoDeleteEdge(const KvMeshEdge* e) const;
};

template <typename UsedDiagonal>
double KvHexDominantMesh::GetVolumeFromNodeList(int type, const KvMeshNodeHandle node[],
                                                UsedDiagonal usedDiagonal) const {
    if (type == KVMESH_TET) {
        const KvVec3 p0 = GetNodePosition(node[0]), p1 = GetNodePosition(node[1]), p2 = GetNodePosition(node[2]),
                     p3 = GetNodePosition(node[3]);
        return (p0 - p3).Cross(p1 - p3).Dot(p2 - p3) / 6.0;
    }
    int nFace = 0, size[KVMESH_MAX_FACE];
    KvMeshNodeHandle face[KVMESH_MAX_FACE][4];
    if (!MakeFaceListFromNodeList(nFace, size, face, type, node)) return 0.0;
    const KvVec3 r = GetNodePosition(node[0]);
    double sum = 0.0;
    auto add = [&](int m, const KvMeshNodeHandle* q) {
        const KvVec3 q0 = GetNodePosition(q[0]);
        for (int k = 1; k + 1 < m; ++k)
            sum += (q0 - r).Dot((GetNodePosition(q[k]) - q0).Cross(GetNodePosition(q[k + 1]) - q0));
    };
    for (int f = 0; f < nFace; ++f) {
        const KvMeshNodeHandle* c = face[f];
        if (size[f] == 3) {
            add(3, c);
            continue;
        }
        bool split = false;
        for (int j = 0; j < 2 && !split; ++j) {
            if (usedDiagonal(c[j], c[j + 2])) {
                const KvMeshNodeHandle t1[3] = {c[j], c[(j + 1) % 4], c[(j + 2) % 4]};
                const KvMeshNodeHandle t2[3] = {c[(j + 2) % 4], c[(j + 3) % 4], c[j]};
                add(3, t1);
                add(3, t2);
                split = true;
            }
        }
        if (!split) add(4, c);
    }
    return sum / 6.0;
}
