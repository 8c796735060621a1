#pragma once
// Connectivity changes of tetrahedral regions without moving nodes: the 2-3
// and 3-2 flips, the 4-4 swap of an interior edge and the 2-2 swap of a
// boundary edge. Each accepts only new tets that pass a quality test and
// keep the volume, and ends either with the new tets live and the old ones
// frozen (result 1: the caller commits by deleting the frozen tets, or rolls
// back by deleting the new ones and unfreezing the old ones) or with the
// mesh's live elements as before the call (result 0).

#include <algorithm>
#include <cstdint>
#ifdef KVMESH_CHECK_FLIP_REPLAY
#include <vector>
#endif

#include "foundation/types.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/mesh_corners.h"
#include "meshopt/mesh_quality.h"
#include "meshopt/save_list.h"

class KvTensorField;
class KvMeshLocalTransformation;
struct KvMeshBoundarySwapRefusal;

// The five ways a tet can be squeezed to nothing.
inline constexpr int TETCOLLAPSE_EDGEEDGE = 0;  // two opposite edges onto one point between them
inline constexpr int TETCOLLAPSE_NODEEDGE = 1;  // a node onto an edge of its opposite face
inline constexpr int TETCOLLAPSE_NODEFACE = 2;  // a node onto its opposite face
inline constexpr int TETCOLLAPSE_EDGE = 3;      // an edge into one point
inline constexpr int TETCOLLAPSE_FACE = 4;      // a face into one point

// One possible collapse of one tet. Handles a type does not use are null.
struct KvTetCollapseCandidate {
    int type = TETCOLLAPSE_EDGEEDGE;
    KvMeshNodeHandle node;   // the moving node (node-edge, node-face), the first end (edge)
    KvMeshNodeHandle node2;  // the second end (edge)
    KvMeshEdgeHandle edge;   // the first edge (edge-edge), the edge (edge)
    KvMeshEdgeHandle edge2;  // the second edge (edge-edge), the target edge (node-edge)
    KvMeshElem2dHandle face; // the target face (node-face), the collapsing face (face)
    double key = 0.0;        // tried in increasing key
    KvVec3 p, q;
    KvVec3 target;           // where the new node goes
};
// 3 edge-edge + 12 node-edge + 4 node-face + 6 edge + 4 face.
inline constexpr int KVTETCOLLAPSE_MAX_CANDIDATE = 29;

// The flips the multi-step searches turned away before touching the mesh.
// The chains apply flips and undo them, so the searches ask about the same
// tets again and again. A refusal at a test that reads only the old tets'
// nodes in their order (fixed while the tets live; search keys are never
// reused), the node positions and the search's measure, threshold and field
// holds while the positions stay, which flips do not move. A key is the
// flip's kind, the old tets' search keys in the order the flip reads them
// and, for the 4-4 swap, the node the new edge starts from. Every such test
// turns away at least as much under a stricter threshold, so a refusal
// holds for any threshold up to the one it was found with (any at all for a
// test that reads none, such as the volume or an inverted tet): within a
// KvMeshFlipRefusalScope (no node moves, one measure and field) the
// refusals carry over from one target to the next. Begin forgets them all;
// entries beyond the room are not kept (they are then worked out again).
class KvMeshFlipRefusals {
public:
    static constexpr int kKeyWords = 6;
    using Key = uint32_t[kKeyWords];

    void Begin() {
        if (++generation_ == 0) {
            for (Entry& e : entry_) e.generation = 0;
            generation_ = 1;
        }
        count_ = 0;
    }
    // Before each search: Begin, unless the scope the refusals were found
    // in is still open (then only once the room runs short).
    void BeginSearch(uint64_t scope) {
        if (scope != 0 && scope == scope_ && 2 * count_ < kSize) return;
        Begin();
        scope_ = scope;
    }
    bool Holds(const Key key, double tolerance, double threshold) const {
        uint32_t slot;
        return Holds(key, tolerance, threshold, slot);
    }
    // Holds, with the slot where Add would put a key not held: AddAt that
    // slot adds it as Add does while nothing is added in between. A flip
    // asks first and adds on refusal, so the key is hashed and probed once.
    // A key found with a lower threshold gives its own slot, to be raised.
    bool Holds(const Key key, double tolerance, double threshold, uint32_t& slot) const {
        for (uint32_t i = Home(key), n = 0; n < kSize; i = (i + 1) & (kSize - 1), ++n) {
            const Entry& e = entry_[i];
            if (e.generation != generation_) {
                slot = i;
                return false;
            }
            if (Same(e, key, tolerance)) {
                slot = i;
                return threshold <= e.threshold;
            }
        }
        slot = kSize;
        return false;
    }
    // Starts loading the slot a look-up of the key reads first: a target's
    // faces are asked about first thing, in a table past the first caches.
    [[gnu::always_inline]] void Prefetch(const Key key) const {
        const Entry* e = &entry_[Home(key)];
        __builtin_prefetch(e);
        __builtin_prefetch(reinterpret_cast<const char*>(e + 1) - 1);
    }
    void AddAt(uint32_t slot, const Key key, double tolerance, double threshold) {
        if (slot >= kSize) return Add(key, tolerance, threshold);
        Entry& e = entry_[slot];
        if (e.generation == generation_) {
            if (Same(e, key, tolerance) && threshold > e.threshold) e.threshold = threshold;
            return;
        }
        if (2 * count_ >= kSize) return;
        Fill(e, key, tolerance, threshold);
    }
    void Add(const Key key, double tolerance, double threshold) {
        for (uint32_t i = Home(key), n = 0; n < kSize; i = (i + 1) & (kSize - 1), ++n) {
            Entry& e = entry_[i];
            if (e.generation != generation_) {
                if (2 * count_ >= kSize) return;
                Fill(e, key, tolerance, threshold);
                return;
            }
            if (Same(e, key, tolerance)) {
                if (threshold > e.threshold) e.threshold = threshold;
                return;
            }
        }
    }

private:
    static constexpr int kBits = 14;
    static constexpr uint32_t kSize = 1u << kBits;
    struct Entry {
        uint32_t key[kKeyWords] = {};
        uint32_t generation = 0;
        double tolerance = 0.0;
        double threshold = 0.0;
    };
    void Fill(Entry& e, const Key key, double tolerance, double threshold) {
        for (int k = 0; k < kKeyWords; ++k) e.key[k] = key[k];
        e.tolerance = tolerance;
        e.threshold = threshold;
        e.generation = generation_;
        ++count_;
    }
    static bool Same(const Entry& e, const Key key, double tolerance) {
        for (int k = 0; k < kKeyWords; ++k)
            if (e.key[k] != key[k]) return false;
        return e.tolerance == tolerance;
    }
    static uint32_t Home(const Key key) {
        uint64_t h = 0;
        for (int k = 0; k < kKeyWords; ++k) h = (h ^ key[k]) * 0x9e3779b97f4a7c15ull;
        return static_cast<uint32_t>(h >> (64 - kBits));
    }
    Entry entry_[kSize];
    uint32_t generation_ = 0;
    uint32_t count_ = 0;
    uint64_t scope_ = 0;
};

// The refusals the searches on this thread share, null before its first
// search: for a pass to warm the slots its next target's flips ask first.
inline thread_local const KvMeshFlipRefusals* kvMeshThreadFlipRefusals = nullptr;

// While one lives on a thread, the flip refusals of the searches made there
// carry over from one search to the next: its owner promises that no node
// moves and that the searches share their measure and field. Each scope
// has its own number (0: none open), so refusals never outlive it.
class KvMeshFlipRefusalScope {
public:
    KvMeshFlipRefusalScope() : outer_(current_) { current_ = ++made_; }
    ~KvMeshFlipRefusalScope() { current_ = outer_; }
    KvMeshFlipRefusalScope(const KvMeshFlipRefusalScope&) = delete;
    KvMeshFlipRefusalScope& operator=(const KvMeshFlipRefusalScope&) = delete;
    static uint64_t Current() { return current_; }

private:
    uint64_t outer_;
    static inline thread_local uint64_t current_ = 0;
    static inline thread_local uint64_t made_ = 0;
};

// Counts the topology tests of 4-4 swaps, which look past the nodes around
// the swapped edge (at an edge between two of its ring nodes): a search
// that made one may depend on more than its target's surroundings.
inline thread_local uint64_t kvMeshFlipWideReads = 0;

// The target's edges (bits by the record's edge slots) whose arc steps the
// multi-step search ran: those read the lists of the side edges too.
inline thread_local uint32_t kvMeshFlipArcStarts = 0;

// While set on a thread, the flips stop where they would first change the
// mesh (a commit or a node made) and raise kvMeshFlipDryHit instead: a
// search run so tells whether it would fail without a change and leaves
// the mesh as it is.
inline thread_local bool kvMeshFlipDry = false;
inline thread_local bool kvMeshFlipDryHit = false;

#ifdef KVMESH_CHECK_FLIP_REPLAY
// The check build's trace of one search's edits, in order, with the tets
// it made named by their place among the keys it issued: the edits a
// replay of a failed search would have to make again, set against a later
// search of the same target. Each edit also notes the keys issued and the
// wide reads made so far; nodes: every corner of a tet an edit made.
struct KvMeshFlipTrace {
    enum Kind : uint64_t { kCommit = 1, kUndo = 2, kBoundary = 4, kEnd = 9 };
    uint32_t base[4] = {};
    uint64_t wide = 0;
    std::vector<uint64_t> words;
    std::vector<size_t> starts;
    std::vector<KvMeshNodeHandle> nodes;
    void Begin(const KvHexDominantMesh* mesh);
    void Event(Kind kind) {
        starts.push_back(words.size());
        words.push_back(kind);
    }
    uint64_t Tet(const KvHexDominantMesh* mesh, KvMeshElem3dHandle h) const;
    void Counters(const KvHexDominantMesh* mesh);
    void Node(KvMeshNodeHandle n) {
        words.push_back(n.Get());
        nodes.push_back(n);
    }
};
inline thread_local KvMeshFlipTrace* kvMeshFlipTrace = nullptr;
void KvMeshTraceFlipUndo(const KvHexDominantMesh* mesh, int nNew, const KvMeshElem3dHandle* fn, int nOld,
                         const KvMeshElem3dHandle* fo);
#endif

// The corners of the tets this thread's flip commits made last, by slot: a
// chain step that is undone deletes the tets its flip made, whose corners
// would otherwise be read again from their edges. Within a chain only flips
// edit the mesh, and they change no tet in place; a search key names one tet
// of a slot. So an entry that names the mesh, the slot and the key of a tet
// the chain made holds the corners its edges give.
using KvMeshMadeTetCorners = KvMeshTetCornerSlots<struct KvMeshMadeTetCornersTag>;

// What the steps of one tet improvement share: the mesh, the lists that
// collect the tets created (new) and replaced (old), the measure, the
// volume tolerances of interior (c) and boundary-changing (cb) flips, the
// quality every new tet must beat (t) and the size field.
struct KvMeshImproveArgs {
    KvHexDominantMesh* mesh = nullptr;
    KvMeshElem3dList* newTet = nullptr;
    KvMeshElem3dList* oldTet = nullptr;
    KvMeshQualityMeasure measure = KVMESH_RADIUSRATIO;
    double c = 0.001;
    double cb = 0.05;
    double t = 0.0;
    const KvTensorField* field = nullptr;
    // GetSortedSliverEdgeCandidate of sliverTarget, worked out once: the
    // single steps and the chains all start from it, and their failed tries
    // leave the target and its edges as they were.
    KvMeshElem3dHandle sliverTarget;
    KvMeshEdgeHandle sliverPair[3][2];
    // The corners of cornerTarget as KvMeshTetCorners gives them, read once
    // for every start of the search on the same grounds.
    KvMeshElem3dHandle cornerTarget;
    KvMeshNodeHandle corner[4];
    // Set while the multi-step search runs under a measure of the nodes'
    // positions alone.
    KvMeshFlipRefusals* refusals = nullptr;
    // The target's edges whose steps run (nOnly < 0: all): the single flips
    // at them, the 2-3 flips of the faces all of whose edges are among them,
    // and the chains from them. boundaryBefore: whether the target had a
    // boundary face when the steps at the other edges last failed.
    int nOnly = -1;
    KvMeshEdgeHandle only[6];
    bool boundaryBefore = false;
    bool Runs(KvMeshEdgeHandle e) const {
        if (nOnly < 0) return true;
        for (int k = 0; k < nOnly; ++k)
            if (only[k] == e) return true;
        return false;
    }
};

// The corners of a tet record, as GetNodeList gives them, read from three
// of its six edges: edges 0 and 1 meet at corner 1 and run on to corners 0
// and 2, edge 3 joins corner 0 to corner 3. The flips read the corners of
// the same few tets over and over, and each edge read is a record fetched
// from anywhere in the mesh. A record whose edges do not fit that pattern
// (or are gone) takes GetNodeList, with its checks and messages.
// In line: the call cost about a third of the read.
[[gnu::always_inline]] inline void KvMeshTetCorners(const KvHexDominantMesh* mesh, const KvMeshElem3d* r,
                                                    KvMeshNodeHandle node[4]) {
    const KvMeshEdgeHandle h0 = r->edge[0], h1 = r->edge[1], h3 = r->edge[3];
    const auto& store = mesh->edgeStore;
    if (store.InRange(h0) && store.InRange(h1) && store.InRange(h3)) {
        const KvMeshEdge* e0 = store.Slot(h0);
        const KvMeshEdge* e1 = store.Slot(h1);
        const KvMeshEdge* e3 = store.Slot(h3);
        if (((e0->state | e1->state | e3->state) & KVMESH_STATE_DELETED) == 0) {
            const KvMeshNodeHandle a = e0->node[0], b = e0->node[1];
            const KvMeshNodeHandle c1 = (a == e1->node[0] || a == e1->node[1]) ? a : b;
            const KvMeshNodeHandle c0 = c1 == a ? b : a;
            const KvMeshNodeHandle c2 = e1->node[0] == c1 ? e1->node[1] : e1->node[0];
            const bool meet = c1 == e1->node[0] || c1 == e1->node[1];
            if (meet && c2 != c0 && (e3->node[0] == c0 || e3->node[1] == c0)) {
                node[0] = c0;
                node[1] = c1;
                node[2] = c2;
                node[3] = e3->node[0] == c0 ? e3->node[1] : e3->node[0];
                return;
            }
        }
    }
    r->GetNodeList(node);
}

// Up to this many tets for KvMeshSegmentInsideTets.
inline constexpr int KVMESH_MAX_CONTAINMENT_TET = 4;

// 1 when segment a-b runs inside the union of the tets, meeting its
// boundary only at its ends; 0 when it does not, when polygonCount > 0 and
// the boundary has another number of faces, or when there are more than
// KVMESH_MAX_CONTAINMENT_TET tets (-1). corner, when given, holds each
// tet's corners as KvMeshTetCorners reads them.
int KvMeshSegmentInsideTets(const KvHexDominantMesh* mesh, int nTet, const KvMeshElem3dHandle tet[],
                            KvMeshNodeHandle a, KvMeshNodeHandle b, int polygonCount,
                            const KvMeshNodeHandle (*corner)[4] = nullptr);

// The nodes around an interior edge, as GetOrderedNodeListAroundEdge
// orders them (without the edges); false where that walk fails.
bool KvMeshRingNodesAroundEdge(const KvHexDominantMesh* mesh, KvMeshNodeList& ring, KvMeshEdgeHandle edge);

// What the 4-4 swap reads of an edge and its four tets before it looks at
// the node the new edge starts from. The searches try the swap of one edge
// from two nodes in a row (the target's two corners off the edge); a second
// try takes the first one's reads when no element was made in between (a
// refused or undone swap leaves the reads as they were, and every change
// of the edge's lists starts by making an element).
struct KvMeshSwapEdgeReads {
    bool valid = false;
    KvMeshEdgeHandle edge;
    uint32_t keys2d = 0, keys3d = 0;
    int nGroup = 0;
    int32_t group = -1;
    KvMeshNodeHandle third[2];
    KvMeshElem3dHandle oldTet[4];
    const KvMeshElem3d* t[4] = {};
    KvMeshNodeHandle node[4][4], faceNode[4][4][4];
};

class KvMeshLocalTransformation {
public:
    int32_t allowBoundaryChange = 1;
    int32_t nThread = 1;

    KvMeshLocalTransformation() = default;

    // 2-3: the interior triangle shared by two tets goes, the new edge joins
    // their apexes (first old tet's apex first).
    int TetMakeEdgeKillLoop(KvHexDominantMesh* mesh, KvMeshElem3dHandle newTet[3], KvMeshElem3dHandle oldTet[2],
                            KvMeshNodeHandle newEdge[2], KvMeshElem2dHandle face, double volumeTolerance,
                            KvMeshQualityMeasure measure, double threshold, const KvTensorField* field,
                            KvMeshFlipRefusals* refusals = nullptr) const;
    // 3-2: the edge used by three tets goes; loop gets its three ring nodes.
    int TetMakeLoopKillEdge(KvHexDominantMesh* mesh, KvMeshElem3dHandle newTet[2], KvMeshElem3dHandle oldTet[3],
                            KvMeshNodeHandle loop[3], KvMeshEdgeHandle edge, double volumeTolerance,
                            KvMeshQualityMeasure measure, double threshold, const KvTensorField* field,
                            KvMeshFlipRefusals* refusals = nullptr) const;
    // 4-4: the edge used by four tets is replaced by the other diagonal of
    // its ring, from node a (a ring node) to the ring node opposite it.
    int SwapEdge(KvHexDominantMesh* mesh, KvMeshElem3dHandle newTet[4], KvMeshElem3dHandle oldTet[4],
                 KvMeshNodeHandle newEdge[2], KvMeshEdgeHandle edge, KvMeshNodeHandle a, double volumeTolerance,
                 KvMeshQualityMeasure measure, double threshold, const KvTensorField* field,
                 KvMeshFlipRefusals* refusals = nullptr, KvMeshSwapEdgeReads* reads = nullptr) const;
    // 2-2: a boundary edge used by two tets goes to the other diagonal of its
    // two boundary triangles.
    int TetSwapBoundaryEdge(KvHexDominantMesh* mesh, KvMeshElem3dHandle newTet[2], KvMeshElem3dHandle oldTet[2],
                            KvMeshNodeHandle newEdge[2], KvMeshEdgeHandle edge, double volumeTolerance,
                            KvMeshQualityMeasure measure, double threshold, const KvTensorField* field) const;

    int CheckNewTetQuality(const KvHexDominantMesh* mesh, int n, const KvMeshNodeHandle node[][4],
                           KvMeshQualityMeasure measure, double threshold, const KvTensorField* field) const;
    int CheckOneNewTetQuality(const KvHexDominantMesh* mesh, const KvMeshNodeHandle node[4],
                              KvMeshQualityMeasure measure, double threshold, const KvTensorField* field) const;
    // The same with the field's metric at the tet worked out (null: none).
    int CheckOneNewTetQualityWithMetric(const KvHexDominantMesh* mesh, const KvMeshNodeHandle node[4],
                                        KvMeshQualityMeasure measure, double threshold,
                                        const KvMatrix3x3* metric) const;
    // CheckOneNewTetQuality by the radius ratio without a field, on the
    // corners' live positions read in place by the caller.
    int CheckNewTetRadiusRatio(const KvMeshNodeHandle node[4], const KvVec3* const pos[4], double threshold) const;
    // Whether the n new tets are neither inverted nor flat and pass the
    // quality test; `at`, when not null, holds their corners' live positions
    // read in place by the caller.
    // On refusal, refusedUpTo (the threshold on entry) is raised to the
    // loosest threshold the tets would still fail: infinity for an inverted
    // or flat tet, the ratio of a tet that fails by the radius ratio.
    bool NewTetsPass(const KvHexDominantMesh* mesh, int n, const KvMeshNodeHandle fresh[][4],
                     const KvVec3* const (*at)[4], KvMeshQualityMeasure measure, double threshold,
                     const KvTensorField* field, double& refusedUpTo) const;
    int CheckVolumeChange(const KvHexDominantMesh* mesh, int nOld, const KvMeshElem3dHandle oldTet[], int nNew,
                          const KvMeshNodeHandle newNode[][4], double volumeTolerance) const;
    // The two new tets of a 2-2 swap; boundaryTri gets the corners of the
    // two boundary triangles it replaces, boundaryFace those faces as the
    // old tets hold them.
    int MakeTetForSwapBoundaryEdge(const KvHexDominantMesh* mesh, KvMeshEdgeHandle edge,
                                   const KvMeshElem3dHandle oldTet[2], KvMeshNodeHandle newNode[2][4],
                                   KvMeshNodeHandle newEdge[2], KvMeshNodeHandle quad[4],
                                   KvMeshNodeHandle boundaryTri[2][3], KvMeshElem2dHandle boundaryFace[2]) const;

    // ---- Edge collapse into a node, boundary-edge swap (boundary_edge_swap.cpp) --
    // Merges the node into the other end of the edge: the tets around the
    // edge are frozen, every other element of the node is rebuilt on the
    // other end, face groups and const edges of the node are carried over
    // (previous ids in the save lists). 1 on success; 0 with the mesh as
    // before.
    int CollapseEdgeToNode(KvHexDominantMesh* mesh, KvMeshElem3dList& newTet, KvMeshElem3dList& oldTet,
                           KvMeshEdgeIdSaveList& edgeSave, KvMeshFaceIdSaveList& faceSave, KvMeshEdgeHandle edge,
                           KvMeshNodeHandle node) const;
    // Swaps a boundary edge to the other diagonal of its two boundary
    // triangles, whatever the number of tets around it: splits it at its
    // midpoint and merges the new node into a wing node. verbose 1 tells
    // why a swap was refused. refusal, when given, learns whether a quiet
    // refusal by the quality test may be kept (boundary_edge_swap.cpp).
    int TetAdvancedSwapBoundaryEdge(KvHexDominantMesh* mesh, KvMeshElem2dHandle newTri[2], KvMeshElem2dHandle oldTri[2],
                                    KvMeshElem3dList& newTet, KvMeshElem3dList& oldTet, KvMeshEdgeHandle edge,
                                    double volumeTolerance, KvMeshQualityMeasure measure, double threshold,
                                    const KvTensorField* field, int verbose,
                                    KvMeshBoundarySwapRefusal* refusal = nullptr) const;
    int TetAdvancedSwapBoundaryEdge(KvHexDominantMesh* mesh, KvMeshElem3dList& newTet, KvMeshElem3dList& oldTet,
                                    KvMeshEdgeHandle edge, double volumeTolerance, KvMeshQualityMeasure measure,
                                    double threshold, const KvTensorField* field) const;
    int CheckNodeMergeQuality(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, KvMeshNodeHandle node,
                              KvMeshQualityMeasure measure, double threshold, const KvTensorField* field) const;
    int CheckEdgeCollapseQuality(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, const KvVec3& point,
                                 KvMeshQualityMeasure measure, double threshold, const KvTensorField* field) const;
    // The relative change of the volume around the node when it is merged
    // into the other end; leaves the node at the other end's position.
    double GetNodeMergeVolumeChange(KvHexDominantMesh* mesh, int& inversionRemoved, KvMeshEdgeHandle edge,
                                    KvMeshNodeHandle node) const;

    // ---- Edge swapping and multi-step swapping (edge_swapping.cpp) --------------
    // Replaces the target by tets strictly better than it by the measure:
    // single flips first, then multi-step swapping up to the depth. On
    // failure both lists are empty and the mesh is as before.
    int ImproveTetByLocalTransformation(KvHexDominantMesh* mesh, KvMeshElem3dList& newTet, KvMeshElem3dList& oldTet,
                                        KvMeshQualityMeasure measure, double c, double cb, KvMeshElem3dHandle target,
                                        const KvTensorField* field, int depth) const;
    // Whether the steps of the search above that read the target's edges
    // in the slots given (bits) would all fail without changing the mesh,
    // the others being known to: the mesh is left as it is. boundaryFace:
    // whether the target had a boundary face when the others failed.
    bool StepsAtEdgesFail(KvHexDominantMesh* mesh, KvMeshQualityMeasure measure, double c, double cb,
                          KvMeshElem3dHandle target, const KvTensorField* field, int depth, uint32_t slots,
                          bool boundaryFace) const;
    // Improves the tets around the node that are not better than the
    // threshold, worst first.
    int ImproveTetAroundNode(KvHexDominantMesh* mesh, KvMeshElem3dList& newTet, KvMeshElem3dList& oldTet,
                             KvMeshNodeHandle node, KvMeshQualityMeasure measure, double threshold, double c,
                             double cb, int depth) const;
    // The three pairs of opposite edges, the most nearly crossing first.
    int GetSortedSliverEdgeCandidate(KvHexDominantMesh* mesh, KvMeshEdgeHandle pair[3][2],
                                     KvMeshElem3dHandle tet) const;
    int ImproveTetBySingleStep(const KvMeshImproveArgs& a, KvMeshElem3dHandle target) const;
    int ImproveTetByKillingEdge(const KvMeshImproveArgs& a, KvMeshElem3dHandle target) const;
    int ImproveTetByKillingFace(const KvMeshImproveArgs& a, KvMeshElem3dHandle target) const;
    int ImproveTetBySwappingEdge(const KvMeshImproveArgs& a, KvMeshElem3dHandle target) const;
    int ImproveTetBySwappingBoundaryEdge(const KvMeshImproveArgs& a, KvMeshElem3dHandle target) const;
    int ImproveTetByAdvancedSwapBoundaryEdge(const KvMeshImproveArgs& a, KvMeshElem3dHandle target) const;
    // The advanced swap of one edge of a target if it is a boundary edge.
    // While the passes' stamps are live, a refusal by the quality test is
    // kept across targets and not worked out again while nothing it read
    // has changed and the target's threshold is no higher.
    int AdvancedSwapBoundaryEdgeOfTarget(const KvMeshImproveArgs& a, KvMeshEdgeHandle edge) const;
    int ImproveTetByMultiStepSwapping(const KvMeshImproveArgs& a, KvMeshElem3dHandle target, int depth) const;
    int ImproveTetByMultiStepSwapping_Start(const KvMeshImproveArgs& a, KvMeshEdgeHandle edge,
                                            KvMeshElem3dHandle target, int depth) const;
    // The gates of a start; corner holds the target's corners as
    // KvMeshTetCorners gives them (for a tet target; unread otherwise).
    int ImproveTetByMultiStepSwapping_CheckPosition(KvHexDominantMesh* mesh, KvMeshElem3dHandle target,
                                                    KvMeshEdgeHandle edge, const KvMeshNodeList& ring,
                                                    const KvMeshNodeHandle corner[4]) const;
    int ImproveTetByMultiStepSwapping_CheckQuality(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge,
                                                   KvMeshElem3dHandle target, const KvMeshNodeList& ring,
                                                   KvMeshQualityMeasure measure, double t,
                                                   const KvTensorField* field,
                                                   const KvMeshNodeHandle corner[4]) const;
    int ImproveTetByMultiStepSwapping_ReduceArc(const KvMeshImproveArgs& a, const KvMeshNodeList& arc,
                                                KvMeshEdgeHandle edge, KvMeshElem3dHandle target, int depth) const;
    int ImproveTetByMultiStepSwapping_ReduceArcAtNode(const KvMeshImproveArgs& a, const KvMeshNodeList& arc, int64_t i,
                                                      KvMeshEdgeHandle edge, KvMeshElem3dHandle target,
                                                      int depth) const;
    // found, when given, is the side edge x-b as FindEdgeByNodes gives it
    // now (a null handle: no such edge).
    int ImproveTetByMultiStepSwapping_ReduceArcBySideEdge(const KvMeshImproveArgs& a, const KvMeshNodeList& arc,
                                                          int64_t i, KvMeshNodeHandle x, KvMeshNodeHandle b,
                                                          KvMeshNodeHandle y, KvMeshEdgeHandle edge,
                                                          KvMeshElem3dHandle target, int depth,
                                                          const KvMeshEdgeHandle* found = nullptr) const;
    int ImproveTetByMultiStepSwapping_Final(const KvMeshImproveArgs& a, KvMeshElem3dHandle target,
                                            KvMeshEdgeHandle edge) const;
    int ImproveTetByMultiStepBoundarySwapping(const KvMeshImproveArgs& a, KvMeshEdgeHandle edge,
                                              KvMeshElem3dHandle target, int depth) const;
    int ImproveTetByMultiStepBoundarySwapping_KeepFace(const KvMeshImproveArgs& a, KvMeshEdgeHandle edge,
                                                       const KvMeshElem2dList& face, int64_t k) const;
    int ImproveTetByMultiStepBoundarySwapping_FlipFrom(const KvMeshImproveArgs& a, KvMeshEdgeHandle edge,
                                                       const KvMeshElem2dList& face, int64_t k) const;

    // ---- Short-edge collapse, node removal (edge_collapse.cpp) ----------------------
    // Which node of the edge goes, which stays and where the staying node is
    // put; 0 when no collapse keeps the mesh valid.
    int GetEdgeCollapsePoint(KvVec3& point, KvMeshNodeHandle& going, KvMeshNodeHandle& staying,
                             KvHexDominantMesh* mesh, KvMeshEdgeHandle edge) const;
    int IsEdgeCollapseTopologyValid(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, KvMeshNodeHandle going) const;
    int IsEdgeCollapseFreeOfInversion(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, const KvVec3& point) const;
    double GetEdgeCollapseNormalChange(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, const KvVec3& point) const;
    // Merges the going node into the other end in place when no tet around
    // it becomes flat and the total volume changes by at most the threshold
    // (a negative one switches that test off).
    int TetCollapseEdge(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, KvMeshNodeHandle going,
                        double threshold) const;
    int RemoveNodeByEdgeCollapse(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, KvMeshNodeHandle going,
                                 double threshold, int insertion) const;
    int RemoveNodeByEdgeCollapseMultiStep(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, KvMeshNodeHandle going,
                                          double threshold, int insertion, int depth) const;
    int InsertNodeForEdgeCollapse(KvHexDominantMesh* mesh, KvMeshNodeHandle& newNode, KvMeshElem3dList& oldTet,
                                  KvMeshElem3dList& newTet, KvMeshEdgeHandle edge, KvMeshNodeHandle going,
                                  KvMeshElem3dHandle tet) const;

    // ---- Tet collapse (tet_collapse.cpp) ----------------------------------------------
    // Collapse the listed tets whose measure exceeds *threshold (by quality)
    // or whose volume is below *threshold (by volume); out gets the keys of
    // every tet made. With boundaryOnly other than 1 a collapse is kept only
    // when its new node lies on the boundary. 1 when a tet was collapsed.
    int TetCollapseByQuality(KvHexDominantMesh* mesh, KvArray<uint32_t>& out, const KvArray<uint32_t>& key,
                             KvMeshQualityMeasure measure, const double* threshold, int boundaryOnly) const;
    int TetCollapseOneByQuality(KvHexDominantMesh* mesh, KvArray<uint32_t>& out, KvMeshElem3dHandle tet,
                                KvMeshQualityMeasure measure, int boundaryOnly) const;
    int TetCollapseByVolume(KvHexDominantMesh* mesh, KvArray<uint32_t>& out, const KvArray<uint32_t>& key,
                            const double* threshold, int boundaryOnly) const;
    int TetCollapseOneByVolume(KvHexDominantMesh* mesh, KvArray<uint32_t>& out, KvMeshElem3dHandle tet,
                               int boundaryOnly) const;
    int MakeTetCollapseCandidate(KvHexDominantMesh* mesh, int& count,
                                 KvTetCollapseCandidate candidate[KVTETCOLLAPSE_MAX_CANDIDATE],
                                 KvMeshElem3dHandle tet) const;
    int SortTetCollapseCandidate(int count, KvTetCollapseCandidate candidate[]) const;
    int IsTetCollapseCandidateMovable(KvHexDominantMesh* mesh, const KvTetCollapseCandidate& candidate) const;
    // The edit: 1 with the new tets live, the old ones frozen and the merged
    // nodes without live users (the caller commits or rolls back); 0 with
    // the mesh as it was.
    int TetCollapse(KvHexDominantMesh* mesh, KvMeshNodeList& newNode, KvMeshNodeList& mergedNode,
                    KvMeshElem3dList& newTet, KvMeshElem3dList& oldTet, KvMeshEdgeIdSaveList& edgeSave,
                    KvMeshFaceIdSaveList& faceSave, const KvTetCollapseCandidate& candidate) const;
    void FinishTetCollapse(KvHexDominantMesh* mesh, KvMeshElem3dList& newTet, KvMeshElem3dList& oldTet,
                           KvMeshEdgeIdSaveList& edgeSave, KvMeshFaceIdSaveList& faceSave) const;

    // ---- Tet improvement passes (tet_improvement.cpp) ---------------------------------
    // One pass of flips around the tets with four or more boundary edges or
    // two meeting at a node; 1 when a flip was kept.
    int ImproveExposedTetBySwapping(KvHexDominantMesh* mesh) const;
    // Deletes the flat tets lying on the boundary; the number deleted.
    int ImproveByDeletingExposedSliver(KvHexDominantMesh* mesh, const double* angle, int sameFaceGroup) const;

private:
    // The search, with the steps the args' edges choose.
    int ImproveTetWithin(KvHexDominantMesh* mesh, KvMeshElem3dList& newTet, KvMeshElem3dList& oldTet,
                         KvMeshQualityMeasure measure, double c, double cb, KvMeshElem3dHandle target,
                         const KvTensorField* field, int depth, KvMeshImproveArgs& a) const;
    // Keeps one flip of a chain when the rest of the chain succeeded (tets
    // a later flip replaced are deleted), else undoes it.
    int FinishChainStep(const KvMeshImproveArgs& a, int rest, int nNew, const KvMeshElem3dHandle* fn, int nOld,
                        const KvMeshElem3dHandle* fo) const;
    // The tests of TetCollapseEdge before the reassignment.
    int IsTetCollapseAllowed(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, KvMeshNodeHandle going,
                             double threshold) const;
    // One level of node removal; pending holds the frozen tets of the levels
    // above, deleted when the collapse is made.
    int RemoveNodeStep(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, KvMeshNodeHandle going, double threshold,
                       int insertion, int depth, const KvMeshElem3dList& pending) const;
    // The arc steps below position i, with arc[i + 1] removed.
    int ReduceShorterArc(const KvMeshImproveArgs& a, const KvMeshNodeList& arc, int64_t i, KvMeshEdgeHandle edge,
                         KvMeshElem3dHandle target, int depth) const;
    // The segment a-b stays inside the union of the tets; 0 otherwise (a
    // message under the heading for an internal failure).
    int CheckContainment(KvHexDominantMesh* mesh, const char* heading, int nOld, const KvMeshElem3dHandle oldTet[],
                         KvMeshNodeHandle a, KvMeshNodeHandle b, int polygonCount,
                         const KvMeshNodeHandle (*oldCorner)[4] = nullptr) const;
    // Creates the new tets, freezes the old ones and keeps the result unless
    // a protected edge lost its last element (or, for measure 7, a new tet
    // has too many exterior edges); then it undoes everything.
    int Commit(KvHexDominantMesh* mesh, int nNew, const KvMeshNodeHandle newNode[][4], KvMeshElem3dHandle newTet[],
               int nOld, const KvMeshElem3dHandle oldTet[], KvMeshQualityMeasure measure, double threshold,
               const KvMeshNodeHandle (*oldCorner)[4] = nullptr) const;
};
