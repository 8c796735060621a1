#pragma once
// Storage the kernel is asked to back with huge pages. Searches that read a
// little here and there in a few hundred megabytes otherwise spend much of
// their time translating addresses of small pages. Only Linux is asked;
// elsewhere the storage is plain and merely aligned.

#include <cstddef>
#include <mutex>
#include <vector>

inline constexpr size_t kKvHugePageBytes = size_t(2) << 20;

// At least `bytes` (rounded up to whole huge pages) from a huge-page
// boundary, advised before any of it is touched, so that its first touches
// already fault in huge pages; null when storage runs out.
void* KvNewHugePageBlock(size_t bytes);
// A block of KvNewHugePageBlock with the size it was asked for.
void KvDeleteHugePageBlock(void* block, size_t bytes);

// Small records of any number of threads cut from huge-page chunks one after
// the other; they all go at once with the arena.
class KvHugePageArena {
public:
    explicit KvHugePageArena(size_t chunkBytes = 2 * kKvHugePageBytes);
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
