// Const edges that the packing stage adds before any bubble is placed:
// along open boundaries, face-group borders and guillotine planes; and the
// feature-edge chains that a region remesh matches its border against.
#include "bubble/guillotine_file.h"
#include "bubble/store.h"
#include "foundation/printf.h"

namespace {

using VertexList = KvArray<KvShellVertexHandle>;

// The edge already lies on a const edge.
bool IsConstrained(const KvBubbleStore& store, KvShellVertexHandle a, KvShellVertexHandle b) {
    // An edge the store knows but that has no edgeGroup still counts as unconstrained, so both
    // parts of the test are needed.
    const KvBubbleEdgeHandle edge = store.FindEdge(a, b);
    return edge && edge->payload.edgeGroup;
}

// The polygons of the edge, or null when the table has no such edge.
const KvShellPolygonView PolygonsOf(const KvShell& shell, KvShellVertexHandle a,
                                                  KvShellVertexHandle b) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    return table ? table->FindPolygonListByEdge(&shell, a, b) : nullptr;
}

bool IsOpenEdge(const KvShell& shell, KvShellVertexHandle a, KvShellVertexHandle b) {
    // Open means used by exactly one polygon; an edge missing from the table, or a shell without a
    // table, gives false.
    const KvShellPolygonView polygons = PolygonsOf(shell, a, b);
    return polygons && polygons->GetN() == 1;
}

// 1 when consecutive polygons of the edge lie in different face groups.
bool IsFaceGroupBorder(const KvBubbleShell& shell, const KvShellPolygonView& polygons) {
    // Comparing neighbours is enough, since equal groups carry along the list: groups 3, 3, 5 are
    // caught at i = 1. With a single polygon the loop does not run, so an open edge is not a face
    // group border.
    for (int64_t i = 0; i + 1 < polygons.GetN(); ++i) {
        const KvBubbleFace* a = shell.GetPolygon(polygons[i]);
        const KvBubbleFace* b = shell.GetPolygon(polygons[i + 1]);
        if (a && b && a->faceGroupId != b->faceGroupId) return true;
    }
    return false;
}

// Scratch is one value per vertex shared by the chain traces, where 0 means not yet visited.
// Clearing covers the whole shell and wipes whatever another step left there.
void ClearVertexMark(KvShell& shell) {
    for (auto* it = shell.vertexList.first; it; it = it->next) it->payload.Scratch() = 0;
}

// The stop vertex is let through even when marked, because a trace can close a ring only by
// stepping onto the seed end it started behind.
bool IsFreeOrStop(KvShellVertexHandle q, KvShellVertexHandle stop) { return q == stop || q->payload.Scratch() == 0; }

// The seed edge (u, w) traced both ways: the backward part reversed, then
// the forward part. A chain that comes back to its first vertex is a loop.
template <typename Trace>
KvBubbleEdgeGroup* CreateChainConstEdge(KvBubbleStore& store, KvShellVertexHandle u, KvShellVertexHandle w,
                                        Trace trace) {
    VertexList forward, backward;
    forward.Append(u);
    forward.Append(w);
    // The forward trace has to run first: the marks it leaves keep the backward trace off the same
    // vertices. On a ring it ends on u, and the backward part then finds nothing to add.
    trace(forward, w, u, u);
    trace(backward, u, w, w);
    // The backward trace lists vertices going away from u. If it found x then y, reversing gives
    // y, x, and appending the forward part gives y, x, u, w and onwards.
    backward.Reverse();
    for (KvShellVertexHandle v : forward) backward.Append(v);
    const int64_t n = backward.GetN();
    const bool loop = n > 2 && backward[0] == backward[n - 1];
    // A loop is passed without its repeated first vertex: u, w, x, u has n = 4 and is handed over
    // as three vertices with the loop flag set.
    return store.CreateNewConstEdge(loop ? 1 : 0, loop ? n - 1 : n, backward.GetArray());
}

// The common frame of the three edge-scanning rules: every edge of the
// search table not yet on a const edge is handed to the rule.
template <typename Rule>
KVRESULT ScanEdges(KvBubbleStore& store, Rule rule) {
    KvPrintf("Extracting Boundary Edge\n");
    const KvShellSearchTable* table = store.shell.GetSearchTable();
    if (!table) {
        KvErrorPrintf("KvBubbleStore::AutoCreateBoundaryEdgeForSurfaceRemesh()\n");
        KvErrorPrintf("  KvShellSearchTable is not prepared.\n");
        return KVERR;
    }
    KvShellEdgeHandle e = nullptr;
    // A table without edges is a success with nothing to do, unlike a missing table.
    if (!table->RewindEdgeIterator(&store.shell, e)) return KVOK;
    KvProgressCounter progress;
    progress.Begin(table->GetNumEdge());
    do {
        progress.Increment();
        KvShellVertexHandle u = nullptr, w = nullptr;
        table->GetEdge(&store.shell, u, w, e);
        // This is tested when the edge is reached, not beforehand, so edges that an earlier rule
        // call put on a chain are passed over and do not seed the chain again. The continue still
        // runs the loop condition, which moves e to the next edge.
        if (IsConstrained(store, u, w)) continue;
        if (const KvShellPolygonView polygons = table->FindPolygonListByEdge(&store.shell, e))
            rule(u, w, *polygons);
    } while (table->FindNextEdge(&store.shell, e));
    progress.End();
    store.constEdgeList.Encache();
    return KVOK;
}

}  // namespace

// Extends the list one vertex at a time along open, unconstrained edges for as long as the way on
// is unique. The vertex from is not appended, and the caller must already have it in the list and
// both seed ends marked. The result is KVOK however the trace ends, so the outcome is read from
// the list.
KVRESULT KvBubbleStore::TraceBoundaryChain(VertexList& list, KvShellVertexHandle from, KvShellVertexHandle previous,
                                           KvShellVertexHandle stop) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    KvArray<KvShellVertexHandle, 16> around;
    while (table) {
        table->GetConnectedVertexList(around, &shell, from);
        KvShellVertexHandle next = nullptr;
        int candidates = 0;
        for (KvShellVertexHandle q : around) {
            // Leaving out previous prevents stepping straight back, and the mark test prevents
            // re-entering the chain anywhere but at stop.
            if (q == previous || !IsFreeOrStop(q, stop) || !IsOpenEdge(shell, from, q) || IsConstrained(*this, from, q))
                continue;
            next = q;
            ++candidates;
        }
        // No candidate means the boundary ends or is already taken; two or more mean a junction
        // where no branch is preferred. Constrained edges were not counted, so a junction with one
        // free branch left is walked through.
        if (candidates != 1) break;
        next->payload.Scratch() = 1;
        list.Append(next);
        previous = from;
        from = next;
        if (from == stop) break;
    }
    return KVOK;
}

// Works like TraceBoundaryChain but follows edges between face groups, and it is stricter at
// junctions because borders already constrained still count.
KVRESULT KvBubbleStore::TraceFaceGroupBoundaryChain(VertexList& list, KvShellVertexHandle from,
                                                    KvShellVertexHandle previous, KvShellVertexHandle stop) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    KvArray<KvShellVertexHandle, 16> around;
    while (table) {
        table->GetConnectedVertexList(around, &shell, from);
        KvShellVertexHandle next = nullptr;
        int borders = 0, candidates = 0;
        for (KvShellVertexHandle q : around) {
            if (q == previous || !IsFreeOrStop(q, stop)) continue;
            const KvShellPolygonView polygons = PolygonsOf(shell, from, q);
            if (!polygons || !IsFaceGroupBorder(shell, *polygons)) continue;
            // Counted before the constrained test on purpose: with two onward borders, one of them
            // taken, borders is 2 and candidates is 1, and the chain ends here instead of running
            // through the junction.
            ++borders;
            if (IsConstrained(*this, from, q)) continue;
            next = q;
            ++candidates;
        }
        // Where two borders leave, taken ones included, the chain ends.
        if (borders != 1 || candidates != 1) break;
        next->payload.Scratch() = 1;
        list.Append(next);
        if (next == stop) break;
        previous = from;
        from = next;
    }
    return KVOK;
}

// Follows open edges that cross the plane at threshold on the given axis, so the chain zigzags
// from one side to the other. The caller marks the starting vertex; the trace marks each one it
// appends.
KVRESULT KvBubbleStore::TraceGuillotineChain(VertexList& list, KvShellVertexHandle from, KvShellVertexHandle previous,
                                             KvShellVertexHandle stop, int axis, double threshold) {
    const KvShellSearchTable* table = shell.GetSearchTable();
    KvArray<KvShellVertexHandle, 16> around;
    while (table) {
        table->GetConnectedVertexList(around, &shell, from);
        // A vertex exactly on the plane counts as above. With threshold 10, a vertex at 9.5 can
        // only step to one at 10 or more, and that one only to one below 10.
        const bool fromAbove = from->payload.position[axis] >= threshold;
        KvShellVertexHandle next = nullptr;
        int candidates = 0;
        for (KvShellVertexHandle q : around) {
            if (q == previous || !IsOpenEdge(shell, from, q) || !IsFreeOrStop(q, stop)) continue;
            if ((q->payload.position[axis] >= threshold) == fromAbove || IsConstrained(*this, from, q)) continue;
            next = q;
            ++candidates;
        }
        if (candidates != 1) break;
        previous = from;
        from = next;
        from->payload.Scratch() = 1;
        list.Append(from);
        if (from == stop) break;
    }
    return KVOK;
}

// Each open edge still unconstrained when the scan reaches it seeds one chain, which then takes in
// its neighbours in both directions.
KVRESULT KvBubbleStore::AutoCreateBoundaryEdgeForSurfaceRemesh() {
    return ScanEdges(*this, [this](KvShellVertexHandle u, KvShellVertexHandle w,
                                   const KvShellPolygonView& polygons) {
        if (polygons.GetN() != 1) return;
        // Marks are reset for each seed, so a vertex of an earlier chain can be used again where
        // chains meet; the constrained test is what keeps edges from being used twice.
        ClearVertexMark(shell);
        u->payload.Scratch() = 1;
        w->payload.Scratch() = 1;
        CreateChainConstEdge(*this, u, w, [this](VertexList& l, auto from, auto previous, auto stop) {
            TraceBoundaryChain(l, from, previous, stop);
        });
    });
}

// Makes a separate two-vertex const edge of each open edge instead of joining them into chains, so
// no vertex marks are needed.
KVRESULT KvBubbleStore::ConstrainAllBoundaryEdge(int noBubbleValue) {
    const KVRESULT result = ScanEdges(*this, [this, noBubbleValue](KvShellVertexHandle u, KvShellVertexHandle w,
                                                                   const KvShellPolygonView& polygons) {
        if (polygons.GetN() != 1) return;
        const KvShellVertexHandle pair[2] = {u, w};
        if (KvBubbleEdgeGroup* group = CreateNewConstEdge(0, 2, pair)) group->noBubble = noBubbleValue;
    });
    if (result != KVOK) return result;
    // The node mark goes to every vertex of the shell, interior ones included, and only after the
    // scan has succeeded.
    for (auto* it = shell.vertexList.first; it; it = it->next)
        if (KvBubbleVertex* vertex = shell.GetVertex(it)) vertex->SetNodeMark(true);
    return KVOK;
}

// Seeds chains on edges whose polygons belong to different face groups. Chains end at junctions,
// so a border network is split into several const edges there.
KVRESULT KvBubbleStore::ConstrainFaceGroupBoundaryEdge() {
    return ScanEdges(*this, [this](KvShellVertexHandle u, KvShellVertexHandle w,
                                   const KvShellPolygonView& polygons) {
        if (polygons.GetN() < 2 || !IsFaceGroupBorder(shell, polygons)) return;
        ClearVertexMark(shell);
        u->payload.Scratch() = 1;
        w->payload.Scratch() = 1;
        CreateChainConstEdge(*this, u, w, [this](VertexList& l, auto from, auto previous, auto stop) {
            TraceFaceGroupBoundaryChain(l, from, previous, stop);
        });
    });
}

// Constrains open edges whose ends fall in different ranges of the threshold file. With continuous
// equal to 1 neighbouring crossings are joined into chains; otherwise each crossing stands alone.
// An unreadable file fails before anything is created, while a shell without a search table
// returns KVOK with nothing added.
KVRESULT KvBubbleStore::ConstrainGuillotineEdge(const char* fileName, int continuous) {
    KvGuillotineThreshold threshold;
    if (KvReadGuillotineThresholdFile(threshold, fileName) != KVOK) return KVERR;
    KvPrintf("Extracting Boundary Edge\n");
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table) return KVOK;
    // Cleared once for the whole scan, not per seed as in the other rules, so a vertex passed by
    // one chain stays closed to later ones.
    ClearVertexMark(shell);
    KvShellEdgeHandle e = nullptr;
    if (!table->RewindEdgeIterator(&shell, e)) return KVOK;
    KvProgressCounter progress;
    progress.Begin(table->GetNumEdge());
    do {
        progress.Increment();
        KvShellVertexHandle u = nullptr, w = nullptr;
        table->GetEdge(&shell, u, w, e);
        if (IsConstrained(*this, u, w) || table->GetNumPolygonUsingEdge(e) != 1) continue;
        const int64_t ru = threshold.FindRange(u->payload.position);
        const int64_t rw = threshold.FindRange(w->payload.position);
        // A negative index means the vertex lies in no range, and equal indices mean that the edge
        // crosses no plane.
        if (ru < 0 || rw < 0 || ru == rw) continue;
        // Separate crossings also get noBubble, which the chained form below leaves as it was
        // created.
        if (continuous != 1) {
            const KvShellVertexHandle pair[2] = {u, w};
            if (KvBubbleEdgeGroup* group = CreateNewConstEdge(0, 2, pair)) {
                group->noBubble = 1;
                group->snapToVertex = 1;
            }
            continue;
        }
        // The plane is the upper bound of the lower-numbered range: for ranges 3 and 2 it is
        // ranges[2].upper, whichever end comes first.
        const double cut = threshold.ranges[ru < rw ? ru : rw].upper;
        const int axis = threshold.axis;
        // Both ends may already lie on a chain traced from another seed.
        KvBubbleEdgeGroup* group = CreateChainConstEdge(
            *this, u, w, [this, axis, cut](VertexList& l, auto from, auto previous, auto stop) {
                // A marked end is not extended, but the seed edge itself still becomes a const
                // edge. When the forward trace closes a ring it marks u, so the backward call
                // returns here at once.
                if (from->payload.Scratch() != 0) return;
                from->payload.Scratch() = 1;
                TraceGuillotineChain(l, from, previous, stop, axis, cut);
            });
        if (group) group->snapToVertex = 1;
    } while (table->FindNextEdge(&shell, e));
    progress.End();
    return KVOK;
}

// Collects the feature edges of the given polygons in two forms: edges holds vertex pairs, two
// entries per edge, and table maps a vertex key to the vertices at the other ends.
KVRESULT KvBubbleStore::MakeFeatureEdgeTable(KvBubbleFeatureEdgeTable& table, VertexList& edges, int64_t n,
                                             const KvShellPolygonHandle* polygons) const {
    table.PrepareTable();
    for (int64_t i = 0; i < n; ++i) {
        const int64_t k = shell.GetNumVertexOfPolygon(polygons[i]);
        const KvShellVertexHandle* corners = shell.GetVertexListOfPolygon(polygons[i]);
        for (int64_t j = 0; j < k; ++j) {
            // The previous corner, wrapped round: for k = 4 and j = 0 the index is 3, which gives
            // the closing edge of the polygon.
            const KvShellVertexHandle p = corners[(j + k - 1) % k];
            const KvShellVertexHandle t = corners[j];
            const KvShellPolygonView users = PolygonsOf(shell, p, t);
            // An edge with at most one user is a feature outright; otherwise one user in a
            // different group from the first is enough.
            bool feature = !users || users->GetN() <= 1;
            if (!feature) {
                const KvBubbleFace* first = shell.GetPolygon((*users)[0]);
                for (int64_t m = 1; m < users->GetN() && !feature; ++m) {
                    const KvBubbleFace* other = shell.GetPolygon((*users)[m]);
                    feature = first && other && other->faceGroupId != first->faceGroupId;
                }
            }
            if (!feature) continue;
            edges.Append(p);
            edges.Append(t);
            const uint32_t keyP = shell.GetSearchKey(p);
            const uint32_t keyT = shell.GetSearchKey(t);
            // Entered from both ends, so that FollowChain can walk the edge in either direction.
            table.AddElement(1, &keyP, t);
            table.AddElement(1, &keyT, p);
        }
    }
    return KVOK;
}

namespace {

bool Contains(const KvBubbleChainVertexList& list, KvShellVertexHandle v) {
    for (KvShellVertexHandle x : list)
        if (x == v) return true;
    return false;
}

// One chain from the start through its first step; false when it runs dead
// (the chain is then emptied).
bool FollowChain(KvBubbleChainVertexList& chain, const KvShell& shell, KvShellVertexHandle start,
                 KvShellVertexHandle first, const KvBubbleFeatureEdgeTable& tableA,
                 const KvBubbleFeatureEdgeTable& tableB) {
    chain.Append(start);
    KvShellVertexHandle previous = start, current = first;
    // A walk longer than the table's edges is going round without end.
    for (int64_t steps = 0; steps <= tableA.nElement; ++steps) {
        chain.Append(current);
        // Returning to the start is a success and leaves it in the chain twice, first and last.
        if (current == start) return true;
        const uint32_t key = shell.GetSearchKey(current);
        const KvBubbleFeatureEdgeTable::Values* reached = tableB.FindElement(1, &key);
        // Reaching a vertex of tableB also ends the chain, with that vertex as its last. The start
        // itself is not looked up, so a chain has at least one step.
        if (reached && reached->GetN() > 0) return true;
        const KvBubbleFeatureEdgeTable::Values* next = tableA.FindElement(1, &key);
        KvShellVertexHandle chosen = nullptr;
        // With two neighbours the way on is the one not just left. A vertex with a single
        // neighbour chooses nothing, so the walk fails as a dead end.
        if (next && next->GetN() == 2) {
            if ((*next)[0] == previous)
                chosen = (*next)[1];
            else if ((*next)[1] == previous)
                chosen = (*next)[0];
        } else if (next && next->GetN() > 2) {
            // At a junction the first neighbour not yet in the chain is taken, so the table's
            // order decides. The start is already in the chain, so a ring cannot close directly
            // from a junction.
            for (KvShellVertexHandle q : *next)
                if (!Contains(chain, q)) {
                    chosen = q;
                    break;
                }
        }
        if (!chosen) return false;
        previous = current;
        current = chosen;
    }
    return false;
}

}  // namespace

// Fills up to two chains, one for each way out of start along tableA. KVOK does not promise a
// chain: a direction that runs dead leaves its list empty, so callers must check the lengths.
KVRESULT KvBubbleStore::FindBoundaryChain(KvBubbleChainVertexList chains[2], KvShellVertexHandle start,
                                          const KvBubbleFeatureEdgeTable& tableA,
                                          const KvBubbleFeatureEdgeTable& tableB) const {
    chains[0].Set(0, nullptr);
    chains[1].Set(0, nullptr);
    const uint32_t key = shell.GetSearchKey(start);
    const KvBubbleFeatureEdgeTable::Values* around = tableA.FindElement(1, &key);
    // The limit of two also keeps the index i within chains[2].
    if (!around || around->GetN() > 2) return KVERR;
    for (int64_t i = 0; i < around->GetN(); ++i)
        if (!FollowChain(chains[i], shell, start, (*around)[i], tableA, tableB)) chains[i].Set(0, nullptr);
    return KVOK;
}
