/*
 * Hands out storage in three forms: heap blocks with advice on the huge pages inside them, chunks
 * mapped at a huge-page boundary, and runs that open reserved address space step by step. On
 * Linux, chunks and runs share one mapping helper and one live-byte counter, and a locked table
 * keeps each chunk's length for its release. The arena cuts small records from heap blocks under
 * its own lock. The allocating calls answer a lack of storage with null.
 */
#include "foundation/huge_pages.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// Adding this and clearing its bits rounds an address up to a huge page; clearing alone rounds
// down. It needs the page size to be a power of two.
constexpr uintptr_t kHugeMask = uintptr_t(kKvHugePageBytes) - 1;

#if defined(__linux__)
// Not in every libc's headers yet; an older kernel answers it with EINVAL.
constexpr int kMadviseCollapse = 25;
#endif

}  // namespace

namespace {

// Only advice: where it is refused the block stays on small pages.
void AdviseWholeHugePages(void* block, size_t bytes) {
#if defined(__linux__)
    // The start rounds up and the end down, so pages shared with neighbours are left out: a 6 MB
    // block at 3 MB gets advice for 4 MB to 8 MB. A block with no whole huge page inside gets
    // none.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + kHugeMask) & ~kHugeMask;
    const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + bytes) & ~kHugeMask;
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

}  // namespace

void* KvNewHugePageBlock(size_t bytes) {
    void* block = ::operator new(bytes ? bytes : 1, std::nothrow);
    if (block) AdviseWholeHugePages(block, bytes);
    return block;
}

void KvDeleteHugePageBlock(void* block) { ::operator delete(block); }

namespace {

// Chunks mapped by hand, by address: freeing one needs its length.
std::mutex gChunkLock;
std::map<uintptr_t, size_t> gChunkBytes;
// Atomic because chunks and runs change it outside gChunkLock, possibly on different threads.
std::atomic<size_t> gLiveChunkBytes{0};

#if defined(__linux__)
// Maps bytes (a multiple of the huge page) at a huge-page boundary: mapped
// with a huge page to spare, the slack on either side given back at once.
// 0 when the mapping fails.
uintptr_t MapAlignedRun(size_t bytes, int prot, int flags) {
    const size_t mapped = bytes + kKvHugePageBytes;
    void* base = mmap(nullptr, mapped, prot, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
    if (base == MAP_FAILED) return 0;
    const uintptr_t from = reinterpret_cast<uintptr_t>(base);
    const uintptr_t aligned = (from + kHugeMask) & ~kHugeMask;
    if (aligned > from) munmap(base, aligned - from);
    // Head and tail together make up the one spare huge page: a 4 MB run mapped from 5 MB to 11 MB
    // keeps 6 MB to 10 MB and returns 1 MB on each side.
    const size_t tail = from + mapped - (aligned + bytes);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    return aligned;
}
#endif

}  // namespace

void* KvNewHugePageChunk(size_t bytes) {
    bytes = (bytes + kHugeMask) & ~kHugeMask;
    if (bytes == 0) bytes = kKvHugePageBytes;
#if defined(__linux__)
    // Mapped by hand: an aligned allocation from the heap keeps the
    // alignment's slack mapped for the chunk's life, half as much again on a
    // 4 MB chunk.
    const uintptr_t chunk = MapAlignedRun(bytes, PROT_READ | PROT_WRITE, 0);
    if (chunk == 0) return nullptr;
    // The table entry itself needs heap storage. If that fails the mapping is undone, since
    // without a recorded length it could not be freed later.
    try {
        std::lock_guard<std::mutex> hold(gChunkLock);
        gChunkBytes.emplace(chunk, bytes);
    } catch (const std::bad_alloc&) {
        munmap(reinterpret_cast<void*>(chunk), bytes);
        return nullptr;
    }
    gLiveChunkBytes += bytes;
    AdviseWholeHugePages(reinterpret_cast<void*>(chunk), bytes);
    return reinterpret_cast<void*>(chunk);
#else
    void* chunk = std::aligned_alloc(kKvHugePageBytes, bytes);
    if (chunk) AdviseWholeHugePages(chunk, bytes);
    return chunk;
#endif
}

void KvFreeHugePageChunk(void* chunk) {
#if defined(__linux__)
    if (!chunk) return;
    size_t bytes = 0;
    {
        // The entry goes before the mapping does. Were munmap first, another thread could be given
        // the same address and its emplace would keep the old length.
        std::lock_guard<std::mutex> hold(gChunkLock);
        auto it = gChunkBytes.find(reinterpret_cast<uintptr_t>(chunk));
        if (it == gChunkBytes.end()) return;
        bytes = it->second;
        gChunkBytes.erase(it);
    }
    gLiveChunkBytes -= bytes;
    munmap(chunk, bytes);
#else
    std::free(chunk);
#endif
}

KvHugePageRun::KvHugePageRun(size_t reserveBytes)
    : reserveBytes_(std::max(kKvHugePageBytes, (reserveBytes + kHugeMask) & ~kHugeMask)) {}

void* KvHugePageRun::Take(size_t bytes) {
    constexpr size_t align = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    bytes = std::max<size_t>(align, (bytes + align - 1) / align * align);
    if (reserve_.empty() || reserve_.back().bytes - at_ < bytes) {
        try {
            // Room for the entry is made before mapping, so push_back cannot throw and lose the
            // new reserve.
            reserve_.reserve(reserve_.size() + 1);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        const size_t want = std::max(reserveBytes_, (bytes + kHugeMask) & ~kHugeMask);
#if defined(__linux__)
        // Reserved without storage and aligned like a chunk.
        const uintptr_t aligned = MapAlignedRun(want, PROT_NONE, MAP_NORESERVE);
        if (aligned == 0) return nullptr;
        reserve_.push_back({reinterpret_cast<char*>(aligned), want, 0});
#else
        // No reserve without storage here: each reserve is a chunk whole.
        void* c = KvNewHugePageChunk(want);
        if (!c) return nullptr;
        reserve_.push_back({static_cast<char*>(c), want, want});
        usable_ += want;
#endif
        at_ = 0;
    }
    Reserve& r = reserve_.back();
    if (at_ + bytes > r.usable) {
        // Opens just enough whole huge pages: with 1.5 MB carved, 2 MB usable and 1 MB asked, the
        // end moves to 4 MB. If mprotect refuses, at_ and usable stay as they were and a later
        // call can try again.
        const size_t to = (at_ + bytes + kHugeMask) & ~kHugeMask;
#if defined(__linux__)
        char* from = r.base + r.usable;
        if (mprotect(from, to - r.usable, PROT_READ | PROT_WRITE) != 0) return nullptr;
        madvise(from, to - r.usable, MADV_HUGEPAGE);
#endif
        gLiveChunkBytes += to - r.usable;
        usable_ += to - r.usable;
        r.usable = to;
    }
    void* p = r.base + at_;
    at_ += bytes;
    return p;
}

void KvHugePageRun::Release() {
    for (const Reserve& r : reserve_) {
#if defined(__linux__)
        // The whole reserve is unmapped, but the counter gives back the opened part, as that is
        // what Take added.
        munmap(r.base, r.bytes);
        gLiveChunkBytes -= r.usable;
#else
        KvFreeHugePageChunk(r.base);
#endif
    }
    // The swap also frees the vector's own storage, which clear would keep. The run can be used
    // again afterwards.
    std::vector<Reserve>().swap(reserve_);
    at_ = 0;
    usable_ = 0;
}

size_t KvLiveHugePageChunkBytes() { return gLiveChunkBytes.load(); }

void KvCollapseIntoHugePages(std::vector<std::pair<const void*, const void*>> ranges) {
#if defined(__linux__)
    std::vector<std::pair<uintptr_t, uintptr_t>> pages;
    pages.reserve(ranges.size());
    for (const auto& [first, second] : ranges) {
        const uintptr_t from = reinterpret_cast<uintptr_t>(first) & ~kHugeMask;
        const uintptr_t to = (reinterpret_cast<uintptr_t>(second) + kHugeMask) & ~kHugeMask;
        if (to > from) pages.emplace_back(from, to);
    }
    std::sort(pages.begin(), pages.end());
    // One call per run of touching pages: the pools lie mostly in a few.
    for (size_t i = 0; i < pages.size();) {
        uintptr_t to = pages[i].second;
        size_t j = i + 1;
        // The larger end is kept because a later range may lie inside an earlier one. Touching
        // counts as joined: 0 to 2 MB and 2 to 6 MB become one call of 6 MB.
        for (; j < pages.size() && pages[j].first <= to; ++j) to = std::max(to, pages[j].second);
        madvise(reinterpret_cast<void*>(pages[i].first), to - pages[i].first, kMadviseCollapse);
        i = j;
    }
#else
    (void)ranges;
#endif
}

KvHugePageArena::KvHugePageArena(size_t chunkBytes) : chunkBytes_(chunkBytes ? chunkBytes : 1) {}

KvHugePageArena::~KvHugePageArena() {
    for (void* c : chunks_) KvDeleteHugePageBlock(c);
}

void* KvHugePageArena::Allocate(size_t bytes) {
    constexpr size_t align = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    if (bytes == 0) bytes = 1;
    if (bytes > chunkBytes_ / 4) return nullptr;
    bytes = (bytes + align - 1) / align * align;
    std::lock_guard<std::mutex> hold(lock_);
    // Both pointers start null, so the first record takes this branch and fetches a chunk.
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
        end_ = at_ + chunkBytes_ / align * align;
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
