/*
 * Sets up, empties and tears down the state of a packing run, and keeps its pooled bubbles. A live
 * bubble sits in bubbleList and is found by key through bubbleKeyTable; deleting it moves its
 * record to deletedBubbleList, where it stays readable until that list is cleaned up. The store
 * owns the search table while the shell merely uses it, so the two are detached before the table
 * is freed. The clearing and releasing methods drop data between stages, some keeping storage for
 * reuse and others giving it back.
 */
#include "bubble/store.h"

#include <new>

#include "foundation/memory.h"
#include "foundation/printf.h"

KvBubbleStore::KvBubbleStore() {
    searchTable = new (std::nothrow) KvShellSearchTable(1024);
    if (searchTable) {
        searchTable->EnableAutoResizing();
        // A shell read in only adds polygons at its list's end: its edge
        // records wait for the first edit or walk.
        searchTable->DeferEdgeTable();
        shell.AttachSearchTable(searchTable);
    }
    advancingFront2d = new (std::nothrow) KvBubble2dAdvancingFront(4096);
}

KvBubbleStore::~KvBubbleStore() {
    CleanUp();
    // The shell member is destroyed after this body ends, so it must let go of the table before
    // the table is deleted.
    if (shell.GetSearchTable()) shell.DetachSearchTable();
    delete searchTable;
    searchTable = nullptr;
    deletedBubbleList.CleanUp();
    delete advancingFront2d;
    advancingFront2d = nullptr;
    vertexTrackingList.CleanUp();
}

// Empties the store for reuse. The search table and the 2D front survive, and nextBubbleKey is
// left alone, so later bubbles carry on the numbering.
void KvBubbleStore::CleanUp() {
    adjacencyTree.reset();
    bubbleList.CleanUp();
    deletedBubbleList.CleanUp();
    edgeList.CleanUp();
    // Without the table the shell need not report every deletion to it.
    if (shell.GetSearchTable()) shell.DetachSearchTable();
    shell.CleanUp();
    if (searchTable) shell.AttachSearchTable(searchTable);
    DeleteShellLattice();
    constEdgeList.CleanUp();
    delete constEdgePairTable;
    constEdgePairTable = nullptr;
    bubbleKeyTable.CleanUp();
    vertexTrackingList.CleanUp();
    vertexTrackingTable.CleanUp();
    faceGroupPropList.CleanUp();
    faceGroupPropTable.CleanUp();
    frontBackInfoList.CleanUp();
    frontBackInfoTable.CleanUp();
    volumeList.CleanUp();
    vertexValueList.Set(0, nullptr);
    boundaryNormalTable.CleanUp();
    boundaryNormalTable.Resize(1);
    tofuChainList.CleanUp();
}

void KvBubbleStore::GetEnlargedBoundingBox(KvVec3& min, KvVec3& max) {
    shell.GetBoundingBox(min, max);
    const KvVec3 side = max - min;
    double d = side.x;
    if (side.y > d) d = side.y;
    if (side.z > d) d = side.z;
    // A 4 x 2 x 1 box gives m = 0.5 and grows to 5 x 3 x 2. Below a longest side of 1 the margin
    // stays 0.125, so even a flat or tiny box gets some thickness.
    const double m = 0.125 * (d < 1.0 ? 1.0 : d);
    min -= KvVec3(m, m, m);
    max += KvVec3(m, m, m);
}

// ---------------------------------------------------------------------------
// bubbles

KvBubble* KvBubbleStore::CreateBubble(int type) {
    KvBubbleHandle item = bubbleList.Create();
    if (!item) return nullptr;
    KvBubble* bubble = &item->payload;
    bubble->Initialize();
    bubbleType = type;
    bubble->SetDeletionState(KvBubbleDeletionState::New);
    bubble->key = nextBubbleKey;
    if (!bubbleKeyTable.AddElement(bubble->key, bubble)) {
        // A bubble no key finds would be lost to every lookup.
        bubbleList.Delete(item);
        return nullptr;
    }
    // The key advances only once the table has accepted the bubble, so a failed creation uses up
    // no key.
    ++nextBubbleKey;
    return bubble;
}

KVRESULT KvBubbleStore::DeleteBubble(KvBubble* bubble) {
    if (!bubble) return KVOK;
    if (bubble->GetKind() == KV_BUBBLE_NODE && bubble->boundaryLink) {
        auto* vertex = static_cast<KvBubbleVertex*>(bubble->boundaryLink);
        // The vertex may already name another node bubble, whose link must survive this deletion.
        if (vertex->nodeBubble == bubble) vertex->nodeBubble = nullptr;
    }
    // ReleaseWorkingMemory takes the keys away; looking up such a bubble would only report a
    // missing element.
    if (bubble->key != KV_BUBBLE_NO_KEY) bubbleKeyTable.DeleteElement(bubble->key, bubble);
    bubble->flags &= ~KV_BUBBLE_ALIVE;
    // The record changes lists but is not freed, so pointers to it can still test IsAlive.
    bubbleList.Transfer(bubble->GetListItem(), &deletedBubbleList);
    return KVOK;
}

// A loop that deletes as it goes must fetch the successor first, since deletion moves the bubble
// to the other list.
KvBubble* KvBubbleStore::FindNextBubble(const KvBubble* bubble) const {
    const KvBubbleHandle next = bubble ? bubble->GetListItem()->next : bubbleList.first;
    return next ? &next->payload : nullptr;
}

int64_t KvBubbleStore::CountLiveBubble(uint32_t kind) const {
    int64_t n = 0;
    for (const auto* it = bubbleList.first; it; it = it->next)
        if (it->payload.IsAlive() && it->payload.GetKind() == kind) ++n;
    return n;
}

// Ends the life of the deleted records; no adjacency list or other pointer may still refer to
// them.
KVRESULT KvBubbleStore::CleanUpDeletedBubble() {
    deletedBubbleList.CleanUp();
    return KVOK;
}

KVRESULT KvBubbleStore::Encache() {
    bubbleList.Encache();
    edgeList.Encache();
    shell.Encache();
    return KVOK;
}

KVRESULT KvBubbleStore::ClearAdjacency() {
    // The build's tree would sit through the remesh that follows, whose peak
    // it need not add to; the lists keep their storage.
    adjacencyTree.reset();
    for (auto* it = bubbleList.first; it; it = it->next) it->payload.adjacency.Set(0, nullptr);
    return KVOK;
}

KVRESULT KvBubbleStore::ReleaseAdjacencyStorage() {
    // Giving a block back reads its header, next to its items, a cache
    // miss: the lists a few bubbles on are fetched while this one goes.
    constexpr int kAhead = 16;
    auto* ahead = bubbleList.first;
    // With 16 bubbles or fewer, ahead ends up null and nothing is prefetched.
    for (int k = 0; k < kAhead && ahead; ++k) ahead = ahead->next;
    for (auto* it = bubbleList.first; it; it = it->next) {
        if (ahead) {
            if (const KvBubble* const* items = ahead->payload.adjacency.GetArray()) __builtin_prefetch(items, 1);
            ahead = ahead->next;
        }
        // Assigning a fresh array gives the block back, whereas Set(0, nullptr) would keep it.
        it->payload.adjacency = KvTightArray<KvBubble*, int32_t>();
    }
    KvReturnFreedMemory();
    return KVOK;
}

// Afterwards bubbles remain listed but have no key or neighbours, and advancingFront2d stays null.
void KvBubbleStore::ReleaseWorkingMemory() {
    DeleteShellLattice();
    adjacencyTree.reset();
    for (auto* it = bubbleList.first; it; it = it->next) {
        it->payload.adjacency = KvTightArray<KvBubble*, int32_t>();
        it->payload.key = KV_BUBBLE_NO_KEY;
    }
    shell.ForEachVertexAttribute([](KvBubbleVertex& vertex) { vertex.ResetEdgeArray(); });
    shell.ForEachFaceAttribute([](KvBubbleFace& face) {
        face.ClearProjectedVertex();
        face.ResetFaceEdgeArray();
    });
    bubbleList.Decache();
    edgeList.Decache();
    bubbleKeyTable.CleanUp();
    delete advancingFront2d;
    advancingFront2d = nullptr;
}

// Fails at the first vertex without an attribute or node bubble; a shell without vertices passes.
KVRESULT KvBubbleStore::CheckNodeBubbleOnEveryVertex() const {
    for (KvShellVertexHandle v = shell.FindNextVertex(nullptr); v; v = shell.FindNextVertex(v)) {
        const KvBubbleVertex* vertex = shell.GetVertex(v);
        if (!vertex || !vertex->nodeBubble) return KVERR;
    }
    return KVOK;
}

KVRESULT KvBubbleStore::ClearEdgeBubbleList() {
    for (auto* it = edgeList.first; it; it = it->next) it->payload.edgeBubbleList.Set(0, nullptr);
    return KVOK;
}

KVRESULT KvBubbleStore::ClearFaceBubbleList() {
    shell.ClearFaceBubbles();
    return KVOK;
}

// Links bubble and vertex both ways, which DeleteBubble relies on. A node bubble the vertex
// already had is neither deleted nor unlinked here.
void KvBubbleStore::MakeNodeBubble(KvBubble* bubble, KvBubbleVertex* vertex) {
    bubble->SetKind(KV_BUBBLE_NODE);
    bubble->SetFixed(true);
    shell.GetVertexPosition(bubble->position, vertex->handle);
    bubble->boundaryLink = vertex;
    vertex->nodeBubble = bubble;
}
