#pragma once
// Hash table from an unsigned 32-bit key to a value, with buckets kept sorted
// by key in a two-level array whose rows grow and shrink at powers of two.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "foundation/array.h"
#include "foundation/exception.h"
#include "foundation/memory.h"
#include "foundation/printf.h"
#include "foundation/types.h"

namespace kvdetail {

// Smallest power of two not below n; 0 for n <= 0. Counts above 2^30 have
// no such power in an int and give -1.
inline int RowCapacity(int n) {
    if (n <= 0) return 0;
    if (n > (1 << 30)) return -1;
    return static_cast<int>(std::bit_ceil(static_cast<unsigned>(n)));
}

// Row lengths in a byte each, the rare longer ones in a full-width array
// made with the first of them: a table of millions of short buckets pays a
// byte per bucket for their lengths, not four. Beside each length byte, the
// row's capacity as a power of two (0: no storage, k + 1: 2^k), read with
// the length from the same line.
template <typename S>
class RowLengths {
    struct Short {
        unsigned char length;
        unsigned char capacity;
    };

public:
    static constexpr unsigned char kLong = 0xff;

    RowLengths() = default;
    ~RowLengths() { Free(); }
    RowLengths(const RowLengths&) = delete;
    RowLengths& operator=(const RowLengths&) = delete;

    [[gnu::always_inline]] void Prefetch(S i) const { __builtin_prefetch(short_ + i); }
    S operator[](S i) const {
        const unsigned char b = short_[i].length;
        return b != kLong ? static_cast<S>(b) : long_[i];
    }
    int Capacity(S i) const {
        const unsigned char c = short_[i].capacity;
        return c == 0 ? 0 : 1 << (c - 1);
    }
    // A power of two, or 0.
    void SetCapacity(S i, int c) {
        short_[i].capacity = static_cast<unsigned char>(c == 0 ? 0 : std::bit_width(static_cast<unsigned>(c)));
    }

    // n rows, the first `keep` lengths kept and the rest 0; false without
    // storage (nothing changed).
    bool Resize(S keep, S n) {
        Short* s = KvNewBlock<Short>(static_cast<size_t>(n));
        S* l = s && long_ ? KvNewBlock<S>(static_cast<size_t>(n)) : nullptr;
        if (!s || (long_ && !l)) {
            KvDeleteBlock(s);
            return false;
        }
        if (keep > 0) std::memcpy(static_cast<void*>(s), short_, static_cast<size_t>(keep) * sizeof(Short));
        std::memset(static_cast<void*>(s + keep), 0, static_cast<size_t>(n - keep) * sizeof(Short));
        if (l && keep > 0) std::memcpy(static_cast<void*>(l), long_, static_cast<size_t>(keep) * sizeof(S));
        Free();
        short_ = s;
        long_ = l;
        n_ = n;
        return true;
    }
    void Free() {
        KvDeleteBlock(short_);
        KvDeleteBlock(long_);
        short_ = nullptr;
        long_ = nullptr;
        n_ = 0;
    }
    // Room to set any length; false when a long length finds no storage.
    bool CanHold(S n) {
        if (n < kLong || long_) return true;
        long_ = KvNewBlock<S>(static_cast<size_t>(n_));
        return long_ != nullptr;
    }
    // A length CanHold has made room for.
    void Set(S i, S n) {
        if (n < kLong) {
            short_[i].length = static_cast<unsigned char>(n);
        } else {
            short_[i].length = kLong;
            long_[i] = n;
        }
    }
    void Swap(RowLengths& o) {
        std::swap(short_, o.short_);
        std::swap(long_, o.long_);
        std::swap(n_, o.n_);
    }

private:
    Short* short_ = nullptr;
    S* long_ = nullptr;  // read only where a length byte holds kLong
    S n_ = 0;
};

}  // namespace kvdetail

// Rows of T; a row of length n owns RowCapacity(n) elements or more: a row
// grows to the power of two that holds it and keeps that room until it is
// emptied. A key table entered and left as trials are made and undone would
// otherwise move rows at every step across a power of two, both ways; a
// table's rows start again tight when it is rehashed. Only the hash table
// uses it. Storage exhaustion is reported to the handler and the
// operation fails with the array unchanged.
//
// With pooling on, short rows come from pools of the array, one per
// capacity, carved from chunks that grow with the pool: a table of
// millions of short buckets then costs the elements and no heap block
// (with its header and its minimum size) per bucket. Pools keep the rows
// a growing bucket leaves behind, so pooling pays only where buckets stay
// short and the table lives as long as its elements (the mesh's key
// tables); elsewhere the rows are heap blocks of their own, given back as
// they are left. Longer rows are always heap blocks. A
// row of one small plain element keeps it in the row's own pointer place,
// so the many buckets of one element need no pool room either, and a row
// growing to two leaves no hole behind in a pool.
template <typename T, typename S = int>
class Kv2DArray {
public:
    S N1 = 0;           // row count
    kvdetail::RowLengths<S> N2;  // length of each row
    S total = 0;        // sum of the row lengths

    Kv2DArray() = default;
    ~Kv2DArray() { CleanUp(); }
    Kv2DArray(const Kv2DArray&) = delete;
    Kv2DArray& operator=(const Kv2DArray&) = delete;

    // Takes effect only while the array has no row.
    void SetPooling(bool on) {
        if (N1 == 0) pooling_ = on;
    }
    bool IsPooling() const { return pooling_; }

    S GetN2(S i) const { return ValidRow(i) ? N2[i] : 0; }
    T* GetRow(S i) const { return ValidRow(i) ? Row(i) : nullptr; }
    // Row i (null when empty) of a valid index, unchecked.
    T* Row(S i) const {
        if (kOneInPlace && N2.Capacity(i) == 1) return reinterpret_cast<T*>(const_cast<unsigned char*>(rows_[i].bytes));
        return Pointer(i);
    }
    // Start loading a valid row's length and place, or (once those are in
    // the cache) the row itself.
    [[gnu::always_inline]] void PrefetchPlace(S i) const {
        N2.Prefetch(i);
        __builtin_prefetch(&rows_[i]);
    }
    [[gnu::always_inline]] void PrefetchRow(S i) const {
        if (!(kOneInPlace && N2.Capacity(i) == 1)) __builtin_prefetch(Pointer(i));
    }

    KVRESULT ResizeN1(S n) {
        if (kvdetail::RowCapacity(n) < 0) return KVERR;
        if (n <= 0) {
            CleanUp();
            return KVOK;
        }
        if (n <= N1) {
            for (S i = n; i < N1; ++i) FreeRow(i);
            N1 = n;
            return KVOK;
        }
        // Exactly n rows: a table rehashed to a bucket count keeps it.
        RowPlace* new_rows = KvNewBlock<RowPlace>(static_cast<size_t>(n));
        if (!new_rows || !N2.Resize(N1, n)) {
            KvDeleteBlock(new_rows);
            KvExceptionHandler::Notify(1, "Kv2DArray::ResizeN1()");
            return KVERR;
        }
        if (N1 > 0) std::memcpy(static_cast<void*>(new_rows), rows_, static_cast<size_t>(N1) * sizeof(RowPlace));
        std::memset(static_cast<void*>(new_rows + N1), 0, static_cast<size_t>(n - N1) * sizeof(RowPlace));
        KvDeleteBlock(rows_);
        rows_ = new_rows;
        N1 = n;
        return KVOK;
    }

    KVRESULT ResizeN2(S i, S n) {
        if (!ValidRow(i) || n < 0) return KVERR;
        const S len = N2[i];
        const int d = N2.Capacity(i);
        int c = kvdetail::RowCapacity(n);
        if (c < 0) return KVERR;
        if (c > 0 && c <= d) c = d;
        if (!N2.CanHold(n)) {
            KvExceptionHandler::Notify(1, "Kv2DArray::ResizeN2()");
            return KVERR;
        }
        if (c == 0) {
            FreeRow(i);
            return KVOK;
        }
        if (c != d) {
            const S keep = n < len ? n : len;
            T* old = kOneInPlace && d == 1 ? reinterpret_cast<T*>(rows_[i].bytes) : Pointer(i);
            if (kOneInPlace && c == 1) {
                T one{};
                if (keep > 0) one = old[0];
                if (d > 1) DeleteRow(old, d);
                std::memcpy(rows_[i].bytes, static_cast<const void*>(&one), sizeof one);
            } else if (T* joined = c == 2 * d ? JoinWithFreeNeighbour(old, d, keep) : nullptr) {
                SetPointer(i, joined);
            } else {
                T* row = NewRow(c);
                if (!row) {
                    KvExceptionHandler::Notify(1, "Kv2DArray::ResizeN2()");
                    return KVERR;
                }
                for (S k = 0; k < keep; ++k) row[k] = static_cast<T&&>(old[k]);
                if (!(kOneInPlace && d == 1)) DeleteRow(old, d);
                SetPointer(i, row);
            }
            N2.SetCapacity(i, c);
        }
        total += n - len;
        N2.Set(i, n);
        return KVOK;
    }

    [[gnu::always_inline]] KVRESULT IncrementN2(S i) {
        if (!ValidRow(i)) return KVERR;
        const S len = N2[i];
        if (len < N2.Capacity(i)) {
            if (!N2.CanHold(len + 1)) {
                KvExceptionHandler::Notify(1, "Kv2DArray::ResizeN2()");
                return KVERR;
            }
            N2.Set(i, len + 1);
            ++total;
            return KVOK;
        }
        return ResizeN2(i, len + 1);
    }

    [[gnu::always_inline]] KVRESULT DecrementN2(S i) {
        if (!ValidRow(i)) return KVERR;
        const S len = N2[i];
        if (len == 0) {
            KvPrintf::PrintTo(nullptr, "%s %d\n", "Kv2DArray::DecrementN2()", __LINE__);
            KvPrintf::PrintTo(nullptr, "  Size is already zero.\n");
            return KVERR;
        }
        const S m = len - 1;
        if (m > 0) {
            N2.Set(i, m);
            --total;
            return KVOK;
        }
        return ResizeN2(i, m);
    }

    KVRESULT Append(S i, const T& x) {
        if (!ValidRow(i)) return KVERR;
        T aside = x;
        const S len = N2[i];
        if (!IncrementN2(i)) return KVERR;
        Row(i)[len] = static_cast<T&&>(aside);
        return KVOK;
    }

    KVRESULT Insert(S i, S pos, const T& x) {
        if (!ValidRow(i)) return KVERR;
        if (pos < 0) pos = 0;
        const S len = N2[i];
        if (pos >= len) return Append(i, x);
        T aside = x;
        if (!IncrementN2(i)) return KVERR;
        T* row = Row(i);
        for (S k = len; k > pos; --k) row[k] = static_cast<T&&>(row[k - 1]);
        row[pos] = static_cast<T&&>(aside);
        return KVOK;
    }

    KVRESULT Delete(S i, S pos) {
        if (!ValidRow(i)) return KVERR;
        const S len = N2[i];
        if (pos < 0 || pos >= len) return KVERR;
        T* row = Row(i);
        for (S k = pos; k + 1 < len; ++k) row[k] = static_cast<T&&>(row[k + 1]);
        if (!DecrementN2(i)) {
            // The smaller row could not be had: keep the larger one.
            N2.Set(i, len - 1);
            --total;
        }
        return KVOK;
    }

    void Swap(Kv2DArray& o) {
        std::swap(N1, o.N1);
        N2.Swap(o.N2);
        std::swap(rows_, o.rows_);
        std::swap(total, o.total);
        std::swap(pools_, o.pools_);
        std::swap(pooling_, o.pooling_);
    }

    void CleanUp() {
        for (S i = 0; i < N1; ++i) FreeRow(i);
        KvDeleteBlock(rows_);
        N2.Free();
        rows_ = nullptr;
        N1 = 0;
        total = 0;
        ReleasePools();
    }

private:
    // Rows of up to kPoolBytes come from the pools.
    static constexpr size_t kPoolBytes = 256;
    static constexpr int kPoolCount = 9;  // capacities 1, 2, 4, ..., 256
    static constexpr size_t kChunkAlign = alignof(std::max_align_t);
    static constexpr size_t kChunkHeader = (sizeof(void*) + kChunkAlign - 1) / kChunkAlign * kChunkAlign;
    static constexpr size_t kMaxChunkBytes = size_t(1) << 16;

    struct Pool {
        unsigned char* freeRow = nullptr;  // chained through each free row's first bytes
        unsigned char* chunks = nullptr;   // chained through each chunk's header
        unsigned char* next = nullptr;     // the next row to carve from the newest chunk
        size_t left = 0;                   // rows still to carve there
        size_t chunkRows = 4;              // rows of the next chunk
    };
    Pool* pools_ = nullptr;  // kPoolCount of them, made with the first pooled row
    bool pooling_ = false;

    static constexpr bool kOneInPlace =
        std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(void*) && alignof(T) <= alignof(void*);
    // A row's pointer, or with kOneInPlace its only element.
    struct RowPlace {
        alignas(void*) unsigned char bytes[sizeof(void*)];
    };
    RowPlace* rows_ = nullptr;

    T* Pointer(S i) const {
        T* p;
        std::memcpy(&p, rows_[i].bytes, sizeof p);
        return p;
    }
    void SetPointer(S i, T* p) { std::memcpy(rows_[i].bytes, &p, sizeof p); }

    bool Pooled(int cap) const { return pooling_ && static_cast<size_t>(cap) * sizeof(T) <= kPoolBytes; }
    static size_t SlotBytes(int cap) {
        const size_t b = static_cast<size_t>(cap) * sizeof(T);
        const size_t a = alignof(T) > alignof(void*) ? alignof(T) : alignof(void*);
        return ((b > sizeof(void*) ? b : sizeof(void*)) + a - 1) / a * a;
    }
    static int PoolOf(int cap) { return cap <= 1 ? 0 : std::bit_width(static_cast<unsigned>(cap - 1)); }

    T* NewRow(int cap) {
        if (!Pooled(cap)) return KvNewBlock<T>(static_cast<size_t>(cap));
        unsigned char* slot = pools_ ? pools_[PoolOf(cap)].freeRow : nullptr;
        if (slot) {
            std::memcpy(&pools_[PoolOf(cap)].freeRow, slot, sizeof slot);
        } else {
            slot = CarveRow(cap);
            if (!slot) return nullptr;
        }
        T* row = reinterpret_cast<T*>(slot);
        std::uninitialized_default_construct_n(row, cap);
        return row;
    }
    // A pooled row no free one serves, from the pool's newest chunk; kept
    // out of line so the reuse above stays small where it is inlined.
    [[gnu::noinline]] unsigned char* CarveRow(int cap) {
        if (!pools_) {
            pools_ = KvNewBlock<Pool>(kPoolCount);
            if (!pools_) return nullptr;
        }
        Pool& p = pools_[PoolOf(cap)];
        if (p.left == 0) {
            const size_t bytes = SlotBytes(cap);
            unsigned char* chunk = KvNewBlock<unsigned char>(kChunkHeader + p.chunkRows * bytes);
            if (!chunk) return nullptr;
            std::memcpy(chunk, &p.chunks, sizeof p.chunks);
            p.chunks = chunk;
            p.next = chunk + kChunkHeader;
            p.left = p.chunkRows;
            if (2 * p.chunkRows * bytes <= kMaxChunkBytes) p.chunkRows *= 2;
        }
        unsigned char* slot = p.next;
        p.next += SlotBytes(cap);
        --p.left;
        return slot;
    }

    // A pooled row of cap whose neighbour in memory is the last row freed
    // of that pool grows over it to twice cap, its values first, the rest
    // default: keys counted up fill the buckets in turn, so the rows a
    // bucket leaves as it grows would otherwise wait for buckets that no
    // longer come. Null when the neighbour is not free.
    T* JoinWithFreeNeighbour(T* row, int cap, S keep) {
        if constexpr (!std::is_trivially_copyable_v<T>) {
            return nullptr;
        } else {
            if (cap < 2 || !Pooled(2 * cap) || SlotBytes(2 * cap) != 2 * SlotBytes(cap)) return nullptr;
            Pool& p = pools_[PoolOf(cap)];
            unsigned char* spare = p.freeRow;
            if (!spare) return nullptr;
            const uintptr_t at = reinterpret_cast<uintptr_t>(row), next = reinterpret_cast<uintptr_t>(spare);
            const size_t bytes = SlotBytes(cap);
            T* joined;
            unsigned char* after;
            std::memcpy(&after, spare, sizeof after);
            if (next + bytes == at) {
                joined = reinterpret_cast<T*>(spare);
                std::memmove(static_cast<void*>(joined), static_cast<const void*>(row), static_cast<size_t>(keep) * sizeof(T));
            } else if (at + bytes == next) {
                joined = row;
            } else {
                return nullptr;
            }
            p.freeRow = after;
            std::uninitialized_default_construct_n(joined + keep, 2 * cap - keep);
            return joined;
        }
    }

    void DeleteRow(T* row, int cap) {
        if (!row) return;
        if (!Pooled(cap)) {
            KvDeleteBlock(row);
            return;
        }
        std::destroy_n(row, cap);
        Pool& p = pools_[PoolOf(cap)];
        unsigned char* slot = reinterpret_cast<unsigned char*>(row);
        std::memcpy(slot, &p.freeRow, sizeof p.freeRow);
        p.freeRow = slot;
    }

    void ReleasePools() {
        if (!pools_) return;
        for (int k = 0; k < kPoolCount; ++k) {
            for (unsigned char* c = pools_[k].chunks; c;) {
                unsigned char* prev;
                std::memcpy(&prev, c, sizeof prev);
                KvDeleteBlock(c);
                c = prev;
            }
        }
        KvDeleteBlock(pools_);
        pools_ = nullptr;
    }

    bool ValidRow(S i) const { return i >= 0 && i < N1; }

    void FreeRow(S i) {
        const int cap = N2.Capacity(i);
        if (cap > 0 && !(kOneInPlace && cap == 1)) DeleteRow(Pointer(i), cap);
        SetPointer(i, nullptr);
        total -= N2[i];
        N2.Set(i, 0);
        N2.SetCapacity(i, 0);
    }
};

template <typename T>
class KvHashTable {
public:
    struct HashElement {
        uint32_t key = 0;
        T value{};
    };

    // The bucket store holds at most this many rows.
    static constexpr int64_t kMaxBuckets = int64_t(1) << 30;

    int autoResize = 1;
    int64_t minBucket = 0;
    int64_t maxBucket = 0;
    int64_t nBucket;
    int64_t nElement = 0;
    Kv2DArray<HashElement, int> buckets;
    const char* name = "";

    // poolShortRows: see Kv2DArray; for large tables whose buckets stay short.
    explicit KvHashTable(int64_t n = 16, bool poolShortRows = false) : nBucket(Clamp(n)) {
        buckets.SetPooling(poolShortRows);
        if (!buckets.ResizeN1(static_cast<int>(nBucket))) nBucket = 0;
    }
    KvHashTable(const KvHashTable&) = delete;
    KvHashTable& operator=(const KvHashTable&) = delete;

    // Stores the pair; a key may be stored more than once.
    KVRESULT AddElement(uint32_t key, const T& value) {
        if (!Insert(key, value, false)) return KVERR;
        ++nElement;
        Grow();
        return KVOK;
    }

    // Overwrites the value of an element with the key, else adds the pair.
    KVRESULT UpdateElement(uint32_t key, const T& value) {
        bool added = false;
        if (!Insert(key, value, true, &added)) return KVERR;
        if (added) {
            ++nElement;
            Grow();
        }
        return KVOK;
    }

    // The key's bucket row, with (bucket, slot) in handle; null and (-1, -1)
    // when the key is absent.
    HashElement* FindSlot(uint32_t key, int64_t handle[2]) const {
        int64_t slot = -1;
        const int b = BucketOf(key);
        if (b >= 0) slot = Search(b, key);
        handle[0] = slot >= 0 ? b : -1;
        handle[1] = slot;
        return slot >= 0 ? buckets.Row(b) : nullptr;
    }

    // The value stored under the key; T{} (null for pointers) when absent.
    T FindElement(uint32_t key) const {
        int64_t h[2];
        HashElement* row = FindSlot(key, h);
        return row ? row[h[1]].value : T{};
    }
    KVRESULT FindElement(uint32_t key, T* value) const {
        int64_t h[2];
        HashElement* row = FindSlot(key, h);
        if (!row) return KVERR;
        *value = row[h[1]].value;
        return KVOK;
    }

    // Removes one element of the key; the value is not compared.
    KVRESULT DeleteElement(uint32_t key, const T& /*value*/ = T{}) {
        int64_t h[2];
        if (!FindSlot(key, h)) {
            KvErrorPrintf("KvHashTable::DeleteElement()\n");
            KvErrorPrintf("  Element not found\n");
            return KVERR;
        }
        buckets.Delete(static_cast<int>(h[0]), static_cast<int>(h[1]));
        --nElement;
        Shrink();
        return KVOK;
    }

    // Rehashes into max(n, 1) buckets, the elements re-added bucket by bucket
    // in their stored order. Without storage for the new buckets the table
    // stays as it is.
    KVRESULT Resize(int64_t n) {
        n = Clamp(n);
        Kv2DArray<HashElement, int> old;  // the new store, until the swap
        old.SetPooling(buckets.IsPooling());
        if (!old.ResizeN1(static_cast<int>(n))) return KVERR;
        old.Swap(buckets);
        nBucket = n;
        nElement = 0;
        const int saved = autoResize;
        autoResize = 0;
        for (int b = 0; b < old.N1; ++b) {
            for (int s = 0; s < old.N2[b]; ++s) AddElement(old.Row(b)[s].key, old.Row(b)[s].value);
            old.ResizeN2(b, 0);  // give the old row back as soon as it is copied
        }
        autoResize = saved;
        return KVOK;
    }

    void CleanUp() {
        for (int b = 0; b < buckets.N1; ++b) buckets.ResizeN2(b, 0);
        nElement = 0;
    }

    void EnableAutoResizing(int64_t min, int64_t max) {
        autoResize = 1;
        minBucket = min;
        maxBucket = max;
    }
    void EnableAutoResizing() { EnableAutoResizing(0, 0); }

    // Iteration in bucket order, each bucket in ascending key order.
    KVRESULT RewindElementIterator(int64_t handle[2]) const { return NextBucketFrom(0, handle); }
    KVRESULT FindNextElement(int64_t handle[2]) const {
        const int64_t b = handle[0], s = handle[1];
        if (b < 0 || b >= buckets.N1 || s < 0 || s >= buckets.N2[b]) return RewindElementIterator(handle);
        if (s + 1 < buckets.N2[b]) {
            handle[1] = s + 1;
            return KVOK;
        }
        return NextBucketFrom(b + 1, handle);
    }
    // Starts loading the key's bucket row, for a lookup a little later.
    [[gnu::always_inline]] void Prefetch(uint32_t key) const {
        const int b = BucketOf(key);
        if (b >= 0) __builtin_prefetch(buckets.Row(b));
    }
    // The same in two steps, neither waiting on memory: the bucket's length
    // and place first, its row once those are in.
    [[gnu::always_inline]] void PrefetchBucket(uint32_t key) const {
        const int b = BucketOf(key);
        if (b >= 0) buckets.PrefetchPlace(b);
    }
    [[gnu::always_inline]] void PrefetchRow(uint32_t key) const {
        const int b = BucketOf(key);
        if (b >= 0) buckets.PrefetchRow(b);
    }
    // The element at an iteration handle, null for a handle that is not a position.
    HashElement* GetElement(const int64_t handle[2]) const {
        const int64_t b = handle[0], s = handle[1];
        if (b < 0 || b >= buckets.N1 || s < 0 || s >= buckets.N2[b]) return nullptr;
        return &buckets.Row(b)[s];
    }

private:
    static int64_t Clamp(int64_t n) { return n < 1 ? 1 : n > kMaxBuckets ? kMaxBuckets : n; }

    int BucketOf(uint32_t key) const {
        return nBucket > 0 ? static_cast<int>(static_cast<uint64_t>(key) % static_cast<uint64_t>(nBucket)) : -1;
    }

    // Binary search of a non-empty bucket: lo and hi with key(lo) <= key <= key(hi)
    // when the key lies within the bucket's range.
    static void Bisect(const HashElement* row, int len, uint32_t key, int* lo_out, int* hi_out) {
        int lo = 0, hi = len - 1;
        while (hi - lo > 1) {
            int mid = (lo + hi) / 2;
            if (key < row[mid].key)
                hi = mid;
            else
                lo = mid;
        }
        *lo_out = lo;
        *hi_out = hi;
    }

    int64_t Search(int b, uint32_t key) const {
        const int len = buckets.N2[b];
        if (len == 0) return -1;
        const HashElement* row = buckets.Row(b);
        int lo, hi;
        Bisect(row, len, key, &lo, &hi);
        if (row[lo].key == key) return lo;
        if (row[hi].key == key) return hi;
        return -1;
    }

    KVRESULT Insert(uint32_t key, const T& value, bool update, bool* added = nullptr) {
        const int b = BucketOf(key);
        if (b < 0) return KVERR;
        const int len = buckets.N2[b];
        const HashElement e{key, value};
        HashElement* row = len > 0 ? buckets.Row(b) : nullptr;
        KVRESULT ok;
        if (len == 0 || key > row[len - 1].key) {
            ok = buckets.Append(b, e);
        } else if (key < row[0].key) {
            ok = buckets.Insert(b, 0, e);
        } else {
            int lo, hi;
            Bisect(row, len, key, &lo, &hi);
            if (update && row[lo].key == key) {
                row[lo].value = value;
                return KVOK;
            }
            if (update && row[hi].key == key) {
                row[hi].value = value;
                return KVOK;
            }
            ok = buckets.Insert(b, hi, e);
        }
        if (ok && added) *added = true;
        return ok;
    }

    void Grow() {
        if (autoResize != 1) return;
        if (minBucket == 0 && maxBucket == 0) {
            if (4 * nBucket < nElement) Resize(nElement);
        } else if (nBucket < maxBucket && 4 * nBucket < nElement) {
            Resize(2 * nBucket < maxBucket ? 2 * nBucket : maxBucket);
        }
    }

    void Shrink() {
        if (autoResize != 1) return;
        if (minBucket == 0 && maxBucket == 0) {
            if (nElement < nBucket / 4) Resize(nElement > 1 ? nElement : 1);
        } else if (minBucket < nBucket && nElement < nBucket) {
            Resize(nBucket / 2 > minBucket ? nBucket / 2 : minBucket);
        }
    }

    KVRESULT NextBucketFrom(int64_t b, int64_t handle[2]) const {
        for (; b < buckets.N1; ++b) {
            if (buckets.N2[b] > 0) {
                handle[0] = b;
                handle[1] = 0;
                return KVOK;
            }
        }
        handle[0] = handle[1] = -1;
        return KVERR;
    }
};
