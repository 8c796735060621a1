#pragma once
// An array of records kept in fixed blocks of B records (a power of two)
// with a table of blocks: growing adds blocks and never moves a record, so
// other structures may hold plain pointers to records while the array grows.
// Records are default-constructed when their block is made, which lets the
// array hold records that cannot be moved (mutexes).

#include <cstdint>

#include "foundation/array.h"
#include "foundation/exception.h"
#include "foundation/memory.h"
#include "foundation/printf.h"
#include "foundation/types.h"

template <typename T, int64_t B = 256>
class KvSegmentedArray {
    static_assert(B > 0 && (B & (B - 1)) == 0, "the block size is a power of two");

public:
    static constexpr int64_t kBlockSize = B;

    KvSegmentedArray() = default;
    ~KvSegmentedArray() { CleanUp(); }
    KvSegmentedArray(const KvSegmentedArray&) = delete;
    KvSegmentedArray& operator=(const KvSegmentedArray&) = delete;

    // Makes room for n records: missing blocks are added (their records
    // default-constructed), blocks beyond those needed but one spare are
    // destroyed and freed. The record count is the caller's to set. 0 (the
    // blocks made so far kept) when storage runs out.
    KVRESULT Resize(int64_t n) {
        if (n < 0) n = 0;
        const int64_t need = (n + B - 1) / B;
        const int64_t keep = need + 1;
        while (blocks.GetN() > keep) {
            KvDeleteBlock(blocks[blocks.GetN() - 1]);
            blocks.Delete(blocks.GetN() - 1);
        }
        while (blocks.GetN() < need) {
            T* block = KvNewBlock<T>(static_cast<size_t>(B));
            if (!block || !blocks.Append(block)) {
                if (block) KvDeleteBlock(block);
                KvErrorPrintf("KvSegmentedArray::Resize()\n");
                KvErrorPrintf("  Out of memory!!!\n");
                KvExceptionHandler::Notify(1, "KvSegmentedArray::Resize()");
                return KVERR;
            }
        }
        if (nItem > n) nItem = n;
        return KVOK;
    }

    // Resize, then the count set to n and, when a source is given, its n
    // records copied in.
    KVRESULT Resize(int64_t n, const T* source) {
        if (!Resize(n)) return KVERR;
        nItem = n < 0 ? 0 : n;
        if (source)
            for (int64_t i = 0; i < nItem; ++i) (*this)[i] = source[i];
        return KVOK;
    }

    KVRESULT Append(const T& record) {
        // Room in the blocks there, and no spare beyond one to free: what
        // Resize would find, without its loops (an append is most calls).
        const int64_t need = nItem / B + 1;
        if (blocks.GetN() >= need && blocks.GetN() <= need + 1) {
            (*this)[nItem++] = record;
            return KVOK;
        }
        if (!Resize(nItem + 1)) return KVERR;
        (*this)[nItem++] = record;
        return KVOK;
    }

    // Frees every block and the block table.
    void CleanUp() {
        for (int64_t i = 0; i < blocks.GetN(); ++i) KvDeleteBlock(blocks[i]);
        blocks.Set(0, nullptr);
        blocks.Shrink();
        nItem = 0;
    }

    int64_t GetN() const { return nItem; }
    // The count of records in use; n must not exceed the room made.
    void SetN(int64_t n) { nItem = n; }
    int64_t GetCapacity() const { return blocks.GetN() * B; }
    int64_t GetNumBlock() const { return blocks.GetN(); }

    T& operator[](int64_t i) { return blocks[i / B][i & (B - 1)]; }
    const T& operator[](int64_t i) const { return blocks[i / B][i & (B - 1)]; }

private:
    KvArray<T*, 4> blocks;
    int64_t nItem = 0;
};
