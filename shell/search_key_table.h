#pragma once
// Values by search key for the shell's search table, in one open-addressed
// array (linear probing, at most three quarters full). A shell edit adds and
// removes several keys; a table of a row per bucket made and freed a heap
// block for most of them, which was much of the time of large repairs.

#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/exception.h"
#include "foundation/huge_pages.h"
#include "foundation/memory.h"
#include "foundation/types.h"

// Slots of values that are never stored null (pointers, and types that say
// so with kNullMarksEmpty and IsNull()) are a key and the value on 4-byte
// bounds, 12 bytes for a pointer: a null value marks an empty slot. Other
// values have a word of their own for it.
template <typename T, typename = void>
struct KvShellKeySlot {
    static constexpr bool kNullMarksEmpty = std::is_pointer_v<T>;
};
template <typename T>
struct KvShellKeySlot<T, std::enable_if_t<T::kNullMarksEmpty>> {
    static constexpr bool kNullMarksEmpty = true;
};

// Keys that are sums of others (the edge table's) fall on a few strides:
// Fibonacci hashing alone lines them up into probe runs of dozens of slots.
// Such a value type says kMixedKeys, and its keys are mixed once more.
template <typename T, typename = void>
struct KvShellKeyMix {
    static constexpr bool kMixed = false;
};
template <typename T>
struct KvShellKeyMix<T, std::enable_if_t<T::kMixedKeys>> {
    static constexpr bool kMixed = true;
};

template <typename T, bool NullMarksEmpty = KvShellKeySlot<T>::kNullMarksEmpty>
struct KvShellKeyTableSlot {
    uint32_t key;
    uint32_t used;  // 0: empty
    T value;
    bool IsUsed() const { return used != 0; }
    void SetUsed(bool u) { used = u ? 1 : 0; }
    T* Value() { return &value; }
};

template <typename T>
struct __attribute__((packed, aligned(4))) KvShellKeyTableSlot<T, true> {
    uint32_t key;
    T value;
    bool IsUsed() const {
        if constexpr (std::is_pointer_v<T>)
            return value != nullptr;
        else
            return !value.IsNull();
    }
    void SetUsed(bool u) {
        if (!u) std::memset(static_cast<void*>(Value()), 0, sizeof(T));
    }
    T* Value() { return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(this) + sizeof(uint32_t)); }
};

template <typename T>
class KvShellKeyTable {
    static_assert(std::is_trivially_copyable_v<T>, "values are moved as bytes");

public:
    using Slot = KvShellKeyTableSlot<T>;
    static constexpr bool kNullMarksEmpty = KvShellKeySlot<T>::kNullMarksEmpty;

    const char* name = "";
    int64_t nElement = 0;
    int64_t nBucket = 0;  // slots
    // The slot count does not fall below minBucket; an upper bound would not
    // hold the elements, so maxBucket is only kept for the caller.
    int64_t minBucket = 0;
    int64_t maxBucket = 0;

    // Room for about n elements before the first growth.
    explicit KvShellKeyTable(int64_t n) { Allocate(SlotsFor(n)); }
    ~KvShellKeyTable() { Free(slots_, onChunk_); }
    KvShellKeyTable(const KvShellKeyTable&) = delete;
    KvShellKeyTable& operator=(const KvShellKeyTable&) = delete;

    // Stores the pair; a key may be stored more than once. A null value is
    // refused where null marks empty slots.
    KVRESULT AddElement(uint32_t key, const T& value) {
        if constexpr (kNullMarksEmpty) {
            Slot probe{};
            *probe.Value() = value;
            if (!probe.IsUsed()) return KVERR;
        }
        if (4 * (nElement + 1) > 3 * nBucket && !Rehash(nBucket > 0 ? 2 * nBucket : 16)) return KVERR;
        Slot* s = Stop<false>(key);
        s->key = key;
        *s->Value() = value;
        s->SetUsed(true);
        ++nElement;
        return KVOK;
    }

    // The value stored under the key; when the key is absent, make() gives
    // one, which goes where AddElement would put it (the search has found
    // the place), and `added` is set. Null when the key is absent and the
    // made value is refused (null where null marks empty slots) or no room
    // is had for it: the caller takes back what make() did.
    template <typename F>
    T* FindOrAdd(uint32_t key, F make, bool& added) {
        added = false;
        Slot* s = nullptr;
        if (nBucket > 0) {
            s = Stop<true>(key);
            if (s->IsUsed()) return s->Value();
        }
        const T value = make();
        if constexpr (kNullMarksEmpty) {
            Slot probe{};
            *probe.Value() = value;
            if (!probe.IsUsed()) return nullptr;
        }
        if (4 * (nElement + 1) > 3 * nBucket) {
            if (!Rehash(nBucket > 0 ? 2 * nBucket : 16)) return nullptr;
            s = Stop<false>(key);
        }
        s->key = key;
        *s->Value() = value;
        s->SetUsed(true);
        ++nElement;
        added = true;
        return s->Value();
    }

    // The value stored under the key, or null when the key is absent.
    T* FindValue(uint32_t key) const {
        Slot* s = FindSlot(key);
        return s ? s->Value() : nullptr;
    }
    // Asks for the key's home slot ahead of a look-up; the table is untouched.
    void PrefetchHome(uint32_t key) const {
        if (nBucket > 0) __builtin_prefetch(&slots_[Home(key)]);
    }
    // The value stored under the key; T{} (null for pointers) when absent.
    T FindElement(uint32_t key) const {
        const T* v = FindValue(key);
        return v ? *v : T{};
    }

    // Removes one element of the key.
    KVRESULT DeleteElement(uint32_t key) {
        Slot* s = FindSlot(key);
        if (!s) return KVERR;
        // Backward shift: later slots of the run move up unless they sit at
        // or after their home between the gap and themselves.
        Slot* gap = s;
        for (Slot* t = Next(gap); t->IsUsed(); t = Next(t)) {
            const int64_t home = Home(t->key), at = t - slots_, g = gap - slots_;
            const bool stays = g <= at ? (home > g && home <= at) : (home > g || home <= at);
            if (stays) continue;
            *gap = *t;
            gap = t;
        }
        gap->SetUsed(false);
        --nElement;
        if (8 * nElement < nBucket && nBucket > SlotsFor(minBucket)) Rehash(nBucket / 2);
        return KVOK;
    }

    // Removes every element for which drop(key, value) holds, in one sweep
    // of the slots (drop may free what the value names); the slots then
    // halve as far as removals one at a time would halve them. A mass
    // removal this way reads the slots in order instead of probing for each.
    // ahead(key, value) is told of the elements some slots before drop is,
    // for cache hints.
    template <typename F, typename A>
    void RemoveIf(F drop, A ahead) {
        // A slot free before the sweep, which no probe run crosses.
        int64_t start = 0;
        while (start < nBucket && slots_[start].IsUsed()) ++start;
        int64_t removed = 0;
        constexpr int64_t kAhead = 16;
        for (int64_t i = 0; i < nBucket; ++i) {
            if (i + kAhead < nBucket && slots_[i + kAhead].IsUsed())
                ahead(slots_[i + kAhead].key, *slots_[i + kAhead].Value());
            Slot& s = slots_[i];
            if (!s.IsUsed() || !drop(s.key, *s.Value())) continue;
            s.SetUsed(false);
            ++removed;
        }
        if (removed == 0) return;
        nElement -= removed;
        int64_t n = nBucket;
        while (8 * nElement < n && n > SlotsFor(minBucket)) n /= 2;
        if (n != nBucket && Rehash(n)) return;
        // The gaps cut probe runs: each element left moves to the first free
        // slot on its way from home, in probe order from that slot on.
        for (int64_t k = 1; k <= nBucket; ++k) {
            Slot* t = &slots_[(start + k) % nBucket];
            if (!t->IsUsed()) continue;
            for (Slot* s = &slots_[Home(t->key)]; s != t; s = Next(s)) {
                if (s->IsUsed()) continue;
                *s = *t;
                t->SetUsed(false);
                break;
            }
        }
    }

    // Calls f(value) for every element, in slot order.
    template <typename F>
    void ForEach(F f) const {
        for (int64_t i = 0; i < nBucket; ++i)
            if (slots_[i].IsUsed()) f(static_cast<const T&>(*slots_[i].Value()));
    }

    // Calls f(value) with each element's value, which f may replace; slot
    // order.
    template <typename F>
    void ForEachValue(F f) {
        for (int64_t i = 0; i < nBucket; ++i)
            if (slots_[i].IsUsed()) f(*slots_[i].Value());
    }

    // Empties the table, keeping its slots. An empty table's slots are all
    // free already: a shell's clean-up empties its table twice.
    void CleanUp() {
        if (nElement == 0) return;
        // Zero slots read as free whatever key they held.
        std::memset(static_cast<void*>(slots_), 0, static_cast<size_t>(nBucket) * sizeof(Slot));
        nElement = 0;
    }

    // Empties the table for `keep` elements that are to be added back at
    // once: the slots first halve as far as removals one at a time would
    // halve them, instead of halving once for each removal that follows
    // (each a pass over all the slots) and then growing back.
    void CleanUpFor(int64_t keep) {
        int64_t n = nBucket;
        while (8 * keep < n && n > SlotsFor(minBucket)) n /= 2;
        if (n != nBucket) {
            Slot* old = slots_;
            const bool oldOnChunk = onChunk_;
            const int64_t oldN = nBucket;
            const int oldShift = shift_;
            if (Allocate(n)) {
                Free(old, oldOnChunk);
                nElement = 0;
                return;
            }
            slots_ = old;
            nBucket = oldN;
            shift_ = oldShift;
            onChunk_ = oldOnChunk;
        }
        CleanUp();
    }

    // Empties the table and gives its slots back but for the fewest it
    // keeps; the slots stay (emptied) when no smaller block is had.
    void ReleaseSlots() {
        Slot* old = slots_;
        const int64_t oldN = nBucket;
        const int oldShift = shift_;
        const bool oldOnChunk = onChunk_;
        if (!Allocate(SlotsFor(minBucket))) {
            slots_ = old;
            nBucket = oldN;
            shift_ = oldShift;
            onChunk_ = oldOnChunk;
            nElement = 0;
            for (int64_t i = 0; i < nBucket; ++i) slots_[i].SetUsed(false);
            return;
        }
        Free(old, oldOnChunk);
        nElement = 0;
    }

    // Slots for n elements in all, as many as adding them one by one would
    // have grown to; false when they are not obtained (the table is kept).
    bool Reserve(int64_t n) {
        int64_t c = nBucket > 0 ? nBucket : 16;
        while (4 * n > 3 * c) c *= 2;
        return c == nBucket || Rehash(c);
    }

    void EnableAutoResizing(int64_t min, int64_t max) {
        minBucket = min;
        maxBucket = max;
    }
    void EnableAutoResizing() { EnableAutoResizing(0, 0); }

private:
    // A power of two with room for n elements at half load; at least 16.
    static int64_t SlotsFor(int64_t n) {
        int64_t c = 16;
        while (c < 2 * n && c < (int64_t(1) << 40)) c *= 2;
        return c;
    }

    int64_t Home(uint32_t key) const {
        // Fibonacci hashing: neighbouring keys land far apart.
        uint64_t h = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
        if constexpr (KvShellKeyMix<T>::kMixed) h = (h ^ (h >> 32)) * 0x9E3779B97F4A7C15ull;
        return static_cast<int64_t>(h >> shift_);
    }
    Slot* FindSlot(uint32_t key) const {
        if (nBucket == 0) return nullptr;
        Slot* s = Stop<true>(key);
        return s->IsUsed() ? s : nullptr;
    }
    Slot* Next(Slot* s) const { return s + 1 == slots_ + nBucket ? slots_ : s + 1; }

    // The first slot of the key's probe run that is free or (Match) holds
    // the key; the table has slots and a free one. Keys of an edge table
    // that grows by doubling meet runs of dozens of slots, so that 8-byte
    // slots are compared four at a time.
    template <bool Match>
    Slot* Stop(uint32_t key) const {
        Slot* s = &slots_[Home(key)];
#if defined(__SSE2__)
        if constexpr (kNullMarksEmpty && sizeof(T) == 4 && sizeof(Slot) == 8) {
            // Lanes: each slot's key against `key`, its value against 0;
            // packed to two mask bits a lane, four lanes (16 bits) a pair.
            const __m128i pattern = _mm_set_epi32(0, static_cast<int>(key), 0, static_cast<int>(key));
            const unsigned lanes = Match ? 0xffffu : 0xccccu;
            Slot* const end = slots_ + nBucket;
            for (;;) {
                for (; s + 4 <= end; s += 4) {
                    const __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), pattern);
                    const __m128i b =
                        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2)), pattern);
                    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi32(a, b))) & lanes;
                    if (m) return s + __builtin_ctz(m) / 4;
                }
                for (; s != end; ++s)
                    if (!s->IsUsed() || (Match && s->key == key)) return s;
                s = slots_;
            }
        }
#endif
        while (s->IsUsed() && !(Match && s->key == key)) s = Next(s);
        return s;
    }

    // Slots of a large table are read at random all over: they go on huge
    // pages, mapped apart and so zero already, which also spares the
    // touching of every small page.
    bool Allocate(int64_t n) {
        const size_t bytes = static_cast<size_t>(n) * sizeof(Slot);
        const bool onChunk = bytes >= kKvPlainBytesBeforeHugePages;
        Slot* fresh = nullptr;
        if (!onChunk) {
            fresh = KvNewBlock<Slot>(static_cast<size_t>(n));
            if (fresh) std::memset(static_cast<void*>(fresh), 0, bytes);
        } else if (!KvAllocationShouldFail()) {
            fresh = static_cast<Slot*>(KvNewHugePageChunk(bytes));
        }
        if (!fresh) {
            KvExceptionHandler::Notify(1, "KvShellKeyTable::Allocate()");
            return false;
        }
        slots_ = fresh;
        onChunk_ = onChunk;
        nBucket = n;
        int bits = 0;
        while ((int64_t(1) << bits) < n) ++bits;
        shift_ = 64 - bits;
        return true;
    }

    // Moves every element into n slots; the table is unchanged when no
    // storage is obtained.
    bool Rehash(int64_t n) {
        Slot* old = slots_;
        const int64_t oldN = nBucket;
        const int oldShift = shift_;
        const bool oldOnChunk = onChunk_;
        if (!Allocate(n)) {
            slots_ = old;
            nBucket = oldN;
            shift_ = oldShift;
            onChunk_ = oldOnChunk;
            return false;
        }
        // From an empty slot on, so that each run is moved in probe order and
        // elements of one key keep their order: the slots after it, then
        // those up to it (no division per slot).
        int64_t start = 0;
        while (start < oldN && old[start].IsUsed()) ++start;
        if (start == oldN) start = 0;
        if (oldN > 0) {
            MoveUsed(old + start + 1, old + oldN);
            MoveUsed(old, old + start + 1);
        }
        Free(old, oldOnChunk);
        return true;
    }

    // Puts the used slots of [from, to) into the table, in order.
    void MoveUsed(const Slot* from, const Slot* to) {
        for (const Slot* s = from; s < to; ++s)
            if (s->IsUsed()) *Stop<false>(s->key) = *s;
    }

    static void Free(Slot* slots, bool onChunk) {
        if (onChunk)
            KvFreeHugePageChunk(slots);
        else
            KvDeleteBlock(slots);
    }

    Slot* slots_ = nullptr;
    int shift_ = 64;
    bool onChunk_ = false;
};
