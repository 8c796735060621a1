// Around each remesh attempt: crossing links thinned, boundary normals
// recorded by bubble, face frames dropped, and the pools' empty blocks
// given back.
#include "bubble/store.h"

namespace {

using KvBubbleAdjacency = KvTightArray<KvBubble*, int32_t>;

// Every entry naming the partner goes, from the end, the last entry
// taking its place.
void RemoveNeighbour(KvBubble* bubble, const KvBubble* partner) {
    KvBubbleAdjacency& list = bubble->adjacency;
    for (int32_t i = list.GetN() - 1; i >= 0; --i)
        if (list[i] == partner) list.DeleteBySwapping(i);
}

void Disconnect(KvBubble* a, KvBubble* b) {
    RemoveNeighbour(a, b);
    RemoveNeighbour(b, a);
}

bool HasNeighbour(const KvBubble* bubble, const KvBubble* other) {
    for (const KvBubble* n : bubble->adjacency)
        if (n == other) return true;
    return false;
}

bool IsLive(const KvBubble* b) { return b && b->IsAlive(); }

double SquareDistance(const KvBubble* a, const KvBubble* b) { return (a->position - b->position).SquareLength(); }

// The two diagonals of the quad A, D, C, F: the longer one goes, D–F on a
// tie, unless a side is at least as long as both.
void CutLongerDiagonal(KvBubble* a, KvBubble* c, KvBubble* d, KvBubble* f) {
    const double ac = SquareDistance(a, c), df = SquareDistance(d, f);
    const double g = ac > df ? ac : df;
    if (!(g > SquareDistance(a, d) && g > SquareDistance(a, f) && g > SquareDistance(c, d) &&
          g > SquareDistance(c, f)))
        return;
    if (ac > df)
        Disconnect(a, c);
    else
        Disconnect(d, f);
}

}  // namespace

KVRESULT KvBubbleStore::CutLongerDiagonalConnection() {
    for (auto* it = bubbleList.first; it; it = it->next) {
        KvBubble* a = &it->payload;
        if (!a->IsAlive()) continue;
        // The list may lose entries as links are cut.
        for (int32_t i = 0; i < a->adjacency.GetN(); ++i) {
            KvBubble* c = a->adjacency[i];
            if (!IsLive(c)) continue;
            for (KvBubble* n : a->adjacency)
                if (IsLive(n)) n->SetDeletionState(KvBubbleDeletionState::None);
            for (KvBubble* n : c->adjacency)
                if (IsLive(n)) n->SetDeletionState(KvBubbleDeletionState::New);
            KvArray<KvBubble*, 16> common;
            for (KvBubble* n : a->adjacency)
                if (IsLive(n) && n->GetDeletionState() == KvBubbleDeletionState::New) common.Append(n);
            if (common.GetN() != 2) continue;
            KvBubble* d = common[0];
            KvBubble* f = common[1];
            if (!HasNeighbour(d, f) || !HasNeighbour(f, d)) continue;
            CutLongerDiagonal(a, c, d, f);
        }
    }
    return KVOK;
}

KVRESULT KvBubbleStore::RecordBoundaryBubbleNormalAll(KvBubbleNormalTable& table) const {
    int64_t boundary = 0;
    for (const auto* it = bubbleList.first; it; it = it->next) {
        const uint32_t kind = it->payload.GetKind();
        boundary += it->payload.IsAlive() && (kind == KV_BUBBLE_NODE || kind == KV_BUBBLE_EDGE || kind == KV_BUBBLE_FACE);
    }
    if (!table.Reserve(table.GetN() + boundary)) return KVERR;
    for (const auto* it = bubbleList.first; it; it = it->next) {
        const KvBubble& bubble = it->payload;
        if (!bubble.IsAlive()) continue;
        const uint32_t kind = bubble.GetKind();
        if (kind != KV_BUBBLE_NODE && kind != KV_BUBBLE_EDGE && kind != KV_BUBBLE_FACE) continue;
        KvVec3 normal;
        if (!SumBoundaryNormal(normal, bubble)) continue;
        // A face bubble keeps its polygon's normal as stored, zero or not.
        if (kind != KV_BUBBLE_FACE && !normal.Normalize()) continue;
        table.AddElement(bubble.key, normal);
    }
    return KVOK;
}

KVRESULT KvBubbleStore::ReleaseBeforeRemesh() {
    shell.ForEachFaceAttribute([](KvBubbleFace& face) { face.ResetFrame(); });
    // The remesh's first edit would leave most of the positions stale.
    shell.polygonList.Decache();
    shell.vertexList.Decache();
    bubbleList.Decache();
    // Read by the force passes alone; the next adjacency build lays it out
    // anew.
    std::vector<std::vector<KvBubble*>>().swap(threadLayoutOrder);
    // Up to the blend, which drops them, the edits hold no edge record.
    KeepShellEdgeRecordsOff();
    return KVOK;
}

KVRESULT KvBubbleStore::CollectGarbage() {
    shell.vertexAttributePool.ReleaseUnusedBlocks();
    shell.faceAttributePool.ReleaseUnusedBlocks();
    bubbleAllocator.ReleaseUnusedBlocks();
    // The walk orders may name bubbles whose blocks just went.
    threadLayoutOrder.clear();
    return KVOK;
}
