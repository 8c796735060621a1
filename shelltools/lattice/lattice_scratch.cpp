/*
 * Lends key sets from a per-thread stack: the constructor takes the next one and clears it, the
 * destructor steps back, so borrowers on a thread must end in reverse order.
 */
#include "shelltools/lattice/lattice_scratch.h"

#include <algorithm>
#include <memory>

namespace {

// Sets grown past this are given back when their query ends.
constexpr size_t kKeptSlots = size_t(1) << 16;

struct ThreadPool {
    std::vector<std::unique_ptr<KvFlatKeySet<uint64_t>>> sets;
    size_t used = 0;
};

thread_local ThreadPool pool;

}  // namespace

KvLatticeScratchKeySet::KvLatticeScratchKeySet() {
    // Growing the vector moves only the pointers, so sets already lent stay valid.
    if (pool.used == pool.sets.size()) pool.sets.push_back(std::make_unique<KvFlatKeySet<uint64_t>>());
    set_ = pool.sets[pool.used++].get();
    set_->Clear();
}

KvLatticeScratchKeySet::~KvLatticeScratchKeySet() {
    set_->Trim(kKeptSlots);
    --pool.used;
}
