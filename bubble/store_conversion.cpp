// Vertex tracking, and the conversion of edge bubbles into vertices of the
// boundary shell before it is remeshed.
#include "bubble/store.h"
#include "foundation/intersection.h"
#include "foundation/printf.h"

// Records which shell vertices or polygon a linked bubble sits on, and turns edge bubbles into
// node bubbles on shell vertices. The conversion splits a shell edge at the bubbles it keeps,
// gives an end vertex a bubble lying close to it, and deletes the rest. It leaves the resulting
// run of vertices in the edge's vertexChain, which the const edge mapping later joins into one
// list. Snapping moves bubbles of chosen edge groups onto the nearer end but does not change their
// links.
KVRESULT KvBubbleStore::BuildVertexTrackingTable(KVBOOL overwrite) {
    if (overwrite == 1) {
        vertexTrackingList.CleanUp();
        vertexTrackingTable.CleanUp();
    } else if (vertexTrackingList.GetN() > 0) {
        KvErrorPrintf("KvBubbleStore::BuildVertexTrackingTable(KVBOOL overwrite)\n");
        KvErrorPrintf("  Vertex Tracking Table already exists.\n");
        return KVERR;
    }
    // The added one keeps the size above zero when there are few bubbles: 3 bubbles give 1, 1000
    // give 251.
    vertexTrackingTable.Resize(GetNumBubble() / 4 + 1);
    shell.Encache();
    for (auto* it = bubbleList.first; it; it = it->next) {
        const KvBubble& bubble = it->payload;
        if (!bubble.IsAlive() || !bubble.boundaryLink || vertexTrackingTable.FindElement(bubble.key)) continue;
        KvBubbleVertexTracking record;
        record.bubbleKey = bubble.key;
        if (const KvBubbleVertex* vertex = bubble.GetNodeVertex()) {
            record.id0 = shell.GetVertexIdFromHandle(vertex->handle);
        } else if (const KvBubbleEdge* edge = bubble.GetEdge()) {
            record.id0 = shell.GetVertexIdFromHandle(edge->vertex0);
            record.id1 = shell.GetVertexIdFromHandle(edge->vertex1);
        } else if (const KvBubbleFace* face = bubble.GetFace()) {
            // Here id0 is a polygon id, not a vertex id, so a reader must look at the record's
            // kind before using it.
            record.id0 = shell.GetPolygonIdFromHandle(face->handle);
        } else {
            continue;
        }
        record.kind = static_cast<int32_t>(bubble.GetKind());
        KvListItem<KvBubbleVertexTracking>* item = vertexTrackingList.Create();
        if (!item) return KVERR;
        item->payload = record;
        // The table is given the address of the record inside the list, not of the local one,
        // which is gone after this pass of the loop. List and table are therefore cleared
        // together.
        vertexTrackingTable.AddElement(record.bubbleKey, &item->payload);
    }
    return KVOK;
}

KVRESULT KvBubbleStore::ConvertEdgeBubbleIntoNodeBubble(int64_t& converted, int64_t& deleted, double threshold,
                                                        const KvBubble* watched) {
    converted = deleted = 0;
    MakeEdgeBubbleList();
    KvProgressCounter progress;
    progress.Begin(edgeList.GetN());
    KVRESULT all = KVOK;
    for (auto* it = edgeList.first; it; it = it->next) {
        int64_t c = 0, d = 0;
        // An edge that fails adds nothing to the totals and does not stop the others; the failure
        // shows up in the result only.
        if (!ConvertEdgeBubbleIntoNodeBubble(c, d, &it->payload, threshold, watched)) all = KVERR;
        converted += c;
        deleted += d;
        progress.Increment();
    }
    progress.End();
    ClearEdgeBubbleList();
    return all;
}

namespace {

// What becomes of one bubble of an edge.
enum class EdgeBubbleFate { KeepAsVertex, NodeOfU, NodeOfW, Delete };

}  // namespace

// The fates are decided first and carried out only once the shell edge has
// been replaced, so that a failed replacement changes neither the shell nor
// a bubble.
KVRESULT KvBubbleStore::ConvertEdgeBubbleIntoNodeBubble(int64_t& converted, int64_t& deleted, KvBubbleEdge* edge,
                                                        double threshold, const KvBubble*) {
    converted = deleted = 0;
    const KvShellVertexHandle u = edge->vertex0, w = edge->vertex1;
    KvBubble** bubbles = edge->edgeBubbleList.GetArray();
    const int64_t n = edge->edgeBubbleList.GetN();
    if (n == 0) {
        const KvShellVertexHandle ends[2] = {u, w};
        // An edge without bubbles still needs its two ends as a chain, or the const edge mapping
        // would find no match for it.
        edge->vertexChain.Set(2, ends);
        return KVOK;
    }
    KvBubbleVertex* vertexU = shell.GetVertex(u);
    KvBubbleVertex* vertexW = shell.GetVertex(w);
    KvVec3 pu, pw;
    shell.GetVertexPosition(pu, u);
    shell.GetVertexPosition(pw, w);
    const double h2 = threshold * threshold;

    KvArray<EdgeBubbleFate, 16> fate;
    KvArray<KvVec3, 16> keptPosition;
    KvArray<int, 16> keptIndex;
    fate.Alloc(n, 0);
    // An end with no vertex record counts as taken, so no bubble is later handed to a null vertex.
    bool takenU = !vertexU || vertexU->nodeBubble, takenW = !vertexW || vertexW->nodeBubble;
    for (int64_t i = n - 1; i >= 0; --i) {
        const KvBubble* b = bubbles[i];
        const double du = b->GetNormalizedDistanceSquared(pu, bubbleType, isotropic);
        const double dw = b->GetNormalizedDistanceSquared(pw, bubbleType, isotropic);
        // With threshold 0.5, h2 is 0.25. A bubble with du 0.16 and dw 4 goes to U if U is free,
        // and a later one with du 0.09 is deleted although it is nearer, because the end is
        // already taken. Equal distances choose W. A bubble far from both ends but not between
        // them is deleted too.
        if (du > h2 && dw > h2 && KvCheckInBetween3(b->position, pu, pw)) {
            fate[i] = EdgeBubbleFate::KeepAsVertex;
            keptPosition.Append(b->position);
            keptIndex.Append(static_cast<int>(i));
        } else if (du < dw ? (du <= h2 && !takenU) : (dw <= h2 && !takenW)) {
            fate[i] = du < dw ? EdgeBubbleFate::NodeOfU : EdgeBubbleFate::NodeOfW;
            (du < dw ? takenU : takenW) = true;
        } else {
            fate[i] = EdgeBubbleFate::Delete;
        }
    }
    // Positions and indices are sorted together, so entry k of both still means the same bubble,
    // and the chain runs from u to w without doubling back.
    KvSortPointsByDistance(keptPosition.GetN(), keptPosition.GetArray(), keptIndex.GetArray(), pu);

    KvArray<KvShellVertexHandle, 16> chain;
    chain.Append(u);
    bool made = true;
    for (const KvVec3& p : keptPosition) {
        KvShellVertexHandle v = shell.AddVertex(p);
        if (!v) {
            made = false;
            break;
        }
        chain.Append(v);
    }
    // Appended even when a vertex could not be made: the cleanup below skips the first and last
    // entries, which must be u and w so that it looks at the new vertices alone.
    chain.Append(w);
    if (!made || !KvReplaceShellEdge(shell, u, w, chain.GetN(), chain.GetArray())) {
        // Vertices a partly replaced edge already uses cannot go.
        for (int64_t i = 1; i + 1 < chain.GetN(); ++i)
            if (shell.GetVertexReferenceCount(chain[i]) == 0) shell.DeleteVertex(chain[i]);
        KvErrorPrintf("KvBubbleStore::ConvertEdgeBubbleIntoNodeBubble()\n");
        KvErrorPrintf("  Could not replace an edge.\n");
        return KVERR;
    }

    for (int64_t i = n - 1; i >= 0; --i) {
        switch (fate[i]) {
            case EdgeBubbleFate::NodeOfU:
                MakeNodeBubble(bubbles[i], vertexU);
                ++converted;
                break;
            case EdgeBubbleFate::NodeOfW:
                MakeNodeBubble(bubbles[i], vertexW);
                ++converted;
                break;
            case EdgeBubbleFate::Delete:
                DeleteBubble(bubbles[i]);
                ++deleted;
                break;
            case EdgeBubbleFate::KeepAsVertex:
                break;
        }
    }
    for (int64_t k = 0; k < keptIndex.GetN(); ++k) {
        // Entry 0 of the chain is u, so kept bubble k belongs to chain entry k + 1. If bubble 2
        // lies nearer to u than bubble 0, keptIndex is {2, 0} and bubble 2 gets chain[1].
        MakeNodeBubble(bubbles[keptIndex[k]], shell.GetVertex(chain[k + 1]));
        ++converted;
    }
    // Reached only after a successful replacement; a failed edge keeps the vertexChain it had.
    edge->vertexChain.Set(chain.GetN(), chain.GetArray());
    return KVOK;
}

KVRESULT KvBubbleStore::SnapEdgeBubbleToEndVertex() {
    for (auto* it = bubbleList.first; it; it = it->next) {
        KvBubble& bubble = it->payload;
        const KvBubbleEdge* edge = bubble.GetEdge();
        if (!bubble.IsAlive() || !edge || !edge->edgeGroup || edge->edgeGroup->snapToVertex != 1) continue;
        KvVec3 pu, pw;
        shell.GetVertexPosition(pu, edge->vertex0);
        shell.GetVertexPosition(pw, edge->vertex1);
        const double du = (bubble.position - pu).SquareLength();
        const double dw = (bubble.position - pw).SquareLength();
        // Plain squared distance decides here, not the normalized one used by the conversion, and
        // a tie goes to vertex1.
        bubble.position = du < dw ? pu : pw;
    }
    return KVOK;
}
