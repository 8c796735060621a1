#pragma once
// A set of integer keys in one flat block (open addressing, linear probing),
// emptied in constant time. Searches that ask "seen this one?" for every
// element they reach spend their time in chained stores allocating buckets
// and following pointers; this keeps the keys in one block and reuses it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

template <typename Key>
class KvFlatKeySet {
    static_assert(std::is_unsigned_v<Key>, "keys are hashed as unsigned integers");

public:
    // Room for about n keys without growing.
    explicit KvFlatKeySet(int64_t n = 0) {
        size_t want = kInitialSlots;
        while (want < 2 * static_cast<size_t>(n > 0 ? n : 0)) want *= 2;
        Resize(want);
    }

    void Clear() {
        count_ = 0;
        if (++generation_ == 0) {
            // The stamps wrapped: no stale stamp may look current.
            std::fill(stamp_.begin(), stamp_.end(), 0u);
            generation_ = 1;
        }
    }

    // 1 when the key was not in the set (and is now), else 0.
    int Add(Key key) {
        if ((count_ + 1) * 2 > keys_.size()) Grow();
        const size_t mask = keys_.size() - 1;
        for (size_t s = Slot(key);; s = (s + 1) & mask) {
            if (stamp_[s] != generation_) {
                stamp_[s] = generation_;
                keys_[s] = key;
                ++count_;
                return 1;
            }
            if (keys_[s] == key) return 0;
        }
    }

    bool Contains(Key key) const {
        const size_t mask = keys_.size() - 1;
        for (size_t s = Slot(key);; s = (s + 1) & mask) {
            if (stamp_[s] != generation_) return false;
            if (keys_[s] == key) return true;
        }
    }

    size_t Size() const { return count_; }

    // Empties the set and gives back storage grown past keptSlots.
    void Trim(size_t keptSlots) {
        Clear();
        if (keys_.size() <= keptSlots) return;
        keys_ = std::vector<Key>();
        stamp_ = std::vector<uint32_t>();
        Resize(kInitialSlots);
    }

private:
    static constexpr size_t kInitialSlots = 64;

    size_t Slot(Key key) const {
        return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    void Resize(size_t slots) {
        keys_.assign(slots, Key{});
        stamp_.assign(slots, 0u);
        int bits = 0;
        while ((size_t(1) << bits) < slots) ++bits;
        shift_ = 64 - bits;
        generation_ = 1;
        count_ = 0;
    }

    void Grow() {
        std::vector<Key> oldKeys;
        std::vector<uint32_t> oldStamp;
        oldKeys.swap(keys_);
        oldStamp.swap(stamp_);
        const uint32_t live = generation_;
        Resize(oldKeys.size() * 2);
        for (size_t i = 0; i < oldKeys.size(); ++i)
            if (oldStamp[i] == live) Add(oldKeys[i]);
    }

    std::vector<Key> keys_;
    std::vector<uint32_t> stamp_;  // a slot is used when its stamp is the current generation
    uint32_t generation_ = 1;
    size_t count_ = 0;
    int shift_ = 64;
};
