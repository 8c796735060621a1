#pragma once
// Deletion states as rules running on several threads see them. Workers
// decide against a copy of the states taken at the start of their phase
// and write no bubble; the calling thread then walks the bubbles in list
// order, confirms each decision against the marks confirmed before it
// (re-deciding where they differ) and writes the states. The marks are
// those of one thread walking the list, for any thread count and any run.

#include <cstdint>
#include <vector>

#include "bubble/bubble.h"

class KvBubbleStore;

class KvBubbleMarkSnapshot {
public:
    // Copies the state of every live bubble and numbers the live bubbles
    // in list order.
    void Take(const KvBubbleStore& store);

    // The copied (or since confirmed) state; a bubble made after the copy
    // answers its own state, so call this on the calling thread for those.
    KvBubbleDeletionState Get(const KvBubble* bubble) const {
        return Covers(bubble) ? static_cast<KvBubbleDeletionState>(entry_[bubble->key].state)
                              : bubble->GetDeletionState();
    }
    bool IsMarked(const KvBubble* bubble) const { return Get(bubble) == KvBubbleDeletionState::Marked; }

    // Records a confirmed state in the copy and in the bubble (calling
    // thread only).
    void Confirm(KvBubble* bubble, KvBubbleDeletionState state);

    // Position in the list at the time of the copy; -1 for a bubble made later.
    int64_t ListIndex(const KvBubble* bubble) const { return Covers(bubble) ? entry_[bubble->key].index : -1; }
    // Number of live bubbles at the time of the copy.
    int64_t GetN() const { return count_; }

private:
    struct Entry {
        int32_t index = -1;
        uint8_t state = 0;
    };
    bool Covers(const KvBubble* bubble) const {
        return bubble->key < entry_.size() && entry_[bubble->key].index >= 0;
    }

    std::vector<Entry> entry_;  // by bubble key
    int64_t count_ = 0;
};
