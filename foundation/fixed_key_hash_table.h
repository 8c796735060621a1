#pragma once
// Hash table from a tuple of N unsigned 32-bit keys (the search keys of an
// edge or face) to a list of values. The keys are sorted before hashing and
// comparing, so a face is found whichever vertex it is listed from.

#include <algorithm>
#include <cstdint>
#include <utility>

#include "foundation/array.h"
#include "foundation/printf.h"
#include "foundation/types.h"

// The key rules of a fixed-length key table: keys sorted before use, and the
// bucket is the sum of the keys modulo the bucket count. Tables that must
// place entries exactly as this one does share them.
template <int N>
bool KvFixedKeyPrepare(const char* operation, int length, const uint32_t* keys, uint32_t* sorted) {
    if (length != N || !keys) {
        KvErrorPrintf("%s", operation);
        KvErrorPrintf("  Key length does not match.\n");
        return false;
    }
    // An insertion sort: for a face's three or four keys the library sort
    // costs a call and its set-up several times over.
    for (int i = 0; i < N; ++i) {
        const uint32_t k = keys[i];
        int j = i;
        for (; j > 0 && sorted[j - 1] > k; --j) sorted[j] = sorted[j - 1];
        sorted[j] = k;
    }
    return true;
}

template <int N>
int64_t KvFixedKeyBucket(const uint32_t* keys, int64_t nBucket) {
    uint32_t h = 0;
    for (int i = 0; i < N; ++i) h += keys[i];
    return static_cast<int64_t>(h % static_cast<uint64_t>(nBucket));
}

// The bucket count an auto-resizing table moves to after an add or a
// delete, or 0 to stay.
inline int64_t KvFixedKeyGrownBuckets(int64_t nBucket, int64_t nElement, int64_t maxBucket) {
    if (maxBucket == 0) return 4 * nBucket < nElement ? nElement : 0;
    if (nBucket < maxBucket && 4 * nBucket < nElement) return 2 * nBucket < maxBucket ? 2 * nBucket : maxBucket;
    return 0;
}

inline int64_t KvFixedKeyShrunkBuckets(int64_t nBucket, int64_t nElement, int64_t minBucket) {
    if (minBucket == 0) return nElement < nBucket / 4 ? (nElement > 1 ? nElement : 1) : 0;
    if (minBucket < nBucket && nElement < nBucket) return nBucket / 2 > minBucket ? nBucket / 2 : minBucket;
    return 0;
}

template <typename T, int N, int V = 2>
class KvFixedLengthToMultiHashTable {
    static_assert(N >= 1, "a key tuple has at least one key");

public:
    struct Entry {
        uint32_t keys[N] = {};
        KvArray<T, V> values;
    };
    using Bucket = KvArray<Entry, 0>;
    using Values = KvArray<T, V>;

    int autoResize = 1;
    int64_t minBucket = 0;
    int64_t maxBucket = 0;
    int64_t nBucket = 0;
    int64_t nElement = 0;  // values summed over all entries
    KvArray<Bucket, 0> buckets;
    const char* name = "";

    // n buckets (at least 1). Without storage for them the table falls back
    // to no buckets and makes its first one when a value arrives.
    explicit KvFixedLengthToMultiHashTable(int64_t n = 16) {
        if (n < 1) n = 1;
        if (buckets.Set(n, nullptr))
            nBucket = n;
        else
            KvErrorPrintf("KvArray::Set()\n  Low Memory Warning!!\n");
    }
    KvFixedLengthToMultiHashTable(const KvFixedLengthToMultiHashTable&) = delete;
    KvFixedLengthToMultiHashTable& operator=(const KvFixedLengthToMultiHashTable&) = delete;

    KVRESULT AddElement(int length, const uint32_t* keys, const T& value) {
        uint32_t sorted[N];
        if (!Prepare("KvFixedLengthToMultiHashTable::AddElement()\n", length, keys, sorted)) return KVERR;
        if (nBucket < 1 && !Resize(1)) return KVERR;
        Entry* entry = Find(sorted, nullptr, nullptr);
        bool created = false;
        if (!entry) {
            entry = AddEntry(N, sorted);
            if (!entry) {
                KvErrorPrintf("KvFixedLengthToMultiHashTable::AddElement()\n");
                KvErrorPrintf("  Out of memory warning.\n");
                return KVERR;
            }
            created = true;
        }
        if (!entry->values.Append(value)) {
            if (created) {  // no entry without a value
                Bucket& bucket = buckets[BucketOf(sorted)];
                bucket.DeleteBySwapping(bucket.GetN() - 1);
            }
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
        int64_t b = -1, e = -1;
        Entry* entry = Find(sorted, &b, &e);
        int64_t at = -1;
        if (entry)
            for (int64_t i = 0; i < entry->values.GetN() && at < 0; ++i)
                if (entry->values[i] == value) at = i;
        if (at < 0) {
            KvErrorPrintf("KvFixedLengthToMultiHashTable::DeleteElement()\n");
            KvErrorPrintf("  Objective not found.\n");
            return KVERR;
        }
        entry->values.DeleteBySwapping(at);
        if (entry->values.GetN() == 0) buckets[b].DeleteBySwapping(e);
        --nElement;
        Shrink();
        return KVOK;
    }

    // The values stored under the tuple, or null.
    Values* FindElement(int length, const uint32_t* keys) {
        uint32_t sorted[N];
        if (!Prepare("KvFixedLengthToMultiHashTable::FindElement()\n", length, keys, sorted)) return nullptr;
        Entry* entry = Find(sorted, nullptr, nullptr);
        return entry ? &entry->values : nullptr;
    }
    const Values* FindElement(int length, const uint32_t* keys) const {
        return const_cast<KvFixedLengthToMultiHashTable*>(this)->FindElement(length, keys);
    }

    // Starts loading the bucket of a sorted tuple, or with Entries the
    // bucket's entries (the bucket read then should be in the cache): a
    // batch of lookups, each of which would miss, overlaps its misses.
    void PrefetchBucket(const uint32_t* sorted) const {
        if (nBucket > 0) __builtin_prefetch(&buckets[BucketOf(sorted)]);
    }
    void PrefetchEntries(const uint32_t* sorted) const {
        if (nBucket < 1) return;
        const Bucket& bucket = buckets[BucketOf(sorted)];
        if (bucket.GetN() > 0) __builtin_prefetch(bucket.GetArray());
    }

    // Removes the tuple's entry with all its values; 0 when there is none.
    KVRESULT DeleteKey(int length, const uint32_t* keys) {
        uint32_t sorted[N];
        if (!Prepare("KvFixedLengthToMultiHashTable::DeleteKey()\n", length, keys, sorted)) return KVERR;
        int64_t b = -1, e = -1;
        Entry* entry = Find(sorted, &b, &e);
        if (!entry) return KVERR;
        nElement -= entry->values.GetN();
        buckets[b].DeleteBySwapping(e);
        Shrink();
        return KVOK;
    }

    // A new entry with these keys (given sorted) and no values at the end of
    // its bucket; neither checked against existing entries nor counted.
    Entry* AddEntry(int length, const uint32_t* keys) {
        if (length != N) return nullptr;
        if (nBucket < 1 && !Resize(1)) return nullptr;
        Bucket& bucket = buckets[BucketOf(keys)];
        if (!bucket.Alloc(bucket.GetN() + 1, 1)) return nullptr;
        Entry& entry = bucket[bucket.GetN() - 1];
        std::copy(keys, keys + N, entry.keys);
        entry.values.Set(0, nullptr);
        return &entry;
    }

    // Rehashes into n buckets (at least 1), moving entries whole in bucket
    // order. Without storage for the new buckets the table stays as it is.
    KVRESULT Resize(int64_t n) {
        if (n < 1) n = 1;
        KvArray<Bucket, 0> fresh;
        if (!fresh.Set(n, nullptr)) {
            KvErrorPrintf("KvArray::Set()\n  Low Memory Warning!!\n");
            return KVERR;
        }
        std::swap(buckets, fresh);
        nBucket = n;
        nElement = 0;
        for (int64_t b = 0; b < fresh.GetN(); ++b) {
            Bucket& old = fresh[b];
            for (int64_t e = 0; e < old.GetN(); ++e) {
                Bucket& to = buckets[BucketOf(old[e].keys)];
                if (!to.Alloc(to.GetN() + 1, 1)) continue;  // the array has reported it
                nElement += old[e].values.GetN();
                to[to.GetN() - 1] = std::move(old[e]);
            }
            old.Set(0, nullptr);
        }
        return KVOK;
    }

    // Frees every bucket, entry and the bucket array.
    void CleanUp() {
        buckets.Set(0, nullptr);
        nBucket = 0;
        nElement = 0;
    }

    // Empties every bucket and keeps the bucket count.
    void PrepareTable() {
        for (int64_t b = 0; b < buckets.GetN(); ++b) buckets[b].Set(0, nullptr);
        nElement = 0;
    }

    void EnableAutoResizing() { EnableAutoResizing(0, 0); }
    void EnableAutoResizing(int64_t min, int64_t max) {
        autoResize = 1;
        minBucket = min;
        maxBucket = max;
    }

private:
    bool Prepare(const char* operation, int length, const uint32_t* keys, uint32_t* sorted) const {
        return KvFixedKeyPrepare<N>(operation, length, keys, sorted);
    }

    int64_t BucketOf(const uint32_t* keys) const { return KvFixedKeyBucket<N>(keys, nBucket); }

    Entry* Find(const uint32_t* sorted, int64_t* bucket_out, int64_t* entry_out) {
        if (nBucket < 1) return nullptr;
        const int64_t b = BucketOf(sorted);
        Bucket& bucket = buckets[b];
        for (int64_t e = 0; e < bucket.GetN(); ++e) {
            if (std::equal(sorted, sorted + N, bucket[e].keys)) {
                if (bucket_out) *bucket_out = b;
                if (entry_out) *entry_out = e;
                return &bucket[e];
            }
        }
        return nullptr;
    }

    void Grow() {
        if (autoResize != 1) return;
        if (const int64_t n = KvFixedKeyGrownBuckets(nBucket, nElement, maxBucket)) Resize(n);
    }

    void Shrink() {
        if (autoResize != 1) return;
        if (const int64_t n = KvFixedKeyShrunkBuckets(nBucket, nElement, minBucket)) Resize(n);
    }
};
