// Per-edge and per-polygon bubble lists, the search table, fixed marks and
// the boundary normals of the bubbles.
#include <new>

#include "bubble/raw_print.h"
#include "bubble/store.h"

KVRESULT KvBubbleStore::MakeEdgeBubbleList() {
    ClearEdgeBubbleList();
    for (auto* it = bubbleList.first; it; it = it->next) {
        KvBubble& bubble = it->payload;
        if (KvBubbleEdge* edge = bubble.GetEdge()) edge->edgeBubbleList.Append(&bubble);
    }
    return KVOK;
}

KVRESULT KvBubbleStore::MakeFaceBubbleList() {
    ClearFaceBubbleList();
    for (auto* it = bubbleList.first; it; it = it->next) {
        KvBubble& bubble = it->payload;
        if (KvBubbleFace* face = bubble.GetFace()) face->faceBubbleList.Append(&bubble);
    }
    return KVOK;
}

KVRESULT KvBubbleStore::RebuildShellSearchTable() {
    KvShellSearchTable* attached = shell.GetSearchTable();
    if (attached) {
        shell.DetachSearchTable();
        delete attached;
    }
    if (searchTable != attached) delete searchTable;
    searchTable = new (std::nothrow) KvShellSearchTable(1024);
    if (!searchTable) return KVERR;
    searchTable->EnableAutoResizing(1024, 65536);
    return shell.AttachSearchTable(searchTable);
}

void KvBubbleStore::UnfixNonNodeBubble() {
    for (auto* it = bubbleList.first; it; it = it->next)
        if (it->payload.GetKind() != KV_BUBBLE_NODE) it->payload.SetFixed(false);
}

namespace {

// Sum of the stored normals of the listed polygons.
KvVec3 SumOfNormals(const KvShell& shell, int64_t n, const KvShellPolygonHandle* polygons) {
    KvVec3 sum;
    for (int64_t i = 0; i < n; ++i) sum += shell.GetNormalOfPolygon(polygons[i]);
    return sum;
}

}  // namespace

void KvBubbleStore::RecordBoundaryBubbleNormal() {
    if (boundaryNormalTable.nElement > 0) {
        KvBubbleRawPrintf("%s %d\n", "KvBubbleStore::RecordBoundaryBubbleNormal", 16165);
        KvBubbleRawPrintf("  Already recorded.\n");
        return;
    }
    const KvShellSearchTable* table = shell.GetSearchTable();
    for (auto* it = bubbleList.first; it; it = it->next) {
        const KvBubble& bubble = it->payload;
        KvVec3 normal;
        int64_t n = 0;
        const KvShellPolygonHandle* polygons = nullptr;
        if (const KvBubbleVertex* vertex = bubble.GetNodeVertex()) {
            if (!table || !table->FindPolygonListByVertex(n, polygons, &shell, vertex->handle)) continue;
            normal = SumOfNormals(shell, n, polygons);
        } else if (const KvBubbleEdge* edge = bubble.GetEdge()) {
            if (!table || !table->FindPolygonListByEdge(n, polygons, &shell, edge->vertex0, edge->vertex1)) continue;
            normal = SumOfNormals(shell, n, polygons);
        } else if (const KvBubbleFace* face = bubble.GetFace()) {
            normal = shell.GetNormalOfPolygon(face->handle);
        } else {
            continue;
        }
        normal.Normalize();
        boundaryNormalTable.AddElement(bubble.key, normal);
    }
}
