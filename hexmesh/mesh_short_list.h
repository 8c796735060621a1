#pragma once
// A list of plain values for records held by the million, most of whose
// lists stay short: up to N values sit in the record itself, longer lists
// move to a heap block. The place for the values doubles as the block
// pointer, so a list costs 8 + N * sizeof(T) bytes (4 + ... when the
// capacity follows from the count alone, CountedCapacity) and no heap
// block at all while it is short.

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "foundation/array.h"
#include "foundation/memory.h"
#include "foundation/printf.h"
#include "foundation/types.h"

namespace kvdetail {

// The block capacities of a list whose capacity follows its count: u, 2u,
// 3u, 4u, 6u, 8u, 12u, ... (u, the block unit, at least n): long lists (a
// node's) waste a sixth on average, not a quarter. Each block takes in the
// room the allocator would leave unused behind it anyway (its blocks come in
// 16-byte steps less an 8-byte header), so a list of size values grows out
// of a block no sooner than the bytes it holds run out.
template <size_t Size, int U>
struct BlockSteps {
    static constexpr int64_t Filled(int64_t c) {
        const int64_t bytes = c * static_cast<int64_t>(Size);
        const int64_t room = ((bytes + 8 + 15) & ~int64_t(15)) - 8;
        return (room < 24 ? 24 : room) / static_cast<int64_t>(Size);
    }
    static constexpr int kMax = 64;
    struct Table {
        int32_t cap[kMax] = {};
        int n = 0;
    };
    static constexpr Table Make() {
        Table t;
        for (int64_t m = 1; t.n < kMax; m = m == 1 ? 2 : (m & (m - 1)) == 0 ? m + m / 2 : m / 3 * 4) {
            const int64_t c = Filled(U * m);
            t.cap[t.n++] = c >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(c);
            if (c >= INT32_MAX) break;
        }
        return t;
    }
    static constexpr Table kTable = Make();
    // The capacity of each count below kDirect, read straight off: a
    // node's lists ask at every append and removal.
    static constexpr int kDirect = 128;
    struct Direct {
        uint16_t cap[kDirect] = {};
    };
    static constexpr Direct MakeDirect() {
        Direct d;
        for (int c = 0; c < kDirect; ++c) {
            int i = 0;
            while (i + 1 < kTable.n && kTable.cap[i] < c) ++i;
            d.cap[c] = static_cast<uint16_t>(kTable.cap[i]);
        }
        return d;
    }
    static constexpr Direct kDirectTable = MakeDirect();
};

// Moves between blocks are of a few values (a face's two tets, a node's
// dozen): up to 32 bytes go as overlapping word moves in line rather than
// through the library's call. dst and src never overlap.
template <typename T>
[[gnu::always_inline]] inline void CopyFew(T* dst, const T* src, int32_t n) {
    auto* d = reinterpret_cast<unsigned char*>(dst);
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    const size_t bytes = static_cast<size_t>(n) * sizeof(T);
    if (bytes > 32 || bytes < 4) {
        if (bytes > 0) std::memcpy(d, s, bytes);
    } else if (bytes > 16) {
        uint64_t w[4];
        std::memcpy(&w[0], s, 16);
        std::memcpy(&w[2], s + bytes - 16, 16);
        std::memcpy(d, &w[0], 16);
        std::memcpy(d + bytes - 16, &w[2], 16);
    } else if (bytes >= 8) {
        uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + bytes - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + bytes - 8, &b, 8);
    } else {
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + bytes - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + bytes - 4, &b, 4);
    }
}

// n values of T() from p, the same way for a few values of 4 or 8 bytes.
template <typename T>
[[gnu::always_inline]] inline void FillFew(T* p, int32_t n) {
    if constexpr (sizeof(T) == 4 || sizeof(T) == 8) {
        const T v = T();
        uint64_t w;
        if constexpr (sizeof(T) == 4) {
            uint32_t x;
            std::memcpy(&x, &v, 4);
            w = uint64_t{x} << 32 | x;
        } else {
            std::memcpy(&w, &v, 8);
        }
        auto* d = reinterpret_cast<unsigned char*>(p);
        const size_t bytes = static_cast<size_t>(n) * sizeof(T);
        if (bytes >= 8 && bytes <= 32) {
            if (bytes > 16) {
                std::memcpy(d + 8, &w, 8);
                std::memcpy(d + bytes - 16, &w, 8);
            }
            std::memcpy(d, &w, 8);
            std::memcpy(d + bytes - 8, &w, 8);
            return;
        }
        if (bytes == 4) {
            std::memcpy(d, &w, 4);
            return;
        }
    }
    for (int32_t i = 0; i < n; ++i) p[i] = T();
}

// A stored capacity, or one that follows from the count.
template <bool Stored>
struct ShortListCapacity {
    int32_t capacity = 0;
    template <size_t, int, int>
    int32_t Get(int32_t) const {
        return capacity;
    }
    void Put(int32_t c) { capacity = c; }
};
template <>
struct ShortListCapacity<false> {
    // n in place, else the first block step that holds the count.
    template <size_t Size, int N, int U>
    static int32_t Get(int32_t count) {
        if (count <= N) return N;
        if (count < BlockSteps<Size, U>::kDirect) return BlockSteps<Size, U>::kDirectTable.cap[count];
        const auto& t = BlockSteps<Size, U>::kTable;
        int i = 0;
        while (i + 1 < t.n && t.cap[i] < count) ++i;
        return t.cap[i];
    }
    void Put(int32_t) {}
};

// A few spare blocks of each of a list type's smaller heap sizes, per
// thread: a flip puts a seventh tet on an edge or a third on a face for a
// moment, and a node's lists step up and back down, so lists cross block
// sizes both ways over and over. A block kept here costs a push and a pop
// where the allocator would pay a malloc and a free. Class c holds blocks
// of one capacity, which the list names.
template <typename T, int Classes>
class SpareBlocks {
    static constexpr int kKeep = 8;
    struct Held {
        T* block[Classes][kKeep];
        int n[Classes] = {};
        bool gone = false;
        // Lists that outlive the thread's objects (statics of the main
        // thread) give their blocks straight back.
        ~Held() {
            for (int c = 0; c < Classes; ++c)
                while (n[c] > 0) KvDeleteBlock(block[c][--n[c]]);
            gone = true;
        }
    };
    static Held& Stack() {
        thread_local Held held;
        return held;
    }

public:
    // A block of cap in class c with items [n, cap) as a new block has
    // them, or null (an injected failure or storage exhausted).
    static T* New(int c, int32_t cap, int32_t n) {
        if (KvAllocationShouldFail()) return nullptr;
        Held& h = Stack();
        if (h.n[c] == 0) return new (std::nothrow) T[static_cast<size_t>(cap)];
        T* block = h.block[c][--h.n[c]];
        FillFew(block + n, cap - n);
        return block;
    }
    static void Delete(int c, T* block) {
        Held& h = Stack();
        if (h.gone || h.n[c] == kKeep)
            KvDeleteBlock(block);
        else
            h.block[c][h.n[c]++] = block;
    }
};

}  // namespace kvdetail

// Unit: with a capacity that follows the count, the smallest block and the
// step of the larger ones (N by default). Count: a 16-bit count leaves two
// bytes of tail room that a record can fill through [[no_unique_address]].
template <typename T, int N, bool StoredCapacity = true, int Unit = N, typename Count = int32_t>
class KvMeshShortList {
    static_assert(std::is_trivially_copyable_v<T>, "values are moved as bytes");
    static_assert(N >= 1, "at least one value in place");
    static_assert(Unit >= N && (Unit == N || !StoredCapacity), "a block unit only for a counted capacity");
    static_assert(std::is_same_v<Count, int32_t> || std::is_same_v<Count, uint16_t>, "a 32-bit or 16-bit count");
    static constexpr size_t kPlace = N * sizeof(T) > sizeof(void*) ? N * sizeof(T) : sizeof(void*);
    static constexpr int32_t kMaxCount = std::numeric_limits<Count>::max();
    // Spare blocks are kept for the heap capacities below kSpareCap: the
    // first block of a stored capacity, the block steps of a counted one.
    using Steps = kvdetail::BlockSteps<sizeof(T), Unit>;
    static constexpr int32_t kSpareCap = StoredCapacity ? 2 * N + 1 : Steps::kDirect;
    struct SpareClasses {
        int8_t of[kSpareCap] = {};
        int n = 0;
    };
    static constexpr SpareClasses MakeSpareClasses() {
        SpareClasses s;
        for (int32_t c = 0; c < kSpareCap; ++c) s.of[c] = -1;
        if (StoredCapacity) {
            s.of[2 * N] = 0;
            s.n = 1;
            return s;
        }
        for (int i = 0; i < Steps::kTable.n && Steps::kTable.cap[i] < kSpareCap; ++i)
            if (Steps::kTable.cap[i] > N) s.of[Steps::kTable.cap[i]] = static_cast<int8_t>(s.n++);
        return s;
    }
    static constexpr SpareClasses kSpareClasses = MakeSpareClasses();
    using Spares = kvdetail::SpareBlocks<T, kSpareClasses.n>;
    static int SpareClass(int32_t cap) { return cap < kSpareCap ? kSpareClasses.of[cap] : -1; }

public:
    using value_type = T;
    using size_type = int32_t;

    KvMeshShortList() { cap_.Put(N); }
    ~KvMeshShortList() { ReleaseHeap(); }
    KvMeshShortList(const KvMeshShortList& o) : KvMeshShortList() { Set(o.count_, o.Items()); }
    KvMeshShortList& operator=(const KvMeshShortList& o) {
        if (this != &o) Set(o.count_, o.Items());
        return *this;
    }
    KvMeshShortList(KvMeshShortList&& o) noexcept : KvMeshShortList() { Take(o); }
    KvMeshShortList& operator=(KvMeshShortList&& o) noexcept {
        if (this != &o) {
            ReleaseHeap();
            Take(o);
        }
        return *this;
    }

    int32_t GetN() const { return count_; }
    int32_t GetCapacity() const { return Capacity(); }
    bool IsInPlace() const { return !OnHeap(); }
    T* GetArray() { return Items(); }
    const T* GetArray() const { return Items(); }
    T& operator[](int64_t i) { return Items()[i]; }
    const T& operator[](int64_t i) const { return Items()[i]; }
    T* begin() { return Items(); }
    T* end() { return Items() + count_; }
    const T* begin() const { return Items(); }
    const T* end() const { return Items() + count_; }

    KVRESULT Append(const T& value) {
        if constexpr (kMaxCount < INT32_MAX) {
            if (count_ == kMaxCount) {
                KvErrorPrintf("KvTightArray::Append()\n  Too many values.\n");
                return KVERR;
            }
        }
        if (count_ == Capacity()) {
            const T aside = value;  // value may be one of ours
            if (!Reallocate(Grown(count_ + 1), "KvTightArray::Alloc()")) return KVERR;
            ++count_;  // first: a capacity that follows the count must see the block
            Items()[count_ - 1] = aside;
            return KVOK;
        }
        Items()[count_++] = value;
        return KVOK;
    }

    // n values copied from source (left as they are when source is null).
    KVRESULT Set(int32_t n, const T* source) {
        if (n < 0 || n > kMaxCount) return KVERR;
        if (source && n > 0 && source >= Items() && source < Items() + count_) {
            KvMeshShortList copy;
            if (!copy.Set(n, source)) return KVERR;
            *this = static_cast<KvMeshShortList&&>(copy);
            return KVOK;
        }
        const int32_t old = Capacity();
        if (n > old) {
            if (!Reallocate(Grown(n), "KvTightArray::Alloc()")) {
                KvErrorPrintf("KvTightArray::Set()\n  Low Memory Warning!!\n");
                return KVERR;
            }
            count_ = static_cast<Count>(n);
        } else {
            count_ = n < count_ ? static_cast<Count>(n) : count_;
            if constexpr (!StoredCapacity) ShrinkFrom(old);
            count_ = static_cast<Count>(n);
        }
        if (source && n > 0)
            std::memcpy(static_cast<void*>(Items()), static_cast<const void*>(source), static_cast<size_t>(n) * sizeof(T));
        return KVOK;
    }

    // Removes value i keeping the order of the rest.
    KVRESULT Delete(int64_t i) {
        if (i < 0 || i >= count_) return KVERR;
        const int32_t old = Capacity();
        T* items = Items();
        std::memmove(static_cast<void*>(items + i), static_cast<const void*>(items + i + 1),
                     static_cast<size_t>(count_ - 1 - i) * sizeof(T));
        --count_;
        ShrinkFrom(old);
        return KVOK;
    }
    // Removes value i by moving the last one into its place.
    KVRESULT DeleteBySwapping(int64_t i) {
        if (i < 0 || i >= count_) return KVERR;
        const int32_t old = Capacity();
        T* items = Items();
        if (i != count_ - 1) items[i] = items[count_ - 1];
        --count_;
        ShrinkFrom(old);
        return KVOK;
    }

    // Back in place when the values fit; a stored capacity halves while at
    // most half used, a counted one follows the count.
    KVRESULT Shrink() { return ShrinkFrom(Capacity()); }

private:
    // old: the capacity before the count last went down.
    KVRESULT ShrinkFrom(int32_t old) {
        if (old <= N) return KVOK;
        int32_t want;
        if constexpr (StoredCapacity) {
            if (count_ <= N)
                want = N;
            else if (count_ >= old / 2)
                return KVOK;
            else
                for (want = old / 2; want > 2 * N && want >= 2 * count_;) want /= 2;
        } else {
            want = kvdetail::ShortListCapacity<false>::template Get<sizeof(T), N, Unit>(count_);
        }
        if (want == old) return KVOK;
        return Reallocate(want, "KvTightArray::Shrink()", old) ? KVOK : KVERR;
    }
    int32_t Capacity() const { return cap_.template Get<sizeof(T), N, Unit>(count_); }
    bool OnHeap() const {
        if constexpr (StoredCapacity) return cap_.capacity > N;
        return count_ > N;  // the same test, without working out the capacity
    }
    T* Heap() const {
        T* p;
        std::memcpy(&p, place_, sizeof p);
        return p;
    }
    T* Items() { return OnHeap() ? Heap() : reinterpret_cast<T*>(place_); }
    const T* Items() const { return OnHeap() ? Heap() : reinterpret_cast<const T*>(place_); }
    void ReleaseHeap() {
        if (OnHeap()) DeleteBlock(Heap(), Capacity());
    }
    static void DeleteBlock(T* block, int32_t cap) {
        if (const int c = SpareClass(cap); c >= 0)
            Spares::Delete(c, block);
        else
            KvDeleteBlock(block);
    }
    int32_t Grown(int32_t n) const {
        if constexpr (!StoredCapacity) return kvdetail::ShortListCapacity<false>::template Get<sizeof(T), N, Unit>(n);
        int32_t c = Capacity() > N ? 2 * Capacity() : 2 * N;
        while (c < n) c *= 2;
        return c;
    }
    void Take(KvMeshShortList& o) {
        std::memcpy(place_, o.place_, kPlace);
        count_ = o.count_;
        cap_ = o.cap_;
        o.count_ = 0;
        o.cap_.Put(N);
    }

    // Moves the values to a block of cap (into place when cap <= N). With a
    // capacity that follows the count, the block held now is `old`.
    bool Reallocate(int32_t cap, const char* who, int32_t old = -1) {
        const bool wasHeap = old >= 0 ? old > N : OnHeap();
        const int32_t had = old >= 0 ? old : Capacity();
        T* from = wasHeap ? Heap() : reinterpret_cast<T*>(place_);
        T* block = nullptr;
        if (cap > N) {
            const int c = SpareClass(cap);
            if (c < 0) {
                block = kvdetail::MovedBlock<T, int32_t>(who, cap, from, count_);
            } else if ((block = Spares::New(c, cap, count_))) {
                kvdetail::CopyFew(block, from, count_);
            } else {
                KvExceptionHandler::Notify(1, who);
            }
            if (!block) {
                KvErrorPrintf("%s\n", who);
                KvErrorPrintf("  Out of memory!!!\n");
                return false;
            }
        } else if (wasHeap) {
            // At most N values come back in place; the bound spelt out for the compiler.
            kvdetail::CopyFew(reinterpret_cast<T*>(place_), from, count_ < N ? count_ : N);
        }
        if (wasHeap) DeleteBlock(from, had);
        if (block) std::memcpy(place_, &block, sizeof block);
        cap_.Put(cap > N ? cap : N);
        return true;
    }

    // The count last, so that a 16-bit one leaves its tail room free.
    alignas(alignof(T)) unsigned char place_[kPlace];
    Count count_ = 0;
    [[no_unique_address]] kvdetail::ShortListCapacity<StoredCapacity> cap_;
};
