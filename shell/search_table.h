#pragma once
// The search table of a shell: items by search key, polygons around a vertex
// and on an edge, vertices joined to a vertex, and the walk over all edges.
// The shell tells an attached table of every edit; query results point into
// the table and stay valid until the next edit of the shell.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/array.h"
#include "foundation/fixed_key_hash_table.h"
#include "foundation/hash_table.h"
#include "foundation/huge_pages.h"
#include "foundation/live_count.h"
#include "shell/search_key_table.h"
#include "shell/search_small_list.h"
#include "foundation/memory.h"
#include "shell/shell.h"

// Search keys of vertices on their way out of a mass merge, a bit each;
// none when empty.
struct KvShellDroppedKeys {
    const uint64_t* bits = nullptr;
    uint32_t limit = 0;  // keys at or above it are not held
    bool Holds(uint32_t key) const { return key < limit && ((bits[key >> 6] >> (key & 63)) & 1u) != 0; }
};

using KvShellPolygonPool = KvListAllocator<KvShellPolygon>;

// Polygons as a query of the table hands them out (on an edge, at a
// vertex), valid until the next edit of the shell. It reads like a pointer
// to the list, null when the edge or vertex is not there, so that a caller
// may test it and reach through it.
class KvShellPolygonView {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = KvShellPolygonHandle;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = KvShellPolygonHandle;
        Iterator() = default;
        Iterator(const KvShellPolygonView& view, int32_t at)
            : items_(view.items_), numbers_(view.numbers_), pool_(view.pool_), at_(at) {}
        KvShellPolygonHandle operator*() const { return pool_ ? pool_->ItemOf(numbers_[at_]) : items_[at_]; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator was = *this;
            ++at_;
            return was;
        }
        bool operator==(const Iterator& o) const { return at_ == o.at_; }

    private:
        // Not the view: a range over a view made in its expression outlives it.
        const KvShellPolygonHandle* items_ = nullptr;
        const uint32_t* numbers_ = nullptr;
        const KvShellPolygonPool* pool_ = nullptr;
        int32_t at_ = 0;
    };

    KvShellPolygonView() = default;
    KvShellPolygonView(std::nullptr_t) {}
    KvShellPolygonView(const KvShellPolygonHandle* items, int32_t count) : items_(items), count_(count), found_(true) {}
    // Polygons by their numbers in the pool.
    KvShellPolygonView(const uint32_t* numbers, int32_t count, const KvShellPolygonPool* pool)
        : numbers_(numbers), pool_(pool), count_(count), found_(true) {}
    // Up to two polygons by their numbers, held by the view itself: a list
    // worked out for the query, which no table keeps.
    KvShellPolygonView(int32_t count, uint32_t first, uint32_t second, const KvShellPolygonPool* pool)
        : numbers_(own_), pool_(pool), count_(count), found_(true), own_{first, second} {}
    // A copy of a view holding its polygons holds its own.
    KvShellPolygonView(const KvShellPolygonView& o) { *this = o; }
    KvShellPolygonView& operator=(const KvShellPolygonView& o) {
        items_ = o.items_;
        numbers_ = o.numbers_ == o.own_ ? own_ : o.numbers_;
        pool_ = o.pool_;
        count_ = o.count_;
        found_ = o.found_;
        own_[0] = o.own_[0];
        own_[1] = o.own_[1];
        return *this;
    }

    int32_t GetN() const { return count_; }
    KvShellPolygonHandle operator[](int64_t i) const { return pool_ ? pool_->ItemOf(numbers_[i]) : items_[i]; }
    Iterator begin() const { return Iterator(*this, 0); }
    Iterator end() const { return Iterator(*this, count_); }
    // out := the polygons (the table's list changes with the next edit);
    // false when storage runs out.
    template <typename Array>
    bool CopyTo(Array& out) const {
        if (!out.Set(GetN(), nullptr)) return false;
        for (int32_t i = 0; i < GetN(); ++i) out[i] = (*this)[i];
        return true;
    }
    // Whether the polygon is in the list.
    bool Holds(KvShellPolygonHandle polygon) const {
        for (KvShellPolygonHandle p : *this)
            if (p == polygon) return true;
        return false;
    }

    explicit operator bool() const { return found_; }
    bool operator==(std::nullptr_t) const { return !found_; }
    const KvShellPolygonView* operator->() const { return this; }
    // A copy, so that a range over it outlives a view made in its expression.
    KvShellPolygonView operator*() const { return *this; }

private:
    const KvShellPolygonHandle* items_ = nullptr;
    const uint32_t* numbers_ = nullptr;
    const KvShellPolygonPool* pool_ = nullptr;
    int32_t count_ = 0;
    bool found_ = false;
    uint32_t own_[2] = {0, 0};
};

// ---- vertex and polygon tables ----

class KvShellVtxToVtxTable : public KvShellKeyTable<KvShellVertexHandle> {
public:
    static std::atomic<int32_t> nAlloc;
    explicit KvShellVtxToVtxTable(int64_t n);
    ~KvShellVtxToVtxTable();
    KvShellVtxToVtxTable(const KvShellVtxToVtxTable&) = delete;
    KvShellVtxToVtxTable& operator=(const KvShellVtxToVtxTable&) = delete;
};

class KvShellPlgToPlgTable : public KvShellKeyTable<KvShellPolygonHandle> {
public:
    static std::atomic<int32_t> nAlloc;
    explicit KvShellPlgToPlgTable(int64_t n);
    ~KvShellPlgToPlgTable();
    KvShellPlgToPlgTable(const KvShellPlgToPlgTable&) = delete;
    KvShellPlgToPlgTable& operator=(const KvShellPlgToPlgTable&) = delete;
};

// Records of a table numbered from 1 (0: none) in blocks of 16, 32, ...,
// 4,096 and then 4,096 records, so that a link to a record takes 4 bytes.
// Free records are chained through their GetFreeLink/SetFreeLink numbers.
template <typename T>
class KvShellNumberedPool {
public:
    KvShellNumberedPool() = default;
    ~KvShellNumberedPool() { FreeBlocks(); }
    KvShellNumberedPool(const KvShellNumberedPool&) = delete;
    KvShellNumberedPool& operator=(const KvShellNumberedPool&) = delete;

    T* At(uint32_t number) const {
        if (number == 0) return nullptr;
        const uint32_t i = number - 1;
        if (i < kSmall) {
            const int b = 31 - __builtin_clz(i / 16 + 1);
            return blocks_[b] + (i - 16 * ((1u << b) - 1));
        }
        return blocks_[9 + (i - kSmall) / 4096] + (i - kSmall) % 4096;
    }
    // A free record and its number; 0 when no storage is obtained.
    uint32_t Take(T*& t) {
        if (!free_ && !AddBlock()) return 0;
        const uint32_t number = free_;
        t = At(number);
        free_ = t->GetFreeLink();
        t->SetFreeLink(0);
        ++live_;
        return number;
    }
    void Give(uint32_t number) { Give(number, At(number)); }
    // The same for the record t of the number, found by the caller.
    void Give(uint32_t number, T* t) {
        t->SetFreeLink(free_);
        free_ = number;
        --live_;
    }
    int64_t GetLive() const { return live_; }
    int64_t GetCapacity() const { return capacity_; }
    void ReleaseIfUnused() {
        if (live_ == 0) FreeBlocks();
    }
    // Frees every block, records in use included (their destructors free
    // what they hold), when `listed` is the number in use: a table that
    // goes whole frees its records in storage order instead of giving each
    // back from its scattered slot. False (nothing done) otherwise.
    bool ReleaseAllIfListed(int64_t listed) {
        if (listed != live_) return false;
        FreeBlocks();
        live_ = 0;
        return true;
    }
    // Room for at least n records in all; false when it is not obtained.
    bool Grow(int64_t n) {
        while (capacity_ < n)
            if (!AddBlock()) return false;
        return true;
    }
    void Swap(KvShellNumberedPool& o) {
        std::swap(blocks_, o.blocks_);
        std::swap(chunks_, o.chunks_);
        std::swap(chunkRoom_, o.chunkRoom_);
        std::swap(free_, o.free_);
        std::swap(live_, o.live_);
        std::swap(capacity_, o.capacity_);
    }

private:
    // Records in the blocks of 16 to 4,096.
    static constexpr uint32_t kSmall = 16 * ((1u << 9) - 1);

    bool AddBlock() {
        const int64_t b = blocks_.GetN();
        const int64_t n = b < 9 ? int64_t(16) << b : 4096;
        if (capacity_ + n >= int64_t(0xffffffffu)) {
            KvExceptionHandler::Notify(1, "KvShellNumberedPool::AddBlock()");
            return false;
        }
        T* block = NewBlock(n);
        if (!block || !blocks_.Append(block)) {
            if (block && FromChunk(block)) {
                for (int64_t i = 0; i < n; ++i) block[i].~T();
                ++chunkRoom_;  // it was the last one cut
            } else if (block) {
                KvDeleteBlock(block);
            }
            KvExceptionHandler::Notify(1, "KvShellNumberedPool::AddBlock()");
            return false;
        }
        for (int64_t i = n - 1; i >= 0; --i) {
            block[i].SetFreeLink(free_);
            free_ = static_cast<uint32_t>(capacity_ + i + 1);
        }
        capacity_ += n;
        return true;
    }
    // Once a pool holds some megabytes its records are read scattered all
    // over: later blocks are cut from chunks on huge pages.
    static constexpr size_t kBlockBytes = 4096 * sizeof(T);
    static constexpr size_t kChunkBytes = 4 * kKvHugePageBytes;
    static constexpr size_t kBlocksPerChunk = kChunkBytes / kBlockBytes;
    T* NewBlock(int64_t n) {
        if (n != 4096 || kBlocksPerChunk == 0 ||
            static_cast<size_t>(capacity_) * sizeof(T) < kKvPlainBytesBeforeHugePages)
            return KvNewBlock<T>(static_cast<size_t>(n));
        if (chunkRoom_ == 0) {
            void* chunk = KvAllocationShouldFail() ? nullptr : KvNewHugePageChunk(kChunkBytes);
            if (!chunk) return nullptr;
            if (!chunks_.Append(static_cast<unsigned char*>(chunk))) {
                KvFreeHugePageChunk(chunk);
                return nullptr;
            }
            chunkRoom_ = kBlocksPerChunk;
        }
        T* block = reinterpret_cast<T*>(chunks_[chunks_.GetN() - 1] + (kBlocksPerChunk - chunkRoom_) * kBlockBytes);
        --chunkRoom_;
        for (int64_t i = 0; i < n; ++i) new (&block[i]) T();
        return block;
    }
    bool FromChunk(const T* block) const {
        for (unsigned char* c : chunks_)
            if (reinterpret_cast<const unsigned char*>(block) >= c &&
                reinterpret_cast<const unsigned char*>(block) < c + kChunkBytes)
                return true;
        return false;
    }
    void FreeBlocks() {
        for (T* b : blocks_) {
            if (!FromChunk(b)) {
                KvDeleteBlock(b);
                continue;
            }
            for (int64_t i = 0; i < 4096; ++i) b[i].~T();
        }
        for (unsigned char* c : chunks_) KvFreeHugePageChunk(c);
        chunks_.Set(0, nullptr);
        chunkRoom_ = 0;
        blocks_.Set(0, nullptr);
        free_ = 0;
        capacity_ = 0;
    }

    KvArray<T*, 0> blocks_;
    KvArray<unsigned char*, 0> chunks_;
    size_t chunkRoom_ = 0;  // blocks still to cut from the last chunk
    uint32_t free_ = 0;
    int64_t live_ = 0;
    int64_t capacity_ = 0;
};

// A key table's value that names a pooled record by its number: a slot is
// 8 bytes instead of the 12 of a key and a pointer.
struct KvShellRecordNumber {
    uint32_t number;  // no initializer: the slot packs only plain data
    static constexpr bool kNullMarksEmpty = true;
    bool IsNull() const { return number == 0; }
};

// Free-record links of a numbered pool for records that are short lists:
// the number goes where the list keeps its values.
template <typename List>
class KvShellNumberedList : public List {
public:
    uint32_t GetFreeLink() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(List::GetFreeLink())); }
    void SetFreeLink(uint32_t n) { List::SetFreeLink(reinterpret_cast<void*>(static_cast<uintptr_t>(n))); }
};

// The polygons that use more than one vertex: a number list of their pool
// numbers, once per listing, in registration order. A vertex of a single
// polygon (every vertex of a triangle soup) has none: its table slot holds
// the polygon's number itself.
class KvShellVtxToPlgTableEntry : public KvShellNumberList {
public:
    // Vertices listed in all tables (the tables count them).
    static KvLiveCount nAlloc;
    KvShellVtxToPlgTableEntry() = default;
    KvShellVtxToPlgTableEntry(const KvShellVtxToPlgTableEntry&) = delete;
    KvShellVtxToPlgTableEntry& operator=(const KvShellVtxToPlgTableEntry&) = delete;
};

// Up to three polygon numbers in 16 bytes: the vertex the blend puts inside
// a triangle has three polygons, and there is one such for every bubble.
// A pool chains free entries through the first place.
class KvShellVtxToPlgTableSmallEntry {
public:
    static constexpr int32_t kRoom = 3;

    int32_t GetN() const { return count_; }
    const uint32_t* GetArray() const { return numbers_; }
    uint32_t operator[](int64_t i) const { return numbers_[i]; }
    bool IsFull() const { return count_ == kRoom; }
    void Append(uint32_t number) { numbers_[count_++] = number; }
    // The first place of a number, or -1.
    int64_t IndexOf(uint32_t number) const {
        for (int32_t i = 0; i < count_; ++i)
            if (numbers_[i] == number) return i;
        return -1;
    }
    // Removes number i keeping the order of the rest.
    void Delete(int64_t i) {
        for (int64_t k = i; k + 1 < count_; ++k) numbers_[k] = numbers_[k + 1];
        --count_;
    }
    void Clear() { count_ = 0; }

    uint32_t GetFreeLink() const { return numbers_[0]; }
    void SetFreeLink(uint32_t n) { numbers_[0] = n; }

private:
    int32_t count_ = 0;
    uint32_t numbers_[kRoom] = {};
};
static_assert(sizeof(KvShellVtxToPlgTableSmallEntry) == 16);

// The polygons at each vertex by the vertex's search key. A slot's value is
// the number of the vertex's only polygon, or the pool number of its entry
// marked by kEntry, and by kSmall too for an entry of the small pool. An
// entry starts small and moves to the other pool when it outgrows it, for
// good: the other pool's records it would free were not wanted back.
class KvShellVtxToPlgTable : public KvShellKeyTable<KvShellRecordNumber> {
public:
    static std::atomic<int32_t> nAlloc;
    static constexpr uint32_t kEntry = 0x80000000u;
    static constexpr uint32_t kSmall = 0x40000000u;
    explicit KvShellVtxToPlgTable(int64_t n);
    ~KvShellVtxToPlgTable();
    KvShellVtxToPlgTable(const KvShellVtxToPlgTable&) = delete;
    KvShellVtxToPlgTable& operator=(const KvShellVtxToPlgTable&) = delete;

    KVRESULT AddPolygon(const KvShell* shell, KvShellPolygonHandle polygon);
    KVRESULT DeletePolygon(const KvShell* shell, KvShellPolygonHandle polygon);
    // The same for the polygon listed with the given corners.
    KVRESULT AddPolygon(const KvShell* shell, KvShellPolygonHandle polygon, int64_t n,
                        const KvShellVertexHandle* corners);
    KVRESULT DeletePolygon(const KvShell* shell, KvShellPolygonHandle polygon, int64_t n,
                           const KvShellVertexHandle* corners, const KvShellDroppedKeys& dropped = {});
    // Gives back the entries of the dropped keys.
    void Drop(const KvShellDroppedKeys& dropped);
    // The numbers of the polygons at a vertex's key, once per listing; null
    // (n = 0) when it has none.
    const uint32_t* NumbersAt(uint32_t key, int32_t& n) const {
        const KvShellRecordNumber* r = FindValue(key);
        n = 0;
        if (!r) return nullptr;
        if (!(r->number & kEntry)) {
            n = 1;
            return &r->number;
        }
        if (r->number & kSmall) {
            const KvShellVtxToPlgTableSmallEntry* small = smallPool.At(r->number & ~(kEntry | kSmall));
            n = small->GetN();
            return small->GetArray();
        }
        const KvShellVtxToPlgTableEntry* entry = entryPool.At(r->number & ~kEntry);
        n = static_cast<int32_t>(entry->GetN());
        return entry->GetArray();
    }
    const KvShellPolygonPool* PolygonPool() const { return polygonPool_; }
    // The polygons at a vertex's key; a null view when it has none.
    KvShellPolygonView PolygonsAt(uint32_t key) const {
        const KvShellRecordNumber* r = FindValue(key);
        if (!r) return nullptr;
        if (!(r->number & kEntry)) return KvShellPolygonView(&r->number, 1, polygonPool_);
        if (r->number & kSmall) {
            const KvShellVtxToPlgTableSmallEntry* small = smallPool.At(r->number & ~(kEntry | kSmall));
            return KvShellPolygonView(small->GetArray(), small->GetN(), polygonPool_);
        }
        const KvShellVtxToPlgTableEntry* entry = entryPool.At(r->number & ~kEntry);
        return KvShellPolygonView(entry->GetArray(), entry->GetN(), polygonPool_);
    }
    // Gives every entry back and empties the table, keeping its bucket count.
    void FreeEntries();
    // Moves the entries into storage of their size when most pooled entries
    // are free; true when they moved.
    bool RepackEntries();

private:
    KvShellNumberedPool<KvShellVtxToPlgTableEntry> entryPool;
    KvShellNumberedPool<KvShellVtxToPlgTableSmallEntry> smallPool;
    // The pool of the polygons listed, which names them by number.
    const KvShellPolygonPool* polygonPool_ = nullptr;
    // The entry's storage back to its pool, by the slot's value without
    // kEntry (the callers count the vertices).
    void GiveBack(uint32_t number) {
        if (number & kSmall) {
            KvShellVtxToPlgTableSmallEntry* small = smallPool.At(number & ~kSmall);
            small->Clear();
            smallPool.Give(number & ~kSmall, small);
            return;
        }
        KvShellVtxToPlgTableEntry* entry = entryPool.At(number);
        entry->Clear();
        entryPool.Give(number, entry);
    }
    // A new small entry holding a and, unless 0, b, as a slot's value; 0
    // when no storage is obtained.
    uint32_t NewEntry(uint32_t a, uint32_t b);
    // Appends p to the entry of the slot, which takes the entry's new value
    // when it moves; false when no storage is obtained.
    bool AppendToEntry(KvShellRecordNumber& r, uint32_t p);
};

// ---- vertex-to-edge table ----

// One vertex joined to another by polygon sides, with the number of sides.
// Plain data on 4-byte bounds, so that six fit in 72 bytes (96 with the
// padding of a pointer's alignment).
struct __attribute__((packed, aligned(4))) KvShellVtxToEdgTableElem {
    // Elements held by all vertex-to-edge tables; the tables count them.
    static KvLiveCount nAlloc;
    KvShellVertexHandle vertex = nullptr;
    int32_t useCount = 0;

    KvShellVtxToEdgTableElem() = default;
    KvShellVtxToEdgTableElem(KvShellVertexHandle v, int32_t count) : vertex(v), useCount(count) {}
    bool operator==(const KvShellVtxToEdgTableElem& o) const { return vertex == o.vertex; }
};
static_assert(sizeof(KvShellVtxToEdgTableElem) == 12);

// Six places hold the joined vertices of a usual closed triangle mesh; the
// pooled record is 80 bytes. A vertex of seven or eight (most old vertices
// once bubbles are blended in) adds a block of three.
using KvShellVtxToEdgTableValues = KvShellSplitList<KvShellVtxToEdgTableElem, 6>;

// The vertices joined to one vertex; pooled by its table.
class KvShellVtxToEdgTableEntry : public KvShellNumberedList<KvShellVtxToEdgTableValues> {
public:
    KvShellVtxToEdgTableEntry() = default;
    KvShellVtxToEdgTableEntry(const KvShellVtxToEdgTableEntry&) = delete;
    KvShellVtxToEdgTableEntry& operator=(const KvShellVtxToEdgTableEntry&) = delete;
};
static_assert(sizeof(KvShellVtxToEdgTableEntry) == 80);

// Each vertex's joined vertices, in the order they came; a removal moves the
// last one into the gap. The entries stay put while the key table grows.
class KvShellVtxToEdgTable {
public:
    const char* name = "Vtx to Edge Table";
    int64_t nElement = 0;  // joined vertices summed over all entries

private:
    KvShellKeyTable<KvShellRecordNumber> entries;  // pool numbers by the vertex's search key

public:
    const int64_t& nBucket = entries.nBucket;

    explicit KvShellVtxToEdgTable(int64_t n);
    ~KvShellVtxToEdgTable();
    KvShellVtxToEdgTable(const KvShellVtxToEdgTable&) = delete;
    KvShellVtxToEdgTable& operator=(const KvShellVtxToEdgTable&) = delete;
    // Empties the table (keeping its bucket count), uncounting its elements.
    void PrepareTable();
    // Empties the table and gives back its storage.
    void ReleaseStorage();
    void EnableAutoResizing(int64_t min, int64_t max) { entries.EnableAutoResizing(min, max); }

    // Counts or uncounts one polygon side joining a and b.
    KVRESULT AddEdge(const KvShell* shell, KvShellVertexHandle a, KvShellVertexHandle b);
    KVRESULT DeleteEdge(const KvShell* shell, KvShellVertexHandle a, KvShellVertexHandle b);
    // The same on a's side alone, for b whose entry was dropped.
    KVRESULT DeleteEdgeAt(KvShellVertexHandle a, KvShellVertexHandle b);
    // One use more on a's side alone, for b whose entry was dropped.
    KVRESULT AddEdgeAt(KvShellVertexHandle a, KvShellVertexHandle b);
    // Gives back the entries of the dropped keys (not their places in other
    // vertices' lists).
    void Drop(const KvShellDroppedKeys& dropped);
    KvShellVtxToEdgTableValues* FindEntry(KvShellVertexHandle v);
    const KvShellVtxToEdgTableValues* FindEntry(KvShellVertexHandle v) const;
    // Cache hint ahead of an edit: the key's slot.
    void PrefetchSlot(uint32_t key) const { entries.PrefetchHome(key); }
    // Moves the entries into storage of their size when most pooled entries
    // are free; true when they moved.
    bool RepackEntries();

private:
    KvShellNumberedPool<KvShellVtxToEdgTableEntry> entryPool;
    KvShellVtxToEdgTableEntry* FindEntry(uint32_t key) const;
    void DropUse(uint32_t key, uint32_t number, KvShellVtxToEdgTableEntry* entry, int64_t at);
    // entry: v's entry when the caller has found it (null: looked up here).
    KVRESULT Append(KvShellVertexHandle v, KvShellVertexHandle joined, KvShellVtxToEdgTableEntry* entry = nullptr);
    KVRESULT Remove(KvShellVertexHandle v, KvShellVertexHandle joined);
};

// ---- edge-to-polygon table ----

struct KvShellEdgToPlgTablePolygonList;
using KvShellEdgeHandle = KvShellEdgToPlgTablePolygonList*;

// The polygons on one edge by their pool numbers: two in place, more in a
// heap block of at least the power of two at or above their number, so that
// no capacity is kept and the record's links fill the list's tail.
class KvShellEdgePolygonPlaces {
public:
    KvShellEdgePolygonPlaces() = default;
    ~KvShellEdgePolygonPlaces() { Clear(); }
    KvShellEdgePolygonPlaces(const KvShellEdgePolygonPlaces&) = delete;
    KvShellEdgePolygonPlaces& operator=(const KvShellEdgePolygonPlaces&) = delete;

    int32_t GetN() const { return count_; }
    const uint32_t* GetArray() const { return count_ > 2 ? heap_ : place_; }
    uint32_t operator[](int64_t i) const { return GetArray()[i]; }
    // The place of a number, or -1.
    int64_t IndexOf(uint32_t number) const {
        const uint32_t* items = GetArray();
        for (int32_t i = 0; i < count_; ++i)
            if (items[i] == number) return i;
        return -1;
    }

    KVRESULT Append(uint32_t number) {
        if (count_ < 2) {
            place_[count_++] = number;
            return KVOK;
        }
        if (Room(count_ + 1) != Room(count_) && !Move(count_, Room(count_ + 1))) return KVERR;
        heap_[count_++] = number;
        return KVOK;
    }
    // Removes polygon i keeping the order of the rest.
    KVRESULT Delete(int64_t i) {
        if (i < 0 || i >= count_) return KVERR;
        uint32_t* items = count_ > 2 ? heap_ : place_;
        for (int64_t k = i; k + 1 < count_; ++k) items[k] = items[k + 1];
        // A heap block only goes back to the place: it is never smaller
        // than the growth would make it.
        if (count_ == 3) Move(2, 2);
        --count_;
        return KVOK;
    }
    void Clear() {
        if (count_ > 2) KvDeleteBlock(heap_);
        count_ = 0;
        place_[0] = place_[1] = 0;
    }

private:
    static int32_t Room(int32_t n) {
        if (n <= 2) return 2;
        int32_t r = 4;
        while (r < n) r *= 2;
        return r;
    }
    // Moves the first n numbers into storage of `room` places (the place
    // for two); the count is the caller's to set.
    bool Move(int32_t n, int32_t room) {
        uint32_t* from = count_ > 2 ? heap_ : place_;
        const bool wasHeap = count_ > 2;
        if (room > 2) {
            uint32_t* block = KvNewBlock<uint32_t>(static_cast<size_t>(room));
            if (!block) return false;
            for (int32_t k = 0; k < n; ++k) block[k] = from[k];
            if (wasHeap) KvDeleteBlock(from);
            heap_ = block;
        } else {
            uint32_t keep[2] = {from[0], n > 1 ? from[1] : 0u};
            if (wasHeap) KvDeleteBlock(from);
            place_[0] = keep[0];
            place_[1] = keep[1];
        }
        return true;
    }

    union {
        uint32_t place_[2] = {0, 0};
        uint32_t* heap_;
    };
    int32_t count_ = 0;
};

// One edge: the side that created it and every polygon side on it; 32
// bytes (a shell has about three edges a vertex). Links are record numbers.
// The ends are kept by search key, which the look-ups compare without
// reading the vertices; a polygon on the edge gives their handles.
struct KvShellEdgToPlgTablePolygonList {
    // Records held by all tables' pools, in use or not.
    static std::atomic<int32_t> nAlloc;
    uint32_t key1 = 0;
    uint32_t key2 = 0;
    [[no_unique_address]] KvShellEdgePolygonPlaces polygons;
    uint32_t previousEdge = 0;
    uint32_t nextEdge = 0;
    // The next edge of the same hash key; for a free record, the next free one.
    uint32_t nextInKey = 0;

    KvShellEdgToPlgTablePolygonList() { nAlloc.fetch_add(1, std::memory_order_relaxed); }
    ~KvShellEdgToPlgTablePolygonList() { nAlloc.fetch_sub(1, std::memory_order_relaxed); }
    KvShellEdgToPlgTablePolygonList(const KvShellEdgToPlgTablePolygonList&) = delete;
    KvShellEdgToPlgTablePolygonList& operator=(const KvShellEdgToPlgTablePolygonList&) = delete;
    uint32_t GetFreeLink() const { return nextInKey; }
    void SetFreeLink(uint32_t n) { nextInKey = n; }
};
static_assert(sizeof(KvShellEdgToPlgTablePolygonList) == 32);

// The edges that share one edge hash key, chained from the first; held in
// the table's slots (no object of its own). Only the head's record number is
// kept, so that a slot is 8 bytes: the table has a slot per edge or more, and
// nearly every key holds one edge.
struct KvShellEdgToPlgTableEdgeList {
    // Lists held by all tables; the tables count them.
    static KvLiveCount nAlloc;
    uint32_t first;  // no initializer: the slot packs only plain data
    // A key with no edge is not kept, so that the slot needs no mark.
    static constexpr bool kNullMarksEmpty = true;
    // Hash keys of vertex pairs bunch up (see KvShellKeyMix).
    static constexpr bool kMixedKeys = true;
    bool IsNull() const { return first == 0; }
};

// Edge hash key of two vertex search keys; the same for both orders.
inline uint32_t KvShellEdgeHashKey(uint32_t k1, uint32_t k2) {
    const uint32_t lo = k1 < k2 ? k1 : k2;
    return k1 + k2 + (lo & 1023u);
}

static_assert(sizeof(KvShellKeyTable<KvShellEdgToPlgTableEdgeList>::Slot) == 8);

class KvShellEdgToPlgTable : public KvShellKeyTable<KvShellEdgToPlgTableEdgeList> {
public:
    static std::atomic<int32_t> nAlloc;
    KvShellNumberedPool<KvShellEdgToPlgTablePolygonList> recordPool;
    uint32_t nEdge = 0;
    KvShellEdgeHandle firstEdge = nullptr;
    KvShellEdgeHandle lastEdge = nullptr;

    explicit KvShellEdgToPlgTable(int64_t n);
    ~KvShellEdgToPlgTable();
    KvShellEdgToPlgTable(const KvShellEdgToPlgTable&) = delete;
    KvShellEdgToPlgTable& operator=(const KvShellEdgToPlgTable&) = delete;

    KVRESULT AddPolygon(const KvShell* shell, KvShellPolygonHandle polygon);
    KVRESULT DeletePolygon(const KvShell* shell, KvShellPolygonHandle polygon);
    // The same for the polygon listed with the given corners.
    KVRESULT AddPolygon(const KvShell* shell, KvShellPolygonHandle polygon, int64_t n,
                        const KvShellVertexHandle* corners);
    KVRESULT DeletePolygon(const KvShell* shell, KvShellPolygonHandle polygon, int64_t n,
                           const KvShellVertexHandle* corners, const KvShellDroppedKeys& dropped = {});
    // Gives back the edges with a dropped end; the others keep their order.
    void Drop(const KvShellDroppedKeys& dropped);
    // One side of a polygon, from the vertex of key k1 to that of k2, whose
    // edge hash key is `key`; false when storage runs out.
    bool AddSide(KvShellPolygonHandle polygon, uint32_t k1, uint32_t k2, uint32_t key);
    // The edge of two vertices found by their search keys, or null.
    KvShellEdgeHandle FindEdge(uint32_t k1, uint32_t k2) const;
    // The edges of one hash key, or null; valid until the next edit.
    KvShellEdgToPlgTableEdgeList* FindElement(uint32_t key) const;
    // Gives every edge back, empties the chain and the table.
    void FreeEdges();
    // The edges of one hash key.
    int32_t GetNumEdgeOfKey(const KvShellEdgToPlgTableEdgeList& list) const;
    KvShellEdgeHandle GetNextEdge(KvShellEdgeHandle edge) const {
        return edge ? recordPool.At(edge->nextEdge) : firstEdge;
    }
    // The polygons of an edge of this table.
    KvShellPolygonView PolygonsOf(KvShellEdgeHandle edge) const {
        return KvShellPolygonView(edge->polygons.GetArray(), edge->polygons.GetN(), polygonPool_);
    }

private:
    uint32_t firstNumber_ = 0;
    uint32_t lastNumber_ = 0;
    // The pool of the polygons listed, which names them by number.
    const KvShellPolygonPool* polygonPool_ = nullptr;
    uint32_t NumberOf(KvShellEdgeHandle e) const {
        return e->previousEdge ? recordPool.At(e->previousEdge)->nextEdge : firstNumber_;
    }
    // AddSide for the polygon of the pool number, whose pool is known.
    bool AddSideOf(uint32_t polygon, uint32_t k1, uint32_t k2, uint32_t key);
};

// ---- the table ----

class KvShellSearchTable {
public:
    KvShell* shell = nullptr;
    KvShellVtxToVtxTable vertexTable;
    KvShellVtxToEdgTable vertexToEdgeTable;
    KvShellPlgToPlgTable polygonTable;
    KvShellVtxToPlgTable vertexToPolygonTable;
    KvShellEdgToPlgTable edgeToPolygonTable;

    KvShellSearchTable();
    explicit KvShellSearchTable(int64_t n);
    ~KvShellSearchTable();
    KvShellSearchTable(const KvShellSearchTable&) = delete;
    KvShellSearchTable& operator=(const KvShellSearchTable&) = delete;

    void SetShell(KvShell* s) { shell = s; }
    // Gives back the tables of items by key and of joined vertices, and
    // keeps them no more for the table's life, a new attachment included:
    // a run of edits that asks only for polygons by vertex and by edge then
    // holds none of them at its peak (a third of the table). Asking for
    // what was dropped reports an error and finds nothing.
    void DropKeyAndJoinedVertexTables();
    bool HoldsKeyAndJoinedVertexTables() const { return !lean_; }
    // The same for the table of joined vertices alone: a run that never asks
    // for them keeps the tables of items by key, by vertex and by edge.
    void DropJoinedVertexTable();
    bool HoldsJoinedVertexTable() const { return !lean_; }
    // The same for the tables of items by key alone: edits that ask for
    // joined vertices but never for an item by key (the decimations) then
    // hold no slot of either.
    void DropKeyTables();
    bool HoldsKeyTables() const { return !keysDropped_; }
    // The same for the table of polygons by edge: a run of edits whose only
    // question about an edge is how many polygon sides lie on it (the blend
    // and the polygon decimation) has that counted from the polygons at one
    // end instead, and holds no edge record at its peak. Every other edge
    // query reports an error and finds nothing.
    void DropEdgeTable();
    bool HoldsEdgeTable() const { return !edgesDropped_; }
    // Gives the edge records back when they are still as entering the
    // shell's polygon list makes them (no polygon edited since the
    // attachment but for new ones at the list's end); they are entered again
    // from the list once the edge walk, an edge handle or the edge count is
    // asked for or a polygon edited (but for one added at the list's end,
    // which they take when entered), so that the records, the walk and each
    // edge's polygons come in the order the table held them. Meanwhile the
    // polygons on an edge are worked out from those at its first end, in the
    // records' order (a list of more than two is kept until the next edit).
    // A run that only
    // asks which polygons lie on an edge (the packing, and the remesh until
    // its first edit) holds none meanwhile. The caller keeps the polygon list
    // in its order until then. False (records kept) when they are not as
    // entered. On a table not attached: every attachment puts them off.
    bool DeferEdgeTable();
    bool EdgeTableDeferred() const { return edgesFromShell_.load(std::memory_order_acquire); }
    // The same, and for the table's life edits keep the records off too: a
    // polygon added, deleted or changed goes into the polygons by vertex
    // alone, which answer every query of the polygons on an edge, their
    // number or a neighbour as the records would, orders included. Should
    // anything need the records after such an edit (the walk, an edge
    // handle, the edge count, a corner turn), they are entered from the
    // polygons by vertex: each edge's polygons in the records' order, the
    // walk and each edge's end order as that entering makes them. For runs
    // of edits that ask no more of an edge than its polygons (the remesh
    // from the edge conversion to the decimations), which then hold no
    // edge record. False (nothing changed) when DeferEdgeTable is.
    bool DeferEdgeTableThroughEdits();
    // Keeps no item by key until one is first asked for, when both tables
    // are made from the shell's lists at once. A run that never asks (the
    // repair of a plain soup) then neither holds nor grows them while its
    // vertices come and mostly go. Keys are unique and nothing walks these
    // tables, so a table made late answers as one kept all along.
    void DeferKeyTables();
    bool KeyTablesDeferred() const { return keysDeferred_.load(std::memory_order_acquire); }
    // Notes the corners of added polygons instead of entering their sides
    // into the table of joined vertices, until anything else reaches that
    // table: then the notes are entered in their order, which leaves the
    // table as entering them at once would have. A mass merge enters them
    // only at the vertices it keeps, so that an imported soup never holds
    // the entries of the vertices its first merge takes away (a third of
    // the import). `polygons`: how many are to come, for the notes' room.
    void DeferJoinedVertices(int64_t polygons = 0);
    bool JoinedVerticesDeferred() const { return joinedDeferred_.load(std::memory_order_acquire); }
    // The attached shell's items entered; its joined vertices are put off
    // until anything reaches that table (a query or an edit), when they are
    // entered from the polygon list as it then stands. Nothing changed the
    // corners meanwhile, so that this leaves the table as entering them at
    // once would have; a run that never asks for them (the packing) holds
    // none. Called by the shell on attachment.
    void EnterShellItems();
    // For a polygon's corners about to be turned in place, which the table
    // is not told of (its edges stay): joined vertices and edge records put
    // off are entered first, in the order the corners stood, and the edge
    // records are no longer as the polygon list would make them.
    void BeforeCornersTurn() {
        if (joinedFromShell_.load(std::memory_order_relaxed)) EnterJoinedVerticesFromShell();
        if (edgesFromShell_.load(std::memory_order_relaxed)) EnterEdgesFromShell();
        edgesAsEntered_ = false;
    }
    KVRESULT CleanUp();
    void EnableAutoResizing(int64_t min, int64_t max);
    void EnableAutoResizing();
    // Gives the storage of vertex entries freed by a mass edit (vertices
    // merged or deleted) back to the heap, so that what follows can use it.
    // Entries keep their contents; only pointers into the table obtained
    // before (query results) go stale, as after any edit.
    void ReleaseFreedEntries();

    // A mass merge: the vertices of the dropped keys (bits of the caller's,
    // kept until EndDrop) are to lose every polygon in the edits up to
    // EndDrop. Their entries and the edges at them go now, a sweep of each
    // table, and the edits pass over them; the entries of the other
    // vertices change as the edits would change them one by one, so that
    // what is left afterwards is the same, orders included.
    void BeginDrop(const KvShellDroppedKeys& dropped);
    void EndDrop() { dropped_ = {}; }
    // For a polygon whose edit failed while dropping: its entries at the
    // dropped vertices come back, so that the table holds it whole again.
    KVRESULT RestoreDroppedCorners(const KvShell* s, KvShellPolygonHandle polygon);

    // Cache hints for an edit of a polygon with these corners a few edits
    // later: the key slots it reads. Nothing changes. (Hints at the records
    // the slots name would need the look-ups themselves, which cost more
    // than the misses they spare.)
    void PrefetchCorners(int64_t n, const KvShellVertexHandle* corners) const;
    // The same for deleting the vertex (its slot in a key table that is kept).
    void PrefetchVertex(KvShellVertexHandle vertex) const {
        if (KeepsKeys()) vertexTable.PrefetchHome(vertex->payload.searchKey);
    }
    // The same for a vertex or polygon about to be made with the key.
    void PrefetchItemKey(uint32_t key) const {
        vertexTable.PrefetchHome(key);
        polygonTable.PrefetchHome(key);
    }

    // Notifications from the shell.
    KVRESULT AddVertex(const KvShell* s, KvShellVertexHandle vertex);
    KVRESULT DeleteVertex(const KvShell* s, KvShellVertexHandle vertex);
    KVRESULT AddPolygon(const KvShell* s, KvShellPolygonHandle polygon);
    KVRESULT DeletePolygon(const KvShell* s, KvShellPolygonHandle polygon);
    // The polygon's corners were oldCorners and are now its vertex list.
    KVRESULT ModifyPolygon(const KvShell* s, KvShellPolygonHandle polygon, int64_t nOld,
                           const KvShellVertexHandle* oldCorners);

    // Items by key and polygons by vertex.
    KvShellVertexHandle FindVertex(const KvShell* s, uint32_t key) const;
    KvShellPolygonHandle FindPolygon(const KvShell* s, uint32_t key) const;
    KvShellPolygonView FindPolygonListByVertex(const KvShell* s, KvShellVertexHandle vertex) const;
    KVRESULT FindPolygonListByVertex(int64_t& count, KvShellPolygonView& list, const KvShell* s,
                                     KvShellVertexHandle vertex) const;
    KVRESULT FindPolygonListByVertexList(KvArray<KvShellPolygonHandle, 16>& result, KvShell* s, int64_t n,
                                         const KvShellVertexHandle* vertices) const;
    KVRESULT CheckPolygonExist(KvShell* s, int64_t n, const KvShellVertexHandle* vertices) const;

    // Edges.
    KVRESULT FindPolygonListByEdge(int64_t& count, KvShellPolygonView& list, const KvShell* s,
                                   KvShellVertexHandle a, KvShellVertexHandle b) const;
    KVRESULT FindPolygonListByEdge(int64_t& count, KvShellPolygonView& list, const KvShell* s,
                                   KvShellEdgeHandle edge) const;
    KvShellPolygonView FindPolygonListByEdge(const KvShell* s, KvShellEdgeHandle edge) const;
    KvShellPolygonView FindPolygonListByEdge(const KvShell* s, KvShellVertexHandle a,
                                                 KvShellVertexHandle b) const;
    KvShellPolygonView FindPolygonListByEdge(const KvShell* s, uint32_t k1, uint32_t k2) const;
    int64_t GetNumPolygonUsingEdge(const KvShell* s, KvShellVertexHandle a, KvShellVertexHandle b) const;
    int64_t GetNumPolygonUsingEdge(const KvShell* s, uint32_t k1, uint32_t k2) const;
    int64_t GetNumPolygonUsingEdge(KvShellEdgeHandle edge) const;
    KvShellPolygonHandle GetNeighborPolygon(const KvShell* s, KvShellPolygonHandle polygon, int64_t i) const;
    KvShellPolygonHandle GetNeighborPolygon(const KvShell* s, KvShellPolygonHandle polygon, KvShellVertexHandle a,
                                            KvShellVertexHandle b) const;
    KVRESULT CheckPolygonNeighbor(KvShellPolygonHandle polygon, KvShellPolygonHandle other, const KvShell* s) const;
    KVRESULT GetEdge(const KvShell* s, KvShellVertexHandle& a, KvShellVertexHandle& b, KvShellEdgeHandle edge) const;
    KVRESULT GetEdge(const KvShell* s, uint32_t& k1, uint32_t& k2, KvShellEdgeHandle edge) const;
    uint32_t GetNumEdge() const {
        if (EdgeTableDeferred()) EnterEdgesFromShell();
        return edgeToPolygonTable.nEdge;
    }
    KVRESULT RewindEdgeIterator(const KvShell* s, KvShellEdgeHandle& edge) const;
    KVRESULT FindNextEdge(const KvShell* s, KvShellEdgeHandle& edge) const;
    const KvShellVtxToEdgTableValues* FindEdgeListByVertex(const KvShell* s, KvShellVertexHandle vertex) const;
    template <int N, typename S>
    KVRESULT GetConnectedVertexList(KvArray<KvShellVertexHandle, N, S>& result, const KvShell* s,
                                    KvShellVertexHandle vertex) const;

private:
    bool lean_ = false;         // joined-vertex table dropped
    bool keysDropped_ = false;  // key tables dropped
    bool edgesDropped_ = false;  // edge table dropped
    // Polygon sides on the edge of the two keys, counted at the first key's
    // vertex.
    int64_t CountSidesAt(uint32_t k1, uint32_t k2) const;
    // Key tables not kept until asked for; queries may come from several
    // threads, so that the one that makes them holds the lock.
    mutable std::atomic<bool> keysDeferred_{false};
    mutable std::mutex keysMaking_;
    bool KeepsKeys() const { return !keysDropped_ && !keysDeferred_.load(std::memory_order_relaxed); }
    void MakeDeferredKeyTables() const;
    // Joined vertices noted, not entered: each added polygon's corner count
    // and corners, in order.
    mutable std::atomic<bool> joinedDeferred_{false};
    std::vector<uint32_t> deferredCounts_;
    std::vector<KvShellVertexHandle> deferredCorners_;
    // Enters the notes but for the sides at the dropped keys' vertices.
    void EnterDeferredJoinedVertices(const KvShellDroppedKeys& dropped = {}) const;
    // Joined vertices of the polygon list not yet entered (EnterShellItems).
    mutable std::atomic<bool> joinedFromShell_{false};
    // Enters them: `added` (just listed) is left to the caller, and
    // `changed` counts with its corners before the edit.
    void EnterJoinedVerticesFromShell(KvShellPolygonHandle added = nullptr, KvShellPolygonHandle changed = nullptr,
                                      int64_t nOld = 0, const KvShellVertexHandle* oldCorners = nullptr) const;
    // Edge records given back, to be entered from the polygon list
    // (DeferEdgeTable); as for the key tables, the first query that needs
    // them may come on any thread and enters them holding the lock.
    mutable std::atomic<bool> edgesFromShell_{false};
    // The edge records are as entering the polygon list makes them.
    bool edgesAsEntered_ = false;
    // Attachments put the edge records off (DeferEdgeTable before one).
    bool edgesOnDemand_ = false;
    // Edits leave put-off records off (DeferEdgeTableThroughEdits).
    bool edgesThroughEdits_ = false;
    // Lists of more than two polygons on an edge worked out while the
    // records are put off, kept until the next edit (queries may come from
    // several threads: made under keysMaking_).
    mutable std::vector<std::unique_ptr<uint32_t[]>> longEdgeLists_;
    void ForgetLongEdgeLists() {
        if (!longEdgeLists_.empty()) std::vector<std::unique_ptr<uint32_t[]>>().swap(longEdgeLists_);
    }
    // The records of the polygons by vertex: each edge from the polygons at
    // its end of the lower key, in their order there.
    void EnterEdgesFromVertexLists() const;
    // While the edge records are put off: the polygon sides on the edge of
    // the keys k1 and k2, counted from the polygons at k1's vertex; the
    // numbers of the first two polygons, in the order the edge's record
    // lists them, go to `first`.
    // `all`, when given, takes every number (room for the count, which a
    // first call gives).
    int64_t SidesFromVertexList(uint32_t k1, uint32_t k2, uint32_t first[2], uint32_t* all = nullptr) const;
    // Enters them as EnterJoinedVerticesFromShell enters joined vertices;
    // after edits that left them off, from the polygons by vertex.
    void EnterEdgesFromShell(KvShellPolygonHandle added = nullptr, KvShellPolygonHandle changed = nullptr,
                             int64_t nOld = 0, const KvShellVertexHandle* oldCorners = nullptr) const;
    KvShellDroppedKeys dropped_;
    // Reports the query when its table was dropped.
    bool ReportDropped(const char* heading, bool dropped) const;
    // edges: its sides go into the edge records (unless they are put off).
    KVRESULT AddCorners(const KvShell* s, KvShellPolygonHandle polygon, bool joined = true, bool edges = true);
    KVRESULT DeleteCorners(const KvShell* s, KvShellPolygonHandle polygon, int64_t n, const KvShellVertexHandle* vl);
    KvShellPolygonHandle NeighborAcross(const KvShellPolygonView& polygons,
                                        KvShellPolygonHandle polygon) const;
    // The same across the edge of the keys k1 and k2.
    KvShellPolygonHandle NeighborOnEdge(const KvShell* s, KvShellPolygonHandle polygon, uint32_t k1,
                                        uint32_t k2) const;
};

template <int N, typename S>
KVRESULT KvShellSearchTable::GetConnectedVertexList(KvArray<KvShellVertexHandle, N, S>& result, const KvShell* s,
                                                    KvShellVertexHandle vertex) const {
    const KvShellVtxToEdgTableValues* values = FindEdgeListByVertex(s, vertex);
    if (!values || values->GetN() == 0) {
        result.Set(0, nullptr);
        return KVOK;
    }
    if (!result.Set(static_cast<S>(values->GetN()), nullptr)) return KVOK;
    for (int64_t i = 0; i < values->GetN(); ++i) result[static_cast<S>(i)] = (*values)[i].vertex;
    return KVOK;
}

// The polygons at v, copied (the table's list changes with the shell); none
// when there is no table or v is not in it.
template <int N, typename S>
void KvPolygonsAtVertex(KvArray<KvShellPolygonHandle, N, S>& out, const KvShellSearchTable* table,
                        const KvShell& shell, KvShellVertexHandle v) {
    out.Set(0, nullptr);
    if (!table) return;
    if (const KvShellPolygonView list = table->FindPolygonListByVertex(&shell, v)) list.CopyTo(out);
}
