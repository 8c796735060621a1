#pragma once
// A flat table from a tuple of N node search keys (an edge, a triangle or a
// quadrilateral, found whichever corner it is listed from) to one value:
// open addressing with linear probing in one block, so that entering and
// taking out a face costs a probe or two in memory that stays together,
// however many faces the table holds. Removal shifts the entries behind
// back, so no tombstones build up while faces come and go.
//
// Its slot order depends on the hash and on the table's growth: where the
// order of the entries is handed on, KvMeshBucketFaceTable below keeps it.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

#include "foundation/fixed_key_hash_table.h"
#include "foundation/printf.h"
#include "foundation/types.h"
#include "foundation/huge_pages.h"
#include "hexmesh/mesh_short_list.h"

template <int N, typename T>
class KvMeshFaceKeyTable {
    static_assert(N >= 2 && N <= 4, "an edge or a face");

public:
    struct Item {
        uint32_t key[N];  // sorted; key[0] == kEmpty: a free slot
        T value;
    };

    // Sorts the first n keys of an n-tuple in place (n = N).
    static void SortKeys(uint32_t key[N]) {
        // Fixed compare-exchange networks: a general sort's call and loop
        // cost more than the few compares every face key takes.
        auto order = [key](int a, int b) {
            const uint32_t lo = std::min(key[a], key[b]);
            key[b] = std::max(key[a], key[b]);
            key[a] = lo;
        };
        if constexpr (N == 2) {
            order(0, 1);
        } else if constexpr (N == 3) {
            order(0, 1);
            order(1, 2);
            order(0, 1);
        } else {
            order(0, 1);
            order(2, 3);
            order(0, 2);
            order(1, 3);
            order(1, 2);
        }
    }

    // Room for n entries without growing.
    void Reserve(int64_t n) {
        int64_t want = 16;
        while (want < 2 * n) want *= 2;
        if (want > static_cast<int64_t>(slot_.size())) Rehash(want);
    }

    int64_t GetN() const { return count_; }

    void Clear() {
        std::vector<Item>().swap(slot_);
        count_ = 0;
        mask_ = 0;
    }

    // Empties the table and keeps its room, for a table filled again and
    // again with about as many entries.
    void Reset() {
        for (Item& s : slot_) s.key[0] = kEmpty;
        count_ = 0;
    }

    // The value of the tuple (keys sorted), or null.
    T* Find(const uint32_t key[N]) {
        if (count_ == 0) return nullptr;
        for (uint64_t i = Home(key);; i = (i + 1) & mask_) {
            Item& s = slot_[i];
            if (s.key[0] == kEmpty) return nullptr;
            if (Same(s.key, key)) return &s.value;
        }
    }
    const T* Find(const uint32_t key[N]) const { return const_cast<KvMeshFaceKeyTable*>(this)->Find(key); }

    // Enters the tuple (keys sorted) with the value, or takes it out when it
    // is there already (its value is then dropped): true when entered.
    bool Toggle(const uint32_t key[N], const T& value) {
        if (key[0] == kEmpty) return false;  // no face: every key the same null
        Grow();
        uint64_t i = Home(key);
        for (;; i = (i + 1) & mask_) {
            Item& s = slot_[i];
            if (s.key[0] == kEmpty) break;
            if (Same(s.key, key)) {
                EraseAt(i);
                return false;
            }
        }
        Place(i, key, value);
        return true;
    }

    // The value of the tuple (keys sorted), entered with the given value
    // when it is not there yet; null only for a tuple of null keys.
    T* FindOrAdd(const uint32_t key[N], const T& value) {
        if (key[0] == kEmpty) return nullptr;
        Grow();
        uint64_t i = Home(key);
        for (;; i = (i + 1) & mask_) {
            Item& s = slot_[i];
            if (s.key[0] == kEmpty) break;
            if (Same(s.key, key)) return &s.value;
        }
        Place(i, key, value);
        return &slot_[i].value;
    }

    // Takes the tuple (keys sorted) out; false when it is not there.
    bool Erase(const uint32_t key[N]) {
        if (count_ == 0) return false;
        for (uint64_t i = Home(key);; i = (i + 1) & mask_) {
            const Item& s = slot_[i];
            if (s.key[0] == kEmpty) return false;
            if (Same(s.key, key)) {
                EraseAt(i);
                return true;
            }
        }
    }

    // fn(const Item&) for every entry, in slot order.
    template <typename Fn>
    void ForEach(Fn fn) const {
        if (count_ == 0) return;
        for (const Item& s : slot_)
            if (s.key[0] != kEmpty) fn(s);
    }

private:
    static constexpr uint32_t kEmpty = 0xffffffffu;

    static bool Same(const uint32_t a[N], const uint32_t b[N]) {
        for (int k = 0; k < N; ++k)
            if (a[k] != b[k]) return false;
        return true;
    }

    uint64_t Home(const uint32_t key[N]) const {
        uint64_t h = 0x9e3779b97f4a7c15ull;
        for (int k = 0; k < N; ++k) {
            h ^= key[k];
            h *= 0xff51afd7ed558ccdull;
            h ^= h >> 32;
        }
        return h & mask_;
    }

    void Place(uint64_t i, const uint32_t key[N], const T& value) {
        Item& s = slot_[i];
        std::copy(key, key + N, s.key);
        s.value = value;
        ++count_;
    }

    // Backward shift: every entry after the hole that may move into it does.
    void EraseAt(uint64_t hole) {
        for (uint64_t j = (hole + 1) & mask_;; j = (j + 1) & mask_) {
            Item& s = slot_[j];
            if (s.key[0] == kEmpty) break;
            const uint64_t home = Home(s.key);
            // s may fill the hole when its home is not in (hole, j].
            if (((j - home) & mask_) >= ((j - hole) & mask_)) {
                slot_[hole] = s;
                hole = j;
            }
        }
        slot_[hole].key[0] = kEmpty;
        --count_;
    }

    void Grow() {
        if (2 * (count_ + 1) > static_cast<int64_t>(slot_.size()))
            Rehash(slot_.empty() ? 16 : 2 * static_cast<int64_t>(slot_.size()));
    }

    void Rehash(int64_t size) {
        std::vector<Item> old;
        old.swap(slot_);
        Item blank{};
        blank.key[0] = kEmpty;
        slot_.assign(static_cast<size_t>(size), blank);
        mask_ = static_cast<uint64_t>(size) - 1;
        count_ = 0;
        for (const Item& s : old)
            if (s.key[0] != kEmpty) {
                uint64_t i = Home(s.key);
                while (slot_[i].key[0] != kEmpty) i = (i + 1) & mask_;
                Place(i, s.key, s.value);
            }
    }

    std::vector<Item> slot_;
    uint64_t mask_ = 0;
    int64_t count_ = 0;
};

// Faces entered and taken out again by tuple of N node search keys, kept
// in buckets by the sum of the sorted keys with the bucket count following
// the count of entries (grown to one bucket per entry past four per
// bucket, shrunk back below one per four): the walk over the entries gives
// the order a chained table of that rule gives, each bucket in the order
// its entries came, the last one taking the place of one that leaves. The
// first entries of a bucket sit in one flat block, the rare rest in a list
// of their own, so entering and taking out allocate almost nothing.
template <int N, typename T>
class KvMeshBucketFaceTable {
    static_assert(N >= 2 && N <= 4, "an edge or a face");

public:
    struct Item {
        uint32_t key[N];  // sorted
        T value;
    };

    KvMeshBucketFaceTable() { Rehash(16); }

    int64_t GetN() const { return count_; }

    void Clear() {
        std::vector<Item>().swap(inline_);
        std::vector<uint32_t>().swap(size_);
        std::vector<int32_t>().swap(spill_);
        std::vector<std::vector<Item>>().swap(spilled_);
        std::vector<int32_t>().swap(freeSpill_);
        count_ = 0;
        nBucket_ = 0;
    }

    // The value of the tuple (keys sorted), or null.
    const T* Find(const uint32_t key[N]) const {
        if (nBucket_ == 0) return nullptr;
        const int64_t b = BucketOf(key);
        for (uint32_t p = 0; p < size_[b]; ++p) {
            const Item& s = At(b, p);
            if (Same(s.key, key)) return &s.value;
        }
        return nullptr;
    }

    // Enters the tuple (keys sorted) with the value, or takes it out when it
    // is there already: true when entered.
    bool Toggle(const uint32_t key[N], const T& value) {
        if (nBucket_ == 0) Rehash(1);
        const int64_t b = BucketOf(key);
        const uint32_t n = size_[b];
        for (uint32_t p = 0; p < n; ++p) {
            if (!Same(At(b, p).key, key)) continue;
            At(b, p) = At(b, n - 1);
            Pop(b);
            --count_;
            if (count_ < nBucket_ / 4) Rehash(count_ > 1 ? count_ : 1);
            return false;
        }
        Item item;
        std::copy(key, key + N, item.key);
        item.value = value;
        Push(b, item);
        ++count_;
        if (4 * nBucket_ < count_) Rehash(count_);
        return true;
    }

    // fn(const Item&) for every entry: buckets in turn, each in its order.
    template <typename Fn>
    void ForEach(Fn fn) const {
        for (int64_t b = 0; b < nBucket_; ++b)
            for (uint32_t p = 0; p < size_[b]; ++p) fn(At(b, p));
    }

private:
    static constexpr uint32_t kInline = 4;

    static bool Same(const uint32_t a[N], const uint32_t b[N]) {
        for (int k = 0; k < N; ++k)
            if (a[k] != b[k]) return false;
        return true;
    }

    // The remainder by multiplication (exact for 32-bit sums and counts): a
    // division per toggle was a fifth of a toggle.
    int64_t BucketOf(const uint32_t key[N]) const {
        uint32_t h = 0;
        for (int k = 0; k < N; ++k) h += key[k];
        const uint64_t low = modMagic_ * h;
        return static_cast<int64_t>((static_cast<unsigned __int128>(low) * static_cast<uint64_t>(nBucket_)) >> 64);
    }

    Item& At(int64_t b, uint32_t p) {
        return p < kInline ? inline_[static_cast<size_t>(b * kInline + p)]
                           : spilled_[static_cast<size_t>(spill_[b])][p - kInline];
    }
    const Item& At(int64_t b, uint32_t p) const { return const_cast<KvMeshBucketFaceTable*>(this)->At(b, p); }

    void Push(int64_t b, const Item& item) {
        const uint32_t p = size_[b]++;
        if (p < kInline) {
            inline_[static_cast<size_t>(b * kInline + p)] = item;
            return;
        }
        if (spill_[b] < 0) {
            if (freeSpill_.empty()) {
                spill_[b] = static_cast<int32_t>(spilled_.size());
                spilled_.emplace_back();
            } else {
                spill_[b] = freeSpill_.back();
                freeSpill_.pop_back();
            }
        }
        spilled_[static_cast<size_t>(spill_[b])].push_back(item);
    }

    void Pop(int64_t b) {
        if (--size_[b] < kInline) return;
        std::vector<Item>& list = spilled_[static_cast<size_t>(spill_[b])];
        list.pop_back();
        if (!list.empty()) return;
        freeSpill_.push_back(spill_[b]);
        spill_[b] = -1;
    }

    // Into n buckets, taking the old ones in order and each in its order.
    void Rehash(int64_t n) {
        std::vector<Item> oldInline;
        std::vector<uint32_t> oldSize;
        std::vector<int32_t> oldSpill;
        std::vector<std::vector<Item>> oldSpilled;
        oldInline.swap(inline_);
        oldSize.swap(size_);
        oldSpill.swap(spill_);
        oldSpilled.swap(spilled_);
        std::vector<int32_t>().swap(freeSpill_);
        const int64_t oldN = nBucket_;
        nBucket_ = n;
        modMagic_ = UINT64_MAX / static_cast<uint64_t>(n) + 1;
        inline_.resize(static_cast<size_t>(n * kInline));
        size_.assign(static_cast<size_t>(n), 0);
        spill_.assign(static_cast<size_t>(n), -1);
        for (int64_t b = 0; b < oldN; ++b)
            for (uint32_t p = 0; p < oldSize[b]; ++p) {
                const Item& s = p < kInline ? oldInline[static_cast<size_t>(b * kInline + p)]
                                            : oldSpilled[static_cast<size_t>(oldSpill[b])][p - kInline];
                Push(BucketOf(s.key), s);
            }
    }

    std::vector<Item> inline_;      // kInline per bucket
    std::vector<uint32_t> size_;    // entries per bucket
    std::vector<int32_t> spill_;    // per bucket: its list in spilled_, or -1
    std::vector<std::vector<Item>> spilled_;
    std::vector<int32_t> freeSpill_;
    int64_t count_ = 0;
    int64_t nBucket_ = 0;
    uint64_t modMagic_ = 0;  // for BucketOf, set with nBucket_
};

// A bit per hash of a set of key tuples: a clear bit says the tuple is not
// in the set, so the table search is left out for most tuples that are not
// (a set bit may be a collision). About 16 bits per tuple keep collisions
// rare and the bits small enough to stay in cache during a walk.
class KvMeshKeyBits {
public:
    void Make(int64_t nTuple) {
        uint64_t nBit = 1024;
        while (nBit < 16 * static_cast<uint64_t>(nTuple)) nBit *= 2;
        bits_.assign(nBit / 64, 0);
        mask_ = nBit - 1;
    }
    void Clear() {
        std::vector<uint64_t>().swap(bits_);
        mask_ = 0;
    }
    template <int N>
    void Add(const uint32_t key[N]) {
        const uint64_t b = Hash<N>(key) & mask_;
        bits_[b >> 6] |= uint64_t(1) << (b & 63);
    }
    template <int N>
    bool MayHave(const uint32_t key[N]) const {
        if (bits_.empty()) return true;
        const uint64_t b = Hash<N>(key) & mask_;
        return bits_[b >> 6] >> (b & 63) & 1;
    }

private:
    template <int N>
    static uint64_t Hash(const uint32_t key[N]) {
        uint64_t h = 0;
        for (int k = 0; k < N; ++k) h = (h ^ key[k]) * 0x9e3779b97f4a7c15ull;
        return h ^ (h >> 31);
    }

    std::vector<uint64_t> bits_;
    uint64_t mask_ = 0;
};

// Records spread into runs by a hash of their key as they come, each run
// keeping their order: a run's records then meet in a table small enough to
// stay in the cache, where one table of all of them is probed at random far
// beyond it. A run is a list of blocks, so that records are written once
// and never moved.
template <typename Rec>
class KvMeshHashRuns {
public:
    // For about n records: some 8192 a run (their table, at twice the
    // entries, stays within a core's second-level cache), but no more than
    // 256 runs, as writing to more places at once misses cache and TLB.
    void Make(int64_t n) {
        bits_ = 0;
        while (bits_ < 8 && (n >> bits_) > 8192) ++bits_;
        run_.clear();
        run_.resize(size_t(1) << bits_);
    }
    int GetNumRun() const { return static_cast<int>(run_.size()); }
    // hash: any well-mixed 64 bits (its top bits pick the run).
    void Add(uint64_t hash, const Rec& rec) {
        std::vector<std::vector<Rec>>& run = run_[bits_ == 0 ? 0 : static_cast<size_t>(hash >> (64 - bits_))];
        if (run.empty() || run.back().size() == kBlock) {
            run.emplace_back();
            run.back().reserve(kBlock);
        }
        run.back().push_back(rec);
    }
    int64_t GetRunSize(int r) const {
        int64_t n = 0;
        for (const std::vector<Rec>& b : run_[static_cast<size_t>(r)]) n += static_cast<int64_t>(b.size());
        return n;
    }
    // fn(const Rec&) for the records of run r in the order they came.
    template <typename Fn>
    void ForEachInRun(int r, Fn fn) const {
        for (const std::vector<Rec>& b : run_[static_cast<size_t>(r)])
            for (const Rec& rec : b) fn(rec);
    }
    void FreeRun(int r) { std::vector<std::vector<Rec>>().swap(run_[static_cast<size_t>(r)]); }
    void Clear() { std::vector<std::vector<std::vector<Rec>>>().swap(run_); }

private:
    static constexpr size_t kBlock = 4096;
    int bits_ = 0;
    std::vector<std::vector<std::vector<Rec>>> run_;
};

// A well-mixed hash of n keys, to pick a record's run in KvMeshHashRuns.
inline uint64_t KvMeshMixKeys(const uint32_t* key, int n) {
    uint64_t h = 0x2545f4914f6cdd1dull;
    for (int k = 0; k < n; ++k) {
        h = (h ^ key[k]) * 0x9e3779b97f4a7c15ull;
        h ^= h >> 29;
    }
    return h * 0xbf58476d1ce4e5b9ull;
}

// The values a lookup of KvMeshFaceMultiTable finds under a tuple, in their
// order: a view into the table, good until the table changes; empty (and
// false, equal to nullptr) when the tuple is not there.
template <typename T>
class KvMeshFaceValues {
public:
    KvMeshFaceValues() = default;
    KvMeshFaceValues(const T* v, int32_t n) : v_(v), n_(n) {}
    int32_t GetN() const { return n_; }
    const T& operator[](int64_t i) const { return v_[i]; }
    const T* begin() const { return v_; }
    const T* end() const { return v_ + n_; }
    explicit operator bool() const { return n_ > 0; }
    bool operator==(std::nullptr_t) const { return n_ == 0; }
    // Reads as the pointer to a list that lookups once returned.
    const KvMeshFaceValues* operator->() const { return this; }
    const KvMeshFaceValues& operator*() const { return *this; }

private:
    const T* v_ = nullptr;
    int32_t n_ = 0;
};

// The mesh's own table from the sorted node search keys of a face to the
// faces on those corners, with the rules of the chained multi-value table
// for the bucket counts and for the order of the values under a tuple, but
// held for millions of faces and looked up at random among them: open
// addressing with linear probing in one block, each slot holding a tuple's
// keys and its one value, so that a lookup reads one cache line, where a
// chain read a bucket head and then the entry. A tuple with more than one
// value (or with a smallest key no slot can mark) is wide: its slot names
// a record of a side list with its keys and values. Removal shifts the
// slots behind back, so no tombstones build up while faces come and go.
// The bucket count follows the chained rules as a figure of its own; the
// slots follow the entry count, at most half of them taken.
template <typename T, int N>
class KvMeshFaceMultiTable {
    static_assert(N >= 2 && N <= 4, "a face has two to four corners");
    static_assert(sizeof(T) <= 8 && std::is_trivially_copyable_v<T>, "values are small plain data");

public:
    using Values = KvMeshShortList<T, 2, false>;
    using View = KvMeshFaceValues<T>;
    // What ForEachEntry hands over.
    struct Entry {
        uint32_t keys[N];
        View values;
    };

    int autoResize = 1;
    int64_t minBucket = 0;
    int64_t maxBucket = 0;
    int64_t nBucket = 0;
    int64_t nElement = 0;  // values summed over all entries
    const char* name = "";

    explicit KvMeshFaceMultiTable(int64_t n = 16) { nBucket = n < 1 ? 1 : n; }
    ~KvMeshFaceMultiTable() { CleanUp(); }
    KvMeshFaceMultiTable(const KvMeshFaceMultiTable&) = delete;
    KvMeshFaceMultiTable& operator=(const KvMeshFaceMultiTable&) = delete;

    KVRESULT AddElement(int length, const uint32_t* keys, const T& value) {
        uint32_t sorted[N];
        if (!Prepare("KvFixedLengthToMultiHashTable::AddElement()\n", length, keys, sorted)) return KVERR;
        if (nBucket < 1) nBucket = 1;
        const uint64_t at = Find(sorted);
        if (at == kNoSlot) {
            if (!NewEntry(sorted, value)) {
                KvErrorPrintf("KvFixedLengthToMultiHashTable::AddElement()\n");
                KvErrorPrintf("  Out of memory warning.\n");
                return KVERR;
            }
        } else {
            Slot& s = slot_[at];
            if (!IsWide(s)) {
                const uint32_t w = NewWide(sorted);
                if (w == kNone) return KVERR;
                if (!wide_[w].values.Append(s.value)) {
                    FreeWide(w);
                    return KVERR;
                }
                SetWide(s, w);
            }
            if (!wide_[s.key[1]].values.Append(value)) return KVERR;
        }
        ++nElement;
        Grow();
        return KVOK;
    }

    // AddElement of a tuple the caller knows to be absent (a face just
    // made): the table ends as AddElement leaves it, without the lookup.
    KVRESULT AddNewElement(int length, const uint32_t* keys, const T& value) {
        uint32_t sorted[N];
        if (!Prepare("KvFixedLengthToMultiHashTable::AddElement()\n", length, keys, sorted)) return KVERR;
        return AddNewSorted(sorted, value);
    }

    // AddNewElement of keys sorted already (a tet's faces are sorted once
    // for their lookups and then entered).
    KVRESULT AddNewSorted(const uint32_t* sorted, const T& value) {
        if (nBucket < 1) nBucket = 1;
        if (!NewEntry(sorted, value)) {
            KvErrorPrintf("KvFixedLengthToMultiHashTable::AddElement()\n");
            KvErrorPrintf("  Out of memory warning.\n");
            return KVERR;
        }
        ++nElement;
        Grow();
        return KVOK;
    }

    // Removes one value equal to the given one; an entry left without values goes.
    KVRESULT DeleteElement(int length, const uint32_t* keys, const T& value) {
        uint32_t sorted[N];
        if (!Prepare("KvFixedLengthToMultiHashTable::DeleteElement()\n", length, keys, sorted)) return KVERR;
        const uint64_t at = Find(sorted);
        int64_t i = -1;
        if (at != kNoSlot) {
            const View v = ValuesOf(slot_[at]);
            for (int64_t k = 0; k < v.GetN() && i < 0; ++k)
                if (v[k] == value) i = k;
        }
        if (i < 0) {
            KvErrorPrintf("KvFixedLengthToMultiHashTable::DeleteElement()\n");
            KvErrorPrintf("  Objective not found.\n");
            return KVERR;
        }
        Slot& s = slot_[at];
        if (!IsWide(s)) {
            EraseAt(at);
        } else {
            Values& v = wide_[s.key[1]].values;
            v.DeleteBySwapping(i);
            if (v.GetN() == 0)
                EraseAt(at);
            else if (v.GetN() == 1 && FitsNarrow(sorted))
                MakeNarrow(s, sorted);
        }
        --nElement;
        Shrink();
        return KVOK;
    }

    // The values stored under the tuple; empty when there are none.
    View FindElement(int length, const uint32_t* keys) const {
        uint32_t sorted[N];
        if (!Prepare("KvFixedLengthToMultiHashTable::FindElement()\n", length, keys, sorted)) return View();
        const uint64_t at = Find(sorted);
        return at == kNoSlot ? View() : ValuesOf(slot_[at]);
    }

    // FindElement of keys sorted already.
    View FindSorted(const uint32_t* sorted) const {
        const uint64_t at = Find(sorted);
        return at == kNoSlot ? View() : ValuesOf(slot_[at]);
    }

    // Start loading the slot a sorted tuple's probe begins at, so that a
    // batch of lookups overlaps its misses. A probe mostly ends on that
    // line: the second step of the chained table's two has nothing to do.
    void PrefetchBucket(const uint32_t* sorted) const {
        if (!slot_.empty()) __builtin_prefetch(&slot_[Home(sorted)]);
    }
    void PrefetchEntries(const uint32_t*) const {}

    // Removes the tuple's entry with all its values; 0 when there is none.
    KVRESULT DeleteKey(int length, const uint32_t* keys) {
        uint32_t sorted[N];
        if (!Prepare("KvFixedLengthToMultiHashTable::DeleteKey()\n", length, keys, sorted)) return KVERR;
        const uint64_t at = Find(sorted);
        if (at == kNoSlot) return KVERR;
        nElement -= ValuesOf(slot_[at]).GetN();
        EraseAt(at);
        Shrink();
        return KVOK;
    }

    // Sets the bucket count to n (at least 1) and makes room in the slots
    // for as many entries, or for those held when they are more: a table
    // about to be filled takes no rehash on the way. Without storage for
    // the slots the table stays as it is.
    KVRESULT Resize(int64_t n) {
        if (n < 1) n = 1;
        if (!Rehash(SlotsFor(std::max<int64_t>(n, count_)))) {
            KvErrorPrintf("KvArray::Set()\n  Low Memory Warning!!\n");
            return KVERR;
        }
        nBucket = n;
        return KVOK;
    }

    // Frees every entry and the slots.
    void CleanUp() {
        Slots().swap(slot_);
        std::vector<Wide>().swap(wide_);
        std::vector<uint32_t>().swap(freeWide_);
        mask_ = 0;
        shift_ = 64;
        count_ = 0;
        nElement = 0;
        nBucket = 0;
    }

    // Empties the table and keeps its room and bucket count.
    void PrepareTable() {
        for (Slot& s : slot_) s.key[0] = kEmpty;
        std::vector<Wide>().swap(wide_);
        std::vector<uint32_t>().swap(freeWide_);
        count_ = 0;
        nElement = 0;
    }

    void EnableAutoResizing() { EnableAutoResizing(0, 0); }
    void EnableAutoResizing(int64_t min, int64_t max) {
        autoResize = 1;
        minBucket = min;
        maxBucket = max;
    }

    // While on (and resizing is automatic without bounds), the bucket
    // count stays between one and eight times the values, as a chained
    // table kept to short chains would have it.
    void KeepShortChains(bool on) {
        shortChains_ = on;
        Grow();
    }
    bool KeepsShortChains() const { return shortChains_; }

    // fn(const Entry&) for every entry, in slot order.
    template <typename Fn>
    void ForEachEntry(Fn fn) const {
        for (const Slot& s : slot_) {
            if (s.key[0] == kEmpty) continue;
            Entry e;
            KeysOf(s, e.keys);
            e.values = ValuesOf(s);
            fn(static_cast<const Entry&>(e));
        }
    }

private:
    static constexpr uint32_t kNone = 0xffffffffu;
    static constexpr uint64_t kNoSlot = ~uint64_t{0};
    // key[0] of a free slot, and of a wide one (its record in key[1]);
    // any other key[0] is a narrow tuple's smallest key.
    static constexpr uint32_t kEmpty = 0xffffffffu;
    static constexpr uint32_t kWide = 0xfffffffeu;
    static constexpr int64_t kMinSlots = 16;

    struct Slot {
        uint32_t key[N];
        T value;  // a narrow entry's only value
    };
    struct Wide {
        uint32_t keys[N];
        Values values;
    };
    using Slots = std::vector<Slot, KvHugePageAllocator<Slot>>;

    static bool IsWide(const Slot& s) { return s.key[0] == kWide; }
    static bool FitsNarrow(const uint32_t* sorted) { return sorted[0] < kWide; }
    bool Holds(const Slot& s, const uint32_t* sorted) const {
        const uint32_t* k = IsWide(s) ? wide_[s.key[1]].keys : s.key;
        for (int i = 0; i < N; ++i)
            if (k[i] != sorted[i]) return false;
        return true;
    }
    void KeysOf(const Slot& s, uint32_t* keys) const {
        const uint32_t* k = IsWide(s) ? wide_[s.key[1]].keys : s.key;
        std::copy(k, k + N, keys);
    }
    View ValuesOf(const Slot& s) const {
        if (!IsWide(s)) return View(&s.value, 1);
        const Values& v = wide_[s.key[1]].values;
        return View(v.GetArray(), v.GetN());
    }
    static void SetWide(Slot& s, uint32_t w) {
        s.key[0] = kWide;
        s.key[1] = w;
    }
    // A wide entry of one value whose keys fit becomes narrow again.
    void MakeNarrow(Slot& s, const uint32_t* sorted) {
        const uint32_t w = s.key[1];
        s.value = wide_[w].values[0];
        std::copy(sorted, sorted + N, s.key);
        FreeWide(w);
    }

    // A wide record with the keys and no values, or kNone.
    uint32_t NewWide(const uint32_t* sorted) {
        uint32_t w;
        if (!freeWide_.empty()) {
            w = freeWide_.back();
            freeWide_.pop_back();
        } else {
            if (wide_.size() >= kNone) return kNone;
            try {
                wide_.emplace_back();
            } catch (const std::bad_alloc&) {
                return kNone;
            }
            w = static_cast<uint32_t>(wide_.size() - 1);
        }
        std::copy(sorted, sorted + N, wide_[w].keys);
        return w;
    }
    void FreeWide(uint32_t w) {
        wide_[w].values.Set(0, nullptr);
        wide_[w].values.Shrink();
        if (w + 1 == wide_.size()) {
            wide_.pop_back();
            return;
        }
        try {
            freeWide_.push_back(w);
        } catch (const std::bad_alloc&) {
            // Left out of reuse: a record lost until the table empties.
        }
    }

    bool Prepare(const char* operation, int length, const uint32_t* keys, uint32_t* sorted) const {
        return KvFixedKeyPrepare<N>(operation, length, keys, sorted);
    }

    // A tet's faces join nodes whose keys lie far apart: a mixed hash, its
    // top bits the slot.
    uint64_t Home(const uint32_t* sorted) const { return shift_ >= 64 ? 0 : KvMeshMixKeys(sorted, N) >> shift_; }
    uint64_t HomeOf(const Slot& s) const {
        return Home(IsWide(s) ? static_cast<const uint32_t*>(wide_[s.key[1]].keys) : s.key);
    }

    uint64_t Find(const uint32_t* sorted) const {
        if (count_ == 0) return kNoSlot;
        for (uint64_t i = Home(sorted);; i = (i + 1) & mask_) {
            const Slot& s = slot_[i];
            if (s.key[0] == kEmpty) return kNoSlot;
            if (Holds(s, sorted)) return i;
        }
    }

    // A new entry with the one value, in the first free slot of its probe;
    // false without storage.
    bool NewEntry(const uint32_t* sorted, const T& value) {
        if (2 * (count_ + 1) > static_cast<int64_t>(slot_.size()) &&
            !Rehash(slot_.empty() ? kMinSlots : 2 * static_cast<int64_t>(slot_.size())))
            return false;
        uint32_t w = kNone;
        if (!FitsNarrow(sorted)) {
            w = NewWide(sorted);
            if (w == kNone) return false;
            if (!wide_[w].values.Append(value)) {
                FreeWide(w);
                return false;
            }
        }
        uint64_t i = Home(sorted);
        while (slot_[i].key[0] != kEmpty) i = (i + 1) & mask_;
        Slot& s = slot_[i];
        if (w != kNone) {
            SetWide(s, w);
        } else {
            std::copy(sorted, sorted + N, s.key);
            s.value = value;
        }
        ++count_;
        return true;
    }

    // Backward shift: every slot after the hole that may move into it does.
    void EraseAt(uint64_t hole) {
        if (IsWide(slot_[hole])) FreeWide(slot_[hole].key[1]);
        for (uint64_t j = (hole + 1) & mask_;; j = (j + 1) & mask_) {
            const Slot& s = slot_[j];
            if (s.key[0] == kEmpty) break;
            // s may fill the hole when its home is not in (hole, j].
            if (((j - HomeOf(s)) & mask_) >= ((j - hole) & mask_)) {
                slot_[hole] = s;
                hole = j;
            }
        }
        slot_[hole].key[0] = kEmpty;
        --count_;
        // A table emptied far below its room gives most of it back.
        if (slot_.size() > static_cast<size_t>(kMinSlots) && 16 * count_ < static_cast<int64_t>(slot_.size()))
            Rehash(SlotsFor(2 * count_));
    }

    // Slots for n entries: a power of two, at most half of them taken.
    static int64_t SlotsFor(int64_t n) {
        int64_t size = kMinSlots;
        while (size < 2 * n) size *= 2;
        return size;
    }

    // Into `size` slots (a power of two); false, nothing changed, without storage.
    bool Rehash(int64_t size) {
        if (size == static_cast<int64_t>(slot_.size())) return true;
        Slots old;
        try {
            Slot blank{};
            blank.key[0] = kEmpty;
            old.assign(static_cast<size_t>(size), blank);
        } catch (const std::bad_alloc&) {
            return false;
        }
        old.swap(slot_);
        mask_ = static_cast<uint64_t>(size) - 1;
        shift_ = 64 - std::countr_zero(static_cast<uint64_t>(size));
        for (const Slot& s : old) {
            if (s.key[0] == kEmpty) continue;
            uint64_t i = HomeOf(s);
            while (slot_[i].key[0] != kEmpty) i = (i + 1) & mask_;
            slot_[i] = s;
        }
        return true;
    }

    bool Unbounded() const { return autoResize == 1 && minBucket == 0 && maxBucket == 0; }

    // The bucket count the chained rules give: a figure only, no entry moves.
    void Grow() {
        if (autoResize != 1) return;
        if (shortChains_ && Unbounded()) {
            if (nElement > nBucket) nBucket = 2 * nElement;
            return;
        }
        if (const int64_t n = KvFixedKeyGrownBuckets(nBucket, nElement, maxBucket)) nBucket = n;
    }

    void Shrink() {
        if (autoResize != 1) return;
        if (shortChains_ && Unbounded()) {
            if (nElement < nBucket / 8) nBucket = std::max<int64_t>(2 * nElement, 1);
            return;
        }
        if (const int64_t n = KvFixedKeyShrunkBuckets(nBucket, nElement, minBucket)) nBucket = n;
    }

    Slots slot_;
    uint64_t mask_ = 0;
    int shift_ = 64;      // 64 less the bits of the slot count
    int64_t count_ = 0;   // slots taken
    std::vector<Wide> wide_;
    std::vector<uint32_t> freeWide_;
    bool shortChains_ = false;
};
