#pragma once
// Hash sets of unsigned 32-bit search keys (KvKeyStore) and of unordered key
// pairs (KvKeyPairStore), with chained buckets that follow the number of keys.

#include <cstdint>
#include <utility>

#include "foundation/array.h"
#include "foundation/exception.h"
#include "foundation/memory.h"
#include "foundation/printf.h"
#include "foundation/types.h"

// Position of an iteration over a key set; the null cursor is (-1, -1).
struct KvKeyCursor {
    int64_t bucket = -1;
    int64_t position = -1;
};

namespace kvdetail {

// The common part of the two sets; W is the number of keys per entry (1 for
// keys, 2 for pairs stored smaller key first).
template <int W>
class KeyStoreBase {
public:
    using Bucket = KvArray<uint32_t, 1>;

    KVBOOL autoResize = 1;
    int64_t minBucket = 0;
    int64_t maxBucket = 0;
    int64_t nBucket = 0;
    int64_t nKey = 0;  // keys, or pairs
    KvArray<Bucket*, 0> table;

    explicit KeyStoreBase(int64_t n) {
        if (n >= 1 && MakeTable(table, n)) nBucket = n;
    }
    ~KeyStoreBase() { CleanUp(); }
    KeyStoreBase(const KeyStoreBase&) = delete;
    KeyStoreBase& operator=(const KeyStoreBase&) = delete;

    int32_t GetN() const { return static_cast<int32_t>(nKey); }

    // Deletes every bucket; the table and its size stay.
    void CleanUp() {
        for (int64_t b = 0; b < table.GetN(); ++b) {
            KvDeleteBlock(table[b]);
            table[b] = nullptr;
        }
        nKey = 0;
    }

    // Empties every bucket in place; a bucket's storage of more than 2 keys goes.
    void ClearKeepingBuckets() {
        for (int64_t b = 0; b < table.GetN(); ++b)
            if (table[b]) table[b]->Set(0, nullptr);
        nKey = 0;
    }

    void EnableAutoResizing() { EnableAutoResizing(0, 0); }
    void EnableAutoResizing(int64_t min, int64_t max) {
        autoResize = 1;
        minBucket = min;
        maxBucket = max;
    }

    // Rehashes every key into n buckets, bucket by bucket in table order and
    // each bucket from its start. Without storage for the new table the set
    // stays as it is.
    KVRESULT Resize(int64_t n) {
        if (n < 1) n = 1;
        KvArray<Bucket*, 0> fresh;
        if (!MakeTable(fresh, n)) {
            KvErrorPrintf("KvArray::Set()\n  Low Memory Warning!!\n");
            return KVERR;
        }
        std::swap(table, fresh);
        nBucket = n;
        KVRESULT ok = KVOK;
        for (int64_t b = 0; b < fresh.GetN(); ++b) {
            Bucket* old = fresh[b];
            if (!old) continue;
            for (int64_t i = 0; i + W <= old->GetN(); i += W) {
                Bucket* to = GetBucket(Hash(&(*old)[i]));
                for (int w = 0; w < W; ++w)
                    if (!to || !to->Append((*old)[i + w])) ok = KVERR;
            }
            KvDeleteBlock(old);
        }
        if (!ok) {
            KvErrorPrintf("KvArray::Set()\n  Low Memory Warning!!\n");
            nKey = 0;  // what could not be placed is gone
            for (int64_t b = 0; b < nBucket; ++b)
                if (table[b]) nKey += table[b]->GetN() / W;
        }
        return ok;
    }

protected:
    static bool MakeTable(KvArray<Bucket*, 0>& t, int64_t n) {
        if (!t.Set(n, nullptr)) return false;
        for (int64_t b = 0; b < n; ++b) t[b] = nullptr;
        return true;
    }

    int64_t Hash(const uint32_t* keys) const {
        uint32_t h = keys[0];
        if constexpr (W == 2) h += keys[1];
        return static_cast<int64_t>(h % static_cast<uint64_t>(nBucket));
    }

    // The bucket at an index, created when absent; null without storage.
    Bucket* GetBucket(int64_t b) {
        if (!table[b]) {
            table[b] = KvNewBlock<Bucket>(1);
            if (!table[b]) KvExceptionHandler::Notify(1, "KvKeyStore::AddKey()");
        }
        return table[b];
    }

    // Position of the entry in its bucket, or -1.
    static int64_t Find(const Bucket* bucket, const uint32_t* keys) {
        if (!bucket) return -1;
        for (int64_t i = 0; i + W <= bucket->GetN(); i += W) {
            bool same = (*bucket)[i] == keys[0];
            if constexpr (W == 2) same = same && (*bucket)[i + 1] == keys[1];
            if (same) return i;
        }
        return -1;
    }

    KVRESULT Add(const uint32_t* keys) {
        if (nBucket < 1 && !Resize(1)) return KVERR;
        Bucket* bucket = GetBucket(Hash(keys));
        if (!bucket) return KVERR;
        if (Find(bucket, keys) >= 0) return KVERR;
        const int64_t before = bucket->GetN();
        for (int w = 0; w < W; ++w) {
            if (!bucket->Append(keys[w])) {
                bucket->Alloc(before, 1);  // never half a pair
                return KVERR;
            }
        }
        ++nKey;
        if (autoResize == 1) {
            if (maxBucket == 0) {
                if (nKey > 4 * nBucket) Resize(nKey);
            } else if (nBucket < maxBucket && nKey > 4 * nBucket) {
                Resize(2 * nBucket < maxBucket ? 2 * nBucket : maxBucket);
            }
        }
        return KVOK;
    }

    bool Includes(const uint32_t* keys) const {
        if (nBucket < 1) return false;
        return Find(table[Hash(keys)], keys) >= 0;
    }
};

}  // namespace kvdetail

class KvKeyStore : public kvdetail::KeyStoreBase<1> {
public:
    explicit KvKeyStore(int64_t n = 16) : KeyStoreBase(n) {}

    // 1 when added, 0 when already present.
    KVRESULT AddKey(uint32_t key) { return Add(&key); }
    KVRESULT IsIncluded(uint32_t key) const { return Includes(&key) ? 1 : 0; }

    // 1 when removed, 0 when absent.
    KVRESULT DeleteKey(uint32_t key) {
        if (nBucket < 1) return KVERR;
        const int64_t b = Hash(&key);
        Bucket* bucket = table[b];
        const int64_t at = Find(bucket, &key);
        if (at < 0) return KVERR;
        bucket->DeleteBySwapping(at);
        --nKey;
        if (bucket->GetN() == 0) {
            KvDeleteBlock(bucket);
            table[b] = nullptr;
        }
        if (autoResize == 1) {
            if (minBucket == 0) {
                if (nKey < nBucket / 4) Resize(nKey > 1 ? nKey : 1);
            } else if (minBucket < nBucket && nKey < nBucket) {
                Resize(nBucket / 2 > minBucket ? nBucket / 2 : minBucket);
            }
        }
        return KVOK;
    }

    // Moves the cursor to the next key: bucket by bucket in table order, in
    // bucket order within a bucket. 0 past the last key.
    KVRESULT FindNext(KvKeyCursor& c) const {
        if (nKey == 0) return KVERR;
        if (c.bucket < 0) {
            c.bucket = 0;
            c.position = 0;
            if (table[0] && table[0]->GetN() > 0) return KVOK;
        }
        while (c.bucket < nBucket) {
            ++c.position;
            const Bucket* bucket = table[c.bucket];
            if (bucket && c.position < bucket->GetN()) return KVOK;
            c.position = -1;
            ++c.bucket;
        }
        return KVERR;
    }

    uint32_t GetKey(const KvKeyCursor& c) const { return (*table[c.bucket])[c.position]; }
};

class KvKeyPairStore : public kvdetail::KeyStoreBase<2> {
public:
    explicit KvKeyPairStore(int64_t n = 16) : KeyStoreBase(n) {}

    // 1 when added, 0 when the pair is present in either order.
    KVRESULT AddKey(uint32_t a, uint32_t b) {
        const uint32_t keys[2] = {a < b ? a : b, a < b ? b : a};
        return Add(keys);
    }
    KVRESULT IsIncluded(uint32_t a, uint32_t b) const {
        const uint32_t keys[2] = {a < b ? a : b, a < b ? b : a};
        return Includes(keys) ? 1 : 0;
    }
};
