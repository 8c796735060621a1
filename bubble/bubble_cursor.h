#pragma once
// Handing the live bubbles out to the workers of a pass: a shared cursor
// over the live list, a short batch at a time, or the pool's blocks, one at
// a time.

#include <atomic>
#include <mutex>
#include <vector>

#include "bubble/store.h"
#include "foundation/parallel.h"

namespace kvbubble {

// Moves the cursor on, under its mutex, until n bubbles that `take` accepts
// are in the batch or the list ends; `take` sees every bubble passed, under
// the mutex. The number taken.
template <typename Take>
int TakeBubbleBatch(const KvBubbleStore& store, KvBubble*& cursor, std::mutex& mutex, KvBubble** batch, int n,
                    Take take) {
    int count = 0;
    std::lock_guard<std::mutex> lock(mutex);
    while (count < n && cursor) {
        KvBubble* b = cursor;
        cursor = store.FindNextBubble(b);
        if (take(*b)) batch[count++] = b;
    }
    return count;
}

// The blocks of the bubble pool, dealt out by an atomic index. A block's
// records lie side by side, so a worker streams through memory instead of
// chasing the list, and no worker waits on a lock. A record is live when
// the live list holds it; the pool's blocks are not to change during the
// pass (no bubble created, deleted or freed).
class KvBubbleBlockDealer {
public:
    using Block = KvListPreallocItem<KvBubble>;

    explicit KvBubbleBlockDealer(const KvBubbleStore& store) : live_(&store.bubbleList) {
        for (Block* b = store.bubbleAllocator.firstBlock; b; b = b->next)
            if (b->live > 0) blocks_.push_back(b);
    }

    // Calls visit(bubble) for every live bubble of the next block; false
    // when every block has been dealt.
    template <typename Visit>
    bool VisitNextBlock(Visit&& visit) {
        const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= blocks_.size()) return false;
        const Block* b = blocks_[i];
        for (int32_t k = 0; k < b->count; ++k) {
            KvListItem<KvBubble>& item = b->items[k];
            if (item.container == live_) visit(item.payload);
        }
        return true;
    }

private:
    const KvListContainer<KvBubble>* live_;
    std::vector<Block*> blocks_;
    std::atomic<size_t> next_{0};
};

// Calls visit(bubble) for every live bubble on nThread threads (clamped to
// 1 .. the most a call runs). For passes in which each bubble's work
// touches only that bubble, so that the order of the visits changes
// nothing; the pool's blocks are not to change meanwhile.
template <typename Visit>
void VisitLiveBubbleOnThreads(const KvBubbleStore& store, int64_t nThread, const Visit& visit) {
    struct Lane {
        KvBubbleBlockDealer* dealer;
        const Visit* visit;
    };
    KvBubbleBlockDealer dealer(store);
    const int64_t n = nThread < 1 ? 1 : (nThread > KV_MAX_PARALLEL_THREADS ? KV_MAX_PARALLEL_THREADS : nThread);
    std::vector<Lane> lanes(static_cast<size_t>(n), Lane{&dealer, &visit});
    KvRunInParallel(+[](Lane* lane) {
        while (lane->dealer->VisitNextBlock(*lane->visit)) {
        }
    },
                    n, lanes.data());
}

}  // namespace kvbubble
