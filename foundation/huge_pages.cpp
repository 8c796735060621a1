#include "foundation/huge_pages.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

size_t WholeHugePages(size_t bytes) { return (bytes + kKvHugePageBytes - 1) / kKvHugePageBytes * kKvHugePageBytes; }

}  // namespace

void* KvNewHugePageBlock(size_t bytes) {
    if (bytes == 0 || bytes > (size_t(1) << 48)) return nullptr;
    const size_t size = WholeHugePages(bytes);
#if defined(__linux__)
    // Mapped with a huge page of slack, the unaligned ends given back: an
    // aligned allocation from the heap would keep them.
    void* raw = mmap(nullptr, size + kKvHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t from = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t at = (from + kKvHugePageBytes - 1) & ~(uintptr_t(kKvHugePageBytes) - 1);
    if (at > from) munmap(raw, at - from);
    const uintptr_t tail = from + size + kKvHugePageBytes - (at + size);
    if (tail > 0) munmap(reinterpret_cast<void*>(at + size), tail);
    // Only a hint: where the kernel declines, small pages serve the same.
    madvise(reinterpret_cast<void*>(at), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(at);
#else
    return ::operator new(size, std::align_val_t(kKvHugePageBytes), std::nothrow);
#endif
}

void KvDeleteHugePageBlock(void* block, size_t bytes) {
    if (!block) return;
#if defined(__linux__)
    munmap(block, WholeHugePages(bytes));
#else
    ::operator delete(block, std::align_val_t(kKvHugePageBytes));
#endif
}

KvHugePageArena::KvHugePageArena(size_t chunkBytes) : chunkBytes_(WholeHugePages(chunkBytes ? chunkBytes : 1)) {}

KvHugePageArena::~KvHugePageArena() {
    for (void* c : chunks_) KvDeleteHugePageBlock(c, chunkBytes_);
}

void* KvHugePageArena::Allocate(size_t bytes) {
    constexpr size_t align = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    if (bytes == 0) bytes = 1;
    if (bytes > chunkBytes_ / 4) return nullptr;
    bytes = (bytes + align - 1) / align * align;
    std::lock_guard<std::mutex> hold(lock_);
    if (static_cast<size_t>(end_ - at_) < bytes) {
        try {
            chunks_.reserve(chunks_.size() + 1);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        void* c = KvNewHugePageBlock(chunkBytes_);
        if (!c) return nullptr;
        chunks_.push_back(c);
        at_ = static_cast<char*>(c);
        end_ = at_ + chunkBytes_;
    }
    void* p = at_;
    at_ += bytes;
    used_ += bytes;
    return p;
}

size_t KvHugePageArena::GetChunkBytes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return chunks_.size() * chunkBytes_;
}

size_t KvHugePageArena::GetUsedBytes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return used_;
}
