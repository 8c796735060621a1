// Repairs confined to range boxes: partially non-manifold polygons, small
// pieces, holes, chains of bad edges and boundary loops to stitch.
#include "kernel/range_repairs.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/inside.h"
#include "foundation/printf.h"
#include "foundation/sort.h"
#include "kernel/boundary_stitch.h"
#include "kernel/compound_edit.h"
#include "kernel/feature_lines.h"
#include "kernel/hole_queries.h"
#include "kernel/polygon_regions.h"

namespace {

using VertexList = KvArray<KvShellVertexHandle>;

// Edges as their vertices' search keys, smaller first.
class EdgeKeySet {
public:
    // True when the edge was new.
    bool Add(const KvShell& shl, KvShellVertexHandle a, KvShellVertexHandle b) {
        return set_.insert(Key(shl.GetSearchKey(a), shl.GetSearchKey(b))).second;
    }
    bool Has(uint32_t k1, uint32_t k2) const { return set_.count(Key(k1, k2)) > 0; }

private:
    // Ordering the two keys makes the direction of an edge irrelevant: (7, 3) and (3, 7) both give
    // 3 in the upper 32 bits and 7 in the lower.
    static uint64_t Key(uint32_t k1, uint32_t k2) {
        if (k1 > k2) std::swap(k1, k2);
        return (static_cast<uint64_t>(k1) << 32) | k2;
    }
    std::unordered_set<uint64_t> set_;
};

// The first box holding every vertex, or -1.
int BoxOf(int n, const KvVec3* corners, int64_t count, const KvShellVertexHandle* vertices) {
    // Box i is corners[2 * i] to corners[2 * i + 1]. All vertices must lie in the same box, so a
    // polygon spanning two adjacent boxes is in neither. With no vertices the first box is
    // returned, so callers must handle empty lists themselves.
    for (int i = 0; i < n; ++i) {
        bool inside = true;
        for (int64_t k = 0; k < count && inside; ++k)
            inside = KvCheckInsideBoundingBox3(vertices[k]->payload.GetPosition(), corners[2 * i], corners[2 * i + 1]);
        if (inside) return i;
    }
    return -1;
}

bool InBox(int n, const KvVec3* corners, const VertexList& vertices) {
    return BoxOf(n, corners, vertices.GetN(), vertices.GetArray()) >= 0;
}

// The common frame of a repair: one undo group, the heading, a progress
// counter over `total` steps and the count line at the end.
class RangeRepair {
public:
    // The shell may be null, so each repair checks Shell() before using it; the heading is printed
    // either way.
    RangeRepair(JdShellGroup& group, JdShellHandle shell, const char* heading, int64_t total)
        : edit_(group), s_(group.GetShell(shell)) {
        if (heading) KvPrintf("%s", heading);
        progress_.Begin(total);
    }
    // Closing the group in the destructor covers the early returns as well as the normal end.
    ~RangeRepair() { edit_.Done(0); }
    JdShell* Shell() const { return s_; }
    void Step() { progress_.Show(done_++); }
    // countLine is used as a printf format and must take exactly one int; null prints nothing.
    void End(const char* countLine, int count) {
        progress_.End();
        if (countLine) KvPrintf(countLine, count);
    }

private:
    JdCompoundEdit edit_;
    JdShell* s_;
    KvProgressCounter progress_;
    int64_t done_ = 0;
};

// Evaluated as a constructor argument, before the repair has checked its shell, hence the null
// test.
int64_t NumEdges(JdShellGroup& group, JdShellHandle shell) {
    JdShell* s = group.GetShell(shell);
    return s ? s->searchTable.GetNumEdge() : 0;
}

// The boundary chain traced from the edge, first entry repeated at the end
// when it closes; false for a failed trace or fewer than 3 entries.
bool BoundaryChain(VertexList& chain, const JdShell& s, KvShellVertexHandle a, KvShellVertexHandle b) {
    JdShellFeatureEdgeCriterion boundary;
    boundary.mode = 0;
    return s.TestFeatureEdge(chain, a, b, boundary) == 1 && chain.GetN() >= 3;
}

// Puts the chain's edges into the set; true when one of them was there.
bool MarkChain(EdgeKeySet& visited, const KvShell& shl, const VertexList& chain) {
    // The loop does not stop at the first known edge, because the whole chain has to be in the set
    // for its other edges to be skipped later.
    bool seen = false;
    for (int64_t i = 0; i + 1 < chain.GetN(); ++i)
        if (!visited.Add(shl, chain[i], chain[i + 1])) seen = true;
    return seen;
}

// A loop of three edges is listed as four entries, the last equal to the first.
bool Closed(const VertexList& chain) { return chain.GetN() >= 2 && chain[0] == chain[chain.GetN() - 1]; }

}  // namespace

// Visits each edge that still has three or more users and deletes those of its polygons that lie
// in a box and also have a boundary edge. Each deletion changes the user counts, so everything is
// looked up afresh and the outcome depends on the order of the edges.
int JdShellDeletePartiallyNonManifoldPolygonInRange(JdShellGroup& group, JdShellHandle shell, int n,
                                                    const KvVec3* corners) {
    RangeRepair repair(group, shell, "Deleting Partially Non Manifold Polygon\n", NumEdges(group, shell));
    JdShell* s = repair.Shell();
    if (!s) return 0;
    // The edges are taken first (as vertex keys): deletions change the table.
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    for (KvShellEdgeHandle edge = nullptr; s->searchTable.FindNextEdge(&s->shl, edge) == KVOK;) {
        uint32_t k1 = 0, k2 = 0;
        s->searchTable.GetEdge(&s->shl, k1, k2, edge);
        edges.emplace_back(k1, k2);
    }
    int count = 0;
    for (const auto& [k1, k2] : edges) {
        repair.Step();
        // Earlier deletions may have removed this edge or brought it below three users since it
        // was recorded.
        const KvShellPolygonView users = s->searchTable.FindPolygonListByEdge(&s->shl, k1, k2);
        if (!users || users->GetN() < 3) continue;
        // DeletePolygon changes the table's own list, so the loop walks a copy.
        KvArray<KvShellPolygonHandle> list;
        users.CopyTo(list);
        for (KvShellPolygonHandle p : list) {
            int64_t m = 0;
            const KvShellVertexHandle* v = nullptr;
            s->shl.GetVertexListOfPolygon(m, v, p);
            // A polygon without vertices passes this test but is skipped below, since both its
            // counts stay 0.
            if (m > 0 && BoxOf(n, corners, m, v) < 0) continue;
            int open = 0, crowd = 0;
            for (int64_t i = 0; i < m; ++i) {
                // The edge ending at corner i starts at the previous corner; for m = 4 and i = 0
                // that is corner 3.
                const int64_t users = s->searchTable.GetNumPolygonUsingEdge(&s->shl, v[(i + m - 1) % m], v[i]);
                open += users < 2;
                crowd += users > 2;
            }
            // A triangle whose edges have 1, 2 and 3 users gets open = 1 and crowd = 1 and is
            // deleted. The third edge then has 2 users, so the next polygon on it no longer counts
            // it as crowded.
            if (open == 0 || crowd == 0) continue;
            group.DeletePolygon(shell, p);
            ++count;
        }
    }
    repair.End("%d deleted.\n", count);
    return count > 0 ? 1 : 0;
}

// Grows a piece from each polygon not yet handled, deletes it when it is small and inside a box,
// and otherwise marks it so that its remaining polygons are not tried again. The scratch word of
// each polygon is overwritten, so marks kept there before the call are lost.
int JdShellDeleteSmallPieceInRange(JdShellGroup& group, JdShellHandle shell, int limit, int n, const KvVec3* corners) {
    JdShell* s = group.GetShell(shell);
    RangeRepair repair(group, shell, nullptr, s ? s->shl.GetNumPolygon() : 0);
    if (!s) return 0;
    for (KvShellPolygonHandle p = s->shl.FindNextPolygon(nullptr); p; p = s->shl.FindNextPolygon(p))
        group.SetPolygonScratch(shell, p, 0);
    JdShellRegionGrowCriterion unmarked;
    unmarked.mode = 1;
    unmarked.value = 0;
    unmarked.neighborMode = 0;
    int count = 0;
    std::vector<KvShellPolygonHandle> order;
    // The polygons are listed beforehand because the loop below deletes some of them, which would
    // upset a walk by FindNextPolygon.
    for (KvShellPolygonHandle p = s->shl.FindNextPolygon(nullptr); p; p = s->shl.FindNextPolygon(p)) order.push_back(p);
    std::unordered_set<KvShellPolygonHandle> deleted;
    for (KvShellPolygonHandle p : order) {
        repair.Step();
        // The deleted set is asked first, so the scratch word of a deleted polygon is never read.
        if (deleted.count(p) || group.GetPolygonScratch(shell, p) != 0) continue;
        KvArray<KvShellPolygonHandle> piece;
        // One more than the limit is enough to tell that a piece is too large: with limit 10, a
        // result of 11 rules it out without walking the rest, while 10 or fewer is the whole
        // piece.
        unmarked.maxCount = limit + 1;
        s->GrowPolygonRegion(piece, p, unmarked);
        if (piece.GetN() <= limit && n >= 1) {
            VertexList vertices;
            s->GetVertexListOfPolygons(vertices, piece.GetN(), piece.GetArray());
            if (InBox(n, corners, vertices)) {
                for (KvShellPolygonHandle q : piece) {
                    group.DeletePolygon(shell, q);
                    deleted.insert(q);
                }
                // Counts polygons, not pieces.
                count += static_cast<int>(piece.GetN());
                continue;
            }
        }
        // The first growth may have stopped at limit + 1 polygons, so the piece is grown again
        // without that cap before it is marked; otherwise its remainder would be taken for a new
        // piece.
        unmarked.maxCount = 0;
        s->GrowPolygonRegion(piece, p, unmarked);
        for (KvShellPolygonHandle q : piece) group.SetPolygonScratch(shell, q, 1);
    }
    repair.End(nullptr, count);
    return count > 0 ? 1 : 0;
}

// Collects the edges with one user, traces each into a boundary chain, and tries a patch on the
// closed chains that lie in a box. The visited set makes each loop come up once, however many of
// its edges are seeds.
int JdShellCloseHoleInRange(JdShellGroup& group, JdShellHandle shell, int n, const KvVec3* corners) {
    RangeRepair repair(group, shell, "Searching Holes in Range\n", NumEdges(group, shell));
    JdShell* s = repair.Shell();
    if (!s) return 0;
    std::vector<std::pair<KvShellVertexHandle, KvShellVertexHandle>> seeds;
    for (KvShellEdgeHandle edge = nullptr; s->searchTable.FindNextEdge(&s->shl, edge) == KVOK;) {
        if (s->searchTable.GetNumPolygonUsingEdge(edge) != 1) continue;
        KvShellVertexHandle a = nullptr, b = nullptr;
        s->searchTable.GetEdge(&s->shl, a, b, edge);
        seeds.emplace_back(a, b);
    }
    EdgeKeySet visited;
    int count = 0;
    for (const auto& [a, b] : seeds) {
        repair.Step();
        // A patch inserted for an earlier loop may have given this edge its second polygon.
        if (s->searchTable.GetNumPolygonUsingEdge(&s->shl, a, b) != 1) continue;
        if (visited.Has(s->shl.GetSearchKey(a), s->shl.GetSearchKey(b))) continue;
        VertexList chain;
        if (!BoundaryChain(chain, *s, a, b)) continue;
        // Open chains are marked too, so their other edges do not start the same trace again.
        const bool seen = MarkChain(visited, s->shl, chain);
        if (!Closed(chain) || seen) continue;
        // Leaves out the repeated first vertex at the end of the chain.
        const int64_t m = chain.GetN() - 1;
        for (int i = 0; i < n; ++i) {
            // Shifting the corners by 2 * i makes BoxOf test box i alone.
            if (BoxOf(1, corners + 2 * i, m, chain.GetArray()) < 0) continue;
            VertexList patch;
            if (!JdCheckHoleClosable(patch, 1, s->shl, s->searchTable, m, chain.GetArray(), 0)) continue;
            if (group.InsertPolygon(shell, patch.GetN(), patch.GetArray())) ++count;
        }
    }
    repair.End("%d holes closed.\n", count);
    return count > 0 ? 1 : 0;
}

// Takes the polygons around the chain's vertices as one patch area, finds the outline of that
// area, deletes the polygons and inserts a single one over the outline. The outline is worked out
// while the polygons still exist, since it is read from their edges.
int JdShellDeleteAndFillEdgeChain(JdShellGroup& group, JdShellHandle shell, int64_t m,
                                  const KvShellVertexHandle* chain) {
    JdShell* s = group.GetShell(shell);
    if (!s || m < 1) return 0;
    EdgeKeySet chainEdges;
    for (int64_t i = 0; i < m; ++i) chainEdges.Add(s->shl, chain[2 * i], chain[2 * i + 1]);
    KvArray<KvShellPolygonHandle> polygons;
    s->GetPolygonListOfVertices(polygons, 2 * m, chain);
    std::unordered_set<KvShellPolygonHandle> inSet(polygons.begin(), polygons.end());
    std::vector<KvEdgeLoopRecord<KvShellVertexHandle>> kept;
    for (KvShellPolygonHandle p : polygons) {
        int64_t count = 0;
        const KvShellVertexHandle* v = nullptr;
        s->shl.GetVertexListOfPolygon(count, v, p);
        for (int64_t i = 0; i < count; ++i) {
            const KvShellVertexHandle a = v[(i + count - 1) % count], b = v[i];
            // Chain edges belong to the area being replaced and are never part of its outline.
            if (chainEdges.Has(s->shl.GetSearchKey(a), s->shl.GetSearchKey(b))) continue;
            const KvShellPolygonView users = s->searchTable.FindPolygonListByEdge(&s->shl, a, b);
            // An edge with more than two users is left out as well, so the rest must still form a
            // loop for the fill to go ahead.
            if (!users || users->GetN() > 2) continue;
            int64_t inside = 0;
            for (KvShellPolygonHandle q : *users) inside += inSet.count(q);
            // An edge between two polygons of the set has inside = 2 and vanishes with them. With
            // one user in the set, inside is 1 and the edge is outline; it is recorded once, as
            // just that one polygon walks it.
            if (inside <= 1) kept.push_back({a, b, 0, nullptr, nullptr});
        }
    }
    KvArray<KvEdgeLoopRecord<KvShellVertexHandle>*> edges;
    VertexList loop;
    // Failing here needs no undo, because nothing has been changed yet.
    if (kept.empty() || !KvAssembleEdgeLoop(edges, loop, static_cast<int64_t>(kept.size()), kept.data())) return 0;
    // Taken just before the first deletion, so going back to it restores the polygons but keeps
    // earlier work of an enclosing undo group.
    const JdShellUndoMark mark = group.GetUndoMark();
    for (KvShellPolygonHandle p : polygons) group.DeletePolygon(shell, p);
    VertexList patch;
    // Checked after the deletions, when the search table already shows the hole that the patch has
    // to close.
    if (JdCheckHoleClosable(patch, 0, s->shl, s->searchTable, loop.GetN(), loop.GetArray(), 0) &&
        group.InsertPolygon(shell, patch.GetN(), patch.GetArray()))
        return 1;
    group.UndoToMark(mark);
    return 0;
}

// Records the edges that do not have two users, gathers the connected network around each, and
// hands the networks inside a box to JdShellDeleteAndFillEdgeChain. A fill that fails takes back
// just its own changes and the loop goes on.
int JdShellDeleteAndFillInRange(JdShellGroup& group, JdShellHandle shell, int n, const KvVec3* corners) {
    JdShell* s = group.GetShell(shell);
    // Filled before the repair frame is built, since the number of recorded edges is its progress
    // total. Keys are stored rather than handles because fills delete polygons, and a vertex may
    // be gone by the time its edge comes up.
    std::vector<std::pair<uint32_t, uint32_t>> recorded;
    if (s)
        for (KvShellEdgeHandle edge = nullptr; s->searchTable.FindNextEdge(&s->shl, edge) == KVOK;) {
            if (s->searchTable.GetNumPolygonUsingEdge(edge) == 2) continue;
            uint32_t k1 = 0, k2 = 0;
            s->searchTable.GetEdge(&s->shl, k1, k2, edge);
            recorded.emplace_back(k1, k2);
        }
    RangeRepair repair(group, shell, "Delete and Fill in Range\n", static_cast<int64_t>(recorded.size()));
    if (!s) return 0;
    EdgeKeySet visited;
    int count = 0;
    for (const auto& [k1, k2] : recorded) {
        repair.Step();
        // Skips edges that a former fill has repaired and edges already gathered in a former
        // network.
        if (s->searchTable.GetNumPolygonUsingEdge(&s->shl, k1, k2) == 2 || visited.Has(k1, k2)) continue;
        KvShellVertexHandle a = s->searchTable.FindVertex(&s->shl, k1), b = s->searchTable.FindVertex(&s->shl, k2);
        if (!a || !b) continue;
        VertexList chain;
        JdCollectConnectedNonManifoldEdges(chain, s->shl, s->searchTable, a, b);
        // Marked before the box test, so a network outside the boxes is not gathered again from
        // each of its edges.
        for (int64_t i = 0; i + 1 < chain.GetN(); i += 2) visited.Add(s->shl, chain[i], chain[i + 1]);
        if (n < 1 || !InBox(n, corners, chain)) continue;
        // The list holds two vertices per edge: six entries are passed as m = 3.
        if (JdShellDeleteAndFillEdgeChain(group, shell, chain.GetN() / 2, chain.GetArray()) > 0) ++count;
    }
    repair.End("%d filled.\n", count);
    return count > 0 ? 1 : 0;
}

// Works in two passes: first the closed loops inside a box are found and one edge of each is kept
// as a seed, then each seed is stitched. Tracing is finished before the first stitch, so it sees
// the unchanged boundary.
int JdShellStitchInRange(JdShellGroup& group, JdShellHandle shell, const double* stitchAngle, int n,
                         const KvVec3* corners) {
    RangeRepair repair(group, shell, "Searching Holes in Range\n", NumEdges(group, shell));
    JdShell* s = repair.Shell();
    if (!s) return 0;
    std::vector<std::pair<KvShellVertexHandle, KvShellVertexHandle>> edges;
    for (KvShellEdgeHandle edge = nullptr; s->searchTable.FindNextEdge(&s->shl, edge) == KVOK;) {
        if (s->searchTable.GetNumPolygonUsingEdge(edge) != 1) continue;
        KvShellVertexHandle a = nullptr, b = nullptr;
        s->searchTable.GetEdge(&s->shl, a, b, edge);
        edges.emplace_back(a, b);
    }
    EdgeKeySet visited;
    std::vector<std::pair<uint32_t, uint32_t>> seeds;
    for (const auto& [a, b] : edges) {
        repair.Step();
        // An edge of a loop traced before is skipped, which leaves a single seed per loop.
        if (visited.Has(s->shl.GetSearchKey(a), s->shl.GetSearchKey(b))) continue;
        VertexList chain;
        if (!BoundaryChain(chain, *s, a, b)) continue;
        const bool seen = MarkChain(visited, s->shl, chain);
        if (!Closed(chain) || seen || n < 1) continue;
        // The last entry repeats the first and is left out of the box test. The seed is kept as
        // keys, to be looked up again once stitching has begun to change the shell.
        if (BoxOf(n, corners, chain.GetN() - 1, chain.GetArray()) >= 0)
            seeds.emplace_back(s->shl.GetSearchKey(a), s->shl.GetSearchKey(b));
    }
    int count = 0;
    // The progress total counts the edges of the search, so it ends here. The undo group stays
    // open until the function returns and takes in the stitches below.
    repair.End(nullptr, 0);
    for (const auto& [k1, k2] : seeds) {
        KvShellVertexHandle a = s->searchTable.FindVertex(&s->shl, k1), b = s->searchTable.FindVertex(&s->shl, k2);
        // An earlier stitch may have removed a seed's vertex; such a seed is skipped and not
        // counted.
        if (a && b && JdShellStitchFromEdge(group, shell, a, b, stitchAngle) == 1) ++count;
    }
    KvPrintf("%d stitched.\n", count);
    return count > 0 ? 1 : 0;
}
