/*
 * Rebuilds a per-key copy of deletion states from the store's bubble list, then keeps copy and
 * bubble in step as states are confirmed.
 */
#include "bubble/mark_snapshot.h"

#include "bubble/store.h"

void KvBubbleMarkSnapshot::Take(const KvBubbleStore& store) {
    entry_.assign(store.nextBubbleKey, Entry());
    count_ = 0;
    for (const auto* it = store.bubbleList.first; it; it = it->next) {
        const KvBubble& b = it->payload;
        if (b.key >= entry_.size()) continue;  // no key (working memory released)
        entry_[b.key] = {static_cast<int32_t>(count_++), static_cast<uint8_t>(b.GetDeletionState())};
    }
}

void KvBubbleMarkSnapshot::Confirm(KvBubble* bubble, KvBubbleDeletionState state) {
    // A bubble made after Take has no entry, so only the bubble itself is written.
    if (Covers(bubble)) entry_[bubble->key].state = static_cast<uint8_t>(state);
    bubble->SetDeletionState(state);
}
