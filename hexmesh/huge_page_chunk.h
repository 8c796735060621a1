#pragma once
// Blocks that the kernel may back with 2 MB pages: records and tables walked
// at random over hundreds of megabytes miss the TLB at nearly every step on
// 4 KB pages. Where huge pages are not offered the blocks are plain memory.

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kvdetail {

inline constexpr size_t kHugePageBytes = size_t(2) << 20;

// A block of bytes (rounded up to whole huge pages), aligned to a huge page;
// null without storage. Freed with FreeHugePageChunk.
inline void* NewHugePageChunk(size_t bytes) {
    bytes = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    void* p = std::aligned_alloc(kHugePageBytes, bytes);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: refused, the block stays on small pages.
    if (p) madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return p;
}

inline void FreeHugePageChunk(void* p) { std::free(p); }

}  // namespace kvdetail

// An allocator for the large arrays of such walks: a request of a huge page
// or more takes its own chunk, a smaller one the heap.
template <typename T>
struct KvHugePageAllocator {
    using value_type = T;
    KvHugePageAllocator() = default;
    template <typename U>
    KvHugePageAllocator(const KvHugePageAllocator<U>&) {}
    T* allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        void* p = bytes >= kvdetail::kHugePageBytes ? kvdetail::NewHugePageChunk(bytes) : std::malloc(bytes ? bytes : 1);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { std::free(p); }
    template <typename U>
    bool operator==(const KvHugePageAllocator<U>&) const {
        return true;
    }
};
