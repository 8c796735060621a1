#include "shelltools/lattice/lattice_scratch.h"

#include <algorithm>
#include <memory>

namespace {

constexpr size_t kInitialSlots = 256;
// Sets grown past this are given back when their query ends.
constexpr size_t kKeptSlots = size_t(1) << 16;

struct ThreadPool {
    std::vector<std::unique_ptr<KvLatticeKeySet>> sets;
    size_t used = 0;
};

thread_local ThreadPool pool;

}  // namespace

void KvLatticeKeySet::Clear() {
    count_ = 0;
    if (++generation_ == 0) {
        // The stamps wrapped: no stale stamp may look current.
        std::fill(stamp_.begin(), stamp_.end(), 0u);
        generation_ = 1;
    }
}

void KvLatticeKeySet::Trim() {
    if (keys_.size() <= kKeptSlots) return;
    keys_.clear();
    keys_.shrink_to_fit();
    stamp_.clear();
    stamp_.shrink_to_fit();
    shift_ = 64;
    count_ = 0;
}

void KvLatticeKeySet::Grow() {
    const size_t slots = keys_.empty() ? kInitialSlots : keys_.size() * 2;
    std::vector<uint64_t> oldKeys;
    std::vector<uint32_t> oldStamp;
    oldKeys.swap(keys_);
    oldStamp.swap(stamp_);
    keys_.assign(slots, 0);
    stamp_.assign(slots, 0);
    int bits = 0;
    while ((size_t(1) << bits) < slots) ++bits;
    shift_ = 64 - bits;
    const uint32_t live = generation_;
    generation_ = 1;
    count_ = 0;
    for (size_t i = 0; i < oldKeys.size(); ++i)
        if (oldStamp[i] == live) Add(oldKeys[i]);
}

int KvLatticeKeySet::Add(uint64_t key) {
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

KvLatticeScratchKeySet::KvLatticeScratchKeySet() {
    if (pool.used == pool.sets.size()) pool.sets.push_back(std::make_unique<KvLatticeKeySet>());
    set_ = pool.sets[pool.used++].get();
    set_->Clear();
}

KvLatticeScratchKeySet::~KvLatticeScratchKeySet() {
    set_->Trim();
    --pool.used;
}
