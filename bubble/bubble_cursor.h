#pragma once
// The shared cursor over the live bubble list from which the workers of a
// pass take their bubbles a short batch at a time.

#include <mutex>

#include "bubble/store.h"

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

}  // namespace kvbubble
