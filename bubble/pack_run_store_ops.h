#pragma once
// The store operations the packing stage's schedule calls, as one
// interface: the iteration, the placement phases and the remesh pass are
// written against it, so that their call order and constants can be
// checked on a recording double, and the real run forwards every call to
// its KvBubbleStore (KvPackRunStoreForwarder).

#include <cstdint>

#include "bubble/store.h"

// Forward declarations are enough because both types appear below only as pointers. Code that
// calls into a field or an interrupt needs its own include of the definition.
class KvBubbleInterrupt;
class KvTensorField;

// Each operation is pure virtual, so a new one must also be overridden in the forwarder and in
// every other derived class. One that lacks it stays abstract and cannot be created.
class KvPackRunStoreOps {
public:
    // Virtual, so that deleting a derived object through a pointer to this interface runs the
    // derived destructor.
    virtual ~KvPackRunStoreOps() = default;

    // ---- settings, threads and the field ----
    virtual void SetIsotropic(int on) = 0;
    // The division made here outlives the call. The store's dirty-flag, state-reset and detach
    // sweeps take no thread count because they run on as many threads as there are lists.
    // JerryBean control makes the division itself only when no list exists, and its face and free
    // rules visit just the bubbles in those lists.
    virtual KVRESULT AssignBubbleToThread(int nThread) = 0;
    virtual KVRESULT ApplyTensorFieldAll(const KvTensorField* field, const KvBubbleSizeFactorTable* sizeFactor,
                                         int applyToMovable, int applyToFixed, int nThread) = 0;
    virtual int64_t GetNumBubble() = 0;
    virtual int64_t GetNumFreeBubble() = 0;

    // ---- adjacency and the population-control cycle ----
    virtual void RequestAdjacencyUpdateAll() = 0;
    // Fixed bubbles become Kept and the others None. The JerryBean rules judge only centres in
    // state None, so a fixed bubble is never marked by them, and a mark left from an earlier cycle
    // would both exclude its bubble and hold back marks on its neighbours.
    virtual void ResetDeletionState() = 0;
    // JerryBean control walks the adjacency lists when it confirms marks, so they must exist by
    // then. With no neighbours, an edge or face centre does nothing, while a free centre with
    // additions on still proposes a bubble 1.5 radii along x: at radius 2, that is 3 away.
    virtual KVRESULT BuildAdjacency(int edgeMode, int type, int searchMode, int nThread) = 0;
    virtual KVRESULT RefineAdjacency(double factor, int edgeMode, int dirtyOnly, int nThread) = 0;
    // Runs the edge, face and free rules in that order. It marks squeezed bubbles and adds new
    // ones but removes no marked bubble, which is left to the detach and delete calls. Overlap is
    // (2 - d) / 2 for normalised distance d, so d = 1.4 gives 0.3. An edge bubble with two such
    // neighbours, neither marked, is marked at correction 0, where the limit is 0.25, but not at
    // 0.1, where it is 0.35. The free rule ignores the correction.
    virtual KVRESULT PopulationControlForJerryBean(int addition, int relocation, KvTensorField* field,
                                                   double overlapCorrection, int nThread) = 0;
    virtual KVRESULT PopulationControlForTofu(int addition, int relocation, KvTensorField* field,
                                              double overlapCorrection, int nThread) = 0;
    virtual void ClearTofuBias() = 0;
    virtual KVRESULT CalculatePopulationControlBiasTofu(double angle, double maxAngle, double tolerance) = 0;
    virtual KVRESULT DeleteDisharmony(int mode, double angle, double maxAngle) = 0;
    virtual KVRESULT MakeTofuAlignmentChainList(double angle, double maxAngle, double tolerance, int nThread) = 0;
    // Must run after marking and before DeleteMarkedBubble, since it reads each neighbour's state
    // through the adjacency pointer. A bubble that loses an entry is also flagged dirty.
    virtual void DetachMarkedNeighbour() = 0;
    // Removes bubbles in state TooClose as well as Marked. The walk fetches the next bubble before
    // deleting the current one, as the deleted one can no longer lead onward. The number removed
    // is printed, not returned.
    virtual KVRESULT DeleteMarkedBubble() = 0;
    virtual int64_t EliminateRunawayBubble(int nThread) = 0;
    virtual KVRESULT ClearVelocity() = 0;

    // ---- forces and motion ----
    virtual KVRESULT ClearForce() = 0;
    // Four doubles stand side by side, so two swapped arguments still compile; check the order at
    // each call.
    virtual KVRESULT CalculateForce(int type, double coefficient, double damping, double subCoefficient,
                                    double fifth, int nThread) = 0;
    virtual KVRESULT AddAlignmentForce(double coefficient, int nThread) = 0;
    virtual KVRESULT AddAttractorForce(int nThread) = 0;
    virtual KVRESULT Move(double step, int nThread) = 0;

    // ---- placement ----
    // A node bubble on every vertex marked for one.
    virtual KVRESULT AddNodeBubble(int type, KvTensorField* field) = 0;
    // Every boundary vertex, in shell order, offered a node bubble.
    virtual KVRESULT AddNodeBubbleAtEveryVertex(int type, KvTensorField* field) = 0;
    virtual KVRESULT AddEdgeBubble(KvTensorField* field, int type, double overlapCorrection) = 0;
    virtual KVRESULT RelinkNodeBubble(int type, KvTensorField* field) = 0;
    virtual KVRESULT FixEdgeBubble() = 0;
    virtual KVRESULT FixFaceBubble() = 0;
    virtual KVRESULT AddFaceBubble(KvTensorField* field, int type, double overlapCorrection,
                                   KvBubbleInterrupt* interrupt) = 0;
    virtual KVRESULT AddInteriorBubble(KvTensorField* field, int type, int nThread,
                                       KvBubbleInterrupt* interrupt) = 0;

    // ---- deletions by proximity ----
    virtual KVRESULT DeleteBubbleTooCloseToTheBoundary(int& count, KvTensorField* field, int mode) = 0;
    // The count is uint32_t here but int in the boundary sweep above. A non-const reference does
    // not bind to a variable of the other type, so each call needs a counter of the exact type.
    virtual KVRESULT DeleteEdgeBubbleTooCloseToEdge(uint32_t& count, KvTensorField* field, int mode) = 0;
    virtual KVRESULT DeleteFaceBubbleTooCloseToEdge(uint32_t& count, KvTensorField* field, int mode) = 0;
    virtual KVRESULT DeleteBubbleTooCloseToEachOther() = 0;

    // ---- remesh ----
    virtual KVRESULT ClearAdjacency() = 0;
    virtual KVRESULT ReleaseAdjacencyStorage() = 0;
    virtual KVRESULT DeleteEdgeAndFaceBubble() = 0;
    virtual KVRESULT BuildVertexTrackingTable(KVBOOL overwrite) = 0;
    // The caller owns the table, so it can be kept across the calls that lie between saving and
    // restoring. RestoreBubbleTracking takes it const and cannot alter it through that reference.
    virtual KVRESULT SaveBubbleTracking(KvArray<KvBubbleVertexTracking>& table) = 0;
    virtual KVRESULT RestoreBubbleTracking(const KvArray<KvBubbleVertexTracking>& table) = 0;
    virtual KVRESULT RecordBoundaryBubbleNormalAll(KvBubbleNormalTable& table) = 0;
    virtual KVRESULT OrientPolygonByBubbleNormal(const KvBubbleNormalTable& table) = 0;
    virtual KVBOOL IsShellLatticeReady() = 0;
    virtual KVRESULT PrepareShellLattice(int cellCount) = 0;
    virtual KVRESULT ReleaseBeforeRemesh() = 0;
    virtual KVRESULT BlendFaceBubbleIntoEdgeAndNode(int& becameNode, int& becameEdge, int& deleted,
                                                    const double* threshold) = 0;
    virtual KVRESULT DeleteBubbleOnNoBubbleEdgeOrFace(uint32_t& count) = 0;
    virtual KVRESULT ConvertEdgeBubbleIntoNodeBubble(int64_t& converted, int64_t& deleted, double threshold) = 0;
    virtual KVRESULT MapConstrainedEdgeVertexListAll() = 0;
    virtual KVRESULT MakeConstEdgeHashTable(int64_t nBucket, int64_t limit) = 0;
    virtual KVRESULT DecimateShallowCurvedRegion(const KvTensorField* field, int nThread) = 0;
    virtual KVRESULT BlendFaceBubbleIntoShell(KvTensorField* field) = 0;
    virtual KVRESULT DecimatePolygonAll(KvTensorField* field, int64_t& deleted) = 0;
    virtual KVRESULT RebuildShellSearchTable() = 0;
    // The same without the tables of items by key, which the decimations
    // never ask: their slots need not sit under the remesh's peak. The
    // polygons are moved into as few pool blocks as they fill first.
    virtual KVRESULT RebuildShellSearchTableWithoutKeys() = 0;
    virtual KVRESULT DecimateVertexAll(KvTensorField* field, int64_t& deleted, int64_t limit) = 0;
    virtual KVRESULT DecimateConstEdgeVertexAll(int64_t& deleted, int64_t limit) = 0;
    virtual KVRESULT ImproveSurfaceMeshByEdgeSwappingAll(KvTensorField* field) = 0;
    virtual KVRESULT ConstructBoundaryStructureFromShell(int computeNormals) = 0;
    // KvShell::CollectGarbage on the boundary shell, then the store's pools.
    virtual KVRESULT CollectGarbage() = 0;
    virtual KVRESULT DeleteShellLattice() = 0;
    virtual KVRESULT CutLongerDiagonalConnection() = 0;
    virtual KVRESULT PrepareRemeshFromBubble() = 0;
    virtual KVRESULT RemeshBoundaryByFaceGroup() = 0;
};

// The real store behind the interface.
class KvPackRunStoreForwarder final : public KvPackRunStoreOps {
public:
    // Binds the reference without copying the store, so the store must outlive this object. Being
    // explicit, it stops a store from turning silently into a forwarder at a call.
    explicit KvPackRunStoreForwarder(KvBubbleStore& store) : store_(store) {}

    // With override on every method, a signature that drifts from the interface fails to compile
    // here instead of declaring a separate function.
    void SetIsotropic(int on) override;
    KVRESULT AssignBubbleToThread(int nThread) override;
    KVRESULT ApplyTensorFieldAll(const KvTensorField* field, const KvBubbleSizeFactorTable* sizeFactor,
                                 int applyToMovable, int applyToFixed, int nThread) override;
    int64_t GetNumBubble() override;
    int64_t GetNumFreeBubble() override;
    // Only sets the dirty flag on each live bubble; no adjacency is rebuilt by this call.
    void RequestAdjacencyUpdateAll() override;
    void ResetDeletionState() override;
    KVRESULT BuildAdjacency(int edgeMode, int type, int searchMode, int nThread) override;
    KVRESULT RefineAdjacency(double factor, int edgeMode, int dirtyOnly, int nThread) override;
    // In the store's method the second switch matters to the edge rule alone, and only with
    // additions on: overlaps of -0.3 and -0.3 sum to -0.6, below -0.5, so the centre is replaced
    // by two bubbles, while -0.1 and -0.2 leave it alone. Marks are confirmed and candidates
    // accepted in list order, so the outcome does not hang on which thread finishes first.
    KVRESULT PopulationControlForJerryBean(int addition, int relocation, KvTensorField* field,
                                           double overlapCorrection, int nThread) override;
    KVRESULT PopulationControlForTofu(int addition, int relocation, KvTensorField* field, double overlapCorrection,
                                      int nThread) override;
    // Walks the whole bubble list on the calling thread, so it needs no earlier
    // AssignBubbleToThread.
    void ClearTofuBias() override;
    KVRESULT CalculatePopulationControlBiasTofu(double angle, double maxAngle, double tolerance) override;
    KVRESULT DeleteDisharmony(int mode, double angle, double maxAngle) override;
    KVRESULT MakeTofuAlignmentChainList(double angle, double maxAngle, double tolerance, int nThread) override;
    // Entries are checked from the last down, because removal swaps the last entry into the hole.
    // With A, X, B, Y and X and Y marked, Y goes first, then B takes X's place, leaving A, B.
    void DetachMarkedNeighbour() override;
    KVRESULT DeleteMarkedBubble() override;
    int64_t EliminateRunawayBubble(int nThread) override;
    KVRESULT ClearVelocity() override;
    KVRESULT ClearForce() override;
    KVRESULT CalculateForce(int type, double coefficient, double damping, double subCoefficient, double fifth,
                            int nThread) override;
    KVRESULT AddAlignmentForce(double coefficient, int nThread) override;
    KVRESULT AddAttractorForce(int nThread) override;
    KVRESULT Move(double step, int nThread) override;
    KVRESULT AddNodeBubble(int type, KvTensorField* field) override;
    KVRESULT AddNodeBubbleAtEveryVertex(int type, KvTensorField* field) override;
    KVRESULT AddEdgeBubble(KvTensorField* field, int type, double overlapCorrection) override;
    KVRESULT RelinkNodeBubble(int type, KvTensorField* field) override;
    KVRESULT FixEdgeBubble() override;
    KVRESULT FixFaceBubble() override;
    KVRESULT AddFaceBubble(KvTensorField* field, int type, double overlapCorrection,
                           KvBubbleInterrupt* interrupt) override;
    KVRESULT AddInteriorBubble(KvTensorField* field, int type, int nThread, KvBubbleInterrupt* interrupt) override;
    KVRESULT DeleteBubbleTooCloseToTheBoundary(int& count, KvTensorField* field, int mode) override;
    KVRESULT DeleteEdgeBubbleTooCloseToEdge(uint32_t& count, KvTensorField* field, int mode) override;
    KVRESULT DeleteFaceBubbleTooCloseToEdge(uint32_t& count, KvTensorField* field, int mode) override;
    KVRESULT DeleteBubbleTooCloseToEachOther() override;
    KVRESULT ClearAdjacency() override;
    KVRESULT ReleaseAdjacencyStorage() override;
    KVRESULT DeleteEdgeAndFaceBubble() override;
    KVRESULT BuildVertexTrackingTable(KVBOOL overwrite) override;
    KVRESULT SaveBubbleTracking(KvArray<KvBubbleVertexTracking>& table) override;
    KVRESULT RestoreBubbleTracking(const KvArray<KvBubbleVertexTracking>& table) override;
    KVRESULT RecordBoundaryBubbleNormalAll(KvBubbleNormalTable& table) override;
    KVRESULT OrientPolygonByBubbleNormal(const KvBubbleNormalTable& table) override;
    KVBOOL IsShellLatticeReady() override;
    KVRESULT PrepareShellLattice(int cellCount) override;
    KVRESULT ReleaseBeforeRemesh() override;
    KVRESULT BlendFaceBubbleIntoEdgeAndNode(int& becameNode, int& becameEdge, int& deleted,
                                            const double* threshold) override;
    KVRESULT DeleteBubbleOnNoBubbleEdgeOrFace(uint32_t& count) override;
    KVRESULT ConvertEdgeBubbleIntoNodeBubble(int64_t& converted, int64_t& deleted, double threshold) override;
    KVRESULT MapConstrainedEdgeVertexListAll() override;
    KVRESULT MakeConstEdgeHashTable(int64_t nBucket, int64_t limit) override;
    KVRESULT DecimateShallowCurvedRegion(const KvTensorField* field, int nThread) override;
    KVRESULT BlendFaceBubbleIntoShell(KvTensorField* field) override;
    KVRESULT DecimatePolygonAll(KvTensorField* field, int64_t& deleted) override;
    KVRESULT RebuildShellSearchTable() override;
    KVRESULT RebuildShellSearchTableWithoutKeys() override;
    KVRESULT DecimateVertexAll(KvTensorField* field, int64_t& deleted, int64_t limit) override;
    KVRESULT DecimateConstEdgeVertexAll(int64_t& deleted, int64_t limit) override;
    KVRESULT ImproveSurfaceMeshByEdgeSwappingAll(KvTensorField* field) override;
    KVRESULT ConstructBoundaryStructureFromShell(int computeNormals) override;
    KVRESULT CollectGarbage() override;
    KVRESULT DeleteShellLattice() override;
    KVRESULT CutLongerDiagonalConnection() override;
    KVRESULT PrepareRemeshFromBubble() override;
    KVRESULT RemeshBoundaryByFaceGroup() override;

private:
    // Not owned and never reseated. Changes made to the store directly are seen by the next call
    // through the interface.
    KvBubbleStore& store_;
};
