#pragma once
// The node smoother: moves nodes of a volume mesh to untangle and improve
// their elements without changing the topology. Callers make one object on
// their stack for one smoothing step.
//
// No pass here moves a node that carries the fixed flag or lies on a face
// that bounds the volume or belongs to a face group: those nodes hold the
// input surface and the internal interfaces in place. Boundary nodes move
// only through the operations that keep them on the surface
// (VolumeEqualizationIncludingBoundary).

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/hash_table.h"
#include "foundation/interrupt.h"
#include "foundation/printf.h"
#include "foundation/types.h"
#include "foundation/vector.h"
#include "hexmesh/hex_dominant_mesh.h"

class KvMeshQuality;
class KvMeshNodeGrouping;
class KvShell;
class KvShlExtInfo;
class KvShellSrmSmoother;
struct KvShellVertex;
struct KvSrmReferenceNormal;
template <typename T>
class KvListItem;

class KvMeshSmoother {
public:
    // 1: the exhaustive optimisation judges moves by the full node-quality
    // record; otherwise by the smallest scaled Jacobian around the node.
    int32_t useMultipleMeasure = 0;
    // Threads that move the nodes left between the groups of a pass over all
    // nodes (exhaustive optimisation, volume equalisation); 0: one per
    // first-level group. Any number moves them the same.
    int32_t waveThreads = 0;
    // Node key -> vertex of the boundary shell; built by the
    // surface-constrained smoothing, owned.
    KvHashTable<KvListItem<KvShellVertex>*>* nodeToVertex = nullptr;

    KvMeshSmoother() = default;
    ~KvMeshSmoother();
    KvMeshSmoother(const KvMeshSmoother&) = delete;
    KvMeshSmoother& operator=(const KvMeshSmoother&) = delete;

    // Per node, what its visits read of the topology, kept over passes that
    // only move nodes: the volume equalisation keeps the node lists of the
    // node's elements, which are otherwise rebuilt from the elements' edges
    // at every visit; the linear programming keeps the triangles facing the
    // node. One cache serves one of them, for one mesh, whose topology must
    // not change while it is used; a node's entry is written by the visits
    // of that node only.
    struct NodeTopologyCache {
        struct Node {
            // 0: not read yet; 1: kept; 2: not kept, every visit reads afresh.
            uint8_t state = 0;
            int32_t n = 0;
            std::unique_ptr<uint32_t[]> word;
        };
        std::vector<Node> node;
        explicit NodeTopologyCache(const KvHexDominantMesh* mesh)
            : node(static_cast<size_t>(mesh->nodeStore.nSlot > 0 ? mesh->nodeStore.nSlot : 0)) {}
        Node* Find(KvMeshNodeHandle h) { return h.value < node.size() ? &node[h.value] : nullptr; }
    };

    // 1 for a node that no smoothing pass may move: fixed flag, or a face
    // with exactly one volume user (the boundary) or with a face group.
    static KVBOOL IsPinnedNode(const KvHexDominantMesh* mesh, KvMeshNodeHandle node);

    // ---- Untangling by linear programming -----------------------------------
    // One max-min step raising the smallest signed distance (normalise 1) or
    // signed volume (otherwise) of the node over the triangles facing it.
    // check 1 undoes a move that leaves the ring's smallest scaled Jacobian
    // negative and lower than before. 0 for a node without elem3d.
    int LinearProgramming(KvHexDominantMesh* mesh, KvMeshNodeHandle node, int check, int normalise) const;
    // The same with the triangles facing the node kept in the cache.
    int LinearProgramming(KvHexDominantMesh* mesh, KvMeshNodeHandle node, int check, int normalise,
                          NodeTopologyCache* cache) const;
    // One step for every movable node in node order; onlyTangled 1 skips
    // nodes whose smallest corner Jacobian is not negative. Returns 1.
    int LinearProgrammingAll(KvHexDominantMesh* mesh, int check, int onlyTangled, int normalise) const;
    // Every movable node to the centroid of its elements' other nodes
    // (targets from the positions before the pass); check 1 keeps a move only
    // when the node's quality triple does not get worse. Returns 1.
    int LaplacianSmoothingAll(KvHexDominantMesh* mesh, int check) const;

    // ---- Exhaustive node optimisation ---------------------------------------
    // Tries small moves towards the node's neighbours (*ratio of the way) and
    // keeps every one that the node-quality test lets through; 1 when the
    // node moved. trace 1 prints the trial on the console.
    int ExhaustiveOptimization(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const double* ratio, int trace) const;
    // The same for a node with faces that is not pinned; 0 when skipped.
    int TryExhaustiveOptimization(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const double* ratio,
                                  int trace) const;
    // One thread per first-level batch of the grouping, then the remaining
    // nodes as one by one in their order, on waveThreads threads. Returns 1.
    int ExhaustiveOptimizationAll(KvHexDominantMesh* mesh, const double* ratio, KvMeshQuality* quality,
                                  const KvMeshNodeGrouping& grouping, const KvMeshNodeHandle* watchNode) const;
    // nPass such passes, moving the nodes as those would. The passes only
    // move nodes, so each node's neighbourhood (elements, corners, candidate
    // ends) is read from the mesh once for all of them. Returns 1.
    int ExhaustiveOptimizationPasses(KvHexDominantMesh* mesh, const double* ratio, KvMeshQuality* quality,
                                     const KvMeshNodeGrouping& grouping, const KvMeshNodeHandle* watchNode,
                                     int nPass) const;

    // ---- Volume equalisation -------------------------------------------------
    // Moves the node to the point that makes the volumes of its corner
    // tetrahedra as equal as possible (least squares); with check 1 the move
    // is undone when the node's quality gets worse. Always 1.
    int VolumeEqualization(KvHexDominantMesh* mesh, KvMeshNodeHandle node, int check, int mixedMeasure) const;
    // The same, the checked single-measure move reading the node's element
    // lists from the cache (null: from the mesh).
    int VolumeEqualization(KvHexDominantMesh* mesh, KvMeshNodeHandle node, int check, int mixedMeasure,
                           NodeTopologyCache* cache) const;
    KVBOOL IsFreeForVolumeEqualization(const KvHexDominantMesh* mesh, KvMeshNodeHandle node) const;
    // One thread per first-level batch, then the remaining nodes as one by
    // one in their order, on waveThreads threads. Returns 1.
    int VolumeEqualizationAll(KvHexDominantMesh* mesh, int check, int mixedMeasure,
                              const KvMeshNodeGrouping& grouping) const;
    // An interior node as VolumeEqualization(.., 1, 0); a boundary node only
    // along a feature ridge or within a flat boundary (*flatAngle, radians).
    // 1 when a move was made or the interior step ran.
    int VolumeEqualizationIncludingBoundary(KvHexDominantMesh* mesh, KvMeshNodeHandle node,
                                            const double* flatAngle) const;
    // Moves along the line through the node (direction u) or within the plane
    // through it (normal); kept only when every element has a positive scaled
    // Jacobian and is strictly better than the old worst by the measure (0:
    // no check). 1 when moved and kept.
    int VolumeEqualizationAlongLine(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const KvVec3& u,
                                    int measure) const;
    int VolumeEqualizationOnPlane(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const KvVec3& normal,
                                  int measure) const;

    // ---- Least-squares ring smoothing (ring_smoothing.cpp) --------------------
    // None of these checks element quality: callers judge the result.
    // Moves the node to where the angle bisectors of its ring of boundary
    // faces (unused faces for a node without elem3d) meet. Always 1.
    int BisectorRelocation(KvHexDominantMesh* mesh, KvMeshNodeHandle node) const;
    // nPass bisector passes over the face nodes (kind 1) of the faces, each
    // ring taken within the faces. Uses the node and face scratch. Always 1.
    static int BisectorSmoothingOfFaceSet(KvHexDominantMesh* mesh, int64_t nFace, const KvMeshElem2dHandle* face,
                                          int nPass);
    static int BisectorSmoothingOfFaceSet(KvHexDominantMesh* mesh, const KvArray<KvMeshElem2dHandle>& face,
                                          int nPass);
    // The same with the edge-line target (nearest point to the ring's edge
    // lines, weighted by their squared length); the extra nodes are smoothed
    // too, whatever their kind. Always 1.
    static int EdgeLineSmoothingOfFaceSet(KvHexDominantMesh* mesh, int64_t nFace, const KvMeshElem2dHandle* face,
                                          int nPass, int64_t nExtra, const KvMeshNodeHandle* extraNode);
    static int EdgeLineSmoothingOfFaceSet(KvHexDominantMesh* mesh, const KvArray<KvMeshElem2dHandle>& face,
                                          int nPass, int64_t nExtra, const KvMeshNodeHandle* extraNode);

    // ---- Surface-constrained smoothing (surface_smoothing.cpp) -------------
    // Boundary nodes move only by sliding their vertex of the boundary shell
    // (every node a vertex, every selected face a polygon) over the reference
    // surface the srm smoother maps it onto. 1 when the shell was built,
    // mapped and written back; 0 when a mapping step failed.
    int PrepareSurfaceSmoothing(KvHexDominantMesh* mesh, KvShellSrmSmoother* srm, KvShell* shell,
                                KvShlExtInfo* shellExt, KvShell* refShell, const KvShlExtInfo* refExt,
                                int boundaryFace, int freeFace);
    int MakeBoundaryShellVertex(KvShell* shell, const KvHexDominantMesh* mesh);
    // faceGroup: id -> the faces of that group and their polygons, ids in
    // the order first met.
    struct FaceGroupTable;
    int MakeBoundaryShellPolygon(FaceGroupTable& faceGroup, KvShell* shell, const KvHexDominantMesh* mesh,
                                 int boundaryFace, int freeFace);
    // 1 when some boundary node moved by at least tol. direct 0 stops a node
    // short of inverting one of its elements.
    int TransferBoundaryShellToMesh(KvHexDominantMesh* mesh, KvShell* shell, KvShlExtInfo* shellExt, int direct);
    // One smoothing of every selected node without the fixed mark; 1 when
    // any node moved.
    int SurfaceSmoothingAll(KvHexDominantMesh* mesh, KvShellSrmSmoother* srm, KvShell* shell, int boundaryNode,
                            int freeNode);
    int SurfaceSmoothing(KvHexDominantMesh* mesh, KvMeshNodeHandle node, KvShellSrmSmoother* srm, KvShell* shell);
    // Slides toward the goal at 1, 1/2, ... 1/64 of the way, keeping the
    // first step whose scaled Jacobian and quad warp pass. 1 when kept.
    int MoveBoundaryNodeOnSurface(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const KvVec3& goal,
                                  KvShellSrmSmoother* srm, KvShell* shell, int trace);
    // 1 when the vertex moved by at least tol (the node follows it).
    int MoveShellOnlyNodeOnSurface(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const KvVec3& goal,
                                   KvShellSrmSmoother* srm, KvShell* shell, int trace);
    KvListItem<KvShellVertex>* GetBoundaryShellVertex(const KvHexDominantMesh* mesh, KvMeshNodeHandle node) const;
    static double GetMinQuadWarpCosAtNode(const KvHexDominantMesh* mesh, KvMeshNodeHandle node);
    // Face Y-records take the id of the reference polygon their vertex is
    // mapped onto. Always 1.
    int UpdateFaceYRecordPolygonId(KvHexDominantMesh* mesh, KvShell* shell, KvShell* refShell);
    int GetReferenceNormalAtNode(KvArray<KvSrmReferenceNormal>& list, const KvHexDominantMesh* mesh,
                                 KvMeshNodeHandle node, KvShellSrmSmoother* srm) const;
    // Smallest cosine between reference normals of the same group at the two
    // nodes; 1.0 when nothing can be compared.
    double GetReferenceNormalCosBetweenNodes(const KvHexDominantMesh* mesh, KvMeshNodeHandle a, KvMeshNodeHandle b,
                                             KvShellSrmSmoother* srm) const;

    // Per node, what its exhaustive-optimisation visits read from the
    // topology; kept over passes that only move nodes.
    struct ExhaustiveLayouts;
    struct ExhaustiveOptimizationAll_ThreadInfo {
        const KvMeshSmoother* smoother = nullptr;
        KvHexDominantMesh* mesh = nullptr;
        double ratio = 0.0;
        KvMeshQuality* quality = nullptr;
        int64_t nNode = 0;
        const KvMeshNodeHandle* node = nullptr;
        KvMeshNodeHandle watchNode;
        KvThreadProgressCounter ticker;
        ExhaustiveLayouts* layouts = nullptr;
    };
    struct VolumeEqualizationAll_ThreadInfo {
        const KvMeshSmoother* smoother = nullptr;
        KvHexDominantMesh* mesh = nullptr;
        int64_t nNode = 0;
        const KvMeshNodeHandle* node = nullptr;
        KvThreadProgressCounter ticker;
        int32_t check = 0;
        int32_t mixedMeasure = 0;
    };

private:
    static void ExhaustiveOptimizationAll_Thread(ExhaustiveOptimizationAll_ThreadInfo* info);
    int ExhaustiveOptimization(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const double* ratio, int trace,
                               ExhaustiveLayouts* layouts) const;
    int TryExhaustiveOptimization(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const double* ratio, int trace,
                                  ExhaustiveLayouts* layouts) const;
    int ExhaustiveOptimizationAll(KvHexDominantMesh* mesh, const double* ratio, KvMeshQuality* quality,
                                  const KvMeshNodeGrouping& grouping, const KvMeshNodeHandle* watchNode,
                                  ExhaustiveLayouts* layouts) const;
    static void VolumeEqualizationAll_Thread(VolumeEqualizationAll_ThreadInfo* info);
    // Moves the node to x, and back where that lowers the smallest scaled
    // Jacobian around the node (the measure of the single-measure
    // exhaustive optimisation). 1 when the move is kept.
    int MoveUnlessScaledJacobianDrops(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const KvVec3& x) const;
    // Keeps a move along the line or plane only when every element passes.
    int KeepIfBetter(KvHexDominantMesh* mesh, KvMeshNodeHandle node, const KvVec3& x0, int measure,
                     double worst) const;
};
