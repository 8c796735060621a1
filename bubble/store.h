#pragma once
// The whole state of one bubble-packing run: the boundary shell with its
// bubble attributes, the records built over it, the pooled bubbles and the
// tables that find them. The packing stage creates a store per run, fills
// it, packs, remeshes the boundary from it, writes it out and cleans it up.
//
// Operations are called from one coordinating thread; worker threads only
// read the store and write bubbles they own (see the thread steps).

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <functional>
#include <memory>
#include <vector>

#include "bubble/attractor.h"
#include "bubble/boundary_motion.h"
#include "bubble/boundary_records.h"
#include "bubble/bubble.h"
#include "bubble/bubble_2d_advancing_front.h"
#include "bubble/bubble_shell.h"
#include "bubble/local_neighbour.h"
#include "bubble/sweep_info.h"
#include "bubble/tofu_chain.h"
#include "foundation/array.h"
#include "foundation/fixed_key_hash_table.h"
#include "foundation/hash_table.h"
#include "foundation/pooled_list.h"
#include "foundation/printf.h"
#include "foundation/vector.h"
#include "shell/search_table.h"
#include "shell/shell.h"

class KvTensorField;
class KvShellLattice;
class KvBubbleInterrupt;
template <typename T>
class Kv3dTree;
class KvBubbleKdTreeToBuildAdjacency;
class KvShellEdgeStore;
struct KvBubbleRegionMesh;
struct KvTriangleSwapInfo;
struct KvBubbleQuadCandidate;
struct KvBubbleQuadStrip;
class KvBubbleMarkSnapshot;
class KvShellConstEdgeContainer;
class KvShlExtInfo;
namespace kvbubble {
class KvBubbleBlockDealer;
}

using KvBubbleEdgeHandle = KvListItem<KvBubbleEdge>*;

struct KvBubbleVertexPair {
    KvShellVertexHandle a = nullptr;
    KvShellVertexHandle b = nullptr;
    bool operator==(const KvBubbleVertexPair& o) const { return a == o.a && b == o.b; }
};

// Segments of all const edges, under the search keys of their two vertices.
using KvBubbleConstEdgePairTable = KvFixedLengthToMultiHashTable<KvBubbleVertexPair, 2, 1>;

using KvBubbleFaceGroupIdList = KvArray<int32_t, 8>;

// The bubbles of one const edge in their order along it.
using KvBubbleOrderedList = KvArray<KvBubble*, 256>;

// Points where a walk over the surface crosses from polygon to polygon.
using KvBubbleSurfacePath = KvArray<KvVec3, 16>;

// The polygons of one region of a face group.
using KvBubbleRegion = KvArray<KvShellPolygonHandle, 256>;

// Feature edges of a set of polygons: each end vertex's search key to the
// other ends of its feature edges.
using KvBubbleFeatureEdgeTable = KvFixedLengthToMultiHashTable<KvShellVertexHandle, 1>;
using KvBubbleChainVertexList = KvArray<KvShellVertexHandle, 16>;

// Size factors by const-edge id.
using KvBubbleSizeFactorTable = KvHashTable<double>;

// The bubbles already placed, found by position.
using KvBubbleTree = Kv3dTree<KvBubble*>;

// A force to be added to a bubble that another worker owns.
struct KvBubbleForcePair {
    KvBubble* bubble = nullptr;
    KvVec3 force;
};
using KvBubbleForcePairList = KvArray<KvBubbleForcePair, 1>;

// Anisotropic pair force of bubble A from bubble B: the direction is
// A's position minus B's, the magnitude follows the distance over the sum
// of the two ellipsoids' radii along it. 1 when a force was computed; 0
// (every output 0) for coincident centres or no touching distance.
KVRESULT KvBubbleAnisotropicForce(KvVec3& direction, double& magnitude, double& distance, double& touching,
                                  double coefficient, const KvVec3& positionA, const KvMatrix3x3& axesA,
                                  const double sizeA[3], const KvVec3& positionB, const KvMatrix3x3& axesB,
                                  const double sizeB[3]);

// Exit code of a run that would hold more bubbles than its node limit.
inline constexpr int KV_BUBBLE_ERR_TOO_MANY_NODES = 35103;

// Curvatures at one boundary vertex, largest first (the estimator gives one;
// the second stays 0).
struct KvBubbleVertexCurvature {
    KvVec3 position;
    double curvature[2] = {0.0, 0.0};
};

// Bubbles by key. Keys are handed out in sequence from 0, so a slot per
// key ever given costs 8 bytes a bubble where a hashed table cost 23. A
// key is held at most once.
class KvBubbleKeyTable {
public:
    int64_t nElement = 0;

    // 0 for the key no bubble may have, a key already held, or no storage.
    KVRESULT AddElement(uint32_t key, KvBubble* bubble) {
        if (key == KV_BUBBLE_NO_KEY) return KVERR;
        const size_t k = key;
        if (k >= slot_.size()) {
            if (k >= slot_.capacity()) {
                // A quarter more at a time: the table lives through the
                // whole packing, and a doubling left up to half of it unused.
                const size_t grown = std::max({k + 1, slot_.capacity() + slot_.capacity() / 4, size_t(1024)});
                try {
                    slot_.reserve(grown);
                } catch (const std::bad_alloc&) {
                    return KVERR;
                }
            }
            slot_.resize(k + 1, nullptr);
        }
        if (slot_[k]) return KVERR;
        slot_[k] = bubble;
        ++nElement;
        return KVOK;
    }
    // Null when no bubble holds the key.
    KvBubble* FindElement(uint32_t key) const { return key < slot_.size() ? slot_[key] : nullptr; }
    KVRESULT FindElement(uint32_t key, KvBubble** bubble) const {
        KvBubble* found = FindElement(key);
        if (!found) return KVERR;
        *bubble = found;
        return KVOK;
    }
    // Reported when no bubble holds the key.
    KVRESULT DeleteElement(uint32_t key, const KvBubble* /*bubble*/ = nullptr) {
        if (!FindElement(key)) {
            KvErrorPrintf("KvBubbleKeyTable::DeleteElement()\n  Element not found\n");
            return KVERR;
        }
        slot_[key] = nullptr;
        --nElement;
        return KVOK;
    }
    // Empty, the storage given back.
    void CleanUp() {
        std::vector<KvBubble*>().swap(slot_);
        nElement = 0;
    }
    size_t GetCapacity() const { return slot_.capacity(); }

private:
    std::vector<KvBubble*> slot_;
};

// Boundary normals of bubbles by key, recorded before the remesh and read
// at its end: the keys ascending beside their normals, 28 bytes a bubble
// where a hashed table took about 50 through the whole remesh. Bubbles come
// in list order, which is the order of their keys, so that entering one
// appends it. A key may be entered more than once; the first is found.
class KvBubbleNormalTable {
public:
    int64_t GetN() const { return static_cast<int64_t>(keys_.size()); }
    // Room for n entries, taken at once.
    bool Reserve(int64_t n) {
        try {
            keys_.reserve(static_cast<size_t>(n));
            normals_.reserve(static_cast<size_t>(n));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    KVRESULT AddElement(uint32_t key, const KvVec3& normal) {
        const size_t at = keys_.empty() || keys_.back() <= key
                              ? keys_.size()
                              : static_cast<size_t>(std::upper_bound(keys_.begin(), keys_.end(), key) - keys_.begin());
        try {
            keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(at), key);
        } catch (const std::bad_alloc&) {
            return KVERR;
        }
        try {
            normals_.insert(normals_.begin() + static_cast<std::ptrdiff_t>(at), normal);
        } catch (const std::bad_alloc&) {
            keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(at));
            return KVERR;
        }
        return KVOK;
    }
    KVRESULT FindElement(uint32_t key, KvVec3* normal) const {
        const auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
        if (it == keys_.end() || *it != key) return KVERR;
        *normal = normals_[static_cast<size_t>(it - keys_.begin())];
        return KVOK;
    }

private:
    std::vector<uint32_t> keys_;
    std::vector<KvVec3> normals_;
};

class KvBubbleStore {
public:
    static constexpr int64_t kDefaultNodeLimit = 52428800;

    int32_t bubbleType = 0;  // 1 JerryBean, 2 Tofu: the type of the last CreateBubble
    int64_t nodeLimit = kDefaultNodeLimit;
    KvListAllocator<KvBubble> bubbleAllocator{128};
    KvListContainer<KvBubble> bubbleList{&bubbleAllocator};
    KvListContainer<KvBubble> deletedBubbleList{&bubbleAllocator};
    KvArray<KvArray<KvBubble*, 1>> threadBubbleList;
    // Each thread's live bubbles in the adjacency tree's layout order, from
    // the last adjacency build; emptied whenever the thread lists change.
    // The force passes walk it: bubbles next in it share most neighbours,
    // which are then still in cache.
    std::vector<std::vector<KvBubble*>> threadLayoutOrder;
    // The adjacency build's kd-tree, kept for its nodes (working memory).
    std::shared_ptr<KvBubbleKdTreeToBuildAdjacency> adjacencyTree;
    KvHashTable<KvVec3> boundaryNormalTable{16};
    KvBubbleKeyTable bubbleKeyTable;
    uint32_t nextBubbleKey = 0;
    // The force and velocity of every key handed out, while the packing
    // runs (see KvBubbleMotion): a new key's start at zero, as a new
    // bubble's velocity did in its record.
    std::vector<KvBubbleMotion> bubbleMotion;
    KvListAllocator<KvBubbleVertexTracking> vertexTrackingPool{128};
    KvListContainer<KvBubbleVertexTracking> vertexTrackingList{&vertexTrackingPool};
    KvHashTable<KvBubbleVertexTracking*> vertexTrackingTable{16};
    std::string inputShellFileName;
    // Filled only for the direct curvature refinement.
    std::vector<KvBubbleVertexCurvature> vertexCurvature;
    std::string tensorFieldFileName;
    int32_t isotropic = 0;
    double globalScaling = 1.0;
    double tofuGapBase = 2.0;
    double tofuGapLimit = 3.7;
    double tofuGapBias = 0.5;
    KvListAllocator<KvBubbleEdge> edgeAllocator{128};
    KvListAllocator<KvBubbleEdgeGroup> constEdgeAllocator{128};
    KvListContainer<KvBubbleEdge> edgeList{&edgeAllocator};
    KvBubbleShell shell;
    KvShellLattice* shellLattice = nullptr;  // owned
    KvShellSearchTable* searchTable = nullptr;  // owned, attached to shell
    double tofuWindowBack = 0.0;
    double tofuWindowFront = 2.5;
    double tofuWindowSide = 1.2;
    KvListContainer<KvBubbleEdgeGroup> constEdgeList{&constEdgeAllocator};
    KvBubbleConstEdgePairTable* constEdgePairTable = nullptr;  // owned
    KvListAllocator<KvBubbleFaceGroupProp> faceGroupPropPool{128};
    KvListContainer<KvBubbleFaceGroupProp> faceGroupPropList{&faceGroupPropPool};
    KvHashTable<KvListItem<KvBubbleFaceGroupProp>*> faceGroupPropTable{256};
    KvListAllocator<KvBubbleFrontBackInfo> frontBackInfoPool{128};
    KvListContainer<KvBubbleFrontBackInfo> frontBackInfoList{&frontBackInfoPool};
    KvHashTable<KvListItem<KvBubbleFrontBackInfo>*> frontBackInfoTable{16};
    KvListAllocator<KvBubbleVolumeInfo> volumePool{128};
    KvListContainer<KvBubbleVolumeInfo> volumeList{&volumePool};
    KvArray<KvBubbleVertexValue> vertexValueList;  // the input's vertex values
    int32_t attractorPresent = 0;
    KvBubbleAttractorStore attractorStore;
    int32_t useGeodesic = 0;
    KvBubble2dAdvancingFront* advancingFront2d = nullptr;  // owned
    KvListAllocator<KvTofuChain> tofuChainPool{128};
    KvListContainer<KvTofuChain> tofuChainList{&tofuChainPool};
    std::mutex tofuChainMutex;

    KvBubbleStore();
    ~KvBubbleStore();
    KvBubbleStore(const KvBubbleStore&) = delete;
    KvBubbleStore& operator=(const KvBubbleStore&) = delete;

    // ---- life and settings ----
    void CleanUp();
    void SetGlobalScaling(double s) { globalScaling = s; }
    void SetIsotropic(int on) { isotropic = on; }
    int IsIsotropic() const { return isotropic; }
    void SetTensorFieldFileName(const char* name) { tensorFieldFileName = name ? name : ""; }
    const std::string& GetInputShellFileName() const { return inputShellFileName; }
    KvBubbleShell* GetShell() { return &shell; }
    // The shell's box widened on every side by 1/8 of the larger of 1 and
    // its longest side.
    void GetEnlargedBoundingBox(KvVec3& min, KvVec3& max);

    // ---- bubbles ----
    // A new live bubble with the next key; null when the pool cannot grow.
    KvBubble* CreateBubble(int type);
    KVRESULT DeleteBubble(KvBubble* bubble);
    // Null gives the first live bubble; a deleted bubble's successor is the
    // next deleted one.
    KvBubble* FindNextBubble(const KvBubble* bubble) const;
    int64_t GetNumBubble() const { return bubbleList.GetN(); }
    int64_t GetNumNodeBubble() const { return CountLiveBubble(KV_BUBBLE_NODE); }
    int64_t GetNumEdgeBubble() const { return CountLiveBubble(KV_BUBBLE_EDGE); }
    int64_t GetNumFaceBubble() const { return CountLiveBubble(KV_BUBBLE_FACE); }
    int64_t GetNumFreeBubble() const { return CountLiveBubble(KV_BUBBLE_FREE); }
    KVRESULT CleanUpDeletedBubble();
    KVRESULT Encache();
    KVRESULT ClearAdjacency();
    // Gives every adjacency list's storage back (the lists end empty) and
    // returns the freed pages to the system.
    KVRESULT ReleaseAdjacencyStorage();
    void ReleaseWorkingMemory();
    KVRESULT CheckNodeBubbleOnEveryVertex() const;
    KVRESULT ClearEdgeBubbleList();
    KVRESULT ClearFaceBubbleList();
    KVRESULT DeleteShellLattice();
    // Builds (or rebuilds in place) the lattice over the boundary shell
    // without its internal faces, about one polygon a cell, with the
    // const-edge segments entered under their const edge's id. The cell
    // count argument is not used.
    KVRESULT PrepareShellLattice(int cellCount);

    // The finer lattice over the region where the polygons crowd, when the
    // lattice is prepared; always 0.
    KVRESULT PrepareShellSubLattice(int cellCount);

    // ---- threads and the size field ----
    struct ApplyTensorFieldAll_ThreadInfo {
        KvBubbleStore* store = nullptr;
        const KvTensorField* field = nullptr;
        const KvBubbleSizeFactorTable* sizeFactor = nullptr;
        int applyToMovable = 0;
        int applyToFixed = 0;
        kvbubble::KvBubbleBlockDealer* dealer = nullptr;
    };
    // Gives every live bubble an owner: the movable bubbles in runs of equal
    // count along the longest side of the boundary's box, each fixed bubble
    // with the run it lies in. Equal coordinates are ordered by key.
    KVRESULT AssignBubbleToThread(int nThread);
    // Sizes and axes of the selected bubbles from the field. Each bubble's
    // result depends on its own position only, so any thread count gives
    // the same bubbles.
    KVRESULT ApplyTensorFieldAll(const KvTensorField* field, const KvBubbleSizeFactorTable* sizeFactor,
                                 int applyToMovable, int applyToFixed, int nThread);
    void ApplyTensorFieldWorker(ApplyTensorFieldAll_ThreadInfo& info);
    // Turns the frame so that its first axis is the boundary normal at the
    // bubble; unchanged when there is no normal.
    void AlignFrameToFace(KvMatrix3x3& frame, const KvBubble* bubble) const;

    // ---- forces ----
    // A bubble's force is the sum of its pair terms in the order of its
    // adjacency list, each term evaluated at the bubble that receives it.
    // The two ends of a pair compute exactly opposite terms, so this equals
    // evaluating each pair once, from the lower key, and handing the other
    // end the negation: no bubble writes another's force, and any thread
    // count gives the same bits.
    struct CalculateForceOfMainBubble_ThreadInfo {
        KvBubbleStore* store = nullptr;
        int64_t nBubble = 0;
        KvBubble* const* bubbles = nullptr;
        double coefficient = 0.0;
        double damping = 0.0;
    };
    struct CalculateForceOfSubBubble_ThreadInfo {
        KvBubbleStore* store = nullptr;
        int64_t nBubble = 0;
        KvBubble* const* bubbles = nullptr;
        double coefficient = 0.0;
    };
    struct AddBubbleForcePair_ThreadInfo {
        KvBubbleStore* store = nullptr;
        int32_t threadIndex = 0;
        const KvArray<const KvBubbleForcePairList*>* outboxes = nullptr;
    };
    struct AddAlignmentForce_ThreadInfo {
        KvBubbleStore* store = nullptr;
        int64_t recordIndex = 0;
        int64_t recordCount = 1;
        double coefficient = 0.0;
        KvBubbleForcePairList outbox;
    };
    // The bubble's force and velocity. Room for new keys is made here, so
    // a pass on threads makes it (UseBubbleMotion) before it starts. A
    // bubble without a key (its key table released) has a scratch record.
    KvBubbleMotion& MotionOf(const KvBubble& b) {
        if (b.key >= bubbleMotion.size()) [[unlikely]]
            return GrowBubbleMotion(b.key);
        return bubbleMotion[b.key];
    }
    // Rest for a key no pass has reached.
    KvBubbleMotion MotionOf(const KvBubble& b) const {
        return b.key < bubbleMotion.size() ? bubbleMotion[b.key] : KvBubbleMotion();
    }
    void UseBubbleMotion() {
        if (bubbleMotion.size() < nextBubbleKey) GrowBubbleMotion(nextBubbleKey - 1);
    }
    KvBubbleMotion& GrowBubbleMotion(uint32_t key);
    // Frees every force and velocity: the packing's last step is done with
    // them (the remesh holds the store at its peak). A later pass starts
    // from rest.
    void ReleaseBubbleMotion() { std::vector<KvBubbleMotion>().swap(bubbleMotion); }
    // The shell's edge records are given back, when still as entering the
    // polygon list makes them, until an edit or the edge walk needs them: the
    // packing and the remesh's first steps ask which polygons lie on an edge,
    // which the polygons by vertex answer.
    void DeferShellEdgeRecords() {
        if (searchTable && searchTable == shell.GetSearchTable()) searchTable->DeferEdgeTable();
    }
    // The same, and the records stay off through the edits that follow,
    // for the table's life: the remesh from the edge conversion to the
    // blend, and the vertex decimations, ask no more of an edge than its
    // polygons, which the polygons by vertex answer in the records' order.
    void KeepShellEdgeRecordsOff() {
        if (searchTable && searchTable == shell.GetSearchTable()) searchTable->DeferEdgeTableThroughEdits();
    }
    // The packing is over: its motion goes, and the edge records too.
    void EndPacking() {
        ReleaseBubbleMotion();
        DeferShellEdgeRecords();
    }
    // On as many threads as the last AssignBubbleToThread made owners.
    KVRESULT ClearForce();
    // Main pair forces and damping of every live bubble of the thread lists
    // (AssignBubbleToThread), and for Tofu (type 2) the pushes of the
    // neighbours' corner sub-bubbles. The fifth value has no effect.
    KVRESULT CalculateForce(int type, double coefficient, double damping, double subCoefficient, double fifth,
                            int nThread);
    void CalculateForceOfMainBubble(int64_t count, KvBubble* const* bubbles, double coefficient, double damping);
    void CalculateForceOfSubBubble(int64_t count, KvBubble* const* bubbles, double coefficient);
    // Adds every entry of the outboxes, in order, whose bubble the thread owns.
    void AddBubbleForcePair(int threadIndex, const KvArray<const KvBubbleForcePairList*>& outboxes);
    // Pulls the bubbles of every Tofu chain towards the chain's line; a
    // chain with a key that no longer resolves pulls nothing. Bubbles add
    // their pulls in chain order whatever the thread count.
    KVRESULT AddAlignmentForce(double coefficient, int nThread);
    void AddAlignmentForceOfRange(AddAlignmentForce_ThreadInfo& info);
    // Nothing while no attractor is present.
    KVRESULT AddAttractorForce(int nThread);

    // ---- motion ----
    struct Move_ThreadInfo {
        KvBubbleStore* store = nullptr;
        double step = 0.0;
        KvArray<KvBubble*, 1> failed;
        kvbubble::KvBubbleBlockDealer* dealer = nullptr;
    };
    struct EliminateRunawayBubble_ThreadInfo {
        KvBubbleStore* store = nullptr;
        const KvShell* shell = nullptr;
        const KvShellLattice* lattice = nullptr;
        KvProgressCounter* progress = nullptr;
        std::mutex* progressMutex = nullptr;
        kvbubble::KvBubbleBlockDealer* dealer = nullptr;
        KvArray<KvBubble*, 1> runaway;
    };
    // One time step of every movable bubble; boundary bubbles that leave
    // their edge or polygon are carried on over the boundary, and those that
    // cannot be are deleted after the pass, in key order. 1.
    KVRESULT Move(double step, int nThread);
    void MoveWorker(Move_ThreadInfo& info);
    // Deletes every free, unfixed bubble whose centre is not strictly inside
    // the volume; the number deleted.
    int64_t EliminateRunawayBubble(int nThread);
    void EliminateRunawayBubbleWorker(EliminateRunawayBubble_ThreadInfo& info);
    KVRESULT ClearVelocity();

    // ---- the population-control cycle ----
    void RequestAdjacencyUpdateAll();
    // Fixed bubbles to Kept, every other live bubble to None.
    void ResetDeletionState();
    // Drops neighbours in the states TooClose and Marked from every live
    // bubble's list (the order of what is left is not kept).
    void DetachMarkedNeighbour();
    // Deletes every live bubble in the states TooClose and Marked and prints
    // how many; 1.
    KVRESULT DeleteMarkedBubble();
    void ClearTofuBias();

    // ---- const-edge order and constrained vertices ----
    KVRESULT OrderBubbleOnConstrainedEdge(KvBubbleOrderedList& out, KvBubbleEdgeGroup* constEdge);
    KVRESULT MapConstrainedEdgeVertexList(KvBubbleEdgeGroup* constEdge);
    KVRESULT MapConstrainedEdgeVertexListAll();
    // Vertex scratch words: 1 on a const edge, 0 elsewhere.
    void MarkConstrainedVertex();
    // Reports every vertex where const edges cross or branch with no node
    // to hold them; the vertex scratch words are left as counts.
    KVRESULT InspectUnconstrainedConstEdgeIntersection();

    // ---- adjacency: built by reach, then trimmed to natural neighbours ----
    // Edge mode 1 links edge bubbles by distance (Tofu); search mode 0
    // rebuilds every list, 1 only adds links found from dirty bubbles.
    // Lists come out sorted by key, the same for any thread count.
    struct BuildAdjacencyThreadInfo;
    struct AfterBuildAdjacencyThreadInfo;
    KVRESULT BuildAdjacency(int edgeMode, int type, int searchMode, int nThread);
    KVRESULT BuildAdjacencyByKdTree(int& movableEdgeFound, int edgeMode, int type, int searchMode, int nThread);
    void BuildAdjacencyOfThread(BuildAdjacencyThreadInfo& info);
    // Links pairs of two threads' bubbles already found close.
    void ConnectDeferredPair(int64_t nPair, KvBubble* const* pairs);
    // corner: the eight corner offsets of a (Tofu), or null.
    void ConnectBubblePairIfClose(KvBubble* a, KvBubble* b, int edgeMode, const KvBubbleKdTreeToBuildAdjacency* tree,
                                  const KvVec3* corner);
    // Whether a and b are to be linked; reads neither list.
    bool IsBubblePairClose(const KvBubble* a, const KvBubble* b, int edgeMode, const KvVec3* corner) const;
    KVBOOL IsAdjacencyAllowed(const KvBubble* a, const KvBubble* b, int edgeMode) const;
    // Links the bubbles of every const edge in their order along it.
    KVRESULT BuildEdgeEdgeAdjacency();
    void AfterBuildAdjacency(AfterBuildAdjacencyThreadInfo& info);

    struct CutOutOfVolumeConnection_ThreadInfo;
    struct TrimAdjacency_Step1_ThreadInfo;
    struct TrimAdjacency_Step2_ThreadInfo;
    // The packing stage calls this after every build, with factor 0.99 and
    // the build's search mode as the dirty-only switch.
    KVRESULT RefineAdjacency(double factor, int edgeMode, int dirtyOnly, int nThread);
    KVRESULT CutOutOfVolumeConnection(int nThread);
    KVRESULT TrimAdjacencyStep1(double factor, int dirtyOnly, int nThread);
    // Trims one bubble's list against its neighbour list (built by
    // MakeLocalNeighbourList, entry i for adjacency entry i); 0 when the two
    // differ in length.
    KVRESULT TrimAdjacencyOfBubble(KvBubble* q, KvBubbleNeighbourList& list, double factor);
    // The same judgement, leaving the lists alone: appends (q, neighbour)
    // for every link to drop. Reads only, so workers may run it side by side.
    KVRESULT FindTrimmedLinks(KvBubble* q, KvBubbleNeighbourList& list, double factor,
                              KvArray<KvBubble*, 1>& cut) const;
    KVBOOL TestOppositeFaceNormal(const KvBubble* q, const KvBubbleNeighbourList& list, int64_t k) const;
    KVRESULT TrimAdjacencyStep2(int nThread);
    KVBOOL IsBubbleOnAnyFaceGroup(const KvBubble* bubble, int64_t n, const int32_t* faceGroupIds) const;
    KVRESULT GetBubbleNormalOfFaceGroup(KvVec3& normal, const KvBubble* bubble, int32_t faceGroupId) const;
    // The bubble's live neighbours in adjacency order, each at its local
    // coordinates seen from the bubble.
    KVRESULT MakeLocalNeighbourList(KvBubbleNeighbourList& list, const KvBubble* bubble) const;

    // ---- geometry of one bubble ----
    // Columns: the face's normal, the edge's direction, their cross product;
    // 0 unless a face bubble and an edge bubble come in that order.
    KVRESULT GetEdgeFaceFrame(KvMatrix3x3& frame, const KvBubble* faceBubble, const KvBubble* edgeBubble) const;
    // 1 with the neighbour unfolded into the bubble's tangent plane (the
    // bubble's position plus the path's departure direction times its
    // length over the surface) and the path's last point; 0, both outputs
    // the neighbour's position, unless both are face bubbles with a path.
    KVRESULT GetGeodesicNeighbourPosition(KvVec3& position, KvVec3& endPoint, const KvBubble* bubble,
                                          const KvBubble* neighbour) const;

    // ---- distances over the boundary surface ----
    // Needs the shell's search table, normals and face frames. Read-only:
    // many threads may search at once. A failed search leaves the distance
    // 1e32 or a partial length.
    // Face bubbles only; the walk is limited to 5 times a's first size.
    KVRESULT FindGeodesicDistance(KvVec3& direction, double& distance, KvBubbleSurfacePath* path, const KvBubble* a,
                                  const KvBubble* b, const KvBubble* watched) const;
    // 1 with the unit departure direction in pa's plane, the length over
    // the surface and the polygon crossings of the shortest walk found.
    KVRESULT FindGeodesicDistance(KvVec3& direction, double& distance, KvBubbleSurfacePath* path,
                                  KvShellPolygonHandle pa, const KvVec3& a, KvShellPolygonHandle pb, const KvVec3& b,
                                  double maxDistance, int trace) const;
    // 1 when the walk from a along v, cut by the plane through a, b and v,
    // reaches pb within maxDistance, never crossing a polygon twice.
    KVRESULT CalculateDistanceOverBoundarySurface(double& distance, KvBubbleSurfacePath* path,
                                                  KvShellPolygonHandle pa, const KvVec3& a, KvShellPolygonHandle pb,
                                                  const KvVec3& b, const KvVec3& v, double maxDistance,
                                                  int trace) const;
    KVBOOL IsBubbleOnFaceGroup(const KvBubble* bubble, int32_t faceGroupId) const;
    // The unit boundary normal: a face's own, the normalised sum of those
    // around an edge or node; 0 for a free bubble or no normal.
    KVRESULT GetBubbleNormal(KvVec3& normal, const KvBubble* bubble) const;

    // ---- placement tests ----
    // 1 when a bubble of the tree already takes the position, by the rule
    // of the centre bubble's kind. The tree holds each bubble at its
    // position.
    KVBOOL IsPositionOccupied(const KvVec3& position, const KvTensorField* field, const KvBubbleTree& tree,
                              const KvBubble* centre) const;
    // The size field at a place as IsPositionOccupied measures it, so that
    // a test split over several searches gives the same answers.
    struct PlaceMeasure {
        int isotropic = 1;
        double a = 0.0;
        KvMatrix3x3 axes;
        double size[3] = {1.0, 1.0, 1.0};
        // Half the side of the searched box.
        KvVec3 Reach() const { return KvVec3(2.0 * a, 2.0 * a, 2.0 * a); }
        // Whether a bubble at offset d from the place is near enough to take it.
        bool Takes(const KvVec3& d) const;
    };
    PlaceMeasure MeasurePlace(const KvVec3& position, const KvTensorField* field, const KvBubble* centre) const;

    // ---- Tofu chain sets: rows of bubbles across walls and bands ----
    // Angles in radians. These only read the store; many threads may build
    // chain sets at once, each with its own sets and counters.
    // Greedy walk over the face groups of a node or edge bubble, each step
    // the neighbour within the cone around d most along it. 1 for a chain
    // of two bubbles or more.
    KVRESULT WalkTofuChainOverSurface(KvTofuChainRow& chain, KvBubble* start, double coneAngle,
                                      const KvVec3& d) const;
    // Walk against the start's boundary normal on the face groups (all of
    // them when empty), ending on the first boundary bubble of a lower
    // dimension; 0 when the start has no normal.
    KVRESULT WalkTofuChainInward(KvTofuChainRow& chain, KvBubble* start, double coneAngle,
                                 const KvBubbleFaceGroupIdList& faceGroups) const;
    KVRESULT MakeSurfaceTofuChainSet(KvTofuChainSet& set, KvBubble* bubble, double coneAngle, const KvVec3& d,
                                     int append) const;
    KVRESULT MakeInwardTofuChainSet(KvTofuChainSet& set, KvBubble* bubble, double coneAngle, int append,
                                    int rejectOverlap) const;
    KVRESULT AddInwardTofuChainOfFaceNeighbour(KvTofuChainSet& set, double coneAngle, const KvVec3& d) const;
    KVRESULT GetTofuChainCandidateDirection(KvTofuDirectionList& out, const KvBubble* bubble) const;
    KvTofuChainIndependence ClassifyTofuChainSetIndependence(KvTofuKeyCounter& counter,
                                                            const KvTofuChainSet& set) const;
    KvTofuChainSetShape TestParallelTofuChainSet(const KvTofuChainSet& set, double parallelAngle,
                                                 double lengthTolerance) const;
    KvTofuChainSetShape VoteThinWallTofuChainSet(const KvTofuChainSet& set, double parallelAngle,
                                                 double lengthTolerance) const;
    KVBOOL IsTofuChainSetExclusiveOnFaceGroup(const KvTofuChainSet& set, const KvBubble* start,
                                              int32_t faceGroupId) const;
    KVBOOL IsTofuChainSetExclusive(const KvTofuChainSet& set, const KvBubble* start) const;
    KVBOOL IsTofuChainStraight(const KvTofuChainRow& chain, const KvVec3& d) const;
    KvBubble* FindTofuChainCrossingChain0(const KvTofuChainSet& set) const;
    static int32_t FindCommonFaceGroup(const KvBubbleFaceGroupIdList& a, const KvBubbleFaceGroupIdList& b);
    // Geometry the chain sets use.
    KVRESULT GetBubbleNormalOnFaceGroup(KvVec3& normal, const KvBubble* bubble,
                                        const KvBubbleFaceGroupIdList& faceGroups) const;
    // Unit const-edge directions at a node or edge bubble, leaving out the
    // const edge other lies on.
    void GetConstEdgeDirectionAtBubble(KvTofuDirectionList& out, const KvBubble* bubble,
                                       const KvBubble* other) const;
    KVRESULT GetConstEdgeBinormal(KvVec3& binormal, const KvBubble* bubble) const;
    KVRESULT GetEdgeBubbleDirection(KvVec3& direction, const KvBubble* bubble) const;
    KvVec3 GetSegmentMidpoint(const KvBubbleEdge& edge) const;
    static KVBOOL IsConstEdgeEndVertex(const KvBubbleEdgeGroup* group, KvShellVertexHandle vertex);
    KVBOOL IsStructuralNeighbour(const KvBubble* a, const KvBubble* b, const KvBubbleFaceGroupIdList& groups) const;
    KVBOOL CrossesEdgeBubble(const KvBubble* bubble, const KvVec3& d, double coneAngle) const;
    // Whether the bubble lies on one of the face groups.
    bool IsBubbleOnFaceGroupList(const KvBubble* bubble, const KvBubbleFaceGroupIdList& groups) const;

    // ---- Tofu alignment chains and disharmony deletion ----
    // A chain found by one worker, entered into the list after the join.
    struct TofuChainFound {
        KvVec3 direction;
        std::vector<int32_t> keys;
    };
    struct MakeTofuAlignmentChainList_ThreadRecord {
        KvBubbleStore* store = nullptr;
        int64_t threadIndex = 0;
        int64_t threadCount = 1;
        double coneAngle = 0.0;
        double parallelAngle = 0.0;
        double lengthTolerance = 0.0;
        const KvBubble* watched = nullptr;  // no effect
        std::vector<TofuChainFound> found;
    };
    struct MakeTofuAlignmentChainList_NodeEdge_ThreadInfo : MakeTofuAlignmentChainList_ThreadRecord {};
    struct MakeTofuAlignmentChainList_Face_ThreadInfo : MakeTofuAlignmentChainList_ThreadRecord {};
    // Rebuilds the chain list from rows across bands between const edges
    // (node and edge bubbles) and across thin walls (face bubbles). Each
    // worker takes a contiguous slice of the bubble list and its chains are
    // appended in slice order, so the list does not depend on the thread
    // count. 1.
    KVRESULT MakeTofuAlignmentChainList(double coneAngle, double parallelAngle, double lengthTolerance, int nThread);
    void MakeTofuAlignmentChainListFromEdgeBubble(std::vector<TofuChainFound>& out, KvBubble* bubble,
                                                  double coneAngle, double parallelAngle,
                                                  double lengthTolerance) const;
    void MakeTofuAlignmentChainListFromFaceBubble(std::vector<TofuChainFound>& out, KvBubble* bubble,
                                                  double coneAngle, double parallelAngle,
                                                  double lengthTolerance) const;
    // A new chain at the end of the list (zero direction, no keys); null
    // when the pool gives none.
    KvTofuChain* CreateTofuChain();
    // Marks the second-to-last bubble of the row for deletion and re-spaces
    // the inner ones evenly along the old row. Rows under three bubbles, or
    // with a node bubble inside, are left alone.
    void DeleteBubbleFromTofuChain(KvTofuChainRow& chain);
    // Every face bubble's rows across its thin wall made equally long, and
    // the bubbles squeezed between rows marked. Deletion states are reset
    // first; the marks take effect through the deletion walk. 1.
    KVRESULT DeleteDisharmony(int trace, const double* coneAngle, const double* parallelAngle,
                              const KvBubble* watched);
    // The face bubble's row across its wall and the rows of every face
    // bubble reached over neighbours on its face group that end on the same
    // opposite face group, the walls at least the parallel angle apart.
    KVRESULT MakeThroughThicknessTofuChainSet(KvTofuChainSet& set, KvBubble* bubble, double coneAngle,
                                              double parallelAngle) const;
    // Marks face and free bubbles off the rows whose neighbours all lie on rows. 1.
    KVRESULT MarkTofuEnclosedByChain(const KvTofuChainSet& set);
    // Rows one off the dominant length lose or gain a bubble; 0 for an
    // empty or irregular set.
    KVRESULT EqualizeTofuChainLength(KvTofuChainSet& set);
    // A new bubble before the row's last one, the inner bubbles re-spaced
    // evenly along the old row.
    void AddBubbleToTofuChain(KvTofuChainRow& chain);

    // ---- Tofu population-control bias ----
    // Widens the pair-sum band of the rows of layered structures and
    // shifts it down along rows one bubble short; on the calling thread.
    void CalculatePopulationControlBiasTofu(const double* coneAngle, const double* parallelAngle,
                                            const double* lengthTolerance, const KvBubble* watched);
    void CalculatePopulationControlBiasEdgeTofu(KvBubble* bubble, double coneAngle, double parallelAngle,
                                                double lengthTolerance);
    void CalculatePopulationControlBiasFaceTofu(KvBubble* bubble, double coneAngle, double parallelAngle,
                                                double lengthTolerance);

    // ---- Tofu population control (records in bubble/tofu_population.h) ----
    struct TofuRelocationInfo;
    struct FaceTofuPopulationControlBubbleAdditionInfo;
    struct FreeTofuPopulationControlBubbleAdditionInfo;
    struct TofuRuleOutcome;
    struct PopulationControlForFaceTofu_ThreadInfo;
    struct PopulationControlForFreeTofu_ThreadInfo;
    using TofuRelocationList = KvArray<TofuRelocationInfo, 1>;
    using FaceTofuCandidateList = KvArray<FaceTofuPopulationControlBubbleAdditionInfo, 1>;
    using FreeTofuCandidateList = KvArray<FreeTofuPopulationControlBubbleAdditionInfo, 1>;
    // One pass of the Tofu rules: edge bubbles on the calling thread, then
    // face and free bubbles on the threads, their decisions confirmed and
    // their relocations and candidates applied in list order, so any thread
    // count gives the same result. 1.
    KVRESULT PopulationControlForTofu(int addition, int relocation, const KvTensorField* field,
                                      double overlapCorrection, int nThread, const KvBubble* watched);
    // 0 when the edge bubble has no boundary link; else 1.
    KVRESULT PopulationControlForEdgeTofu(KvBubble* centre, int addition, int relocation, KvBubbleNeighbourList& list,
                                          KvBubbleTree& tree, const KvTensorField* field, double overlapCorrection,
                                          const KvBubble* watched);
    // The face and free rules write no bubble: the centre's new state and
    // what it proposes go to the outcome and the arrays; neighbours' marks
    // are read from the snapshot.
    KVRESULT PopulationControlForFaceTofu(KvBubble* centre, int addition, int relocation, KvBubbleNeighbourList& list,
                                          double overlapCorrection, const KvBubbleMarkSnapshot& marks,
                                          TofuRuleOutcome& outcome, FaceTofuCandidateList& candidates,
                                          TofuRelocationList& relocations) const;
    KVRESULT PopulationControlForFreeTofu(KvBubble* centre, int addition, int relocation, KvBubbleNeighbourList& list,
                                          const KvTensorField* field, const KvBubbleMarkSnapshot& marks,
                                          TofuRuleOutcome& outcome, FreeTofuCandidateList& candidates) const;
    // The number of bubbles added.
    int64_t AddFaceTofuCandidate(KvBubbleTree& tree, const KvTensorField* field,
                                 const FaceTofuCandidateList& candidates, const KvBubble* watched);
    int64_t AddFreeTofuCandidate(KvBubbleTree& tree, const KvTensorField* field,
                                 const FreeTofuCandidateList& candidates, const KvBubble* watched);
    // 1 when two axes of a lie within acos(threshold) of two distinct axes
    // of b, either way round.
    static KVBOOL IsSmallOrientationChange(const KvMatrix3x3& a, const KvMatrix3x3& b, double threshold);
    // 1 when a bubble of the tree lies inside the 1.2 box of the field's
    // bubble at the position (for a face owner: only bubbles on its group).
    KVBOOL IsTofuPositionOccupied(const KvVec3& position, const KvTensorField* field, const KvBubbleTree& tree,
                                  const KvBubble* owner) const;
    // Distance to the nearest polygon over the field size below the ratio;
    // never with an anisotropic field or without the lattice.
    KVBOOL IsTooCloseToBoundary(const KvVec3& position, const KvTensorField* field, double ratio) const;
    KVBOOL IsBubbleOnConstEdge(const KvBubble* bubble, const KvBubbleEdge* edge) const;
    // Distance to the nearest boundary edge record over size0 below the
    // ratio; never with an anisotropic field or without the lattice.
    KVBOOL IsTooCloseToConstEdge(const KvBubble* bubble, double ratio) const;
    // Axes and sizes of one bubble from the field, when the switch of its
    // kind (movable or fixed) is 1. 1.
    KVRESULT ApplyTensorField(KvBubble* bubble, const KvTensorField* field, int movable, int fixed) const;

    // ---- deletion by proximity (mode 1 snaps onto the boundary, else deletes) ----
    KVRESULT DeleteBubbleOnNoBubbleEdgeOrFace(uint32_t& count);
    // Of bubbles at one place the first in list order stays.
    KVRESULT DeleteBubbleTooCloseToEachOther();
    // Edge bubbles whose edge crosses from one threshold range into
    // another; 0 when the file gives no range.
    KVRESULT DeleteEdgeBubbleOnGuillotineThreshold(const char* fileName);
    // Edge bubbles near an end of their const edge. Snapping onto an end
    // that already has a node bubble deletes the edge bubble instead.
    KVRESULT DeleteEdgeBubbleTooCloseToEdge(uint32_t& count, const KvTensorField* field, int mode);
    KVRESULT DeleteFaceBubbleTooCloseToEdge(uint32_t& count, const KvTensorField* field, int mode);
    // Free bubbles near the boundary surface.
    KVRESULT DeleteBubbleTooCloseToTheBoundary(int& count, const KvTensorField* field, int mode);

    // ---- JerryBean population control ----
    // A free bubble's places for a new one, tried in order: `first`, then,
    // with a farthest neighbour, halfway to it. Positions do not change
    // between the rule and the acceptance, so the second place is a pointer
    // here rather than a copy (a record is kept for most free bubbles).
    struct FreeBeanPopulationControlBubbleAdditionInfo {
        KvVec3 first;
        KvBubble* centre = nullptr;
        const KvBubble* farthest = nullptr;
        int GetNCandidate() const { return farthest ? 2 : 1; }
        KvVec3 GetCandidate(int i) const { return i == 0 ? first : (centre->position + farthest->position) * 0.5; }
    };
    struct FaceBeanCandidate {
        KvVec3 position;
        KvBubble* centre = nullptr;
    };
    using FaceBeanCandidateList = KvArray<FaceBeanCandidate, 1>;
    struct FreeBeanAdditionList;
    struct BubbleStateSnapshot;
    struct PopulationControlForFaceJerryBean_ThreadInfo;
    struct PopulationControlForFreeJerryBean_ThreadInfo;
    // Wall seconds of one JerryBean pass: the rules (the kd-tree of the
    // bubbles, the edge rule with its own placements, the face and free
    // rules) and the acceptance of the face and free candidates.
    struct JerryBeanPassSeconds {
        double rules = 0.0;
        double acceptance = 0.0;
    };
    // Marks squeezed bubbles and adds bubbles in gaps: the edge rule on the
    // calling thread, the face and free rules on the threads of the lists
    // of AssignBubbleToThread. The marks and the new bubbles are those of a
    // one-thread run for any thread count. 1.
    KVRESULT PopulationControlForJerryBean(int additions, int splitting, const KvTensorField* field,
                                           double overlapCorrection, int nThread,
                                           JerryBeanPassSeconds* seconds = nullptr);
    KVRESULT PopulationControlForEdgeJerryBean(KvBubble* centre, int additions, int splitting,
                                               const KvMatrix4x4& frame, KvBubbleNeighbourList& list,
                                               KvBubbleTree& tree, const KvTensorField* field,
                                               double overlapCorrection);
    // The rules read the neighbours' marks from the snapshot when given one,
    // else from the bubbles.
    int PopulationControlForFaceJerryBean(KvBubble* centre, int additions, int splitting, const KvMatrix4x4& frame,
                                          KvBubbleNeighbourList& list, double overlapCorrection,
                                          FaceBeanCandidateList& candidates,
                                          const BubbleStateSnapshot* snapshot = nullptr) const;
    int PopulationControlForFreeJerryBean(KvBubble* centre, int additions, int splitting, const KvMatrix4x4& frame,
                                          KvBubbleNeighbourList& list, FreeBeanAdditionList& records,
                                          const BubbleStateSnapshot* snapshot = nullptr) const;
    // The candidates in the given order, each kept where its place is free;
    // the kept ones join the tree. The number kept.
    int64_t AddFaceJerryBeanCandidate(KvBubbleTree& tree, const KvTensorField* field,
                                      const FaceBeanCandidate* const* candidates, int64_t n);
    // The first free candidate of each record in the given order; the places
    // taken in the tree are found on nThread threads first. The new bubbles
    // are not added to the tree. The number kept.
    int64_t AddFreeJerryBeanCandidate(const KvBubbleTree& tree, const KvTensorField* field,
                                      const FreeBeanPopulationControlBubbleAdditionInfo* const* records, int64_t n,
                                      int nThread);
    // The same, each place tested against the bubbles kept before it as it
    // comes: the way for centres whose rule depends on who holds the place.
    int64_t AddFreeJerryBeanCandidateInTurn(const KvBubbleTree& tree, const KvTensorField* field,
                                            const FreeBeanPopulationControlBubbleAdditionInfo* const* records,
                                            int64_t n, int nThread);
    // The live neighbours in the centre's unit frame; the frame becomes the
    // centre's scaled axes at its position unless the run is isotropic
    // JerryBean.
    KVRESULT MakeRelativeNeighbourList(KvMatrix4x4& frame, KvBubbleNeighbourList& list, const KvBubble* centre) const;
    // Each entry's length becomes 2 d / (r1 + r2): 2 where the two touch.
    KVRESULT NormaliseNeighbourDistance(KvBubbleNeighbourList& list, const KvBubble* centre) const;
    void PopulationControlForFaceJerryBeanWorker(PopulationControlForFaceJerryBean_ThreadInfo& info) const;
    void PopulationControlForFreeJerryBeanWorker(PopulationControlForFreeJerryBean_ThreadInfo& info) const;

    // ---- bubble lists and marks ----
    KVRESULT MakeEdgeBubbleList();
    KVRESULT MakeFaceBubbleList();
    // What a rebuilt search table keeps: everything; all but the items by
    // key; (lean) only the polygons by vertex and by edge; or only the
    // polygons by vertex, edge sides counted from them.
    enum class SearchTableScope { kFull, kNoKeys, kLean, kByVertex };
    // compactPolygons: the live polygons are first moved into as few pool
    // blocks as they fill (KvShell::CompactPolygonPool), unless a lattice
    // holds polygons; after the decimations about half the slots are empty.
    KVRESULT RebuildShellSearchTable(SearchTableScope scope = SearchTableScope::kFull, bool compactPolygons = false);
    // The scope of the table attached now (kFull without one).
    SearchTableScope GetShellSearchTableScope() const;
    void UnfixNonNodeBubble();
    void RecordBoundaryBubbleNormal();

    // ---- boundary structure ----
    KVRESULT ConstructBoundaryStructureFromShell(int computeNormals);
    KvBubbleEdgeGroup* CreateNewConstEdge(int loop, int64_t n, const KvShellVertexHandle* vertices);
    KVRESULT RefreshEdgeConstBasedOnStoredVertexList(KvBubbleEdgeGroup* constEdge);
    KVRESULT SplitBrokenConstEdge(KvBubbleEdgeGroup* constEdge);
    KvBubbleEdge* CreateNewEdgeInfo(KvShellVertexHandle a, KvShellVertexHandle b);
    KvBubbleEdgeHandle FindEdge(KvShellVertexHandle a, KvShellVertexHandle b) const;
    KVRESULT MakeConstEdgeHashTable(int64_t nBucket, int64_t limit);
    KVRESULT GetConstEdgeVertexPairList(KvArray<KvShellVertexHandle>& out) const;

    // ---- node bubbles and face groups ----
    KVRESULT AddBubbleOnBoundaryNode();
    KVRESULT AddNodeBubble(KvShellVertexHandle vertex, int type, KvTensorField* field);
    KVRESULT AddNodeBubble(int type, KvTensorField* field);
    KVRESULT AddNodeBubbleOnConstEdgeVertex(int type, KvTensorField* field);
    KVRESULT AutoCreateFaceGroup();
    KvBubbleFaceGroupProp* FindFaceGroupProp(int32_t id) const;
    KvBubbleFaceGroupProp* FindOrCreateFaceGroupProp(int32_t id);
    void GetFaceGroupOfBubble(KvBubbleFaceGroupIdList& out, const KvBubble* bubble) const;

    // ---- const edges added by rule before placement ----
    // Chains of open edges, every open edge with a node on every vertex,
    // chains of face-group borders, open edges across guillotine ranges.
    // Edges already on a const edge are left alone. The vertex scratch
    // words are left as the chain tracing left them.
    KVRESULT AutoCreateBoundaryEdgeForSurfaceRemesh();
    KVRESULT ConstrainAllBoundaryEdge(int noBubbleValue);
    KVRESULT ConstrainFaceGroupBoundaryEdge();
    // 0 when the file gives no range (nothing changed).
    KVRESULT ConstrainGuillotineEdge(const char* fileName, int continuous);
    // Const edges of another surface file followed along the boundary
    // shell's edges (store_const_edge_import.cpp): the new pieces become
    // const edges, no-bubble and with node marks on their vertices when
    // mark is 1. Only the points in [min(b1, b2), max(b1, b2)) along the
    // axis count; with a guillotine file, the shell's extent along its axis.
    // KVERR when a polyline cannot be mapped (nothing is added then).
    KVRESULT ImportConstEdgeFromShell(const KvShell& file, const KvShlExtInfo& ext, int mark, int axis, double b1,
                                      double b2);
    KVRESULT ImportConstEdgeWithGuillotine(const KvShell& file, const KvShlExtInfo& ext, int mark,
                                           const char* guillotineFileName);
    KVRESULT SplitPolylineByRange(KvShellConstEdgeContainer& scratch, int64_t n, const KvVec3* points, int mark,
                                  int axis, double b1, double b2);
    KVRESULT MapPolylineToBoundaryShell(KvShellConstEdgeContainer& scratch, int64_t n, const KvVec3* points,
                                        int mark);
    // Extend the list from `from` while exactly one way goes on; the chain
    // has closed when its last entry is `stop`.
    KVRESULT TraceBoundaryChain(KvArray<KvShellVertexHandle>& list, KvShellVertexHandle from,
                                KvShellVertexHandle previous, KvShellVertexHandle stop);
    KVRESULT TraceFaceGroupBoundaryChain(KvArray<KvShellVertexHandle>& list, KvShellVertexHandle from,
                                         KvShellVertexHandle previous, KvShellVertexHandle stop);
    KVRESULT TraceGuillotineChain(KvArray<KvShellVertexHandle>& list, KvShellVertexHandle from,
                                  KvShellVertexHandle previous, KvShellVertexHandle stop, int axis, double threshold);
    // Sides of the polygons that are open, shared with fewer than two
    // polygons or lie between face groups; pairs appended to the edge list.
    KVRESULT MakeFeatureEdgeTable(KvBubbleFeatureEdgeTable& table, KvArray<KvShellVertexHandle>& edges, int64_t n,
                                  const KvShellPolygonHandle* polygons) const;
    // Up to two chains along table A from the start vertex, each ending
    // where it meets a vertex of table B or closes; a chain that runs dead
    // comes back empty. 0 when the start is not on A or branches there.
    KVRESULT FindBoundaryChain(KvBubbleChainVertexList chains[2], KvShellVertexHandle start,
                               const KvBubbleFeatureEdgeTable& tableA, const KvBubbleFeatureEdgeTable& tableB) const;

    // ---- the pre-remesh ----
    // Every face group's first edge-connected region rebuilt from its face
    // bubbles' adjacency (the face bubbles become node bubbles on new
    // vertices); gaps to the unchanged border are closed along both
    // boundaries. The new polygons carry no normal. 1.
    KVRESULT RemeshBoundaryByFaceGroup();
    // A region whose new polygons do not close up against its old border
    // keeps its old polygons and its face bubbles.
    KVRESULT RemeshFaceGroupRegion(KvShellPolygonHandle seed);
    // Every face bubble, and every node bubble on each face group round it,
    // joined to the node and face bubbles of that group that neighbour it
    // on the surface (Delaunay neighbours in its tangent plane); the face
    // bubbles' former links are dropped. 1.
    KVRESULT PrepareRemeshFromBubble();

    // ---- input files ----
    // The boundary from a file by its extension (".msh", ".srf", ".srm",
    // ".stl", any letter case), replacing what the store held; the name
    // "null" or "NULL" loads nothing. 1 loaded (or nothing to load), 0 not
    // (the store then empty). The bubble type is not used.
    KVRESULT LoadGeneral(const char* fileName, int type, int computeNormals);
    KVRESULT LoadSrfSrm(const char* fileName, int computeNormals);
    // Adds the nodes and elements of a .msh file to the boundary shell; 0
    // only when the file cannot be opened. Refused lines are reported as
    // "Bad node/element around line %d".
    KVRESULT LoadMsh(const char* fileName);

    // ---- conversion to and from plain shells ----
    // Builds the boundary from the shell (or keeps it, when the shell is the
    // store's own) and the store's records from the extension data; records
    // naming items outside the shell are skipped with a message. 1.
    KVRESULT ConstructFromShellAndShlExtInfo(KvShell& source, const KvShlExtInfo& ext, int computeNormals);
    // The store's const edges and face groups over its own boundary shell. 1.
    KVRESULT MakeShlExtInfo(KvShlExtInfo& ext);
    // The packing result: one vertex per bubble (free bubbles on no polygon),
    // one per boundary vertex without a bubble, and the boundary polygons
    // over them with the records. releaseFree 1 deletes the free bubbles once
    // written. 0 on an internal mapping failure.
    KVRESULT MakeShellAndShlExtInfo(KvShell& target, KvShlExtInfo& ext, int releaseFree);
    // Every const edge gets a distinct id of 0 or more: the first holder of
    // an id keeps it, the others take the smallest free ids in list order.
    void AssignUniqueConstEdgeId();
    // The volume enclosed by the polygons of meshed face groups (not negative).
    double GetEnclosedVolume();

    // ---- vertex tracking and conversion of edge bubbles ----
    KVRESULT BuildVertexTrackingTable(KVBOOL overwrite);
    KVRESULT ConvertEdgeBubbleIntoNodeBubble(int64_t& converted, int64_t& deleted, double threshold,
                                             const KvBubble* watched);
    KVRESULT ConvertEdgeBubbleIntoNodeBubble(int64_t& converted, int64_t& deleted, KvBubbleEdge* edge,
                                             double threshold, const KvBubble* watched);
    KVRESULT SnapEdgeBubbleToEndVertex();
    // The tracking records, in list order, copied out before the boundary is
    // decimated; restoring keeps the records whose bubble is still alive, in
    // the saved order.
    KVRESULT SaveBubbleTracking(KvArray<KvBubbleVertexTracking>& table) const;
    KVRESULT RestoreBubbleTracking(const KvArray<KvBubbleVertexTracking>& table);
    // After edge placement: every vertex and its node bubble point at each
    // other (a second node bubble on one vertex is deleted), marked vertices
    // without one get one, and the edge records list their edge bubbles.
    KVRESULT RelinkNodeBubble(int type, KvTensorField* field);
    // Deletes every live edge and face bubble; 1.
    KVRESULT DeleteEdgeAndFaceBubble();

    // ---- motion over the boundary ----
    // The bubble's position is already its unconstrained target; previous
    // is where it was. 1 when the bubble was carried onto its boundary item
    // (and relinked); 0 leaves the position as set and the link unchanged.
    // Worker threads may move the bubbles they own at once: these read the
    // store and write only the bubble.
    KVRESULT MoveEdgeBubbleAcrossBoundary(KvBubble* bubble, const KvVec3& previous);
    KVRESULT MoveFaceBubbleOverEdge(KvBubble* bubble, KvShellPolygonHandle polygon, const KvVec3& previous);
    KVRESULT MoveFaceBubbleOverEdge(KvBubble* bubble, const KvVec3& previous);
    KVRESULT FaceBubbleIsMovingOutOf(KvBubbleFaceExit& exit, KvShellPolygonHandle polygon, const KvVec3& p,
                                     const KvVec3& d) const;

    // ---- edge bubbles and node-count estimates ----
    // Lines every const edge (but those whose bubbles were given) with edge
    // bubbles, spaced so that neighbours touch, the shrink tuned per edge.
    KVRESULT AddEdgeBubble(KvTensorField* field, int type, double overlapCorrection);
    // One walk over a const edge from both ends; a trial creates nothing.
    // Both walks stop the program once the store would pass nodeLimit.
    KVRESULT AddEdgeBubbleOnConstEdge(int64_t& count, double& closingOverlap, const double& shrink,
                                      KvBubbleEdgeGroup* constEdge, KvTensorField* field, int type,
                                      int trialOnly);
    int64_t EstimateNumEdgeBubble(KvTensorField* field, int type);
    int64_t EstimateNumFaceBubble(KvTensorField* field);
    int64_t EstimateNumFreeBubble(KvTensorField* field, int latticeCells);
    // Prints the three estimates and stops the program when they pass nodeLimit.
    void CheckEstimatedNodeCount(KvTensorField* field, int type, int latticeCells);
    // The node count of the simple-sweep requests; stops the program when
    // it passes nodeLimit.
    void CheckMultiLayerNodeCount(const KvHdomBatchSweepInfoList& requests);

    // ---- face and interior placement ----
    // Marks every live edge (face) bubble as fixed; 1.
    KVRESULT FixEdgeBubble();
    KVRESULT FixFaceBubble();
    // The distinct face-group ids of the polygons, in the order of their
    // first polygon; 1.
    KVRESULT GetFaceGroupIdList(KvBubbleFaceGroupIdList& out) const;
    // Fills every face group by fronts grown from its node and edge
    // bubbles; 1, or 0 (nothing placed) for a type other than 1 and 2.
    KVRESULT AddFaceBubble(KvTensorField* field, int type, double overlapCorrection, KvBubbleInterrupt* interrupt);
    // One front over a face group from a seed; the number of bubbles made.
    int64_t AddFaceBubble2(double& sizeRatio, KvBubble* seed, const KvVec3& seedPosition, int firstDirectionMode,
                           KvShellPolygonHandle startPolygon, int32_t faceGroupId, KvTensorField* field,
                           KvBubbleTree& tree, double stepFactor, KvBubbleInterrupt* interrupt);
    int64_t AddFaceTofu2(double& sizeRatio, KvBubble* seed, const KvVec3& seedPosition,
                         KvShellPolygonHandle startPolygon, int32_t faceGroupId, KvTensorField* field,
                         KvBubbleTree& tree, double stepFactor, KvBubbleInterrupt* interrupt);
    // Fills the volume with free bubbles from fronts grown from every
    // boundary bubble; the result does not depend on the thread count.
    // 1, or 0 (nothing placed) for a type other than 1 and 2.
    KVRESULT AddInteriorBubble(KvTensorField* field, int type, int nThread, KvBubbleInterrupt* interrupt);
    KVRESULT GenerateInteriorBubble(const KvArray<KvBubble*>& front, KvTensorField* field, KvBubbleTree& tree,
                                    int type, int nDirection, const KvVec3* direction, int nThread,
                                    KvBubbleInterrupt* interrupt);
    struct BubbleInitialPosTask;
    struct BubbleInitialPosSlot;
    // Evaluates the candidates around one of the task's front bubbles
    // against the tree as it stands; writes only the slot.
    void RunBubbleInitialPosTask(const BubbleInitialPosTask& task, const KvBubble* centre,
                                 BubbleInitialPosSlot& out) const;

    // ---- shallow-region decimation ----
    // Replaces the nearly flat region around each face group's first
    // polygon by a triangulation through its bubbles; the face bubbles
    // become fixed node bubbles on new vertices. Regions are meshed on the
    // threads and committed on the calling thread in seed order, so any
    // thread count gives the same shell. Always 1.
    struct DecimateShallowCurvedRegion_ThreadInfo;
    KVRESULT DecimateShallowCurvedRegion(const KvTensorField* field, int nThread);
    void DecimateShallowCurvedRegionWorker(DecimateShallowCurvedRegion_ThreadInfo& info) const;
    // border: edges between face groups; open: edges of at most one polygon.
    KVRESULT CollectBorderAndOpenEdge(KvShellEdgeStore& border, KvShellEdgeStore& open) const;
    // The first polygon of every face group not made by this decimation.
    KVRESULT CollectFaceGroupSeed(KvArray<KvShellPolygonHandle>& seeds) const;
    // The polygons of the group reached from the seed without crossing a
    // border edge; the collection stops at 1000 polygons (too large).
    KVRESULT CollectShallowRegion(KvBubbleRegion& region, KvShellPolygonHandle seed, int32_t faceGroupId,
                                  const KvShellEdgeStore& border) const;
    KVBOOL CheckRegionShallow(KvVec3& meanNormal, const KvBubbleRegion& region) const;
    // Loads the region's outline, const-edge pieces, bubble-carrying
    // vertices and face bubbles into the mesher and begins its front.
    KVRESULT MakeRegionPlanarShell(int64_t& latticeSize, KvBubble2dAdvancingFront& mesher,
                                   KvArray<KvShellVertexHandle>& regionVertices,
                                   KvArray<KvShell2dVertexHandle>& faceBubbleVertices, KvArray<KvBubble*>& faceBubbles,
                                   const KvBubbleRegion& region, const KvVec3& meanNormal, const KvTensorField* field,
                                   int32_t faceGroupId, const KvShellEdgeStore& border,
                                   const KvShellEdgeStore& open) const;
    // 1 when the meshed region can replace its polygons without an edge
    // getting more than two polygons.
    KVBOOL CheckRegionManifold(const KvBubbleRegionMesh& mesh, const KvShellEdgeStore& border) const;

    // ---- remesh preparation and clean-up ----
    // Where four boundary bubbles are all joined, drops the longer of the
    // two crossing links. Uses the deletion states as marks.
    KVRESULT CutLongerDiagonalConnection();
    // Boundary normal of every node, edge and face bubble by key.
    KVRESULT RecordBoundaryBubbleNormalAll(KvBubbleNormalTable& table) const;
    // Frees what the packing reads and the remesh does not: every polygon's
    // face frame, the cached list positions of the shell and the bubbles,
    // and the force passes' walk order. ConstructBoundaryStructureFromShell
    // makes the frames and the shell's positions again, the next adjacency
    // build the walk order.
    KVRESULT ReleaseBeforeRemesh();
    // Frees the pool blocks without live items: vertex and face attributes
    // of the shell, then bubbles. No handle into them may be held.
    KVRESULT CollectGarbage();
    // Moves the shell's vertex and face attributes into as few blocks as
    // they fill, in list order, and frees the rest; the items and the node
    // bubbles are repointed. A pool is left as it is while a bubble holds
    // one of its attributes that cannot be found from there (any face
    // bubble; a node bubble its vertex does not name). No other pointer to
    // an attribute may be held.
    KVRESULT CompactShellAttributes();
    KVBOOL IsShellLatticeReady() const { return shellLattice ? 1 : 0; }

    // ---- last remesh steps: diagonal swapping, quads ----
    // 1 when the const-edge pair table exists and lists the pair.
    KVBOOL IsConstEdgePiece(KvShellVertexHandle a, KvShellVertexHandle b) const;
    // Swaps diagonals in passes (at most 999), each pass over the triangles
    // the previous one made. 1, or 0 when a polygon is not a triangle.
    KVRESULT ImproveSurfaceMeshByEdgeSwappingAll(const KvTensorField* field);
    // Tries the triangle's sides in turn until one is swapped; the new pair
    // (both null when none) takes the triangle's group and flags. 0 for a
    // polygon that is not a triangle.
    KVRESULT ImproveSurfaceMeshByEdgeSwapping(KvShellPolygonHandle newPair[2], KvShellPolygonHandle triangle,
                                              const KvTensorField* field);
    // 1 with the new pair, 1 with none when the edge is not to be swapped,
    // 0 when a swap was refused after the checks (the shell unchanged).
    KVRESULT SwapSurfaceEdge(KvShellPolygonHandle newPair[2], KvShellVertexHandle u, KvShellVertexHandle v,
                             const KvTensorField* field);
    KVRESULT MakeTriangleSwapInfo(KvTriangleSwapInfo& info, KvShellVertexHandle u, KvShellVertexHandle v) const;
    // 1 when the other diagonal of the quadrilateral is better by the angle
    // criterion, measured in the field's metric at its centroid when given.
    KVBOOL IsDiagonalSwapBetter(const KvShellVertexHandle quad[4], KvShellVertexHandle u,
                                const KvTensorField* field) const;
    // Pairs triangles greedily, best-shaped quads first. 0 without the
    // const-edge pair table.
    KVRESULT CreateQuadDominantMeshOutOfTriangularMesh();
    KVBOOL CheckQuadShape(const KvShellVertexHandle quad[4]) const;
    KVBOOL CheckQuadConvexity(const KvShellVertexHandle quad[4]) const;
    KVRESULT CreateQuadFromCandidateList(int64_t n, KvBubbleQuadCandidate* const* candidates);
    // Splits every polygon of n sides into n quads through its centre and
    // the midpoints of its sides; const edges take the midpoints.
    KVRESULT ConvertQuadDominantToAllQuad();

    // ---- raising the quad share; each sweep 1 when it changed the shell ----
    KVBOOL AbsorbTrianglesIntoQuad();
    KVBOOL CollapseTrianglePairEdge();
    KVBOOL ConvertTwoTriangleStarAll();
    KVBOOL ConvertTwoTriangleStar(KvShellVertexHandle v);
    KVBOOL MoveTriangleAlongQuadStrip();
    KVBOOL EliminateTrianglePairByChainAll();
    KVBOOL EliminateTrianglePairByChain(KvShellVertexHandle v);
    KVBOOL FlipTriangleAndEliminate();
    KVBOOL SplitHexagonStarAll();
    // Corners in order; 0 when a side has no length or the corners turn
    // different ways, else the largest |cosine| of a corner.
    KVBOOL CheckQuad(const KvVec3 p[4], double& worstCosine) const;
    KVBOOL IsAcceptableQuad(const KvVec3 p[4]) const;
    // Pivot p of the two-quad split is left out when diagonalTaken[p]: its
    // corners p and p + 3 already share an edge.
    KVBOOL ChooseHexagonPattern(const KvVec3 l[6], int& pattern, int& pivot, KvVec3 made[2],
                                const bool diagonalTaken[3] = nullptr) const;
    KVBOOL FindQuadStrip(KvBubbleQuadStrip& strip, KvShellPolygonHandle triangle, KvShellVertexHandle pivot) const;
    // Fits the boundary back onto the surface of the input file (read as
    // SRM) or onto a reference; 1 when every mapping step succeeded.
    int FitBoundaryToInputFile(const char* fileName);
    int FitBoundaryToReferenceShell(KvShell& reference, const KvShlExtInfo& referenceExt);
    void MoveNodeBubbleToVertex();

    // ---- blending face bubbles, orientation and decimation of the remesh ----
    // Face bubbles within the threshold (normalised) of a polygon's vertex
    // or side become its node bubble or an edge bubble on that side; those
    // landing on a taken vertex or a no-bubble const edge are deleted.
    KVRESULT BlendFaceBubbleIntoEdgeAndNode(int& becameNode, int& becameEdge, int& deleted, const double* threshold,
                                            const KvBubble* watched);
    KVRESULT BlendFaceBubbleIntoEdgeAndNode(int& becameNode, int& becameEdge, int& deleted, KvBubble* bubble,
                                            const double* threshold, int watched);
    // Every polygon with face bubbles, and every polygon not a triangle, is
    // replaced by triangles through its vertices and one new vertex per
    // bubble. A polygon that cannot be meshed keeps its bubbles as face
    // bubbles and the shell gains nothing for it.
    // The search table keeps only polygons by vertex and by edge from here
    // until it is rebuilt (the polygon decimation keeps it so): the blend
    // leaves the shell at its largest and neither reads the rest.
    KVRESULT BlendFaceBubbleIntoShell(const KvTensorField* field);
    KVRESULT BlendFaceBubbleIntoPolygon(const KvTensorField* field, KvShellPolygonHandle polygon, int secondTry);
    // Normals and vertex order of the polygons without a normal, from the
    // recorded normals of their node bubbles, then from oriented neighbours.
    KVRESULT OrientPolygonByBubbleNormal(const KvBubbleNormalTable& table);
    // Decimation of the vertices that carry no bubble. Each removal replaces
    // its patch, fan or const-edge segments whole or changes nothing.
    KVRESULT DecimatePolygonAll(const KvTensorField* field, int& deleted);
    KVRESULT DecimatePolygon(KvShellPolygonHandle polygon, const KvTensorField* field, int& deleted);
    // Passes until one deletes nothing; 1 when the limit (0: none) was reached.
    KVRESULT DecimateVertexAll(const KvTensorField* field, int& deleted, int limit);
    KVRESULT DecimateVertexOnePass(const KvTensorField* field, int& deleted, int limit);
    KVRESULT DecimateVertexOneByOne(const KvTensorField* field, int& deleted, KvShellVertexHandle vertex);
    // Sweeps over the const edges while one both deletes and is blocked; 1
    // when a sweep meets no failure. An edge's unanchored vertices out to a
    // free end go too, the end merged into the last anchor; an edge without
    // any anchor is left as it is.
    KVRESULT DecimateConstEdgeVertexAll(int& deleted, int limit);
    KVRESULT DecimateConstEdgeVertex(KvBubbleEdgeGroup* constEdge, int& deleted, int limit);
    // Removes v from its const edge between previous and next, which
    // become joined by an edge of the shell.
    KVRESULT DeleteVertexConnectEdge(KvShellVertexHandle v, KvShellVertexHandle previous, KvShellVertexHandle next,
                                     int& deleted);

    KvBubbleEdge* GetEdge(KvBubbleEdgeHandle item) const { return item ? &item->payload : nullptr; }
    KvShellLattice* GetShellLattice() const { return shellLattice; }
    KvShellVertexHandle FindNextBoundaryVertex(KvShellVertexHandle vertex) const {
        return shell.FindNextVertex(vertex);
    }

private:
    // The unit sum of the normals of the polygons around a bubble that keep()
    // accepts (the face's own normal for a face bubble); KVERR when none.
    KVRESULT SumPolygonNormalsAroundBubble(KvVec3& normal, const KvBubble* bubble,
                                           const std::function<bool(const KvBubbleFace*)>& keep) const;

    int64_t CountLiveBubble(uint32_t kind) const;
    // Moves a row's bubble to p (a step along its row) and lets its boundary
    // item follow; a failed carry leaves it at p with its old link.
    void MoveTofuChainBubble(KvBubble* bubble, const KvVec3& p);
    // Sum of the normals of the polygons the bubble lies on; false when it
    // lies on none.
    bool SumBoundaryNormal(KvVec3& sum, const KvBubble& bubble) const;
    double SizeFactorOf(const KvBubble& bubble, const KvBubbleSizeFactorTable& table) const;
    void ApplyTensorField(KvBubble& bubble, const KvTensorField& field, const KvBubbleSizeFactorTable* table) const;
    void MakeNodeBubble(KvBubble* bubble, KvBubbleVertex* vertex);
    void PrepareQuadPhase();
    KvShellPolygonHandle NeighbourAcross(KvShellPolygonHandle p, KvShellVertexHandle a, KvShellVertexHandle b) const;
    KVBOOL ArePolygonsAdjacent(KvShellPolygonHandle p, KvShellPolygonHandle q) const;
    KVRESULT GetVertexStar(KvArray<KvShellPolygonHandle, 8>& star, KvShellVertexHandle v) const;
    KVBOOL HasConstEdgeAt(KvShellVertexHandle v) const;
    KVBOOL IsFreeQuadVertex(KvShellVertexHandle v) const;
    void DeleteVertexWithBubble(KvShellVertexHandle v);
    // The pair elimination, else the two-triangle star, at w.
    KVBOOL EliminateAt(KvShellVertexHandle w);
    void DeleteAllEdgeArrays();
    KVRESULT LinkEdgeChain(KvBubbleEdgeGroup* constEdge);
    KvBubbleEdge* UseEdgeInfo(KvShellVertexHandle a, KvShellVertexHandle b);
    void RemoveConstEdge(KvBubbleEdgeGroup* constEdge);
    bool IsLongConstEdgeEnd(KvShellVertexHandle v, const KvTensorField* field) const;
    KVRESULT MeshShallowRegion(KvBubbleRegionMesh& out, KvBubble2dAdvancingFront& mesher, KvShellPolygonHandle seed,
                               const DecimateShallowCurvedRegion_ThreadInfo& info) const;
    void CommitShallowRegion(KvBubbleRegionMesh& mesh);
};
