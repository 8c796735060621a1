// The bubbles of a const edge in order along it, the const edges' vertex
// lists rebuilt after remeshing, and the marks of the vertices they hold.
#include <algorithm>
#include <vector>

#include "bubble/store.h"
#include "foundation/printf.h"

namespace {

// Lists the bubbles of a const edge from end to end by walking its edge chain, and later replaces
// that chain with the vertices the remeshed edges hold. Ordering has to come before mapping,
// because a successful mapping empties the edge chain. The marking and the intersection check
// share one scratch value per shell vertex: the first leaves 0 or 1 there, the second leaves
// counts, so marks must be made again after a check.
int32_t& MarkOf(KvShellVertexHandle v) { return v->payload.Scratch(); }

// The edge bubbles of the edge, nearest to the point first; the key
// settles equal distances.
void SortByDistance(KvTightArray<KvBubble*>& bubbles, const KvVec3& from) {
    std::sort(bubbles.begin(), bubbles.end(), [&](const KvBubble* a, const KvBubble* b) {
        const double da = (a->position - from).SquareLength(), db = (b->position - from).SquareLength();
        return da < db || (da == db && a->key < b->key);
    });
}

}  // namespace

KVRESULT KvBubbleStore::OrderBubbleOnConstrainedEdge(KvBubbleOrderedList& out, KvBubbleEdgeGroup* constEdge) {
    const int64_t n = constEdge ? constEdge->edgeChain.GetN() : 0;
    if (n == 0) {
        KvErrorPrintf("KvBubbleStore::OrderBubbleOnConstrainedEdge()\n");
        KvErrorPrintf("  Edge constraint does not have any edge in it.\n");
        return KVERR;
    }
    const KvBubbleEdge* e0 = GetEdge(constEdge->edgeChain[0]);
    // The walk starts at the end of the first edge that the second does not share. With edges (B,
    // A) and (B, C), vertex0 is B, the second edge holds B too, and the walk starts at A.
    KvShellVertexHandle r = e0->vertex0;
    if (n > 1 && GetEdge(constEdge->edgeChain[1])->HasVertex(r)) r = e0->vertex1;

    out.Set(0, nullptr);
    auto appendNode = [&](KvShellVertexHandle v) {
        const KvBubbleVertex* vertex = shell.GetVertex(v);
        if (vertex && vertex->nodeBubble) out.Append(vertex->nodeBubble);
    };
    appendNode(r);
    for (int64_t i = 0; i < n; ++i) {
        KvBubbleEdge* e = GetEdge(constEdge->edgeChain[i]);
        // Sorts the edge's own list in place from the vertex the walk enters by, so an edge stored
        // against the walk still gives its bubbles in walking order.
        SortByDistance(e->edgeBubbleList, r->payload.position);
        for (KvBubble* b : e->edgeBubbleList) out.Append(b);
        r = e->vertex0 == r ? e->vertex1 : e->vertex0;
        // On a closed chain the last step returns to the starting vertex, whose node bubble is
        // then listed twice.
        appendNode(r);
    }
    return KVOK;
}

KVRESULT KvBubbleStore::MapConstrainedEdgeVertexList(KvBubbleEdgeGroup* constEdge) {
    KvArray<KvShellVertexHandle, 2> list;
    bool matched = constEdge && constEdge->vertexList.GetN() > 0;
    if (matched) {
        KvShellVertexHandle s = constEdge->vertexList[0];
        for (int64_t i = 0; matched && i < constEdge->edgeChain.GetN(); ++i) {
            const KvTightArray<KvShellVertexHandle>& c = GetEdge(constEdge->edgeChain[i])->vertexChain;
            const int64_t m = c.GetN();
            // A chain is copied without the vertex it leaves by, since the next edge supplies it.
            // From A, chain (A, x, B) gives A, x; chain (C, B) then matches at its tail and gives
            // B; C is added after the loop.
            if (m > 0 && s == c[0]) {
                for (int64_t k = 0; k + 1 < m; ++k) list.Append(c[k]);
                s = c[m - 1];
            } else if (m > 0 && s == c[m - 1]) {
                for (int64_t k = m - 1; k > 0; --k) list.Append(c[k]);
                s = c[0];
            } else {
                matched = false;
            }
        }
    }
    if (!matched) {
        KvErrorPrintf("KvBubbleStore::MapConstrainedEdgeVertexList()\n");
        KvErrorPrintf("  Top and tail mismatch.\n");
        return KVERR;
    }
    // Reads the old vertex list, so it must precede the replacement below. A loop gets no closing
    // vertex.
    if (!constEdge->isLoop) list.Append(constEdge->vertexList[constEdge->vertexList.GetN() - 1]);
    constEdge->vertexList = std::move(list);
    constEdge->edgeChain.Set(0, nullptr);
    constEdge->edgeChain.Shrink();
    return KVOK;
}

KVRESULT KvBubbleStore::MapConstrainedEdgeVertexListAll() {
    KVRESULT all = KVOK;
    for (auto* it = constEdgeList.first; it; it = it->next)
        if (!MapConstrainedEdgeVertexList(&it->payload)) all = KVERR;
    return all;
}

void KvBubbleStore::MarkConstrainedVertex() {
    KvPrintf("Marking Constrained Vertices\n");
    KvProgressCounter progress;
    progress.Begin(shell.GetNumVertex());
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        MarkOf(v) = 0;
        progress.Increment();
    }
    progress.End();
    for (auto* it = constEdgeList.first; it; it = it->next) {
        const KvBubbleEdgeGroup& g = it->payload;
        // Both sources are marked, so vertices are found before and after the chains are mapped.
        // Decimation keeps vertices marked 1.
        for (KvShellVertexHandle v : g.vertexList) MarkOf(v) = 1;
        for (KvBubbleEdgeHandle e : g.edgeChain)
            for (KvShellVertexHandle v : GetEdge(e)->vertexChain) MarkOf(v) = 1;
    }
}

KVRESULT KvBubbleStore::InspectUnconstrainedConstEdgeIntersection() {
    KvPrintf("Inspecting Unconstrained Const-edge Intersections...\n");
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) MarkOf(v) = 0;
    for (auto* it = constEdgeList.first; it; it = it->next)
        for (KvBubbleEdgeHandle e : it->payload.edgeChain) {
            // A vertex inside one const edge is counted twice, once from either side; another
            // const edge ending there makes 3, which is reported below.
            ++MarkOf(GetEdge(e)->vertex0);
            ++MarkOf(GetEdge(e)->vertex1);
        }
    // The ends of an open const edge hold its own node, whatever meets them.
    for (auto* it = constEdgeList.first; it; it = it->next) {
        const KvBubbleEdgeGroup& g = it->payload;
        if (g.isLoop || g.vertexList.GetN() == 0) continue;
        MarkOf(g.vertexList[0]) = 0;
        MarkOf(g.vertexList[g.vertexList.GetN() - 1]) = 0;
    }
    KVRESULT result = KVOK;
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        const KvBubbleVertex* vertex = shell.GetVertex(v);
        if (vertex && vertex->IsNodeMarked()) MarkOf(v) = 0;
        if (MarkOf(v) >= 3) {
            KvErrorPrintf("!!!! Unconstrained Node at a Const-edge Intersection !!!!\n");
            result = KVERR;
        }
    }
    KvPrintf("Done.\n");
    return result;
}
