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
    [[gnu::always_inline]] void Prefetch(const uint32_t key[N]) const {
        if (!bits_.empty()) __builtin_prefetch(&bits_[(Hash<N>(key) & mask_) >> 6]);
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
// a mixed hash for the bucket, and held for millions of faces: the
// entries sit in pages of a pool, chained per bucket by index, so a face
// costs a few dozen bytes and no heap block of its own. An entry is narrow
// while it has one value and its keys lie within 16 bits of the smallest
// (neighbouring nodes mostly have near search keys): the smallest key, the
// others as offsets, the value. Any other entry is wide, its keys and
// values in a record of a side list.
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

    explicit KvMeshFaceMultiTable(int64_t n = 16) {
        if (!Rebucket(n < 1 ? 1 : n)) KvErrorPrintf("KvArray::Set()\n  Low Memory Warning!!\n");
    }
    ~KvMeshFaceMultiTable() { CleanUp(); }
    KvMeshFaceMultiTable(const KvMeshFaceMultiTable&) = delete;
    KvMeshFaceMultiTable& operator=(const KvMeshFaceMultiTable&) = delete;

    KVRESULT AddElement(int length, const uint32_t* keys, const T& value) {
        uint32_t sorted[N];
        if (!Prepare("KvFixedLengthToMultiHashTable::AddElement()\n", length, keys, sorted)) return KVERR;
        if (nBucket < 1 && !Resize(1)) return KVERR;
        const uint32_t at = Find(sorted);
        if (at == kNone) {
            if (NewEntry(sorted, value) == kNone) {
                KvErrorPrintf("KvFixedLengthToMultiHashTable::AddElement()\n");
                KvErrorPrintf("  Out of memory warning.\n");
                return KVERR;
            }
        } else {
            Slot& s = At(at);
            if (!IsWide(s)) {
                const uint32_t w = NewWide(sorted);
                if (w == kNone) return KVERR;
                if (!wide_[w].values.Append(s.value)) {
                    FreeWide(w);
                    return KVERR;
                }
                SetWide(s, w);
            }
            if (!wide_[s.key0].values.Append(value)) return KVERR;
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
        if (nBucket < 1 && !Resize(1)) return KVERR;
        if (NewEntry(sorted, value) == kNone) {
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
        // The link to the entry comes with the walk that finds it: the
        // removal needs no second walk down the chain.
        uint32_t* link = FindLink(sorted);
        const uint32_t at = link ? *link : kNone;
        int64_t i = -1;
        if (at != kNone) {
            const View v = ValuesOf(At(at));
            for (int64_t k = 0; k < v.GetN() && i < 0; ++k)
                if (v[k] == value) i = k;
        }
        if (i < 0) {
            KvErrorPrintf("KvFixedLengthToMultiHashTable::DeleteElement()\n");
            KvErrorPrintf("  Objective not found.\n");
            return KVERR;
        }
        Slot& s = At(at);
        if (!IsWide(s)) {
            Unlink(link);
        } else {
            Values& v = wide_[s.key0].values;
            v.DeleteBySwapping(i);
            if (v.GetN() == 0)
                Unlink(link);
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
        const uint32_t at = Find(sorted);
        return at == kNone ? View() : ValuesOf(At(at));
    }

    // FindElement of keys sorted already.
    View FindSorted(const uint32_t* sorted) const {
        const uint32_t at = Find(sorted);
        return at == kNone ? View() : ValuesOf(At(at));
    }

    // Start loading the head of a sorted tuple's bucket, or (once that is
    // in the cache) its first entry, so that a batch of lookups overlaps
    // its misses.
    [[gnu::always_inline]] void PrefetchBucket(const uint32_t* sorted) const {
        if (nBucket > 0) __builtin_prefetch(&head_[BucketOf(sorted)]);
    }
    [[gnu::always_inline]] void PrefetchEntries(const uint32_t* sorted) const {
        if (nBucket < 1) return;
        const uint32_t at = head_[BucketOf(sorted)];
        if (at != kNone) __builtin_prefetch(&At(at));
    }

    // Removes the tuple's entry with all its values; 0 when there is none.
    KVRESULT DeleteKey(int length, const uint32_t* keys) {
        uint32_t sorted[N];
        if (!Prepare("KvFixedLengthToMultiHashTable::DeleteKey()\n", length, keys, sorted)) return KVERR;
        const uint32_t at = Find(sorted);
        if (at == kNone) return KVERR;
        nElement -= ValuesOf(At(at)).GetN();
        RemoveEntry(BucketOf(sorted), at);
        Shrink();
        return KVOK;
    }

    // Rehashes into n buckets (at least 1), moving entries whole in bucket
    // order. Without storage for the new buckets the table stays as it is.
    KVRESULT Resize(int64_t n) {
        if (n < 1) n = 1;
        Heads oldHead;
        oldHead.swap(head_);
        if (!Rebucket(n)) {
            head_.swap(oldHead);
            nBucket = static_cast<int64_t>(head_.size());
            KvErrorPrintf("KvArray::Set()\n  Low Memory Warning!!\n");
            return KVERR;
        }
        std::vector<uint32_t> tail;
        try {
            tail.assign(static_cast<size_t>(n), kNone);
        } catch (const std::bad_alloc&) {
            head_.swap(oldHead);
            nBucket = static_cast<int64_t>(head_.size());
            KvErrorPrintf("KvArray::Set()\n  Low Memory Warning!!\n");
            return KVERR;
        }
        for (uint32_t first : oldHead) {
            for (uint32_t at = first; at != kNone;) {
                Slot& e = At(at);
                const uint32_t next = e.next;
                uint32_t keys[N] = {};
                KeysOf(e, keys);
                const int64_t b = BucketOf(keys);
                e.next = kNone;
                if (tail[static_cast<size_t>(b)] == kNone)
                    head_[static_cast<size_t>(b)] = at;
                else
                    At(tail[static_cast<size_t>(b)]).next = at;
                tail[static_cast<size_t>(b)] = at;
                at = next;
            }
        }
        return KVOK;
    }

    // Frees every entry and the buckets.
    void CleanUp() {
        Empty();
        for (size_t p = 0; p < page_.size() && p < kPlainPages; ++p) delete[] page_[p];
        run_.Release();
        std::vector<Slot*>().swap(page_);
        Heads().swap(head_);
        nSlot_ = 0;
        freeEntry_ = kNone;
        nBucket = 0;
    }

    // Empties every bucket and keeps the bucket count.
    void PrepareTable() {
        Empty();
        std::fill(head_.begin(), head_.end(), kNone);
    }

    void EnableAutoResizing() { EnableAutoResizing(0, 0); }
    void EnableAutoResizing(int64_t min, int64_t max) {
        autoResize = 1;
        minBucket = min;
        maxBucket = max;
    }

    // While on (and resizing is automatic without bounds), the buckets stay
    // between one and eight times as many as the values: a long run of
    // look-ups at random in a table far beyond the cache then misses on
    // one entry or two rather than on a chain of up to four. No look-up's
    // answer depends on the bucket count.
    void KeepShortChains(bool on) {
        shortChains_ = on;
        Grow();
    }
    bool KeepsShortChains() const { return shortChains_; }

    // fn(const Entry&) for every entry, bucket by bucket.
    template <typename Fn>
    void ForEachEntry(Fn fn) const {
        for (uint32_t first : head_)
            for (uint32_t at = first; at != kNone; at = At(at).next) {
                Entry e;
                KeysOf(At(at), e.keys);
                e.values = ValuesOf(At(at));
                fn(static_cast<const Entry&>(e));
            }
    }

private:
    static constexpr uint32_t kNone = 0xffffffffu;
    static constexpr uint16_t kWideMark = 0xffff;
    static constexpr int kPageShift = 12;
    static constexpr uint32_t kPageSize = 1u << kPageShift;

    struct Slot {
        uint32_t key0;          // the smallest key; of a wide entry, its record in wide_
        uint16_t delta[N - 1];  // the other keys less key0; kWideMark first: wide
        T value;                // a narrow entry's only value
        uint32_t next;
    };
    struct Wide {
        uint32_t keys[N];
        Values values;
    };

    Slot& At(uint32_t i) const { return page_[i >> kPageShift][i & (kPageSize - 1)]; }

    static bool IsWide(const Slot& s) { return s.delta[0] == kWideMark; }
    static bool FitsNarrow(const uint32_t* sorted) {
        for (int k = 1; k < N; ++k)
            if (sorted[k] - sorted[0] >= kWideMark) return false;
        return true;
    }
    // Of a tuple that fits narrow.
    static bool SameNarrow(const Slot& s, const uint32_t* sorted) {
        if (s.key0 != sorted[0]) return false;
        for (int k = 1; k < N; ++k)
            if (static_cast<uint32_t>(s.delta[k - 1]) != sorted[k] - sorted[0]) return false;
        return true;
    }
    void KeysOf(const Slot& s, uint32_t* keys) const {
        if (IsWide(s)) {
            std::copy(wide_[s.key0].keys, wide_[s.key0].keys + N, keys);
            return;
        }
        keys[0] = s.key0;
        for (int k = 1; k < N; ++k) keys[k] = s.key0 + s.delta[k - 1];
    }
    View ValuesOf(const Slot& s) const {
        if (!IsWide(s)) return View(&s.value, 1);
        const Values& v = wide_[s.key0].values;
        return View(v.GetArray(), v.GetN());
    }
    void SetWide(Slot& s, uint32_t w) {
        s.key0 = w;
        s.delta[0] = kWideMark;
    }
    // A wide entry of one value whose keys fit becomes narrow again.
    void MakeNarrow(Slot& s, const uint32_t* sorted) {
        const uint32_t w = s.key0;
        s.value = wide_[w].values[0];
        s.key0 = sorted[0];
        for (int k = 1; k < N; ++k) s.delta[k - 1] = static_cast<uint16_t>(sorted[k] - sorted[0]);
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

    bool Rebucket(int64_t n) {
        try {
            head_.assign(static_cast<size_t>(n), kNone);
        } catch (const std::bad_alloc&) {
            return false;
        }
        nBucket = n;
        return true;
    }

    bool Prepare(const char* operation, int length, const uint32_t* keys, uint32_t* sorted) const {
        return KvFixedKeyPrepare<N>(operation, length, keys, sorted);
    }

    // A tet's faces join nodes whose keys lie far apart, and sums of keys
    // crowd a fraction of the buckets into long chains: a mixed hash,
    // scaled onto the bucket count, spreads them.
    int64_t BucketOf(const uint32_t* keys) const {
        const unsigned __int128 scaled = static_cast<unsigned __int128>(KvMeshMixKeys(keys, N)) * static_cast<uint64_t>(nBucket);
        return static_cast<int64_t>(scaled >> 64);
    }

    uint32_t Find(const uint32_t* sorted) const {
        if (nBucket < 1) return kNone;
        const bool narrow = FitsNarrow(sorted);
        for (uint32_t at = head_[static_cast<size_t>(BucketOf(sorted))]; at != kNone; at = At(at).next) {
            const Slot& s = At(at);
            if (IsWide(s) ? std::equal(sorted, sorted + N, wide_[s.key0].keys) : narrow && SameNarrow(s, sorted))
                return at;
        }
        return kNone;
    }

    // The link (bucket head or an entry's next) that holds the tuple's
    // entry; null when there is none.
    uint32_t* FindLink(const uint32_t* sorted) {
        if (nBucket < 1) return nullptr;
        const bool narrow = FitsNarrow(sorted);
        for (uint32_t* link = &head_[static_cast<size_t>(BucketOf(sorted))]; *link != kNone; link = &At(*link).next) {
            const Slot& s = At(*link);
            if (IsWide(s) ? std::equal(sorted, sorted + N, wide_[s.key0].keys) : narrow && SameNarrow(s, sorted))
                return link;
        }
        return nullptr;
    }

    // A new entry with the one value at the end of its bucket, or kNone.
    uint32_t NewEntry(const uint32_t* sorted, const T& value) {
        uint32_t w = kNone;
        if (!FitsNarrow(sorted)) {
            w = NewWide(sorted);
            if (w == kNone) return kNone;
            if (!wide_[w].values.Append(value)) {
                FreeWide(w);
                return kNone;
            }
        }
        uint32_t at = freeEntry_;
        if (at != kNone) {
            freeEntry_ = At(at).next;
        } else {
            if ((nSlot_ >> kPageShift) >= page_.size()) {
                Slot* p = nSlot_ < kNone - kPageSize ? NewPage() : nullptr;
                bool placed = p != nullptr;
                if (placed) {
                    try {
                        page_.push_back(p);
                    } catch (const std::bad_alloc&) {
                        if (page_.size() < kPlainPages) delete[] p;  // a run's page stays with the run
                        placed = false;
                    }
                }
                if (!placed) {
                    if (w != kNone) FreeWide(w);
                    return kNone;
                }
            }
            at = static_cast<uint32_t>(nSlot_++);
        }
        Slot& e = At(at);
        if (w != kNone) {
            SetWide(e, w);
        } else {
            e.key0 = sorted[0];
            for (int k = 1; k < N; ++k) e.delta[k - 1] = static_cast<uint16_t>(sorted[k] - sorted[0]);
            e.value = value;
        }
        // First in its bucket: no walk over the others (a tuple has one
        // entry, so their order decides no lookup).
        const size_t b = static_cast<size_t>(BucketOf(sorted));
        e.next = head_[b];
        head_[b] = at;
        return at;
    }

    // Takes entry `at` out of bucket b.
    void RemoveEntry(int64_t b, uint32_t at) {
        uint32_t* link = &head_[static_cast<size_t>(b)];
        while (*link != at) link = &At(*link).next;
        Unlink(link);
    }
    // Takes out the entry the link holds.
    void Unlink(uint32_t* link) {
        const uint32_t at = *link;
        Slot& gone = At(at);
        *link = gone.next;
        if (IsWide(gone)) FreeWide(gone.key0);
        gone.delta[0] = 0;
        gone.next = freeEntry_;
        freeEntry_ = at;
    }

    // Releases every entry and the wide records; pages stay.
    void Empty() {
        for (uint32_t& first : head_) first = kNone;
        std::vector<Wide>().swap(wide_);
        std::vector<uint32_t>().swap(freeWide_);
        nSlot_ = 0;
        freeEntry_ = kNone;
        nElement = 0;
    }

    bool Unbounded() const { return autoResize == 1 && minBucket == 0 && maxBucket == 0; }

    void Grow() {
        if (autoResize != 1) return;
        if (shortChains_ && Unbounded()) {
            if (nElement > nBucket) Resize(2 * nElement);
            return;
        }
        if (const int64_t n = KvFixedKeyGrownBuckets(nBucket, nElement, maxBucket)) Resize(n);
    }

    void Shrink() {
        if (autoResize != 1) return;
        if (shortChains_ && Unbounded()) {
            if (nElement < nBucket / 8) Resize(2 * nElement);
            return;
        }
        if (const int64_t n = KvFixedKeyShrunkBuckets(nBucket, nElement, minBucket)) Resize(n);
    }

    using Heads = std::vector<uint32_t, KvHugePageAllocator<uint32_t>>;
    Heads head_;  // per bucket: its first entry, or kNone
    std::vector<Slot*> page_;
    // The first pages are plain blocks; past them pages are carved one
    // after the other from a run of huge pages, whose tail a small table
    // does not hold.
    static constexpr size_t kPlainPages = std::max<size_t>(4, kKvPlainBytesBeforeHugePages / (kPageSize * sizeof(Slot)));
    KvHugePageRun run_;

    Slot* NewPage() {
        if (page_.size() < kPlainPages) return new (std::nothrow) Slot[kPageSize];
        Slot* p = static_cast<Slot*>(run_.Take(kPageSize * sizeof(Slot)));
        if (!p) return nullptr;
        for (uint32_t i = 0; i < kPageSize; ++i) ::new (static_cast<void*>(p + i)) Slot();
        return p;
    }
    std::vector<Wide> wide_;
    std::vector<uint32_t> freeWide_;
    uint64_t nSlot_ = 0;  // pool slots handed out, free or not
    uint32_t freeEntry_ = kNone;
    bool shortChains_ = false;
};
