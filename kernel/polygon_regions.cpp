/*
 * Gathers connected polygons or edges by breadth-first walks in which the output list doubles as
 * the work queue: an index runs along it while new finds are appended. The two region fills step
 * over edges through Across, which applies the const-edge container's rule. The marking fill uses
 * the polygons' scratch word as its visited flag, while the other walks leave the shell unchanged
 * and remember search keys in local stores. Spreading a mark is the marking fill with its list
 * thrown away.
 */
#include "kernel/polygon_regions.h"

#include "foundation/key_store.h"

namespace {

// Picks which container test stops a fill: the marking fill asks kConstrained, the read-only fill
// kCrawlBarrier.
enum class Barrier { kConstrained, kCrawlBarrier };

int64_t NumVertices(const KvShell& shell, KvShellPolygonHandle p) {
    int64_t n = 0;
    const KvShellVertexHandle* v = nullptr;
    // A failed lookup counts as 0 vertices, so the callers' edge loops simply do not run.
    return shell.GetVertexListOfPolygon(n, v, p) ? n : 0;
}

// The polygon across edge i, or null when the edge cannot be crossed.
KvShellPolygonHandle Across(const KvShell& shell, const KvShellSearchTable& table, KvShellPolygonHandle p, int64_t i,
                            const KvShellConstEdgeContainer* container, Barrier barrier) {
    const KvShellPolygonHandle q = table.GetNeighborPolygon(&shell, p, i);
    // Without a container the neighbour table alone decides what can be crossed.
    if (!q || !container) return q;
    const bool blocked = barrier == Barrier::kConstrained ? container->IsPolygonEdgeConstrained(shell, p, i)
                                                          : container->IsPolygonEdgeCrawlBarrier(shell, p, i);
    return blocked ? nullptr : q;
}

int Mark(const KvShellPolygonHandle p) { return p->payload.Scratch(); }

}  // namespace

int JdSpreadPolygonMark(KvShell& shell, const KvShellSearchTable& table, KvShellPolygonHandle seed, int newMark,
                        const KvShellConstEdgeContainer* container) {
    KvArray<KvShellPolygonHandle> region;
    return JdCollectAndMarkPolygonRegion(region, shell, table, seed, newMark, container);
}

int JdCollectAndMarkPolygonRegion(KvArray<KvShellPolygonHandle>& out, KvShell& shell,
                                  const KvShellSearchTable& table, KvShellPolygonHandle seed, int newMark,
                                  const KvShellConstEdgeContainer* container) {
    out.Set(0, nullptr);
    if (!seed) return 0;
    const int old = Mark(seed);
    // Equal marks must end here: the fill knows an unvisited polygon by its old mark, so with old
    // equal to new it would append the same polygons for ever.
    if (old == newMark) return 0;
    seed->payload.Scratch() = newMark;
    out.Append(seed);
    // GetN is read again each round because the body appends; the walk ends once the index catches
    // up with the list.
    for (int64_t k = 0; k < out.GetN(); ++k) {
        const KvShellPolygonHandle p = out[k];
        const int64_t n = NumVertices(shell, p);
        for (int64_t i = 0; i < n; ++i) {
            const KvShellPolygonHandle q = Across(shell, table, p, i, container, Barrier::kConstrained);
            // With seed mark 0 and new mark 5, a neighbour marked 0 is set to 5 and listed, while
            // one marked 3 or already 5 is passed over. Marking before appending keeps each
            // polygon in the list once.
            if (!q || Mark(q) != old) continue;
            q->payload.Scratch() = newMark;
            out.Append(q);
        }
    }
    return 1;
}

int JdCollectPolygonRegion(KvArray<KvShellPolygonHandle>& out, const KvShell& shell, const KvShellSearchTable& table,
                           KvShellPolygonHandle seed, const KvShellConstEdgeContainer* container) {
    out.Set(0, nullptr);
    // A null seed succeeds with an empty list here, whereas the marking fill returns 0 for it.
    if (!seed) return 1;
    // Marks stay as they are in this fill, so the visited polygons are remembered by search key
    // instead.
    KvKeyStore seen(16);
    seen.AddKey(shell.GetSearchKey(seed));
    out.Append(seed);
    const int mark = Mark(seed);
    for (int64_t k = 0; k < out.GetN(); ++k) {
        const KvShellPolygonHandle p = out[k];
        const int64_t n = NumVertices(shell, p);
        for (int64_t i = 0; i < n; ++i) {
            const KvShellPolygonHandle q = Across(shell, table, p, i, container, Barrier::kCrawlBarrier);
            // AddKey comes last so that just the polygons with the seed's mark enter the store; it
            // also turns away those already listed.
            if (!q || Mark(q) != mark || !seen.AddKey(shell.GetSearchKey(q))) continue;
            out.Append(q);
        }
    }
    return 1;
}

int JdCollectConnectedNonManifoldEdges(KvArray<KvShellVertexHandle>& out, const KvShell& shell,
                                       const KvShellSearchTable& table, KvShellVertexHandle a, KvShellVertexHandle b) {
    out.Set(0, nullptr);
    KvKeyPairStore visited(256);
    visited.AddKey(shell.GetSearchKey(a), shell.GetSearchKey(b));
    out.Append(a);
    out.Append(b);
    KvArray<KvShellVertexHandle> joined;
    // Entries k and k + 1 are one edge, and the network is followed from both of its ends.
    for (int64_t k = 0; k + 1 < out.GetN(); k += 2) {
        for (int end = 0; end < 2; ++end) {
            const KvShellVertexHandle w = out[k + end], other = out[k + 1 - end];
            table.GetConnectedVertexList(joined, &shell, w);
            for (const KvShellVertexHandle j : joined) {
                if (j == other || visited.IsIncluded(shell.GetSearchKey(w), shell.GetSearchKey(j))) continue;
                // Edges with 1 or 3 users are followed, those with 2 are not. The seed edge itself
                // is listed without this test.
                if (table.GetNumPolygonUsingEdge(&shell, w, j) == 2) continue;
                visited.AddKey(shell.GetSearchKey(w), shell.GetSearchKey(j));
                out.Append(w);
                out.Append(j);
            }
        }
    }
    return 1;
}

int JdGroupConnectedPolygons(KvArray<KvArray<KvShellPolygonHandle>>& out, const KvShell& shell,
                             const KvShellSearchTable& table, int64_t nPolygon, const KvShellPolygonHandle* polygons,
                             int64_t nEdge, const KvShellVertexHandle* edges) {
    out.Set(0, nullptr);
    // The + 1 keeps the starting size above zero for an empty set; 400 polygons start with 101.
    KvKeyStore member(nPolygon / 4 + 1), visited(nPolygon / 4 + 1);
    for (int64_t i = 0; i < nPolygon; ++i) member.AddKey(shell.GetSearchKey(polygons[i]));
    KvKeyPairStore separating(nEdge + 1);
    for (int64_t i = 0; i < nEdge; ++i)
        separating.AddKey(shell.GetSearchKey(edges[2 * i]), shell.GetSearchKey(edges[2 * i + 1]));
    for (int64_t s = 0; s < nPolygon; ++s) {
        // Skips a polygon that an earlier group reached, and also a repeated entry in the input.
        if (!visited.AddKey(shell.GetSearchKey(polygons[s]))) continue;
        KvArray<KvShellPolygonHandle> group;
        group.Append(polygons[s]);
        for (int64_t k = 0; k < group.GetN(); ++k) {
            const KvShellPolygonHandle p = group[k];
            int64_t n = 0;
            const KvShellVertexHandle* v = nullptr;
            if (!shell.GetVertexListOfPolygon(n, v, p)) continue;
            for (int64_t i = 0; i < n; ++i) {
                // Edge i runs to the next corner and the last one wraps: with n = 4, i = 3 joins
                // v[3] to v[0].
                const KvShellVertexHandle a = v[i], b = v[(i + 1) % n];
                if (separating.IsIncluded(shell.GetSearchKey(a), shell.GetSearchKey(b))) continue;
                const KvShellPolygonHandle q = table.GetNeighborPolygon(&shell, p, a, b);
                if (!q) continue;
                const uint32_t key = shell.GetSearchKey(q);
                // Membership is tested first, so polygons outside the set are never entered as
                // visited.
                if (!member.IsIncluded(key) || !visited.AddKey(key)) continue;
                group.Append(q);
            }
        }
        out.Append(group);
    }
    return 1;
}
