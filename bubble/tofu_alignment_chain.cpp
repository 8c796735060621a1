// Alignment chains: rows of Tofu bubbles across bands between const edges
// and across thin walls, stored for the alignment force, and the shortening
// of a row by one bubble.
#include <algorithm>
#include <vector>

#include "bubble/store.h"
#include "foundation/arc_length_polyline.h"
#include "foundation/parallel.h"

namespace {

using Record = KvBubbleStore::MakeTofuAlignmentChainList_ThreadRecord;

// Runs pick on the alive bubbles of one thread's share of the list. Neighbouring shares use the
// same division for their common bound, so they neither overlap nor leave a gap: 10 bubbles on 3
// threads give 0-3, 3-6 and 6-10, each end excluded. The idTable must have been built by Encache
// beforehand.
template <typename Info, typename Pick>
void RunSlice(Info* info, Pick pick) {
    KvBubbleStore& store = *info->store;
    const int64_t n = store.bubbleList.GetN();
    const int64_t first = n * info->threadIndex / info->threadCount;
    const int64_t end = n * (info->threadIndex + 1) / info->threadCount;
    for (int64_t i = first; i < end; ++i) {
        KvBubble* b = &store.bubbleList.idTable[i]->payload;
        if (b->IsAlive()) pick(store, *info, b);
    }
}

void NodeEdgeStub(KvBubbleStore::MakeTofuAlignmentChainList_NodeEdge_ThreadInfo* info) {
    // Findings go into the thread's own record, so the threads need no lock while searching.
    RunSlice(info, [](KvBubbleStore& store, Record& r, KvBubble* b) {
        const uint32_t kind = b->GetKind();
        if (kind == KV_BUBBLE_NODE || kind == KV_BUBBLE_EDGE)
            store.MakeTofuAlignmentChainListFromEdgeBubble(r.found, b, r.coneAngle, r.parallelAngle,
                                                           r.lengthTolerance);
    });
}

void FaceStub(KvBubbleStore::MakeTofuAlignmentChainList_Face_ThreadInfo* info) {
    RunSlice(info, [](KvBubbleStore& store, Record& r, KvBubble* b) {
        if (b->GetKind() == KV_BUBBLE_FACE)
            store.MakeTofuAlignmentChainListFromFaceBubble(r.found, b, r.coneAngle, r.parallelAngle,
                                                           r.lengthTolerance);
    });
}

template <typename Info>
std::vector<Info> MakeRecords(KvBubbleStore* store, int64_t n, double cone, double parallel, double tolerance) {
    std::vector<Info> info(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        Info& r = info[static_cast<size_t>(i)];
        r.store = store;
        r.threadIndex = i;
        r.threadCount = n;
        r.coneAngle = cone;
        r.parallelAngle = parallel;
        r.lengthTolerance = tolerance;
    }
    return info;
}

// Rows are stored as bubble keys, not pointers, in walking order from the starting bubble's end.
void Emit(std::vector<KvBubbleStore::TofuChainFound>& out, const KvVec3& direction, const KvTofuChainRow& row) {
    KvBubbleStore::TofuChainFound& f = out.emplace_back();
    f.direction = direction;
    for (const KvBubble* b : row) f.keys.push_back(static_cast<int32_t>(b->key));
}

bool HasFreeNeighbour(const KvTofuChainRow& row) {
    for (const KvBubble* b : row)
        for (const KvBubble* x : b->adjacency)
            if (x->IsAlive() && x->GetKind() == KV_BUBBLE_FREE) return true;
    return false;
}

// A neighbour of an edge bubble's row that keeps the row on its const edge.
bool HoldsEdgeRow(const KvBubble* x, const KvBubbleEdge& edge) {
    // A node bubble is judged by its vertex, which must end the const edge of this group; another
    // bubble must lie on an edge of the same group. One with neither a vertex nor an edge does not
    // hold the row.
    if (const KvBubbleVertex* v = x->GetNodeVertex())
        return KvBubbleStore::IsConstEdgeEndVertex(edge.edgeGroup, v->handle) == 1;
    if (const KvBubbleEdge* e = x->GetEdge()) return e->edgeGroup == edge.edgeGroup;
    return false;
}

}  // namespace

bool KvMakeTofuChainPolyline(KvArcLengthPolyline& line, const KvTofuChainRow& row) {
    std::vector<KvVec3> points;
    for (const KvBubble* b : row) points.push_back(b->GetPosition());
    return line.SetPolyline(static_cast<int64_t>(points.size()), points.data(), 0) == KVOK;
}

// The old position is kept because the boundary steps for edge and face bubbles need both ends of
// the move; they run after the new position is set. Adjacency is marked dirty, as the neighbours
// may have changed.
void KvBubbleStore::MoveTofuChainBubble(KvBubble* b, const KvVec3& p) {
    const KvVec3 previous = b->GetPosition();
    b->SetPosition(p);
    b->SetAdjacencyDirty(true);
    if (b->GetKind() == KV_BUBBLE_EDGE)
        MoveEdgeBubbleAcrossBoundary(b, previous);
    else if (b->GetKind() == KV_BUBBLE_FACE)
        MoveFaceBubbleOverEdge(b, previous);
}

// The lock covers creating and resetting the item; the caller fills in the chain after it is
// released.
KvTofuChain* KvBubbleStore::CreateTofuChain() {
    std::lock_guard<std::mutex> lock(tofuChainMutex);
    KvListItem<KvTofuChain>* item = tofuChainList.Create();
    if (!item) return nullptr;
    item->payload.direction = KvVec3();
    item->payload.bubbleKeys.Set(0, nullptr);
    return &item->payload;
}

// Searches in two parallel rounds, first from node and edge bubbles, then from face bubbles. Each
// thread collects rows in its own record, and the shared list is filled afterwards on the calling
// thread.
KVRESULT KvBubbleStore::MakeTofuAlignmentChainList(double coneAngle, double parallelAngle, double lengthTolerance,
                                                   int nThread) {
    tofuChainList.CleanUp();
    // Must come before the parallel rounds, since the slices index the bubbles through idTable.
    bubbleList.Encache();
    // A request of zero or fewer threads still gives one, which also keeps RunSlice from dividing
    // by zero.
    const int64_t n = std::clamp(nThread, 1, static_cast<int>(KV_MAX_PARALLEL_THREADS));
    auto edges = MakeRecords<MakeTofuAlignmentChainList_NodeEdge_ThreadInfo>(this, n, coneAngle, parallelAngle,
                                                                             lengthTolerance);
    KvRunInParallel(NodeEdgeStub, n, edges.data());
    auto faces = MakeRecords<MakeTofuAlignmentChainList_Face_ThreadInfo>(this, n, coneAngle, parallelAngle,
                                                                        lengthTolerance);
    KvRunInParallel(FaceStub, n, faces.data());
    // Entered in slice order: the list, and so the order in which the
    // alignment force adds its pulls, is the same for any thread count.
    auto enter = [this](const Record& r) {
        for (const TofuChainFound& f : r.found) {
            KvTofuChain* chain = CreateTofuChain();
            if (!chain) return;
            chain->direction = f.direction;
            chain->bubbleKeys.Set(static_cast<int64_t>(f.keys.size()), f.keys.data());
        }
    };
    for (const Record& r : edges) enter(r);
    for (const Record& r : faces) enter(r);
    tofuChainList.Encache();
    return KVOK;
}

// For each candidate direction, builds a set of rows whose chain 0 is the row to be stored and
// whose other chains serve to judge it. The row is emitted only if the set passes the tests,
// walking back from its far end returns to its start, and it runs straight along the reference
// direction.
void KvBubbleStore::MakeTofuAlignmentChainListFromEdgeBubble(std::vector<TofuChainFound>& out, KvBubble* bubble,
                                                             double coneAngle, double parallelAngle,
                                                             double lengthTolerance) const {
    KvTofuDirectionList directions;
    if (!GetTofuChainCandidateDirection(directions, bubble)) return;
    KvTofuKeyCounter counter;
    for (const KvVec3& v : directions) {
        KvTofuChainSet set;
        if (!MakeSurfaceTofuChainSet(set, bubble, coneAngle, v, 0) || set.GetN() < 2 || set.chains[0].size() < 2)
            continue;
        const bool wet = HasFreeNeighbour(set.chains[0]);
        KvTofuChainIndependence independence = ClassifyTofuChainSetIndependence(counter, set);
        // Measured before any inward chains are added, so for a wet row too the shape describes
        // the surface rows alone.
        const KvTofuChainSetShape shape = TestParallelTofuChainSet(set, parallelAngle, lengthTolerance);
        bool accepted = false;
        // A row touching free bubbles must also agree with the rows further inside. Adding those
        // changes the key counts, hence the second classification; the whole set must then be
        // independent and exclusive, whereas a dry row needs only its own chain to be independent.
        if (wet) {
            AddInwardTofuChainOfFaceNeighbour(set, coneAngle, v);
            independence = ClassifyTofuChainSetIndependence(counter, set);
            accepted = independence.allIndependent == 1 && shape.parallel == 1 &&
                       IsTofuChainSetExclusive(set, nullptr) == 1;
        } else {
            accepted = shape.parallel == 1 && independence.chain0Independent == 1;
        }
        if (!accepted) continue;
        const KvTofuChainRow& row = set.chains[0];
        KvTofuChainRow back;
        // A row that cannot be retraced from its other end is dropped, so a path that bends off to
        // another bubble on the way back is not stored.
        if (!WalkTofuChainOverSurface(back, row.back(), coneAngle, -v) || back.back() != row.front()) continue;
        KvVec3 arc = shape.reference0 - shape.reference1;
        // Normalize fails when the two reference points coincide, and the row then has no
        // direction to align to.
        if (!arc.Normalize() || !IsTofuChainStraight(row, arc)) continue;
        Emit(out, arc, row);
    }
}

// The thin-wall counterpart: the row is walked inward from a face bubble, and the neighbouring
// rows vote on whether the walls are parallel. It must also lead back to its start when walked
// inward from the far end.
void KvBubbleStore::MakeTofuAlignmentChainListFromFaceBubble(std::vector<TofuChainFound>& out, KvBubble* bubble,
                                                             double coneAngle, double parallelAngle,
                                                             double lengthTolerance) const {
    KvTofuChainSet set;
    if (!MakeInwardTofuChainSet(set, bubble, coneAngle, 0, 1) || set.Empty() || set.chains[0].size() < 2) return;
    KvTofuKeyCounter counter;
    const KvTofuChainIndependence independence = ClassifyTofuChainSetIndependence(counter, set);
    const KvTofuChainSetShape wall = VoteThinWallTofuChainSet(set, parallelAngle, lengthTolerance);
    if (wall.parallel != 1 || independence.chain0Independent != 1) return;
    const KvTofuChainRow& row = set.chains[0];
    KvTofuChainRow back;
    if (!WalkTofuChainInward(back, row.back(), coneAngle, KvBubbleFaceGroupIdList()) || back.back() != row.front())
        return;
    KvVec3 arc = wall.reference0 - wall.reference1;
    if (!arc.Normalize()) return;
    Emit(out, arc, row);
}

// Marks the last bubble before the far end and spreads the remaining inner ones evenly over the
// row's length. In a row of 5, bubble 3 is marked and bubbles 1 and 2 move to 1/3 and 2/3; the
// ends 0 and 4 stay. With 3 bubbles the middle one is marked and nothing moves.
void KvBubbleStore::DeleteBubbleFromTofuChain(KvTofuChainRow& chain) {
    // Under three bubbles the candidate would be an end of the row, which
    // stays: such a row is left alone.
    const int64_t n = static_cast<int64_t>(chain.size());
    if (n < 3) return;
    KvBubble* v = chain[static_cast<size_t>(n - 2)];
    const uint32_t kind = v->GetKind();
    if (kind != KV_BUBBLE_FREE && kind != KV_BUBBLE_EDGE && kind != KV_BUBBLE_FACE) return;
    // These are the bubbles that would be moved, and a node bubble has to stay at its vertex, so
    // one among them stops the whole change before anything is marked.
    for (int64_t k = 1; k <= n - 3; ++k)
        if (chain[static_cast<size_t>(k)]->GetKind() == KV_BUBBLE_NODE) return;
    // An edge bubble in a nonzero edge group is given up only if its neighbours on both sides keep
    // the row on that same const edge.
    if (const KvBubbleEdge* edge = v->GetEdge()) {
        if (edge->edgeGroup &&
            (!HoldsEdgeRow(chain[static_cast<size_t>(n - 3)], *edge) ||
             !HoldsEdgeRow(chain[static_cast<size_t>(n - 1)], *edge)))
            return;
    }
    v->SetDeletionState(KvBubbleDeletionState::Marked);
    // Built before the first move and with the marked bubble still included, so the spacing
    // follows the row's present path.
    KvArcLengthPolyline line;
    if (!KvMakeTofuChainPolyline(line, chain)) return;  // a row of one point has nothing to re-space
    for (int64_t k = 1; k <= n - 3; ++k) {
        line.SetParameter(static_cast<double>(k) / static_cast<double>(n - 2));
        MoveTofuChainBubble(chain[static_cast<size_t>(k)], line.GetPosition());
    }
}
