#pragma once
// Storage the kernel is asked to back with huge pages. Searches that read a
// little here and there in a few hundred megabytes otherwise spend much of
// their time translating addresses of small pages. Only Linux is asked, and
// only ever as a hint: where it declines, nothing changes but the speed.

#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

inline constexpr size_t kKvHugePageBytes = size_t(2) << 20;

// Bytes a growing store keeps in plain blocks before it takes chunks on huge
// pages. A huge page is resident whole from its first touch, so a store's
// unfilled tail costs up to one huge page: for a store of a few megabytes that
// is a large share, while its addresses still translate cheaply.
inline constexpr size_t kKvPlainBytesBeforeHugePages = size_t(8) << 20;

// A block from operator new (so that heap accounting sees it) whose whole
// huge pages are advised before any is touched: their first touches fault
// in huge pages. Null when storage runs out.
void* KvNewHugePageBlock(size_t bytes);
void KvDeleteHugePageBlock(void* block);

// Frees a unique_ptr's block from KvNewHugePageBlock. The records in it are
// not destroyed, so they must need no destruction.
struct KvHugePageBlockDelete {
    template <class T>
    void operator()(T* p) const {
        static_assert(std::is_trivially_destructible_v<T>);
        KvDeleteHugePageBlock(p);
    }
};

// A block aligned to a huge page and rounded up to whole huge pages, all of
// them advised: for chunks that records are carved from. Null without
// storage; freed with KvFreeHugePageChunk. Mapped apart from the heap, so
// heap accounting does not see it: KvLiveHugePageChunkBytes gives the bytes
// of the chunks not yet freed.
void* KvNewHugePageChunk(size_t bytes);
void KvFreeHugePageChunk(void* chunk);
size_t KvLiveHugePageChunkBytes();

// Blocks carved one after the other from address space reserved up front
// and made usable a huge page at a time as the blocks reach it, for stores
// whose records never move. A fixed-size chunk leaves its slack unused
// wherever blocks do not divide it, and a whole unfilled chunk at the end;
// a run leaves less than a huge page behind its last block. Counted with
// the chunks (KvLiveHugePageChunkBytes) for the huge pages made usable.
// Not for several threads at once.
class KvHugePageRun {
public:
    // reserveBytes: address space taken at a time (rounded to huge pages);
    // a block that does not fit behind the last one starts a new reserve.
    explicit KvHugePageRun(size_t reserveBytes = size_t(1) << 30);
    ~KvHugePageRun() { Release(); }
    KvHugePageRun(const KvHugePageRun&) = delete;
    KvHugePageRun& operator=(const KvHugePageRun&) = delete;

    // The next block of `bytes` (aligned as operator new aligns);
    // null when address space or storage runs out.
    void* Take(size_t bytes);
    // Frees every block.
    void Release();
    // Bytes made usable so far (whole huge pages).
    size_t GetUsableBytes() const { return usable_; }

private:
    struct Reserve {
        char* base;
        size_t bytes;   // reserved
        size_t usable;  // made usable, from base
    };
    std::vector<Reserve> reserve_;
    size_t reserveBytes_;
    size_t at_ = 0;  // carved so far in the last reserve
    size_t usable_ = 0;
};

// Puts the huge pages that the ranges [first, second) lie on into huge
// pages now, copying what they hold, without advising them for later: for
// records already made that are to be read scattered for a long while.
// Neighbouring bytes on those pages are collapsed along.
void KvCollapseIntoHugePages(std::vector<std::pair<const void*, const void*>> ranges);

// Small records of any number of threads cut from advised chunks one after
// the other; they all go at once with the arena.
class KvHugePageArena {
public:
    explicit KvHugePageArena(size_t chunkBytes = 4 * kKvHugePageBytes);
    ~KvHugePageArena();
    KvHugePageArena(const KvHugePageArena&) = delete;
    KvHugePageArena& operator=(const KvHugePageArena&) = delete;

    // Aligned as operator new aligns; null for more than a quarter chunk
    // (a chunk's tail would be wasted) or when storage runs out.
    void* Allocate(size_t bytes);
    // Bytes of the chunks taken so far, and of the records cut from them
    // (each rounded up to the alignment).
    size_t GetChunkBytes() const;
    size_t GetUsedBytes() const;

private:
    std::vector<void*> chunks_;
    size_t chunkBytes_;
    char* at_ = nullptr;
    char* end_ = nullptr;
    size_t used_ = 0;
    mutable std::mutex lock_;
};

// An allocator for large arrays read at random: a request of a huge page or
// more takes its own chunk, a smaller one the heap.
template <typename T>
struct KvHugePageAllocator {
    using value_type = T;
    KvHugePageAllocator() = default;
    template <typename U>
    KvHugePageAllocator(const KvHugePageAllocator<U>&) {}
    T* allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        void* p = bytes >= kKvHugePageBytes ? KvNewHugePageChunk(bytes) : std::malloc(bytes ? bytes : 1);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) {
        if (n * sizeof(T) >= kKvHugePageBytes)
            KvFreeHugePageChunk(p);
        else
            std::free(p);
    }
    template <typename U>
    bool operator==(const KvHugePageAllocator<U>&) const {
        return true;
    }
};
