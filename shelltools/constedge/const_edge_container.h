#pragma once
// The const edges (feature lines) of one shell with the lookup tables every
// const-edge algorithm needs: const edges by key, by vertex and by edge piece,
// and the vertices a vertex is joined to along const edges. The container
// never owns the shell; every operation that reads vertex keys or positions
// takes the shell whose vertices the const edges use.
//
// Single-threaded: containers, the program-wide key counter and the item
// pool are used by one thread at a time.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "foundation/array.h"
#include "foundation/fixed_key_hash_table.h"
#include "foundation/hash_table.h"
#include "foundation/pooled_list.h"
#include "foundation/text.h"
#include "foundation/types.h"
#include "foundation/vector.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "shelltools/crawl/crawl_stopper.h"

struct KvShellConstEdge;
using KvShellConstEdgeHandle = KvListItem<KvShellConstEdge>*;

// Flag-word bits of a const edge.
inline constexpr uint32_t KV_CONSTEDGE_NOT_CONSTRAINT = 1u;  // ignored by the constraint tests and the stopper
inline constexpr uint32_t KV_CONSTEDGE_CRAWL_THROUGH = 2u;   // ignored by the stopper only

struct KvShellConstEdge {
    uint32_t key = 0xFFFFFFFFu;
    int32_t id = -1;
    KvString label;
    uint32_t flag = 0;
    int32_t loop = 0;
    int32_t noBubble = 0;
    KvArray<KvShellVertexHandle, 1> vertexList;
    double elemSize = 0.0;
    KvShellConstEdgeHandle link = nullptr;
    int32_t numFluidLayer = 0;
    double fluidFirstLayerThick = 0.0;
    int32_t fluidThicknessFuncType = 0;
    double fluidThicknessFuncParam = 0.0;
    double curvatureRatio = 0.0;
};

using KvShellConstEdgeList = KvArray<KvShellConstEdgeHandle, 1>;

class KvShellConstEdgeContainer : public KvShellCrawlStopperFunction {
public:
    using VertexTable = KvFixedLengthToMultiHashTable<KvShellConstEdgeHandle, 1, 2>;
    using PieceTable = KvFixedLengthToMultiHashTable<KvShellConstEdgeHandle, 2, 2>;
    using NeighbourTable = KvFixedLengthToMultiHashTable<KvShellVertexHandle, 1, 2>;

    KvHashTable<KvShellConstEdgeHandle> keyTable;
    VertexTable vertexTable;
    PieceTable edgePieceTable;
    NeighbourTable neighbourTable;
    KvListContainer<KvShellConstEdge> liveList;
    KvListContainer<KvShellConstEdge> frozenList;

    KvShellConstEdgeContainer();
    explicit KvShellConstEdgeContainer(int nBucket);
    ~KvShellConstEdgeContainer();
    KvShellConstEdgeContainer(const KvShellConstEdgeContainer&) = delete;
    KvShellConstEdgeContainer& operator=(const KvShellConstEdgeContainer&) = delete;

    // ---- housekeeping ----
    KVRESULT CleanUp();
    // Frees every block of the program-wide item pool that holds no item in use.
    static void ReleaseUnusedItemBlocks();
    // Replaces the content by copies of the source's live const edges, each
    // copy linked to its source.
    KVRESULT CopyFrom(const KvShellConstEdgeContainer& source, const KvShell& shell);

    // ---- creation, deletion, freezing ----
    KvShellConstEdgeHandle CreateConstEdge();
    KVRESULT DeleteConstEdge(const KvShell& shell, KvShellConstEdgeHandle ce);
    KVRESULT FreezeConstEdge(const KvShell& shell, KvShellConstEdgeHandle ce);
    KVRESULT MeltConstEdge(const KvShell& shell, KvShellConstEdgeHandle ce);
    KVRESULT DeleteAllFrozenConstEdge();
    KVBOOL IsValidConstEdgeHandle(KvShellConstEdgeHandle ce) const;
    KVBOOL IsFrozenConstEdgeHandle(KvShellConstEdgeHandle ce) const;

    // ---- vertex list and loop flag ----
    KVRESULT ModifyConstEdgeVtList(KvShellConstEdgeHandle ce, const KvShell& shell, int64_t n,
                                   const KvShellVertexHandle* vertices);
    KVRESULT SetLoopFlag(KvShellConstEdgeHandle ce, const KvShell& shell, int flag);
    KVRESULT GetConstEdge(KvShellConstEdgeHandle ce, int64_t& count, const KvShellVertexHandle*& list) const;
    int IsLoop(KvShellConstEdgeHandle ce) const;

    // ---- attributes ----
    int32_t GetConstEdgeId(KvShellConstEdgeHandle ce) const;
    KVRESULT SetConstEdgeId(KvShellConstEdgeHandle ce, int32_t id);
    uint32_t GetConstEdgeKey(KvShellConstEdgeHandle ce) const;
    const char* GetConstEdgeLabel(KvShellConstEdgeHandle ce) const;
    KVRESULT SetConstEdgeLabel(KvShellConstEdgeHandle ce, const char* label);
    uint32_t GetConstEdgeFlag(KvShellConstEdgeHandle ce) const;
    KVRESULT SetConstEdgeCrawlThroughFlag(KvShellConstEdgeHandle ce, int flag);
    // The whole flag word, as the kernel reads and writes it.
    KVRESULT SetConstEdgeFlag(KvShellConstEdgeHandle ce, uint32_t flag);
    int32_t GetNoBubbleFlag(KvShellConstEdgeHandle ce) const;
    KVRESULT SetNoBubbleFlag(KvShellConstEdgeHandle ce, int32_t flag);
    const double& GetConstEdgeElemSize(KvShellConstEdgeHandle ce) const;
    KVRESULT SetConstEdgeElemSize(KvShellConstEdgeHandle ce, double size);
    KvShellConstEdgeHandle GetConstEdgeLink(KvShellConstEdgeHandle ce) const;
    KVRESULT SetConstEdgeLink(KvShellConstEdgeHandle ce, KvShellConstEdgeHandle link);
    int32_t GetConstEdgeNumFluidLayer(KvShellConstEdgeHandle ce) const;
    KVRESULT SetConstEdgeNumFluidLayer(KvShellConstEdgeHandle ce, int32_t n);
    const double& GetConstEdgeFluidFirstLayerThick(KvShellConstEdgeHandle ce) const;
    KVRESULT SetConstEdgeFluidFirstLayerThick(KvShellConstEdgeHandle ce, double thickness);
    KVRESULT GetConstEdgeFluidThicknessFuncType(KvShellConstEdgeHandle ce, int32_t& type, double& parameter) const;
    KVRESULT SetConstEdgeFluidThicknessFuncType(KvShellConstEdgeHandle ce, int32_t type, double parameter);
    KVRESULT SetConstEdgeCurvatureRatio(KvShellConstEdgeHandle ce, double ratio);
    // Copies the attribute set (not key, loop flag or vertex list); the two
    // const edges may belong to different containers.
    static KVRESULT CopyConstEdgeAttribute(KvShellConstEdgeHandle destination, KvShellConstEdgeHandle source);
    KVBOOL IsSameVertexList(KvShellConstEdgeHandle ce, int64_t n, const KvShellVertexHandle* vertices,
                            int loop) const;
    // Every live const edge ends with a distinct non-negative id.
    void MakeUniqueConstEdgeId();

    // ---- iteration ----
    KvShellConstEdgeHandle FindNextConstEdge(KvShellConstEdgeHandle ce) const;
    int64_t GetNumConstEdge() const { return liveList.GetN(); }
    void RewindConstEdgePointer();
    KvShellConstEdgeHandle StepConstEdgePointer();

    // ---- table lookups ----
    KVRESULT FindConstEdgeFromVertex(const KvShell& shell, KvShellVertexHandle v, int64_t& count,
                                     const KvShellConstEdgeHandle*& list) const;
    template <int N, typename S>
    KVRESULT FindConstEdgeFromVertex(const KvShell& shell, KvShellVertexHandle v,
                                     KvArray<KvShellConstEdgeHandle, N, S>& out) const;
    KVRESULT FindConstEdgeFromEdgePiece(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b,
                                        int64_t& count, const KvShellConstEdgeHandle*& list) const;
    template <int N, typename S>
    KVRESULT FindConstEdgeFromEdgePiece(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b,
                                        KvArray<KvShellConstEdgeHandle, N, S>& out) const;
    template <int N, typename S>
    KVRESULT GetConstEdgeConnectedVertex(KvArray<KvShellVertexHandle, N, S>& out, const KvShell& shell,
                                         KvShellVertexHandle v) const;
    int64_t GetNumConstEdgeConnectedVertex(const KvShell& shell, KvShellVertexHandle v) const;
    int GetConstEdgeValence(const KvShell& shell, KvShellVertexHandle v) const;
    KVBOOL IsEdgePieceConstrained(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b) const;
    KVBOOL IsEdgePieceCrawlBarrier(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b) const;
    KVBOOL IsPolygonEdgeConstrained(const KvShell& shell, KvShellPolygonHandle polygon, int64_t i) const;
    KVBOOL IsPolygonEdgeCrawlBarrier(const KvShell& shell, KvShellPolygonHandle polygon, int64_t i) const;

    // ---- geometric queries ----
    double GetConstEdgeLength(const KvShell& shell, KvShellConstEdgeHandle ce) const;
    KVRESULT GetConstEdgeFreeTip(KvShellVertexHandle tip[2], const KvShell& shell, KvShellConstEdgeHandle ce) const;
    KVRESULT GetConstEdgeTipVector(KvVec3& out, const KvShell& shell, KvShellConstEdgeHandle ce,
                                   KvShellVertexHandle tip) const;
    double GetMinContinuationCos(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b,
                                 KvShellConstEdgeHandle excluded) const;

    // ---- reshaping the const-edge graph (const_edge_editing.cpp) ----
    // Joins ce2 onto ce1 at a common end (ce2 is frozen, ce1 keeps its
    // attributes), or with ce2 null or ce1 closes ce1 whose ends coincide
    // into a loop. A given required joint must be the vertex joined at.
    KVRESULT MergeConstEdge(KvShellVertexHandle& joint, KvShellConstEdgeHandle ce1, const KvShell& shell,
                            KvShellConstEdgeHandle ce2, KvShellVertexHandle required);
    // Cuts an open const edge at an inner vertex (the new const edge, with the
    // attribute set, takes the part from the vertex on) or opens a loop there.
    KVRESULT SplitConstEdge(KvShellConstEdgeHandle& newConstEdge, KvShellConstEdgeHandle ce, const KvShell& shell,
                            KvShellVertexHandle vertex);
    // Every const edge ends up running from branch point to branch point.
    KVRESULT ReconnectConstEdge(const KvShell& shell, int checkLink, int checkLabel);
    // Cuts chains where consecutive pieces turn by more than the angle.
    KVRESULT SplitConstEdgeAtBend(const KvShell& shell, double angle);
    // Freezes every const edge, then makes a two-vertex const edge of every
    // edge between two polygons whose normals differ by the angle (radians)
    // or more, and joins them into chains. 0 without a search table.
    KVRESULT MakeConstEdgeByDihedralAngle(const KvShell& shell, double angle);
    // Gives every edge piece to one const edge, then regroups and cuts at bends.
    KVRESULT SplitOverlappingConstEdge(const KvShell& shell, double angle, int checkLabel);

    // ---- free tips (const_edge_tips.cpp) ----
    // The nearest const-edge vertex outward from start along shell edges, not
    // on an excluded const edge; searchType 0 any, 1 a junction (more than
    // two const edges), 2 a vertex of exactly one const edge.
    KVRESULT FindNearestConstEdgeVertex(KvShellVertexHandle& found, double& length, const KvShell& shell,
                                        KvShellVertexHandle start, int64_t nExcluded,
                                        const KvShellConstEdgeHandle* excluded, int searchType) const;
    // Walks the straightest shell edges from start along the direction while
    // the turning budget lasts: 1 when a const-edge vertex was reached.
    KVRESULT MakeSmoothExtensionPath(KvArray<KvShellVertexHandle, 64>& path, const KvShell& shell,
                                     KvShellVertexHandle start, const KvVec3& direction, double budget) const;
    // A smooth path from a free tip of ce to another free tip that it enters
    // straight on; minCos is the smallest cosine of a bend along it.
    KVRESULT FindSmoothTipToTipPath(double& minCos, KvArray<KvShellVertexHandle, 64>& path, const KvShell& shell,
                                    KvShellConstEdgeHandle ce, KvShellVertexHandle tip, double bendThreshold,
                                    double budget, int verbose) const;
    // Extends const edges tip to tip along smooth paths, the smallest bend
    // first: 1 when any was extended.
    KVRESULT ConnectTipToTip(const KvShell& shell, double bendThreshold, double budget, int reverseTest,
                             int mutualTest, int verbose);
    // Extends the const edge ending at path[0] along the path to the const
    // edge ending at its last vertex.
    KVRESULT ExtendConstEdgeAlongPath(const KvShell& shell, int64_t n, const KvShellVertexHandle* path);
    // Const edges with a free tip shorter than the length.
    KVRESULT FindShortConstEdgeHair(KvArray<KvShellConstEdgeHandle, 16>& out, const KvShell& shell, double length);

    // ---- tips joined to nearby const edges, fold-backs (const_edge_tip_links.cpp) ----
    KVRESULT ConnectAllTipToNearestConstEdge(const KvShell& shell, double connectionAngle, double normalAngle,
                                             int verbose);
    KVRESULT ConnectTipToNearestConstEdge(KvShellConstEdgeHandle ce, const KvShell& shell, KvShellVertexHandle tip,
                                          double connectionAngle, double normalAngle, int verbose);
    // The best reroute of ce's end at tip to the target (arrival along the
    // direction); the path runs in ce's own direction.
    KVRESULT RerouteConstEdgeEnd(KvArray<KvShellVertexHandle>& path, double& score, const KvShell& shell,
                                 KvShellConstEdgeHandle ce, KvShellVertexHandle tip, KvShellVertexHandle target,
                                 const KvVec3& arrival, double angle) const;
    KVRESULT ExtendAllTipByBestCandidate(const KvShell& shell, int verbose);
    KVRESULT ExtendTipByBestCandidate(KvShellConstEdgeHandle ce, KvShellVertexHandle tip, const KvShell& shell,
                                      int verbose);
    // Departure, arrival, path angle and clear fraction of a path from ce's tip.
    KVRESULT ScoreExtensionPath(double score[4], const KvShell& shell, KvShellConstEdgeHandle ce, int64_t n,
                                const KvShellVertexHandle* path) const;
    // Whether the shell edge lies in a flat strip bounded by a const edge.
    KVBOOL IsEdgeNearConstEdge(KvShellVertexHandle a, KvShellVertexHandle b, const KvShell& shell, int samples,
                               double angle) const;
    KVRESULT FindFoldBackTip(KvShellVertexHandle& tip, KvShellConstEdgeHandle ce, const KvShell& shell,
                             double foldAngle, int verbose) const;
    KVRESULT DeleteFoldBackConstEdge(const KvShell& shell, double foldAngle, double normalAngle, int verbose);

    // ---- tangles (const_edge_tangles.cpp) ----
    // Cuts every const edge whose straight way over the surface between two
    // of its points crosses another const edge, repeatedly: 1 when any cut.
    KVRESULT SplitAllPotentiallyTanglingConstEdge(const KvShell& shell);
    // One cut of ce near the middle of its length between a tangling pair
    // (a loop is opened there): 1 when cut.
    KVRESULT SplitPotentiallyTanglingConstEdge(const KvShell& shell, KvShellConstEdgeHandle ce);

    // ---- junction and corner repairs (const_edge_junctions.cpp) ----
    // Moves the end a of the const-edge piece (c, a) to b: 1 when changed.
    KVRESULT ApplyRotation(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b, KvShellVertexHandle c);
    // Merges pairs of T-junctions one piece apart: 1 when any rotation was applied.
    KVRESULT ResolveAdjacentJunction(const KvShell& shell, double flatnessAngle, double junctionAngle,
                                     double continuationAngle);
    // Whether the piece (c, a) may be turned into (c, b), with its score.
    KVRESULT CanRotateConstEdgePiece(double& score, const KvShell& shell, double flatnessAngle, double junctionAngle,
                                     double continuationAngle, KvShellVertexHandle a, KvShellVertexHandle b,
                                     KvShellVertexHandle c) const;
    // The branch of a T-junction j among its three neighbours, or null.
    KvShellVertexHandle FindJunctionBranch(const KvShell& shell, KvShellVertexHandle j, KvShellVertexHandle p,
                                           KvShellVertexHandle q, KvShellVertexHandle r) const;
    // Cuts every spike narrower than the spike angle: 1 when any was cut.
    KVRESULT CutAllSharpCorner(const KvShell& shell, double coplanarityAngle, double spikeAngle);
    KVRESULT CutSharpCorner(const KvShell& shell, double coplanarityAngle, KvShellVertexHandle apex,
                            KvShellVertexHandle x, KvShellVertexHandle y);

    // The polygons reachable from the seed without crossing a constraint
    // piece, the seed first (depth first). 0 without a search table.
    template <int N, typename S>
    KVRESULT MakePolygonGroupBoundedByConstEdge(KvArray<KvShellPolygonHandle, N, S>& out, const KvShell& shell,
                                                KvShellPolygonHandle seed) const;

    // ---- crawl stopper ----
    int StopAtVertex(const KvShell& shell, KvShellVertexHandle v) override;
    int StopAtEdge(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b) override;
    int StopAtPolygon(const KvShell& shell, KvShellPolygonHandle p) override;

    // ---- table maintenance ----
    KVRESULT RegisterConstEdge(const KvShell& shell, KvShellConstEdgeHandle ce);
    KVRESULT UnregisterConstEdge(const KvShell& shell, KvShellConstEdgeHandle ce);

private:
    void InitTables(int nBucket);
    void AddEdgePiece(const KvShell& shell, KvShellConstEdgeHandle ce, KvShellVertexHandle a,
                      KvShellVertexHandle b);
    void DeleteEdgePiece(const KvShell& shell, KvShellConstEdgeHandle ce, KvShellVertexHandle a,
                         KvShellVertexHandle b);
    const KvArray<KvShellConstEdgeHandle, 2>* VertexEntry(const KvShell& shell, KvShellVertexHandle v) const;
    const KvArray<KvShellConstEdgeHandle, 2>* PieceEntry(const KvShell& shell, KvShellVertexHandle a,
                                                         KvShellVertexHandle b) const;
    const KvArray<KvShellVertexHandle, 2>* NeighbourEntry(const KvShell& shell, KvShellVertexHandle v) const;
    // 1 when the piece's entry holds a const edge none of whose flag bits in
    // `ignored` is set.
    KVBOOL PieceHasConstEdgeWithout(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b,
                                    uint32_t ignored) const;
    void ReleaseItem(KvShellConstEdgeHandle ce, KvListContainer<KvShellConstEdge>& list);
    // Replaces the vertex list and loop flag of a const edge, keeping the
    // tables of a live one up to date.
    void SetChain(const KvShell& shell, KvShellConstEdgeHandle ce, int64_t n, const KvShellVertexHandle* vertices,
                  int loop);
    void SplitBranches(const KvShell& shell, KvShellConstEdgeHandle ce);
    void ChainAtBothEnds(const KvShell& shell, KvShellConstEdgeHandle ce, int checkLink, int checkLabel);
    KvShellConstEdgeHandle NextChainPiece(const KvShell& shell, KvShellConstEdgeHandle ce, KvShellVertexHandle end,
                                          bool firstStep) const;
    void TakePieceFromOthers(const KvShell& shell, KvShellConstEdgeHandle owner, KvShellVertexHandle a,
                             KvShellVertexHandle b);
};

// Cosine between the two vectors projected onto the plane of the unit
// normal; 0 when either projection vanishes.
double KvGetProjectedAngleCos(const KvVec3& normal, const KvVec3& a, const KvVec3& b);

// The angle between the two vectors projected onto the plane of the unit
// normal, or −π when either projection vanishes.
double KvGetProjectedAngle(const KvVec3& normal, const KvVec3& a, const KvVec3& b);

// Makes the ids of a list of records distinct and non-negative: `walk(f)`
// calls f(int32_t& id) for every record in list order. A non-negative id
// already held by an earlier record becomes -1; then every negative id, in
// list order, takes the smallest free value above the one given before.
template <typename Walk>
void KvMakeIdsUnique(Walk walk) {
    std::unordered_set<int32_t> kept;
    walk([&](int32_t& id) {
        if (id >= 0 && !kept.insert(id).second) id = -1;
    });
    int32_t next = 0;
    walk([&](int32_t& id) {
        if (id >= 0) return;
        while (kept.count(next)) ++next;
        id = next++;
    });
}

// ---- templates ----

namespace kvdetail {

template <typename T, int M, typename S2, int N, typename S>
KVRESULT CopyEntry(const KvArray<T, M, S2>* entry, KvArray<T, N, S>& out) {
    if (!entry || entry->GetN() == 0) {
        out.Set(0, nullptr);
        return KVERR;
    }
    return out.Set(static_cast<S>(entry->GetN()), entry->GetArray());
}

}  // namespace kvdetail

template <int N, typename S>
KVRESULT KvShellConstEdgeContainer::FindConstEdgeFromVertex(const KvShell& shell, KvShellVertexHandle v,
                                                            KvArray<KvShellConstEdgeHandle, N, S>& out) const {
    return kvdetail::CopyEntry(VertexEntry(shell, v), out);
}

template <int N, typename S>
KVRESULT KvShellConstEdgeContainer::FindConstEdgeFromEdgePiece(const KvShell& shell, KvShellVertexHandle a,
                                                               KvShellVertexHandle b,
                                                               KvArray<KvShellConstEdgeHandle, N, S>& out) const {
    return kvdetail::CopyEntry(PieceEntry(shell, a, b), out);
}

template <int N, typename S>
KVRESULT KvShellConstEdgeContainer::MakePolygonGroupBoundedByConstEdge(KvArray<KvShellPolygonHandle, N, S>& out,
                                                                       const KvShell& shell,
                                                                       KvShellPolygonHandle seed) const {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return KVERR;
    out.Set(0, nullptr);
    KvHashTable<int> visited(shell.GetNumPolygon() / 128 + 1);
    KvArray<KvShellPolygonHandle, 16> work;
    work.Append(seed);
    visited.UpdateElement(shell.GetSearchKey(seed), 1);
    while (work.GetN() > 0) {
        const KvShellPolygonHandle p = work[0];
        out.Append(p);
        const int64_t n = shell.GetNumVertexOfPolygon(p);
        for (int64_t i = 0; i < n; ++i) {
            if (IsPolygonEdgeConstrained(shell, p, i) == 1) continue;
            const KvShellPolygonHandle q = table->GetNeighborPolygon(&shell, p, i);
            if (!q || visited.FindElement(shell.GetSearchKey(q)) == 1) continue;
            visited.UpdateElement(shell.GetSearchKey(q), 1);
            work.Append(q);
        }
        work.DeleteBySwapping(0);
    }
    return KVOK;
}

template <int N, typename S>
KVRESULT KvShellConstEdgeContainer::GetConstEdgeConnectedVertex(KvArray<KvShellVertexHandle, N, S>& out,
                                                                const KvShell& shell, KvShellVertexHandle v) const {
    return kvdetail::CopyEntry(NeighbourEntry(shell, v), out);
}

// The vertices of const edge h in order (empty for a bad handle).
inline std::vector<KvShellVertexHandle> KvConstEdgeChain(const KvShellConstEdgeContainer& ce, KvShellConstEdgeHandle h) {
    int64_t n = 0;
    const KvShellVertexHandle* v = nullptr;
    ce.GetConstEdge(h, n, v);
    return n > 0 ? std::vector<KvShellVertexHandle>(v, v + n) : std::vector<KvShellVertexHandle>();
}
