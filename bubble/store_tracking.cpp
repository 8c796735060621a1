// Carrying bubble tracking records over a remesh, relinking node bubbles
// after edge placement, and dropping the boundary bubbles when no remesh
// runs.
#include "bubble/store.h"

// The table is emptied first, so a reused one holds just the current records in list order. A
// failed append returns KVERR with the records copied so far left in it.
KVRESULT KvBubbleStore::SaveBubbleTracking(KvArray<KvBubbleVertexTracking>& table) const {
    table.Set(0, nullptr);
    for (const auto* it = vertexTrackingList.first; it; it = it->next)
        if (!table.Append(it->payload)) return KVERR;
    return KVOK;
}

// Records find their bubbles by key: one whose bubble is gone or no longer alive is dropped, and
// of several with the same key the first is kept.
KVRESULT KvBubbleStore::RestoreBubbleTracking(const KvArray<KvBubbleVertexTracking>& table) {
    vertexTrackingList.CleanUp();
    vertexTrackingTable.CleanUp();
    // A quarter of the record count, plus 1 so that the size is never zero: 10 records give 3, an
    // empty table gives 1.
    vertexTrackingTable.Resize(table.GetN() / 4 + 1);
    for (int64_t i = 0; i < table.GetN(); ++i) {
        const KvBubbleVertexTracking& record = table[i];
        KvBubble* bubble = nullptr;
        if (!bubbleKeyTable.FindElement(record.bubbleKey, &bubble) || !bubble || !bubble->IsAlive()) continue;
        if (vertexTrackingTable.FindElement(record.bubbleKey)) continue;
        KvListItem<KvBubbleVertexTracking>* item = vertexTrackingList.Create();
        if (!item) return KVERR;
        item->payload = record;
        // The table points at the payload inside the list item, so the list and the table must be
        // cleared together.
        vertexTrackingTable.AddElement(record.bubbleKey, &item->payload);
    }
    return KVOK;
}

KVRESULT KvBubbleStore::RelinkNodeBubble(int type, KvTensorField* field) {
    KvArray<KvBubble*, 16> duplicate;
    for (auto* it = bubbleList.first; it; it = it->next) {
        KvBubble& bubble = it->payload;
        KvBubbleVertex* vertex = bubble.GetNodeVertex();
        if (!vertex) continue;
        if (!vertex->nodeBubble)
            vertex->nodeBubble = &bubble;
        else if (vertex->nodeBubble != &bubble)
            duplicate.Append(&bubble);
    }
    // Duplicates are deleted after the walk, since deleting one inside it could take away the item
    // whose next pointer the loop still needs.
    for (KvBubble* bubble : duplicate) DeleteBubble(bubble);
    AddNodeBubble(type, field);
    return MakeEdgeBubbleList();
}

KVRESULT KvBubbleStore::DeleteEdgeAndFaceBubble() {
    KvArray<KvBubble*, 1> doomed;
    for (auto* it = bubbleList.first; it; it = it->next) {
        const uint32_t kind = it->payload.GetKind();
        if (kind == KV_BUBBLE_EDGE || kind == KV_BUBBLE_FACE) doomed.Append(&it->payload);
    }
    for (KvBubble* bubble : doomed) DeleteBubble(bubble);
    // Edge records must not list bubbles that are gone.
    ClearEdgeBubbleList();
    ClearFaceBubbleList();
    return KVOK;
}
