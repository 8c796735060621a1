#pragma once
// Heap accounting for one benchmark program: every operator new and delete
// goes through here, so that a benchmark can read the bytes in use and the
// peak since it last reset it. Large stores live in huge-page chunks mapped
// outside the heap; their live bytes count as in use too, or moving a store
// there would look like a saving. Include in one source file per program (the
// replacement operators are defined here).

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "foundation/huge_pages.h"

namespace kvbench {

inline std::atomic<int64_t> heapNow{0};
inline std::atomic<int64_t> heapPeak{0};

// Heap and huge-page chunk bytes in use.
inline int64_t InUse() { return heapNow.load() + static_cast<int64_t>(KvLiveHugePageChunkBytes()); }

// A chunk mapped or unmapped between two heap operations is seen at the
// next one: the stores that take chunks also allocate on the heap.
inline void NoteHeap(int64_t delta) {
    const int64_t now = heapNow.fetch_add(delta, std::memory_order_relaxed) + delta +
                        static_cast<int64_t>(KvLiveHugePageChunkBytes());
    int64_t peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

// Starts a new peak from the bytes in use now, and returns them.
inline int64_t ResetHeapPeak() {
    const int64_t now = InUse();
    heapPeak.store(now);
    return now;
}

inline void* HeapAllocate(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (p) NoteHeap(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
}

inline void HeapRelease(void* p) {
    if (!p) return;
    NoteHeap(-static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}

inline void* HeapAllocateOrThrow(size_t n) {
    void* p = HeapAllocate(n);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace kvbench

void* operator new(size_t n) { return kvbench::HeapAllocateOrThrow(n); }
void* operator new[](size_t n) { return kvbench::HeapAllocateOrThrow(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return kvbench::HeapAllocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return kvbench::HeapAllocate(n); }
void operator delete(void* p) noexcept { kvbench::HeapRelease(p); }
void operator delete[](void* p) noexcept { kvbench::HeapRelease(p); }
void operator delete(void* p, size_t) noexcept { kvbench::HeapRelease(p); }
void operator delete[](void* p, size_t) noexcept { kvbench::HeapRelease(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { kvbench::HeapRelease(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { kvbench::HeapRelease(p); }
