// Per-edge and per-polygon bubble lists, the search table, fixed marks and
// the boundary normals of the bubbles.
#include <cstdint>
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
        if (KvBubbleFace* face = bubble.GetFace()) shell.AppendFaceBubble(face, &bubble);
    }
    return KVOK;
}

KVRESULT KvBubbleStore::RebuildShellSearchTable(SearchTableScope scope, bool compactPolygons) {
    KvShellSearchTable* attached = shell.GetSearchTable();
    if (attached) {
        shell.DetachSearchTable();
        delete attached;
    }
    if (searchTable != attached) delete searchTable;
    // Between the tables nothing names a polygon by its place; a lattice,
    // stale or not, still would.
    // The attributes go along: the blend's items, mostly deleted by now,
    // left a block in use for every few still live. Done with no table
    // held, the new blocks stay below the peak the table set.
    if (compactPolygons && !shellLattice) {
        shell.CompactPolygonPool();
        CompactShellAttributes();
    }
    searchTable = new (std::nothrow) KvShellSearchTable(1024);
    if (!searchTable) return KVERR;
    // Grows with the shell: a capped table would slow every lookup on
    // million-polygon boundaries.
    searchTable->EnableAutoResizing(1024, INT64_MAX);
    if (scope == SearchTableScope::kLean || scope == SearchTableScope::kByVertex)
        searchTable->DropKeyAndJoinedVertexTables();
    if (scope == SearchTableScope::kByVertex) searchTable->DropEdgeTable();
    if (scope == SearchTableScope::kNoKeys) searchTable->DropKeyTables();
    // Edge records are entered once an edit or the edge walk needs them:
    // the packing never does, and asks its edges of the polygons by vertex.
    searchTable->DeferEdgeTable();
    return shell.AttachSearchTable(searchTable);
}

KVRESULT KvBubbleStore::CompactShellAttributes() {
    bool nodesFound = true, noFaceBubble = true;
    for (const auto* list : {&bubbleList, &deletedBubbleList})
        for (const auto* it = list->first; it; it = it->next) {
            const KvBubble& bubble = it->payload;
            if (const KvBubbleVertex* v = bubble.GetNodeVertex())
                nodesFound = nodesFound && v->handle && v->nodeBubble == &bubble;
            if (bubble.GetFace()) noFaceBubble = false;
        }
    bool done = true;
    if (nodesFound)
        done = shell.vertexAttributePool.Compact(
            [&](auto&& visit) { shell.ForEachVertexAttribute([&](KvBubbleVertex& a) { visit(&a); }); },
            [](KvBubbleVertex* from, KvBubbleVertex* to) {
                to->TakeFrom(*from);
                to->handle->payload.SetSpecialAttribute(to);
                if (to->nodeBubble && to->nodeBubble->boundaryLink == from) to->nodeBubble->boundaryLink = to;
            });
    if (noFaceBubble)
        done = shell.faceAttributePool.Compact(
                   [&](auto&& visit) { shell.ForEachFaceAttribute([&](KvBubbleFace& a) { visit(&a); }); },
                   [&](KvBubbleFace* from, KvBubbleFace* to) {
                       to->TakeFrom(*from);
                       shell.MoveFaceBubbles(from, to);
                       to->handle->payload.SetSpecialAttribute(to);
                   }) &&
               done;
    return done ? KVOK : KVERR;
}

KvBubbleStore::SearchTableScope KvBubbleStore::GetShellSearchTableScope() const {
    const KvShellSearchTable* table = shell.GetSearchTable();
    if (!table || table->HoldsKeyTables()) return SearchTableScope::kFull;
    if (!table->HoldsEdgeTable()) return SearchTableScope::kByVertex;
    return table->HoldsKeyAndJoinedVertexTables() ? SearchTableScope::kNoKeys : SearchTableScope::kLean;
}

void KvBubbleStore::UnfixNonNodeBubble() {
    for (auto* it = bubbleList.first; it; it = it->next)
        if (it->payload.GetKind() != KV_BUBBLE_NODE) it->payload.SetFixed(false);
}

void KvBubbleStore::RecordBoundaryBubbleNormal() {
    if (boundaryNormalTable.nElement > 0) {
        KvBubbleRawPrintf("%s %d\n", "KvBubbleStore::RecordBoundaryBubbleNormal", 16165);
        KvBubbleRawPrintf("  Already recorded.\n");
        return;
    }
    for (auto* it = bubbleList.first; it; it = it->next) {
        const KvBubble& bubble = it->payload;
        KvVec3 normal;
        if (!SumBoundaryNormal(normal, bubble)) continue;
        normal.Normalize();
        boundaryNormalTable.AddElement(bubble.key, normal);
    }
}
