// The store-wide steps around the population-control rules: adjacency
// update requests, the deletion states, and the walk that removes the
// marked bubbles.
#include "bubble/bubble_cursor.h"
#include "bubble/store.h"
#include "foundation/printf.h"

namespace {

bool IsDoomed(const KvBubble& b) {
    const KvBubbleDeletionState s = b.GetDeletionState();
    return s == KvBubbleDeletionState::TooClose || s == KvBubbleDeletionState::Marked;
}

}  // namespace

// These sweeps change each bubble alone (a detaching bubble reads its
// neighbours' states, which no sweep changes), so they run on the threads
// of the last AssignBubbleToThread.

void KvBubbleStore::RequestAdjacencyUpdateAll() {
    kvbubble::VisitLiveBubbleOnThreads(*this, threadBubbleList.GetN(),
                                       [](KvBubble& b) { b.SetAdjacencyDirty(true); });
}

void KvBubbleStore::ResetDeletionState() {
    kvbubble::VisitLiveBubbleOnThreads(*this, threadBubbleList.GetN(), [](KvBubble& b) {
        b.SetDeletionState(b.IsFixed() ? KvBubbleDeletionState::Kept : KvBubbleDeletionState::None);
    });
}

void KvBubbleStore::DetachMarkedNeighbour() {
    kvbubble::VisitLiveBubbleOnThreads(*this, threadBubbleList.GetN(), [](KvBubble& b) {
        // Backwards, so that the entry swapped into a hole has been seen.
        for (int32_t i = b.adjacency.GetN() - 1; i >= 0; --i) {
            if (!IsDoomed(*b.adjacency[i])) continue;
            b.SetAdjacencyDirty(true);
            b.adjacency.DeleteBySwapping(i);
        }
    });
}

KVRESULT KvBubbleStore::DeleteMarkedBubble() {
    int64_t count = 0;
    for (KvBubble* b = FindNextBubble(nullptr); b;) {
        KvBubble* next = FindNextBubble(b);
        if (IsDoomed(*b)) {
            DeleteBubble(b);
            ++count;
        }
        b = next;
    }
    KvPrintf("%lld bubbles have been deleted.\n", static_cast<long long>(count));
    return KVOK;
}

void KvBubbleStore::ClearTofuBias() {
    for (auto* it = bubbleList.first; it; it = it->next) it->payload.tofuBias[0] = it->payload.tofuBias[1] = 0.0f;
}
