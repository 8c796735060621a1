#pragma once
// Storage requests of the containers: they yield null instead of throwing,
// so that exhaustion takes the handler path. Tests can make the next
// requests fail to exercise that path.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

// Number of upcoming container storage requests that are to fail (tests only).
extern std::atomic<int64_t> KvFailNextAllocations;
// While failures are pending, this many requests still succeed first (tests
// only: reaches the second request of a two-part allocation).
extern std::atomic<int64_t> KvPassAllocationsBeforeFailing;

// KvAllocationShouldFail while failures are pending: out of line, so that
// the test every request pays stays one load where it is inlined.
bool KvAllocationShouldFailPending();

inline bool KvAllocationShouldFail() {
    if (KvFailNextAllocations.load(std::memory_order_relaxed) <= 0) [[likely]]
        return false;
    return KvAllocationShouldFailPending();
}

// A block of n default-initialised items, or null (count too large for
// size_t, storage exhausted, or an injected failure).
template <typename T>
T* KvNewBlock(size_t n) {
    if (n > SIZE_MAX / sizeof(T) / 2) return nullptr;
    if (KvAllocationShouldFail()) return nullptr;
    return new (std::nothrow) T[n];
}

template <typename T>
void KvDeleteBlock(T* block) {
    delete[] block;
}

// Hands the pages of freed storage back to the system. The allocator keeps
// freed blocks for reuse, so after a step that let go of much storage the
// resident size would otherwise stay at the step's peak. Call at step
// boundaries only: it walks every free block.
void KvReturnFreedMemory();

// Lets go of the program's code and constant pages (those of the libraries
// too): they stay in the system's file cache and come back on their next
// use, at a minor fault each. Code touched by steps that are over (each
// touch maps some tens of kilobytes around it) would otherwise count in the
// resident size to the end. Call between steps.
void KvReleaseCodePages();
