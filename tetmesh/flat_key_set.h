#pragma once
// A set of 32-bit search keys in one flat block (open addressing, linear
// probing). Face recovery asks a set whether it has seen a tet or an edge
// for every tet around every node its search reaches; a chained key store
// spends that time allocating buckets and following pointers.

#include <cstdint>
#include <vector>

class KvFlatKeySet {
public:
    // Room for about n keys without growing.
    explicit KvFlatKeySet(int64_t n = 0) {
        size_t want = 64;
        while (want < 2 * static_cast<size_t>(n > 0 ? n : 0)) want *= 2;
        Rehash(want);
    }

    // 1 when the key was not in the set (and is now), else 0.
    int Add(uint32_t key) {
        if (key == kEmpty) return 0;  // never issued as a search key
        if (2 * (count_ + 1) > slot_.size()) Rehash(2 * slot_.size());
        for (size_t i = Home(key);; i = (i + 1) & mask_) {
            if (slot_[i] == key) return 0;
            if (slot_[i] == kEmpty) {
                slot_[i] = key;
                ++count_;
                return 1;
            }
        }
    }

    bool Contains(uint32_t key) const {
        if (key == kEmpty) return false;
        for (size_t i = Home(key);; i = (i + 1) & mask_) {
            if (slot_[i] == key) return true;
            if (slot_[i] == kEmpty) return false;
        }
    }

    size_t Size() const { return count_; }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;

    size_t Home(uint32_t key) const {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
    }

    void Rehash(size_t n) {
        std::vector<uint32_t> old(n, kEmpty);
        old.swap(slot_);
        mask_ = n - 1;
        shift_ = 64;
        for (size_t m = n; m > 1; m >>= 1) --shift_;
        count_ = 0;
        for (const uint32_t k : old)
            if (k != kEmpty) Add(k);
    }

    std::vector<uint32_t> slot_;
    size_t mask_ = 0;
    size_t count_ = 0;
    int shift_ = 64;
};
