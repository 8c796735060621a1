#pragma once
// The tetrahedral improvement, clean-up and non-manifold steps of the
// meshing stage. Each works on the stage's mesh in place; those that take a
// reduced-memory store move the elements they need out of it and back.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "foundation/array.h"
#include "foundation/vector.h"
#include "hexmesh/hex_dominant_mesh.h"
#include "hexmesh/mesh_handle.h"
#include "hexmesh/node_stamps.h"
#include "meshopt/local_transformation.h"

class KvHexDominantMesh;
class KvBulkElem3dStore;
class KvMeshLocalTransformation;
class KvMeshSmoother;
class KvTensorField;
class KvBubbleInterrupt;
class KvHdomBatchParameter;
class KvShell;
class KvShlExtInfo;

// Scheme numbers of KvHdomBatchImproveByLocalTransformation; any other number
// runs scheme 0.
inline constexpr int KVHDOM_SCHEME_LOCALTFM_AFTER_DELAUNAY = 0;
inline constexpr int KVHDOM_SCHEME_LOCALTFM = 1;
inline constexpr int KVHDOM_SCHEME_MIDSURFPREP = 2;
inline constexpr int KVHDOM_SCHEME_VOLEQ = 3;
inline constexpr int KVHDOM_SCHEME_EXHAUSTIVE = 4;
inline constexpr int KVHDOM_SCHEME_LINEARPROG = 5;
inline constexpr int KVHDOM_SCHEME_CONSTLINEARPROG = 6;
inline constexpr int KVHDOM_SCHEME_LAPLACIAN = 7;
inline constexpr int KVHDOM_SCHEME_CONSTLAPLACIAN = 8;

// ---- Improvement schemes ---------------------------------------------------
// Runs one scheme on the whole mesh, or slice by slice along the longest axis
// when the store is given and the nodes-per-transfer rule gives at least 1;
// measure and threshold choose the region of a slice for schemes 0 and 1.
// Polls the interrupt object after each run.
void KvHdomBatchImproveByLocalTransformation(void* context, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                             KvMeshLocalTransformation* ltfm, KvMeshSmoother* smoother,
                                             const KvHdomBatchParameter& param, const KvTensorField* field,
                                             int measure, double threshold, int scheme, KvBubbleInterrupt* interrupt);
// The dispatcher: each scheme takes its measure, threshold and counts from
// the option record or from fixed values.
void KvHdomBatchImproveMesh(void* context, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                            KvMeshLocalTransformation* ltfm, KvMeshSmoother* smoother,
                            const KvHdomBatchParameter& param, const KvTensorField* field, int measure,
                            double threshold, int scheme);
// Search key -> stamp, by open addressing with linear probes: the flip
// passes ask it once per try, and on a large part a node-based map cost a
// division and two cache misses there. Stamps are nonzero (0 marks a free
// slot).
class KvSearchKeyStamps {
public:
    // The stamp of the key, null when there is none.
    const uint64_t* Find(uint32_t key) const {
        if (n_ == 0) return nullptr;
        for (size_t i = Home(key);; i = (i + 1) & mask_) {
            const Slot& s = slot_[i];
            if (s.stamp == 0) return nullptr;
            if (s.key == key) return &s.stamp;
        }
    }
    void Set(uint32_t key, uint64_t stamp) {
        if (2 * (n_ + 1) > slot_.size()) Grow();
        for (size_t i = Home(key);; i = (i + 1) & mask_) {
            Slot& s = slot_[i];
            if (s.stamp == 0) {
                s = {key, stamp};
                ++n_;
                return;
            }
            if (s.key == key) {
                s.stamp = stamp;
                return;
            }
        }
    }
    void Erase(uint32_t key) {
        if (n_ == 0) return;
        size_t i = Home(key);
        for (;; i = (i + 1) & mask_) {
            if (slot_[i].stamp == 0) return;
            if (slot_[i].key == key) break;
        }
        // Later keys of the run that probed past the freed slot move back
        // into it, so no lookup stops short of them.
        for (size_t j = i;;) {
            j = (j + 1) & mask_;
            if (slot_[j].stamp == 0) break;
            const size_t h = Home(slot_[j].key);
            const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
            if (stays) continue;
            slot_[i] = slot_[j];
            i = j;
        }
        slot_[i] = Slot{};
        --n_;
    }
    void Clear() {
        if (n_ != 0) std::fill(slot_.begin(), slot_.end(), Slot{});
        n_ = 0;
    }
    bool Empty() const { return n_ == 0; }
    size_t Size() const { return n_; }
    // Loads the line a lookup of the key starts from.
    void Prefetch(uint32_t key) const {
        if (!slot_.empty()) __builtin_prefetch(&slot_[Home(key)]);
    }

private:
    struct Slot {
        uint32_t key = 0;
        uint64_t stamp = 0;
    };
    size_t Home(uint32_t key) const { return static_cast<size_t>((key * 0x9e3779b97f4a7c15ull) >> shift_); }
    void Grow() {
        std::vector<Slot> old = std::move(slot_);
        const size_t size = old.empty() ? 1024 : 2 * old.size();
        slot_.assign(size, Slot{});
        mask_ = size - 1;
        shift_ = 64 - std::countr_zero(size);
        n_ = 0;
        for (const Slot& s : old)
            if (s.stamp != 0) Set(s.key, s.stamp);
    }
    std::vector<Slot> slot_;
    size_t mask_ = 0;
    int shift_ = 64;
    size_t n_ = 0;
};

// The targets whose search failed without changing the mesh, by search key,
// with the instant after the search. A later pass over the list with the
// same settings finds such a search failing again, in the same way and
// with no change, while no edit that stayed changed the target's corners
// since then (see hexmesh/node_stamps.h): it would read what it read
// before. The flips other failed searches tried and undid meanwhile leave
// the same items in every list, only in another order, with other keys and
// slots for what comes later; a search that fails with no change turns
// each flip away on its own, so it turns the same ones away in any order.
// A search that changed the mesh on the way (flips tried and undone move
// items in lists and take keys) or that looked further is tried again.
// While it lives, the mesh's edits on this thread write its stamps.
class KvFlipFailures {
public:
    // What the searches are asked with besides the mesh and the target.
    struct Settings {
        int measure = 0;
        int depth = 0;
        const KvTensorField* field = nullptr;
        const KvMeshLocalTransformation* ltfm = nullptr;
        int allowBoundaryChange = 0;
        double boundaryTolerance = 0.0;
    };

    explicit KvFlipFailures(const KvHexDominantMesh* mesh) : stamps(mesh), outer_(kvMeshNodeStamps) {
        kvMeshNodeStamps = &stamps;
    }
    ~KvFlipFailures() {
        kvMeshNodeStamps = outer_;
        if (kept_) kvMeshKeptStampsMesh.store(nullptr);
    }
    KvFlipFailures(const KvFlipFailures&) = delete;
    KvFlipFailures& operator=(const KvFlipFailures&) = delete;
    KvMeshNodeStamps stamps;

    // Each pass says what its searches are asked with. Failures recorded
    // under other settings are forgotten, except for a lesser depth: a
    // failure without a trial commit never got past the first flips of a
    // chain, and the depth only bounds how far a chain goes on and which
    // edges may start one (fewer for less), so a shallower search tries a
    // part of the same refused flips on the same mesh.
    void Use(const Settings& s) {
        const bool covered = used_ && s.measure == settings_.measure && s.field == settings_.field &&
                             s.ltfm == settings_.ltfm && s.allowBoundaryChange == settings_.allowBoundaryChange &&
                             s.boundaryTolerance == settings_.boundaryTolerance && s.depth <= settings_.depth;
        if (!covered) failedAt_.Clear();
        settings_ = s;
        used_ = true;
    }

    bool WouldFailAgain(const KvHexDominantMesh* mesh, uint32_t key, KvMeshElem3dHandle target) {
        // What was edited since the last search (a success, and the tets
        // it replaced going) stays.
        stamps.Settle();
        const uint64_t* at = failedAt_.Find(key);
        if (!at || mesh->conformityFlag != conformity_) return false;
        const KvMeshElem3d* t = mesh->GetElem3d(target);
        if (!t || t->GetType() != KVMESH_TET) return false;
        KvMeshNodeHandle corner[4];
        KvMeshTetCorners(mesh, t, corner);
        for (const KvMeshNodeHandle c : corner)
            if (!stamps.Settled(c, *at)) return false;
        return true;
    }
    // Before each search: what tells afterwards whether it changed anything.
    struct Mark {
        uint32_t keys[4];
        uint64_t wideReads;
    };
    Mark Begin(const KvHexDominantMesh* mesh) {
        stamps.Settle();
        stamps.Tick();
        return {{mesh->nodeKeyCounter, mesh->edgeKeyCounter, mesh->elem2dKeyCounter, mesh->elem3dKeyCounter},
                kvMeshFlipWideReads};
    }
    // Whether the search since the mark left the mesh as it was. Every
    // change of the mesh a search makes comes with a new item, so unchanged
    // key counters mean an unchanged mesh.
    static bool Pure(const KvHexDominantMesh* mesh, const Mark& m) {
        return m.keys[0] == mesh->nodeKeyCounter && m.keys[1] == mesh->edgeKeyCounter &&
               m.keys[2] == mesh->elem2dKeyCounter && m.keys[3] == mesh->elem3dKeyCounter &&
               m.wideReads == kvMeshFlipWideReads;
    }
    // After a failed search: its edits were all undone.
    void Failed(const KvHexDominantMesh* mesh, uint32_t key, const Mark& m) {
        stamps.Drop();
        if (Pure(mesh, m) && (failedAt_.Empty() || mesh->conformityFlag == conformity_)) {
            conformity_ = mesh->conformityFlag;
            failedAt_.Set(key, stamps.Now());
        } else {
            failedAt_.Erase(key);
        }
        stamps.Tick();
    }

    // Kept after the passes for the next ones over the same mesh, with the
    // steps between them run on this thread: their edits go on writing the
    // stamps, except moves, which Resume finds by comparing positions (the
    // smoothers move nodes from worker threads too). An edit on another
    // thread makes the record worthless. False when the stamps of another
    // mesh are kept already.
    bool Keep(const KvHexDominantMesh* mesh) {
        const KvHexDominantMesh* none = nullptr;
        if (mesh != stamps.Mesh() || !kvMeshKeptStampsMesh.compare_exchange_strong(none, mesh)) return false;
        kvMeshKeptStampsEditedElsewhere.store(false);
        stamps.Settle();
        kept_ = true;
        stamps.CompareMoves(true);
        keys_[0] = mesh->nodeKeyCounter, keys_[1] = mesh->edgeKeyCounter;
        keys_[2] = mesh->elem2dKeyCounter, keys_[3] = mesh->elem3dKeyCounter;
        const auto& nodes = mesh->nodeStore;
        place_.assign(static_cast<size_t>(nodes.nSlot), Place{});
        for (int64_t i = 0; i < nodes.nSlot; ++i) {
            const KvMeshNode* n = nodes.Slot(static_cast<uint32_t>(i));
            if (nodes.IsLiveState(n->state)) place_[static_cast<size_t>(i)] = {n->pos, n->searchKey, true};
        }
        return true;
    }
    // Taken up again by the next passes: each node that moved or is new
    // since Keep is stamped with the nodes of the elements at it, as
    // SetNodePosition does. False when the record can tell nothing any more
    // (another mesh, an edit on another thread, counters gone back).
    bool Resume(const KvHexDominantMesh* mesh) {
        if (!kept_) return false;
        kvMeshKeptStampsMesh.store(nullptr);
        kept_ = false;
        stamps.CompareMoves(false);
        if (mesh != stamps.Mesh() || kvMeshKeptStampsEditedElsewhere.load()) return false;
        const uint32_t now[4] = {mesh->nodeKeyCounter, mesh->edgeKeyCounter, mesh->elem2dKeyCounter,
                                 mesh->elem3dKeyCounter};
        for (int k = 0; k < 4; ++k)
            if (now[k] < keys_[k]) return false;
        stamps.Tick();
        const auto& nodes = mesh->nodeStore;
        for (int64_t i = 0; i < nodes.nSlot; ++i) {
            const KvMeshNode* n = nodes.Slot(static_cast<uint32_t>(i));
            if (!nodes.IsLiveState(n->state)) continue;
            const size_t at = static_cast<size_t>(i);
            if (at < place_.size() && place_[at].live && place_[at].key == n->searchKey &&
                std::memcmp(&place_[at].pos, &n->pos, sizeof n->pos) == 0)
                continue;
            stamps.Touch(KvMeshNodeHandle(static_cast<uint32_t>(i)));
            for (KvMeshElem3dHandle t : n->elem3dList)
                if (const KvMeshElem3d* r = mesh->GetElem3d(t)) {
                    KvMeshNodeHandle c[KVMESH_MAX_NODE];
                    const int nc = r->GetNodeList(c);
                    for (int j = 0; j < nc; ++j) stamps.Touch(c[j]);
                }
        }
        place_.clear();
        place_.shrink_to_fit();
        stamps.Settle();
        stamps.Tick();
        return true;
    }

    // Loads what WouldFailAgain reads first for the key, a few tries ahead.
    void Prefetch(uint32_t key) const { failedAt_.Prefetch(key); }

    void CountSkip() { ++skipped_; }
    int64_t Skipped() const { return skipped_; }

private:
    struct Place {
        KvVec3 pos;
        uint32_t key = 0;
        bool live = false;
    };
    KvMeshNodeStamps* outer_;
    KvSearchKeyStamps failedAt_;
    int64_t skipped_ = 0;
    int conformity_ = 0;
    Settings settings_;
    bool used_ = false;
    bool kept_ = false;
    uint32_t keys_[4] = {};
    std::vector<Place> place_;
};

// One pass of multi-step swapping over the list of tet search keys; new
// neighbours still worse than thresholds[0] join the list, and keys of tets
// that are gone leave it at the end. budgetSeconds > 0 stops the pass when
// that much time has passed. 1 when anything was improved. failures (may be
// null) carries the targets that failed over to the next pass over the
// same list with the same settings, which then passes over those that would
// only fail the same way again.
int KvHdomBatchImproveTetByLocalTransformation(KvArray<int32_t>& list, KvHexDominantMesh* mesh,
                                               KvMeshLocalTransformation* ltfm, int measure,
                                               const double* thresholds, int depth, const KvTensorField* field,
                                               double budgetSeconds, KvFlipFailures* failures = nullptr);
// Drops the failures kept on this thread for later passes (the run is over).
void KvHdomBatchForgetFlipFailures();
// Deletes the tets that stand on two boundary faces of one face group folded
// along an ordinary edge; their two inner faces take over the face group.
void KvHdomBatchDeleteTwoFaceExposedTet(KvHexDominantMesh* mesh);

// ---- Tet-to-hex conversion steps ---------------------------------------------
// "-hdom": the conversion of tets into hexahedra (conformity mode from
// "-hdomconst"); it clears the mesh's conformity flag. "-hdompp": then the
// smoothing and the forcing loops, each pass followed by a conversion, each
// loop while hexes grow or tets drop (at most 100 passes, the interrupt
// polled after each).
void KvHdomBatchConvertTetToHex(const KvHdomBatchParameter& param, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                KvBubbleInterrupt* interrupt = nullptr);
// "-useprism": the prism conversion (general conformity test).
// "-usepyramid" or "-usequalitypyramid": the pyramid passes on the whole
// mesh, or slice by slice of the store (nodes per slice from the live node
// count before each slice). Polls the interrupt after each slice.
void KvHdomBatchMakePrismAndPyramid(const KvHdomBatchParameter& param, KvHexDominantMesh* mesh,
                                    KvBulkElem3dStore* bulk, KvBubbleInterrupt* interrupt);
// The pyramid passes of one mesh or slice, then the smoothing of pyramids and
// of every node; axis -1 groups the nodes for the threads along the longest
// axis, else in slabs between lo and hi along that axis. The store and the
// interrupt are not used.
void KvHdomBatchInsertPyramid(const KvHdomBatchParameter& param, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                              int qualityOnly, KvBubbleInterrupt* interrupt, int nThread, int axis, double lo,
                              double hi);
// Flat tets on quads, on the whole mesh or slice by slice of the store.
void KvHdomBatchKillWedgeSliver(int64_t nodesPerSlice, KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                KvBubbleInterrupt* interrupt, int nThread);

// ---- Non-manifold connections ---------------------------------------------
// Each pass returns how many places it treated (a place whose tets form one
// fan counts although nothing changes). The junction pass also gives the
// number of non-manifold edges it found. A memo given carries the faces'
// boundary answers from one pass to the next: the passes clear it after
// each of their edits, and nothing else may edit the mesh in between.
int KvHdomBatchSeparateNonManifoldJunction(KvHexDominantMesh* mesh, int move, int* nonManifoldEdges = nullptr,
                                           KvMeshBoundaryFaceMemo* memo = nullptr);
int KvHdomBatchSplitNonManifoldEdge(KvHexDominantMesh* mesh, int move, KvMeshBoundaryFaceMemo* memo = nullptr);
int KvHdomBatchSeparateNonManifoldNode(KvHexDominantMesh* mesh, int move, KvMeshBoundaryFaceMemo* memo = nullptr);
int KvHdomBatchDeleteNonManifoldNode(KvHexDominantMesh* mesh);
// One copy of the node per further fan of tets around it; with move the
// copies and the node are shifted into their fans. 0, nothing changed, when
// an element at the node is not a tet.
int KvHdomBatchSeparateFan(KvHexDominantMesh* mesh, KvMeshNodeHandle node, int move);
int KvHdomBatchSplitEdgeAndSeparate(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, int move);
// Cuts every edge of the node at its mid-point, then deletes the elements
// of the node, the faces and edges left unused and the node. 1 when the
// node went.
int KvHdomBatchDeleteNodeWithElements(KvHexDominantMesh* mesh, KvMeshNodeHandle node);
// The unit direction into the node's elements with the smallest clearance
// and that clearance; 0 when there is no usable direction.
int KvHdomBatchGetNodeShiftDirection(KvHexDominantMesh* mesh, KvVec3& direction, double& clearance,
                                     KvMeshNodeHandle node);
// How far the node can go along the direction before it meets the plane
// opposite it in one of its elements (1e32 for none); 0 when an element has
// no corner at the node.
int KvHdomBatchGetClearance(KvHexDominantMesh* mesh, double& clearance, KvMeshNodeHandle node,
                            const KvVec3& direction);

// ---- Tetrahedral clean-up -----------------------------------------------------
// The number of exposed slivers removed in one sweep; bulkMode asks for both
// exposed faces to be in one face group.
// Tet collapse of the elements worse than the "-tclpsrr" threshold (by the
// "-tetqual" measure) or smaller than the "-tclpsv" volume, repeated on the
// neighbourhood of what each pass made; touched gets the keys of the last
// pass's elements. 1 when the first pass collapsed anything.
int KvHdomBatchImproveQualityByTetCollapse(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                           KvMeshLocalTransformation* ltfm, KvArray<uint32_t>& touched,
                                           const KvHdomBatchParameter& param);
int KvHdomBatchImproveVolumeByTetCollapse(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                          KvMeshLocalTransformation* ltfm, KvArray<uint32_t>& touched,
                                          const KvHdomBatchParameter& param);
// ---- Short-edge, small-element and sub-volume removal (short_edge_removal.cpp)
// Edges shorter than the length go by edge collapse, directly or through a
// neighbouring edge. With a store, the nodes of its short-edged elements are
// pulled in first (the length halved while there are too many; it gives up,
// changing nothing, after five tries or below the tolerance).
void KvHdomBatchDeleteShortEdge(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk, int64_t nodesPerTransfer,
                                double lengthThreshold, int nThread);
void KvHdomBatchDeleteShortEdgeByEdgeCollapse(KvHexDominantMesh* mesh, double lengthThreshold);
void KvHdomBatchDeleteShortEdgeByNeighbourEdgeCollapse(KvHexDominantMesh* mesh, double lengthThreshold);
// The edge at an end of the short edge whose collapse leaves the shortest
// edge longest (beyond the length: the one that turns the boundary least),
// with the node it removes and the point it collapses to.
int KvHdomBatchFindNeighbourEdgeToCollapse(KvHexDominantMesh* mesh, KvMeshEdgeHandle& neighbour,
                                           KvMeshNodeHandle& going, KvVec3& point, KvMeshEdgeHandle shortEdge,
                                           double lengthThreshold);
// The shortest distance from the point to a node joined to an end of the
// edge by another edge (1e32 for none).
double KvHdomBatchGetShortestEdgeAfterCollapse(KvHexDominantMesh* mesh, KvMeshEdgeHandle edge, const KvVec3& point);
// Elements below the volume lose one of their boundary edges, collapsed to
// its midpoint.
void KvHdomBatchDeleteSmallElemByEdgeCollapse(KvHexDominantMesh* mesh, double volumeThreshold);
// Keeps the connected piece of elements with the largest volume.
void KvHdomBatchDeleteSmallSubVolume(KvHexDominantMesh* mesh);

// ---- Face groups and temporary labels (face_group_recovery.cpp) ---------------
// Regroups the boundary faces and the faces no element uses: regions fenced
// by the given edges take the group covering most of their area (a new one
// when none has a group); a group running over a fence is split. Uses the
// scratch integers of faces and edges. Returns 1.
int KvHdomBatchRecoverFaceGroup(KvHexDominantMesh* mesh, int nFence, const KvMeshEdgeHandle fence[]);
// Faces of a group with exactly this name lose their group; the records stay.
int KvHdomBatchClearTemporaryFaceGroup(KvHexDominantMesh* mesh, const char* name);
// Edges of a const edge with exactly this name lose it, except where faces
// of two different groups meet.
int KvHdomBatchClearTemporaryConstEdge(KvHexDominantMesh* mesh, const char* name);

int KvHdomBatchDeleteExposedSliver(KvHexDominantMesh* mesh, KvMeshLocalTransformation* ltfm, double angle,
                                   int bulkMode);
void KvHdomBatchAlignTet(KvHexDominantMesh* mesh, double cosThreshold, int depth);
void KvHdomBatchSmoothBadElemExhaustive(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                        const KvHdomBatchParameter& param, KvMeshSmoother* smoother,
                                        KvBubbleInterrupt* interrupt);
// Exhaustive optimisation of the listed nodes and their neighbours that lie
// inside the volume, are not fixed and touch no face of a face group.
void KvHdomBatchSmoothNodeExhaustive(KvHexDominantMesh* mesh, const KvHdomBatchParameter& param,
                                     KvMeshSmoother* smoother, int64_t nNode, const KvMeshNodeHandle node[]);
// n rounds of smoothing of the boundary nodes on the reference surface; a
// reference the boundary cannot be mapped onto is reported (log and console)
// and skips the smoothing.
void KvHdomBatchSmoothSurfaceForTet(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk,
                                    const KvMeshSmoother* smoother, KvShell* refShell, const KvShlExtInfo* refExt,
                                    int nIteration);
void KvHdomBatchTestSmoothing(KvHexDominantMesh* mesh);
void KvHdomBatchDeleteUnusedNode(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk);
void KvHdomBatchMakeCave(KvHexDominantMesh* mesh, KvBulkElem3dStore* bulk);
