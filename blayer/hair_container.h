#pragma once
// Hairs of one boundary-layer run: a hair is the column of layer nodes that
// grows from a wall node (its root) into the volume to a tip node. The
// container holds every hair with the lookups, the wall-face data and the
// clearance factors that the boundary-layer steps share.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/array.h"
#include "foundation/fixed_key_hash_table.h"
#include "foundation/hash_table.h"
#include "foundation/key_store.h"
#include "foundation/pooled_list.h"
#include "foundation/vector.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "shell/shell.h"
#include "shelltools/lattice/shell_lattice.h"

class KvBulkElem3dStore;
class KvShlExtInfo;
class KvMeshBoundaryLayerHairReserve;
class KvMeshNodeGrouping;
class KvMeshSmoother;
class KvShellSrmSmoother;

struct KvPlgHair {
    // +1 or -1: the side of the wall the hair grows into. Hairs are found by
    // (root node, side); hair creation makes side +1 hairs only.
    int side = 1;
    KvListItem<KvPlgHair>* item = nullptr;
    KvMeshNodeHandle rootNode;
    KvMeshNodeHandle tipNode;
    KvMeshEdgeHandle hairEdge;
    // Given to the hair's layer edges; -1 for none.
    int constEdgeId = -1;
    KvVec3 direction;
    // Wanted root-tip distance; 1e32 until set.
    double length = 1e32;
    double initialLength = 0.0;
    // The root is also used by a wall face of a group without layers.
    int atLayerBorder = 0;
    int selected = 1;
    // Tip and layer nodes came from the neighbouring volume: never moved,
    // shortened or smoothed.
    int fixedTip = 0;
    // Unit normals of planes the direction must lie in.
    KvArray<KvVec3, 2> slidePlaneNormals;
    // Layer nodes between root and tip, from root to tip.
    KvArray<KvMeshNodeHandle, 4> midNodes;

    // Resets every field but root, tip, edge and initialLength.
    void Initialize();
    // Root-tip distance (a missing node counts as the origin).
    double GetLength(const KvHexDominantMesh& mesh) const;
};

using KvPlgHairItem = KvListItem<KvPlgHair>;

// Side faces of one face group, made when the layer elements are split.
struct KvPlgZeroLayerGroup {
    int faceGroupId = -1;
    KvArray<KvMeshElem2dHandle, 4> sideFaces;
};

// Slope the layer steps hammer hair bumps to: tan 20 degrees.
inline constexpr double kKvHairBumpSlope = 0.36397;

class KvPlgHairContainer {
public:
    // A face group whose face normals all lie within 1 degree of its first
    // face's.
    struct PlanarFaceGroupCache {
        int faceGroupId = -1;
        KvVec3 normal;
    };

    KvListAllocator<KvPlgHair> hairAllocator{32};
    KvListContainer<KvPlgHair> hairList{&hairAllocator};
    // The wall faces as polygons, for the length limits.
    KvShell wallShell;
    KvShellLattice wallLattice{256};
    KvHashTable<KvShellPolygonHandle> elem2dToPolygon{16};
    // Groups without layers that share an edge with a layered face.
    KvKeyStore zeroLayerNeighbourGroups{16};
    KvHashTable<PlanarFaceGroupCache> planarFaceGroupCache{16};
    KvListAllocator<KvPlgZeroLayerGroup> zeroLayerGroupAllocator{32};
    KvListContainer<KvPlgZeroLayerGroup> zeroLayerGroupList{&zeroLayerGroupAllocator};
    KvHashTable<KvVec3> wallFaceNormals{256};
    KvHashTable<uint32_t> wallFaceKeys{256};
    // Root node search key -> the hairs standing on it (one per side at most).
    KvFixedLengthToMultiHashTable<KvPlgHair*, 1> hairsByRootNode{256};
    // Factors on a ray distance: the hit face grows layers too, or not.
    double layeredFaceClearance = 1.0 / 3.0;
    double wallClearance = 0.8;

    KvPlgHairContainer();
    ~KvPlgHairContainer();
    KvPlgHairContainer(const KvPlgHairContainer&) = delete;
    KvPlgHairContainer& operator=(const KvPlgHairContainer&) = delete;

    // Drops every hair and zero-layer record and empties the tables; the
    // wall shell, its lattice and the polygon table stay.
    void CleanUp();

    void SetLayeredFaceClearance(double f) { layeredFaceClearance = f; }
    void SetWallClearance(double f) { wallClearance = f; }

    // A new side +1 hair on the root, registered under the root's key; null
    // when the pool gives none.
    KvPlgHair* CreateHair(const KvHexDominantMesh& mesh, KvMeshNodeHandle root);

    KvPlgHair* FindHair(const KvHexDominantMesh& mesh, KvMeshNodeHandle node, int side) const;
    int GetNumHairAtNode(const KvHexDominantMesh& mesh, KvMeshNodeHandle node) const;

    // Every hair not fixedTip whose length is set and whose tip stands off
    // its root moves its tip to root + unit(tip - root) * length.
    void MoveTipsToLength(KvHexDominantMesh& mesh);

    // Selection for prism smoothing; only side +1 hairs, fixedTip or not.
    void UnselectAll(const KvHexDominantMesh& mesh);
    void SelectAll(const KvHexDominantMesh& mesh);
    void SelectLowQuality(const KvHexDominantMesh& mesh, double threshold);
    void SelectShortenedOrInverted(const KvHexDominantMesh& mesh);
    void GrowSelection(const KvHexDominantMesh& mesh, int n);

    // The layer element a wall face would get from its hairs' tips: type 5
    // or 6 and 2n nodes bottom first. 0 when a corner has no side +1 hair or
    // the face's group grows no layers.
    int GetLayerElemNodeList(const KvHexDominantMesh& mesh, KvMeshElem2dHandle face, int& type,
                             KvMeshNodeHandle node[8]) const;
    // Smallest scaled Jacobian at the corners of the root's layer elements
    // that this hair's tip (and root, with withRoot 1) or a neighbour's tip
    // makes; at most 1.
    double GetMinLayerCornerQuality(const KvHexDominantMesh& mesh, const KvPlgHair& hair, int withRoot) const;

    // Unit normal of every live face under its key.
    void MakeWallFaceNormal(KvHexDominantMesh& mesh);

    // ---- Layer front (front_shell.cpp) ----
    // kind 0: the surface the layers leave for the rest of the volume (tops
    // of the layer elements in temporary groups, faces of groups without
    // layers); kind 1: every boundary face plus the front. Empties and
    // fills the shell and record; clears the const-edge id of the edges of
    // frozen zero-layer groups in the mesh. Returns 1.
    int MakeFrontShell(KvShell& shell, KvShlExtInfo& info, KvHexDominantMesh& mesh, int kind);
    // The shell of that kind as an SRM file; 0 when it cannot be written.
    int SaveFrontShell(KvHexDominantMesh& mesh, const char* fileName, int kind);
    // 1 when the zero-layer group borders a layered face and a movable hair
    // stands on its boundary.
    int HasMovableHairOnGroupBorder(KvHexDominantMesh& mesh, const KvMeshFaceGroupItem* group);
    // The same for a group whose faces are known.
    int HasMovableHairOnBorderOf(KvHexDominantMesh& mesh, int groupId, int64_t nFace, const KvMeshElem2dHandle face[]);

    // ---- Layer elements (layer_elem.cpp) ----
    // One tall prism or hexahedron on every layered wall face.
    void MakeLayerElem(KvHexDominantMesh& mesh);
    // The side faces of tall elements at the border of each zero-layer group.
    void CollectZeroLayerGroup(const KvHexDominantMesh& mesh);
    void AssignZeroLayerSideFace(KvHexDominantMesh& mesh);
    // Layered groups that share an edge take the largest layer count.
    void UnifyLayerCount(KvHexDominantMesh& mesh);
    // Layer nodes on every hair, then every tall element and side face split
    // into one per layer (new elements into the bulk store when given).
    void SubdivideLayer(KvHexDominantMesh& mesh, KvBulkElem3dStore* bulk);
    // The columns of the hairs at assembly-constraint faces, for the next
    // volume. Returns 1.
    int FillHairReserve(KvMeshBoundaryLayerHairReserve& reserve, const KvHexDominantMesh& mesh) const;

    // ---- Zero-layer faces (zero_layer_face.cpp) ----
    // Zero-layer faces move off the wall nodes onto the tips of the movable
    // hairs; faces between the levels of two reserved columns go; hairs
    // whose tip meets a zero-layer const edge take its id.
    void ReconnectZeroLayerFaceElem2d(KvHexDominantMesh& mesh);
    // 1 when the edge has a const-edge id, at least two faces of groups in
    // the set use it and no layered face does.
    int IsZeroLayerConstEdgeInGroupSet(const KvHexDominantMesh& mesh, KvMeshEdgeHandle edge,
                                       const KvKeyStore& groups) const;
    // Those edges at the hair's tip, in the tip's edge order; 1 when any.
    int FindZeroLayerConstEdgeAtTip(KvMeshEdgeList& list, const KvHexDominantMesh& mesh, const KvPlgHair& hair,
                                    const KvKeyStore& groups) const;
    // 1 when a fixed corner of the faces has all its faces among them.
    int HasFixedInteriorNode(const KvHexDominantMesh& mesh, const KvMeshFaceGroupItem* group, int64_t nFace,
                             const KvMeshElem2dHandle face[]) const;
    // Replaces the faces of a planar group by triangles over their boundary
    // loops and the corners well inside them; 0 (mesh unchanged) when the
    // region cannot be triangulated.
    int RetriangulatePlanarFaceGroup(KvHexDominantMesh& mesh, const KvMeshFaceGroupItem* group, int64_t nFace,
                                     const KvMeshElem2dHandle face[], const KvVec3& normal);
    // One pass over the zero-layer faces within six rings of the volume
    // mesh: planar groups at the layer retriangulated, the rest smoothed.
    void SmoothZeroLayerFace(KvHexDominantMesh& mesh);
    // The same on the reference surface, hair tips held where they stand.
    void SmoothZeroLayerFaceOnReference(KvHexDominantMesh& mesh, KvShell& refShell, const KvShlExtInfo& refExt,
                                        int iterations);

    // ---- Hair creation (hair_creation.cpp) ----
    // One side +1 hair on every wall node of a layered face: taken over
    // from a matching reserve (fixed tip) or new with its tip on the root;
    // then the initial directions, lengths and the cone correction.
    void MakeHair(KvHexDominantMesh& mesh, const KvMeshBoundaryLayerHairReserve* reserve, int nThread);
    // Ids of unlayered groups that share an edge with a layered face.
    void MakeZeroLayerNeighbourGroupList(const KvHexDominantMesh& mesh);
    // Groups whose face normals stay within 1 degree of their first face's.
    void MakePlanarFaceGroupCache(const KvHexDominantMesh& mesh);
    void SetInitialHairDirectionAndLength(KvHexDominantMesh& mesh, int nThread);
    // Direction and slide planes of every movable hair, its tip at unit
    // distance along the direction.
    void CalculateInitialHairDirection(KvHexDominantMesh& mesh);

    // ---- Direction constraints (hair_constraint.cpp) ----
    // Slides a movable hair's tip, its length kept, onto the single
    // zero-layer const edge at its root, else into its slide planes.
    void ConstrainTip(KvPlgHair& hair, KvHexDominantMesh& mesh) const;
    // Edges at the root with a const-edge id that only unlayered faces of
    // two or more groups use; 1 when there is one.
    int FindZeroLayerConstEdgeAtRoot(KvMeshEdgeList& list, const KvHexDominantMesh& mesh,
                                     const KvPlgHair& hair) const;
    int IsZeroLayerConstEdge(const KvHexDominantMesh& mesh, KvMeshEdgeHandle edge) const;
    // 1 when a layered face and a face of an existing unlayered group meet there.
    int IsLayerBorderEdge(const KvHexDominantMesh& mesh, KvMeshEdgeHandle edge) const;
    // Turns every movable hair that leans behind a layered corner at its
    // root into the cone those corners leave open.
    void ConstrainHairDirectionToCornerCone(KvHexDominantMesh& mesh) const;
    // 1 with a unit direction when the hair leans out of its cone and the
    // cone is not empty.
    int GetConstrainedHairDirection(KvVec3& direction, const KvHexDominantMesh& mesh, const KvPlgHair& hair) const;
    // Normals of the face's corner triangles that hold the node (at most
    // three), in the wall-face corner order.
    int GetCornerNormalAtNode(int& count, KvVec3 normal[3], const KvHexDominantMesh& mesh, KvMeshElem2dHandle face,
                              KvMeshNodeHandle node) const;
    // 1 triangle or 2 quadrilateral and the corners; a boundary face as its
    // volume element lists it, reversed.
    int GetWallFaceNodeList(int& type, KvMeshNodeHandle node[4], const KvHexDominantMesh& mesh,
                            KvMeshElem2dHandle face) const;

    // ---- Prism smoothing by scaled Jacobian (prism_smoothing.cpp) ----
    // One per node group of a smoothing pass.
    struct SmoothPrismScaledJacobianAll_ThreadInfo {
        KvPlgHairContainer* container = nullptr;
        KvHexDominantMesh* mesh = nullptr;
        int64_t nodeCount = 0;
        const KvMeshNodeHandle* nodes = nullptr;
        int selectedOnly = 0;
        int groupIndex = 0;
        std::atomic<int>* moved = nullptr;
    };
    // Smallest corner quality (at most 1) of the root's layer elements over
    // the corners a move of the root changes, at the root, at the tip.
    double GetMinLayerCornerQualityForRoot(const KvHexDominantMesh& mesh, const KvPlgHair& hair) const;
    double GetMinRootCornerQuality(const KvHexDominantMesh& mesh, const KvPlgHair& hair) const;
    double GetMinTipCornerQuality(const KvHexDominantMesh& mesh, const KvPlgHair& hair) const;
    // Squareness (at most 1) of the hair's corner of the top (onTips 1) or
    // base faces of its layered faces.
    double GetLayerFaceCornerShape(const KvHexDominantMesh& mesh, const KvPlgHair& hair, int onTips) const;
    // Smallest over largest ratio of tip to root spacing along the layer border.
    double GetBorderExpansionUniformity(const KvHexDominantMesh& mesh, const KvPlgHair& hair) const;
    // Tilt searches keeping the hair's length; 1 when the tip moved.
    int SmoothPrismScaledJacobianFree(KvHexDominantMesh& mesh, KvPlgHair& hair) const;
    int SmoothPrismScaledJacobianOnPlane(KvHexDominantMesh& mesh, KvPlgHair& hair) const;
    int SmoothPrismScaledJacobian(KvHexDominantMesh& mesh, KvPlgHair& hair) const;
    // One pass over the grouping's nodes; 1 when any tip moved.
    int SmoothPrismScaledJacobianAll(KvHexDominantMesh& mesh, const KvMeshNodeGrouping& grouping, int selectedOnly);
    static void SmoothPrismScaledJacobianAll_Thread(SmoothPrismScaledJacobianAll_ThreadInfo* info);

    // ---- Inversion removal and bump hammering (inversion_repair.cpp) ----
    // Number of faces at the node (all faces: node null) whose layer
    // element is inverted.
    int CountInvertedLayerElem(const KvHexDominantMesh& mesh, KvMeshNodeHandle node) const;
    // Re-aims chosen hairs at roots with inverted layer elements, keeping a
    // move only when it lowers the inverted count there. Returns 1.
    int UntangleInvertedLayerElem(KvHexDominantMesh& mesh, int borderHairs, int interiorHairs);
    // Shortens, longest first, the hairs of inverted layer elements by 10
    // percent per pass, for at most 21 passes.
    void ShortenHairsOfInvertedLayerElem(KvHexDominantMesh& mesh);
    int ShortenLowQualityHairs(KvHexDominantMesh& mesh, double threshold);
    // 1 when the hair was shortened in doubling steps while its corner
    // quality rose.
    int ShortenHairForQuality(KvHexDominantMesh& mesh, double threshold, KvPlgHair& hair);
    // Caps every hair at its neighbour's length plus slope times the edge.
    void HammerBumps(KvHexDominantMesh& mesh, double slope, double borderSlope);
    // Slides hair roots over the reference towards the foot of their tips
    // while the root-side corners improve; 1 when any root moved.
    int SlideHairRootAll(KvHexDominantMesh& mesh, KvMeshSmoother& smoother, KvShellSrmSmoother& mapper,
                         KvShell& shell);
    int SlideHairRoot(KvHexDominantMesh& mesh, KvMeshNodeHandle root, KvMeshSmoother& smoother,
                      KvShellSrmSmoother& mapper, KvShell& shell);
    // Straightens the const-edge chains leaving hair tips into zero-layer
    // groups, from the tip to just past the layer top.
    void StraightenZeroLayerConstEdgeAll(KvHexDominantMesh& mesh);
    void StraightenZeroLayerConstEdge(KvHexDominantMesh& mesh, KvMeshEdgeHandle edge, const KvPlgHair& hair);

    // ---- Hair regrowth (hair_regrowth.cpp) ----
    // The length the hair can reach towards its wanted length before a
    // triangle of its layer elements faces it, with the tip position (slid
    // along that triangle's plane with slide 1 off the layer border).
    double GetRegrowLength(const KvHexDominantMesh& mesh, const KvPlgHair& hair, int slide, KvVec3& tip) const;
    // Grows the movable hairs, shortest first; 1 when a tip moved.
    int RegrowHairs(KvHexDominantMesh& mesh, int slide);

    // ---- Hair length limits (hair_length_limit.cpp) ----
    // One per thread of the polygon-centre pass; every field is shared.
    struct SetHairLengthLimitFromPolygonCenter_ThreadInfo {
        KvPlgHairContainer* hairContainer = nullptr;
        KvHexDominantMesh* mesh = nullptr;
        KvShell* wallShell = nullptr;
        KvHashTable<KvShellPolygonHandle>* elem2dToPolygon = nullptr;
        KvShellLattice* wallLattice = nullptr;
        KvShellPolygonHandle* polygonCursor = nullptr;
        std::mutex* cursorMutex = nullptr;
        std::mutex* limitMutex = nullptr;
    };
    // Lowers the wanted lengths to keep clear of facing walls and pulls the
    // tips in; the second argument is not read. Returns 1.
    int LimitHairLength(KvHexDominantMesh& mesh, void* unused, int nThread);
    void MakeWallShell(KvHexDominantMesh& mesh);
    void SetHairLengthLimit(KvHexDominantMesh& mesh, KvShell& shell, KvHashTable<KvShellPolygonHandle>& table,
                           KvShellLattice& lattice, int nThread);
    void SetHairLengthFromLayerThickness(KvHexDominantMesh& mesh);
    void LimitHairLengthOfElem2d(const KvHexDominantMesh& mesh, KvMeshElem2dHandle face, double distance);
    static void SetHairLengthLimitFromPolygonCenter(SetHairLengthLimitFromPolygonCenter_ThreadInfo* info);
    void SetHairLengthLimitFromRootNode(KvPlgHair& hair, KvHexDominantMesh& mesh, KvShell& shell,
                                        KvHashTable<KvShellPolygonHandle>& table, KvShellLattice& lattice);
    void SetHairLengthLimitByCrawling(KvPlgHair& hair, KvHexDominantMesh& mesh);
    int IsLayeredElem2d(const KvHexDominantMesh& mesh, KvMeshElem2dHandle face) const;

    // Calls f(hair) for the side +1 hair of every live node, in node order.
    template <typename F>
    void ForEachHair(const KvHexDominantMesh& mesh, F f) const {
        for (KvMeshNodeHandle n = mesh.FindNextNode(KvMeshNodeHandle()); !n.IsNull(); n = mesh.FindNextNode(n))
            if (KvPlgHair* h = FindHair(mesh, n, 1)) f(*h);
    }

private:
    const KvArray<KvPlgHair*, 2>* HairsOfNode(const KvHexDominantMesh& mesh, KvMeshNodeHandle node) const;
};
