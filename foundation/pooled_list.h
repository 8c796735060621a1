#pragma once
// Doubly linked lists whose items come from pools of preallocated blocks.
// An item keeps its address for its whole life, so the address is its handle.
// KvOneMemoryBlock is a separate scratch buffer lent for one call.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/array.h"
#include "foundation/exception.h"
#include "foundation/huge_pages.h"
#include "foundation/memory.h"
#include "foundation/printf.h"
#include "foundation/types.h"

// Live blocks of every pool of the program (touched from worker threads,
// which fill lists of their own).
extern std::atomic<int32_t> KvNPreAllocListItem;

inline constexpr int32_t KV_LIST_NO_ID = 2147483647;

template <typename T>
class KvListAllocator;
template <typename T>
class KvListContainer;
template <typename T>
struct KvListPreallocItem;
template <typename T>
struct KvListItem;

namespace kvdetail {
// Bytes before a block's first item that hold the block's address.
template <typename Item>
inline constexpr size_t kListBlockLead = (sizeof(void*) + alignof(Item) - 1) / alignof(Item) * alignof(Item);
}  // namespace kvdetail

namespace kvdetail {
// Huge pages that a pool's later blocks are cut from one after the other.
// It goes with the last block cut from it, once the pool has moved on to
// another chunk or gone: blocks may outlive their pool.
struct ListChunk {
    unsigned char* base = nullptr;
    size_t bytes = 0;
    size_t used = 0;
    std::atomic<int32_t> holds{1};  // blocks not freed, and the pool while it cuts
};

inline void DropChunkHold(ListChunk* chunk) {
    if (chunk->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    KvFreeHugePageChunk(chunk->base);
    delete chunk;
}
}  // namespace kvdetail

namespace kvdetail {
// An item's list and its place in its block share one word: the place in
// the low bits, a number naming the list above them. Numbers are unique
// among the lists alive in the program, so that an item is known to be in a
// list whatever pool either comes from.
inline constexpr int kListSlotBits = 12;
inline constexpr uint32_t kListSlotMask = (uint32_t(1) << kListSlotBits) - 1;
inline constexpr int32_t kListMostBlockItems = int32_t(1) << kListSlotBits;
// Named by a list made when numbers ran out: it holds no item, and no item
// carries it.
inline constexpr uint32_t kListNoNumber = ~uint32_t(0) >> kListSlotBits;

// A number no other live list has, or kListNoNumber; safe across threads.
uint32_t TakeListNumber();
void GiveBackListNumber(uint32_t number);
}  // namespace kvdetail

// Which list an item is in, compared with list pointers as a pointer would
// be (null: in none); it shares its word with the item's place in its block.
template <typename T>
class KvListMembership {
public:
    friend bool operator==(KvListMembership m, const KvListContainer<T>* list) {
        return m.Number() == (list ? list->ListNumber() : 0);
    }
    explicit operator bool() const { return Number() != 0; }

private:
    friend struct KvListItem<T>;
    friend class KvListAllocator<T>;
    friend class KvListContainer<T>;
    uint32_t Number() const { return word_ >> kvdetail::kListSlotBits; }
    uint32_t Slot() const { return word_ & kvdetail::kListSlotMask; }
    void SetNumber(uint32_t number) { word_ = number << kvdetail::kListSlotBits | Slot(); }
    void SetSlot(uint32_t slot) { word_ = slot; }
    uint32_t word_ = 0;
};

// An item finds its block from its place in the block's item array, whose
// lead holds the block's address: lists hold items by the million, and a
// block pointer in each would cost 8 bytes an item, as a list pointer did.
template <typename T>
struct KvListItem {
    KvListItem* next = nullptr;
    KvListItem* previous = nullptr;
    KvListMembership<T> container;
    int32_t id = KV_LIST_NO_ID;
    T payload{};

    // Place in its block's item array.
    uint32_t Slot() const { return container.Slot(); }

    KvListPreallocItem<T>* GetBlock() const {
        const unsigned char* lead =
            reinterpret_cast<const unsigned char*>(this - Slot()) - kvdetail::kListBlockLead<KvListItem>;
        KvListPreallocItem<T>* block;
        std::memcpy(&block, lead, sizeof block);
        return block;
    }
};

template <typename T>
struct KvListPreallocItem {
    KvListAllocator<T>* allocator = nullptr;  // null once detached
    KvListPreallocItem* next = nullptr;
    KvListPreallocItem* previous = nullptr;
    int32_t live = 0;
    int32_t count = 0;
    uint32_t firstNumber = 0;  // pool number of items[0]
    KvListItem<T>* items = nullptr;  // inside `storage`, after the lead
    unsigned char* storage = nullptr;
    kvdetail::ListChunk* chunk = nullptr;  // where `storage` was cut from; null: the heap
};

namespace kvdetail {

template <typename T>
void FreeListBlock(KvListPreallocItem<T>* block) {
    for (int32_t i = 0; i < block->count; ++i) block->items[i].~KvListItem<T>();
    if (block->chunk)
        DropChunkHold(block->chunk);
    else
        KvDeleteBlock(block->storage);
    KvDeleteBlock(block);
    KvNPreAllocListItem.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace kvdetail

template <typename T>
class KvListAllocator {
public:
    using Item = KvListItem<T>;
    using Block = KvListPreallocItem<T>;

    int32_t blockSize;
    Block* firstBlock = nullptr;
    Block* lastBlock = nullptr;
    Item* firstFree = nullptr;
    Item* lastFree = nullptr;

    // Blocks hold at most kListMostBlockItems items: an item's place in its
    // block has that many values.
    explicit KvListAllocator(int32_t block_size = 128)
        : blockSize(block_size < 1 ? 1 : block_size > kvdetail::kListMostBlockItems ? kvdetail::kListMostBlockItems : block_size) {
        while ((int64_t(1) << numberShift_) < blockSize) ++numberShift_;
    }
    KvListAllocator(const KvListAllocator&) = delete;
    KvListAllocator& operator=(const KvListAllocator&) = delete;

    // Blocks still holding live items are detached and freed by the deletion
    // of their last item, so lists may outlive their pool.
    ~KvListAllocator() {
        Block* b = firstBlock;
        while (b) {
            Block* next = b->next;
            if (b->live > 0) {
                b->allocator = nullptr;
                b->next = nullptr;
                b->previous = nullptr;
            } else {
                kvdetail::FreeListBlock(b);
            }
            b = next;
        }
        firstBlock = lastBlock = nullptr;
        firstFree = lastFree = nullptr;
        fresh_ = freshEnd_ = nullptr;
        freshBlock_ = nullptr;
        if (chunk_) kvdetail::DropChunkHold(chunk_);
        chunk_ = nullptr;
    }

    // Blocks past the first megabytes of the pool are cut from chunks on
    // huge pages: a pool of millions of items otherwise faults its blocks in
    // a small page at a time. For pools whose blocks mostly go together
    // (a chunk stays while any block cut from it is in use).
    void EnableHugePageBlocks() { hugePages_ = true; }

    // A 32-bit name of a live item of this pool (0 names none), for records
    // that list items by the million: half the bytes of a pointer.
    static uint32_t NumberOf(const Item* item) { return item ? item->GetBlock()->firstNumber + item->Slot() : 0; }
    Item* ItemOf(uint32_t number) const {
        if (number == 0) return nullptr;
        --number;
        return blockItems_[number >> numberShift_] + (number & ((uint32_t(1) << numberShift_) - 1));
    }

    // A free item (container null), or null when no storage is obtained.
    Item* Create() {
        if (fresh_ == freshEnd_ && !firstFree && !AddBlock()) return nullptr;
        Item* item;
        if (fresh_ != freshEnd_) {
            // The newest block's items not handed out yet come before
            // every item freed since it was added.
            item = fresh_++;
        } else {
            item = firstFree;
            firstFree = item->next;
            if (firstFree)
                firstFree->previous = nullptr;
            else
                lastFree = nullptr;
        }
        item->next = nullptr;
        item->previous = nullptr;
        item->container.SetNumber(0);
        ++item->GetBlock()->live;
        return item;
    }

    // Frees every block none of whose items is live.
    KVRESULT ReleaseUnusedBlocks() {
        // When every block goes, so does every free item: the free list is
        // dropped whole instead of item by item.
        bool all = true;
        for (Block* b = firstBlock; b && all; b = b->next) all = b->live == 0;
        if (all) firstFree = lastFree = nullptr;
        Block* b = firstBlock;
        while (b) {
            Block* next = b->next;
            if (b->live == 0) {
                (b->previous ? b->previous->next : firstBlock) = b->next;
                (b->next ? b->next->previous : lastBlock) = b->previous;
                if (!all) {
                    // Items of the newest block not handed out yet are on no list.
                    const int32_t linked = b == freshBlock_ ? static_cast<int32_t>(fresh_ - b->items) : b->count;
                    for (int32_t i = 0; i < linked; ++i) UnlinkFree(&b->items[i]);
                }
                if (b == freshBlock_) {
                    fresh_ = freshEnd_ = nullptr;
                    freshBlock_ = nullptr;
                }
                const uint32_t index = (b->firstNumber - 1) >> numberShift_;
                blockItems_[index] = nullptr;
                freeIndices_.Append(index);
                kvdetail::FreeListBlock(b);
            }
            b = next;
        }
        return KVOK;
    }

    // Returns a live item of this pool to the end of the free list.
    void Release(Item* item) {
        item->previous = lastFree;
        item->next = nullptr;
        if (lastFree)
            lastFree->next = item;
        else
            firstFree = item;
        lastFree = item;
        item->container.SetNumber(0);
        --item->GetBlock()->live;
    }

    // Moves the live items of `lists`, which must hold every live item of
    // the pool, into as few of its blocks as they fill, list after list in
    // list order, and frees the other blocks: items deleted at random leave
    // most blocks partly empty, and only empty blocks are ever freed. The
    // items move within the blocks kept, so that the pool never holds a
    // second copy of itself (the remesh compacts at its peak). List order,
    // ids and cursors stay; addresses and pool numbers change, so no handle
    // or number may be held but those moved(from, to) fixes, called once
    // for each item as it lands at `to`: `from` is its old place, whose pool
    // number still reads the old one, though another item may fill it by
    // then. KVERR, the pool untouched, when the lists miss a live item or no
    // storage is had.
    template <typename F>
    KVRESULT Compact(KvListContainer<T>* const* lists, int nList, F moved) {
        int64_t total = 0, live = 0, had = 0;
        for (int i = 0; i < nList; ++i) {
            if (!lists[i] || lists[i]->allocator != this) return KVERR;
            total += lists[i]->count;
        }
        for (Block* b = firstBlock; b; b = b->next, ++had) live += b->live;
        if (live != total) return KVERR;
        if (total == 0) return ReleaseUnusedBlocks();
        const int64_t need = (total + blockSize - 1) / blockSize;
        if (need >= had) return KVOK;
        // The first blocks are kept; the k-th item in list order goes to
        // their k-th slot.
        KvArray<Item*, 0> order;
        KvArray<Item*, 0> items;
        KvArray<int32_t, 0> keptAt;  // by a block's place in the numbering; -1: not kept
        if (!order.Set(total, nullptr) || !items.Set(need, nullptr) || !keptAt.Set(blockItems_.GetN(), nullptr))
            return KVERR;
        for (int64_t i = 0; i < keptAt.GetN(); ++i) keptAt[i] = -1;
        Block* kept = firstBlock;
        for (int64_t i = 0; i < need; ++i, kept = kept->next) {
            keptAt[(kept->firstNumber - 1) >> numberShift_] = static_cast<int32_t>(i);
            items[i] = kept->items;
        }
        struct Span {
            int64_t start = 0;
            int64_t forward = -1, backward = -1;  // the cursors' places
        };
        KvArray<Span, 4> spans;
        if (!spans.Set(nList, nullptr)) return KVERR;
        int64_t at = 0;
        for (int i = 0; i < nList; ++i) {
            spans[i] = Span{};
            spans[i].start = at;
            for (Item* it = lists[i]->first; it; it = it->next, ++at) {
                if (it == lists[i]->forwardCursor) spans[i].forward = at;
                if (it == lists[i]->backwardCursor) spans[i].backward = at;
                order[at] = it;
            }
        }
        auto target = [&](int64_t k) { return items[k / blockSize] + k % blockSize; };
        auto listOf = [&](int64_t k) {
            int i = nList - 1;
            while (spans[i].start > k) --i;
            return lists[i];
        };
        // The slot's place among the first `total` kept slots; -1 outside.
        auto placeOf = [&](const Item* a) -> int64_t {
            const int32_t b = keptAt[(a->GetBlock()->firstNumber - 1) >> numberShift_];
            const int64_t m = b < 0 ? -1 : int64_t(b) * blockSize + a->Slot();
            return m < total ? m : -1;
        };
        auto land = [&](Item* to, const Item* from, const T& payload, int32_t id, int64_t k) {
            to->payload = payload;
            to->id = id;
            to->container.SetNumber(listOf(k)->ListNumber());
            order[k] = nullptr;
            moved(from, to);
        };
        // From each place whose slot holds no item, the items are pulled
        // along the chain of places they leave, until one leaves a slot that
        // is no place; an item already in its place stays. A place is free
        // (no container) only before it is filled, as every slot left is
        // filled at once when it is a place.
        for (int64_t m = 0; m < total; ++m) {
            Item* hole = target(m);
            if (!order[m]) continue;
            if (order[m] == hole) {
                order[m] = nullptr;
                moved(hole, hole);
                continue;
            }
            if (hole->container) continue;
            for (int64_t k = m; k >= 0;) {
                Item* from = order[k];
                land(hole, from, from->payload, from->id, k);
                from->container.SetNumber(0);
                k = placeOf(from);
                hole = from;
            }
        }
        // What is left are cycles among the places: the first item of each
        // waits aside while the others move.
        for (int64_t m = 0; m < total; ++m) {
            if (!order[m]) continue;
            Item* const first = target(m);
            const T aside = first->payload;
            const int32_t asideId = first->id;
            Item* hole = first;
            for (int64_t k = m;;) {
                Item* from = order[k];
                if (from == first) {
                    land(hole, first, aside, asideId, k);
                    break;
                }
                land(hole, from, from->payload, from->id, k);
                k = placeOf(from);
                hole = from;
            }
        }
        for (int i = 0; i < nList; ++i) {
            KvListContainer<T>& list = *lists[i];
            const int64_t start = spans[i].start, n = list.count;
            for (int64_t k = start; k < start + n; ++k) {
                Item* it = target(k);
                it->previous = k > start ? target(k - 1) : nullptr;
                it->next = k + 1 < start + n ? target(k + 1) : nullptr;
            }
            list.first = n > 0 ? target(start) : nullptr;
            list.last = n > 0 ? target(start + n - 1) : nullptr;
            list.forwardCursor = spans[i].forward >= 0 ? target(spans[i].forward) : nullptr;
            list.backwardCursor = spans[i].backward >= 0 ? target(spans[i].backward) : nullptr;
            for (int32_t k = 0; k < list.idWatermark; ++k) list.idTable[k] = target(start + k);
        }
        // The last kept block's slots past the items are handed out first,
        // as a new block's are; what they held goes now.
        for (int64_t k = total; k < need * blockSize; ++k) {
            Item* it = target(k);
            it->payload = T{};
            it->container.SetNumber(0);
            it->next = it->previous = nullptr;
            it->id = KV_LIST_NO_ID;
        }
        Block* old = kept;
        if (kept) kept->previous->next = nullptr;
        while (old) {
            Block* next = old->next;
            kvdetail::FreeListBlock(old);
            old = next;
        }
        Block* b = firstBlock;
        for (int64_t i = 0; i < need; ++i, b = b->next) {
            b->live = i + 1 < need ? blockSize : static_cast<int32_t>(total - (need - 1) * blockSize);
            b->firstNumber = static_cast<uint32_t>(i << numberShift_) + 1;
            lastBlock = b;
        }
        firstFree = lastFree = nullptr;
        const int64_t used = total - (need - 1) * blockSize;
        fresh_ = used < blockSize ? lastBlock->items + used : nullptr;
        freshEnd_ = fresh_ ? lastBlock->items + blockSize : nullptr;
        freshBlock_ = fresh_ ? lastBlock : nullptr;
        blockItems_ = std::move(items);
        freeIndices_.Set(0, nullptr);
        return KVOK;
    }

private:
    bool AddBlock() {
        size_t bytes = 0;
        Block* b = MakeBlock(bytes);
        if (!b) return false;
        uint32_t index;
        if (freeIndices_.GetN() > 0) {
            index = freeIndices_[freeIndices_.GetN() - 1];
            freeIndices_.Delete(freeIndices_.GetN() - 1);
        } else {
            index = static_cast<uint32_t>(blockItems_.GetN());
            if (((uint64_t(index) + 1) << numberShift_) > uint64_t(0xffffffffu) || !blockItems_.Append(nullptr)) {
                KvExceptionHandler::Notify(1, "KvListAllocator::Create()");
                for (int32_t i = 0; i < b->count; ++i) b->items[i].~Item();
                DeleteStorage(b->storage, bytes, b->chunk);
                KvDeleteBlock(b);
                return false;
            }
        }
        blockItems_[index] = b->items;
        b->firstNumber = (index << numberShift_) + 1;
        b->previous = lastBlock;
        (lastBlock ? lastBlock->next : firstBlock) = b;
        lastBlock = b;
        // Handed out in order by Create, unlinked until then.
        fresh_ = b->items;
        freshEnd_ = b->items + blockSize;
        freshBlock_ = b;
        KvNPreAllocListItem.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    // A block of unlinked free items, not numbered yet; `bytes` its storage.
    Block* MakeBlock(size_t& bytes) {
        Block* b = KvNewBlock<Block>(1);
        if (!b) {
            KvExceptionHandler::Notify(1, "KvListAllocator::Create()");
            return nullptr;
        }
        static_assert(alignof(Item) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "items are placed in a plain block");
        constexpr size_t lead = kvdetail::kListBlockLead<Item>;
        const size_t n = static_cast<size_t>(blockSize);
        kvdetail::ListChunk* chunk = nullptr;
        bytes = n <= (SIZE_MAX / 2 - lead) / sizeof(Item) ? lead + n * sizeof(Item) : 0;
        unsigned char* storage = bytes > 0 ? NewStorage(bytes, chunk) : nullptr;
        if (!storage) {
            KvExceptionHandler::Notify(1, "KvListPreallocItem()");
            KvDeleteBlock(b);
            return nullptr;
        }
        std::memcpy(storage, &b, sizeof b);
        Item* items = reinterpret_cast<Item*>(storage + lead);
        for (size_t i = 0; i < n; ++i) new (&items[i]) Item();
        b->allocator = this;
        b->count = blockSize;
        b->items = items;
        b->storage = storage;
        b->chunk = chunk;
        for (int32_t i = 0; i < blockSize; ++i) items[i].container.SetSlot(static_cast<uint32_t>(i));
        return b;
    }

    static constexpr size_t kChunkBytes = 4 * kKvHugePageBytes;
    // A block's storage: from the heap, or cut from the chunk (named in
    // `chunk`) once the pool has taken its plain megabytes.
    unsigned char* NewStorage(size_t bytes, kvdetail::ListChunk*& chunk) {
        chunk = nullptr;
        const size_t cut = (bytes + __STDCPP_DEFAULT_NEW_ALIGNMENT__ - 1) / __STDCPP_DEFAULT_NEW_ALIGNMENT__ *
                           __STDCPP_DEFAULT_NEW_ALIGNMENT__;
        if (!hugePages_ || plainBytes_ < kKvPlainBytesBeforeHugePages || cut > kChunkBytes / 4) {
            unsigned char* storage = KvNewBlock<unsigned char>(bytes);
            if (storage) plainBytes_ += bytes;
            return storage;
        }
        if (!chunk_ || chunk_->bytes - chunk_->used < cut) {
            void* base = KvAllocationShouldFail() ? nullptr : KvNewHugePageChunk(kChunkBytes);
            if (!base) return nullptr;
            auto* fresh = new (std::nothrow) kvdetail::ListChunk;
            if (!fresh) {
                KvFreeHugePageChunk(base);
                return nullptr;
            }
            fresh->base = static_cast<unsigned char*>(base);
            fresh->bytes = kChunkBytes;
            if (chunk_) kvdetail::DropChunkHold(chunk_);
            chunk_ = fresh;
        }
        unsigned char* storage = chunk_->base + chunk_->used;
        chunk_->used += cut;
        chunk_->holds.fetch_add(1, std::memory_order_relaxed);
        chunk = chunk_;
        return storage;
    }
    // Takes back storage that NewStorage gave last.
    void DeleteStorage(unsigned char* storage, size_t bytes, kvdetail::ListChunk* chunk) {
        if (!chunk) {
            KvDeleteBlock(storage);
            plainBytes_ -= bytes;
            return;
        }
        chunk->used = static_cast<size_t>(storage - chunk->base);
        kvdetail::DropChunkHold(chunk);
    }

    // Items of each block by its place in the numbering (null: freed).
    KvArray<Item*, 0> blockItems_;
    KvArray<uint32_t, 0> freeIndices_;
    int numberShift_ = 0;
    // The newest block's items from fresh_ on have not been handed out.
    Item* fresh_ = nullptr;
    Item* freshEnd_ = nullptr;
    Block* freshBlock_ = nullptr;
    bool hugePages_ = false;
    size_t plainBytes_ = 0;  // heap bytes taken for blocks
    kvdetail::ListChunk* chunk_ = nullptr;

    void UnlinkFree(Item* item) {
        (item->previous ? item->previous->next : firstFree) = item->next;
        (item->next ? item->next->previous : lastFree) = item->previous;
        item->next = item->previous = nullptr;
    }
};

template <typename T>
class KvListContainer {
public:
    using Item = KvListItem<T>;

    int32_t count = 0;
    int32_t idWatermark = 0;  // the first idWatermark items have valid ids and table entries
    Item** idTable = nullptr;
    Item* first = nullptr;
    Item* last = nullptr;
    KvListAllocator<T>* allocator;
    Item* forwardCursor = nullptr;
    Item* backwardCursor = nullptr;

    explicit KvListContainer(KvListAllocator<T>* pool) : allocator(pool), number_(kvdetail::TakeListNumber()) {
        if (number_ == kvdetail::kListNoNumber) KvExceptionHandler::Notify(1, "KvListContainer()");
    }
    ~KvListContainer() {
        CleanUp();
        kvdetail::GiveBackListNumber(number_);
    }
    KvListContainer(const KvListContainer&) = delete;
    KvListContainer& operator=(const KvListContainer&) = delete;

    int32_t GetN() const { return count; }
    // What the items of this list carry as their list.
    uint32_t ListNumber() const { return number_; }

    // A new item at the end of the list, or null when the pool gives none.
    Item* Create() {
        Item* item = allocator && number_ != kvdetail::kListNoNumber ? allocator->Create() : nullptr;
        if (!item) return nullptr;
        LinkAtEnd(item);
        return item;
    }

    KVRESULT Delete(Item* item) {
        if (!item) {
            KvErrorPrintf("KvListContainer::Delete\n");
            KvErrorPrintf("  NULL pointer is given.\n");
            return KVERR;
        }
        if (item->container != this) {
            KvErrorPrintf("KvListContainer::Delete\n");
            KvErrorPrintf("  Attempted to delete an item not belonging to the container.\n");
            return KVERR;
        }
        Remove(item);
        return KVOK;
    }

    // Moves the item to the end of `other`; it keeps its address and its pool.
    KVRESULT Transfer(Item* item, KvListContainer* other) {
        if (!item) {
            KvErrorPrintf("KvListContainer::Transfer\n");
            KvErrorPrintf("  NULL pointer is given.\n");
            return KVERR;
        }
        if (item->container != this) {
            KvErrorPrintf("KvListContainer::Transfer\n");
            KvErrorPrintf("  Attempted to transfer an item not belonging to this container.\n");
            return KVERR;
        }
        if (!other || other->number_ == kvdetail::kListNoNumber) return KVERR;
        Unlink(item);
        // Its old position means nothing in the other list.
        other->LinkAtEnd(item);
        return KVOK;
    }

    // Moves an item of this list to just after `after` (to the front for
    // null); cursors move off it, cached ids from the lower of the two places
    // on become invalid.
    KVRESULT MoveAfter(Item* item, Item* after) {
        if (!item || item->container != this || item == after || (after && after->container != this)) return KVERR;
        if (item->previous == after) return KVOK;
        int32_t low = item->id < idWatermark ? item->id : idWatermark;
        const int32_t at = !after ? 0 : after->id < idWatermark ? after->id + 1 : idWatermark;
        if (at < low) low = at;
        if (forwardCursor == item) forwardCursor = item->next;
        if (backwardCursor == item) backwardCursor = item->previous;
        UnlinkLinks(item);
        item->previous = after;
        item->next = after ? after->next : first;
        (item->next ? item->next->previous : last) = item;
        (after ? after->next : first) = item;
        idWatermark = low;
        return KVOK;
    }

    // Puts the given items first, in the given order, the others after them
    // in their previous order.
    KVRESULT Reorder(int64_t n, Item* const* items) {
        for (int64_t i = 0; i < n; ++i) {
            if (!items[i] || items[i]->container != this) {
                KvErrorPrintf("KvListContainer::Reorder()\n");
                KvErrorPrintf("  Attempted to access an item not belonging to this container.\n");
                return KVERR;
            }
        }
        for (int64_t i = n - 1; i >= 0; --i) {
            Item* item = items[i];
            if (item == first) continue;
            UnlinkLinks(item);
            item->previous = nullptr;
            item->next = first;
            first->previous = item;
            first = item;
        }
        idWatermark = 0;
        FreeIdTable();
        return KVOK;
    }

    KVRESULT Encache() {
        return Encache([](Item*) {});
    }
    // The same, calling visit(item) on every item in list order: in the walk
    // that numbers them, or over the cache when it is whole already.
    template <typename F>
    KVRESULT Encache(F visit) {
        if (idWatermark >= count) {
            for (int32_t i = 0; i < count; ++i) visit(idTable[i]);
            return KVOK;
        }
        FreeIdTable();
        idWatermark = 0;
        idTable = KvNewBlock<Item*>(static_cast<size_t>(count));
        if (!idTable) {
            KvExceptionHandler::Notify(1, "KvListAllocator::Encache()");
            for (Item* it = first; it; it = it->next) visit(it);
            return KVOK;
        }
        int32_t i = 0;
        for (Item* it = first; it; it = it->next, ++i) {
            it->id = i;
            idTable[i] = it;
            visit(it);
        }
        idWatermark = count;
        return KVOK;
    }

    // Frees the position cache; positions are counted again on demand.
    void Decache() {
        FreeIdTable();
        idWatermark = 0;
    }

    int32_t GetId(const Item* item) const {
        if (!item) return -1;
        if (item->container != this) {
            KvErrorPrintf("KvListContainer::GetId()\n");
            KvErrorPrintf("  Tried to access a list item of different list.\n");
            return -1;
        }
        if (item->id < idWatermark) return item->id;
        // The cached prefix is known; count on from its end.
        int32_t n = idWatermark;
        for (const Item* it = WalkStart(); it; it = it->next, ++n)
            if (it == item) return n;
        return -1;
    }

    Item* GetItemFromId(int32_t n) const {
        if (n < 0 || n >= count) {
            KvErrorPrintf("KvListContainer::GetItemFromId()\n");
            KvErrorPrintf("  Index out of range.\n");
            return nullptr;
        }
        if (n < idWatermark) return idTable[n];
        Item* it = WalkStart();
        for (int32_t i = idWatermark; i < n && it; ++i) it = it->next;
        return it;
    }

    Item* FindNext(const Item* item) const { return item ? item->next : first; }

    void RewindCursor() {
        forwardCursor = first;
        backwardCursor = last;
    }
    // The item under the forward cursor, moving the cursor on. At the end it
    // answers null once and puts the cursor back on the first item.
    Item* StepCursor() {
        Item* item = forwardCursor;
        forwardCursor = item ? item->next : first;
        return item;
    }
    Item* StepBackCursor() {
        Item* item = backwardCursor;
        backwardCursor = item ? item->previous : last;
        return item;
    }

    void CleanUp() {
        CleanUp([](Item*) {});
    }
    // The same, calling before(item) on each item just before it goes: one
    // walk where a walk of its own would read every item once more.
    template <typename F>
    void CleanUp(F before) {
        Item* it = first;
        while (it) {
            Item* next = it->next;
            if (it->container == this) {
                before(it);
                Remove(it);
            } else {
                KvErrorPrintf("KvListContainer::Delete\n");
                KvErrorPrintf("  Attempted to delete an item not belonging to the container.\n");
            }
            it = next;
        }
        FreeIdTable();
        idWatermark = 0;
    }

private:
    uint32_t number_;

    Item* WalkStart() const { return idWatermark > 0 ? idTable[idWatermark - 1]->next : first; }

    void FreeIdTable() {
        KvDeleteBlock(idTable);
        idTable = nullptr;
    }

    void LinkAtEnd(Item* item) {
        item->previous = last;
        item->next = nullptr;
        (last ? last->next : first) = item;
        last = item;
        item->container.SetNumber(number_);
        item->id = KV_LIST_NO_ID;
        ++count;
    }

    void UnlinkLinks(Item* item) {
        (item->previous ? item->previous->next : first) = item->next;
        (item->next ? item->next->previous : last) = item->previous;
    }

    // Takes the item out of the list: cursors move off it, cached ids from
    // its position on become invalid.
    void Unlink(Item* item) {
        if (forwardCursor == item) forwardCursor = item->next;
        if (backwardCursor == item) backwardCursor = item->previous;
        UnlinkLinks(item);
        if (item->id < idWatermark) idWatermark = item->id;
        item->next = item->previous = nullptr;
        --count;
    }

    void Remove(Item* item) {
        Unlink(item);
        KvListPreallocItem<T>* block = item->GetBlock();
        if (block->allocator) {
            block->allocator->Release(item);
        } else {
            item->container.SetNumber(0);
            if (--block->live == 0) kvdetail::FreeListBlock(block);
        }
    }
};

// A scratch buffer a function borrows for one call: the inline buffer for up
// to N items, else a heap block freed with the object.
template <typename T, int N = 128>
class KvOneMemoryBlock {
public:
    KvOneMemoryBlock() = default;
    virtual ~KvOneMemoryBlock() {
        if (lent_ && lent_ != inline_.data()) KvDeleteBlock(lent_);
    }
    KvOneMemoryBlock(const KvOneMemoryBlock&) = delete;
    KvOneMemoryBlock& operator=(const KvOneMemoryBlock&) = delete;

    T* GetMemoryBlock(int64_t n) {
        if (lent_) {
            KvErrorPrintf("KvOneMemoryBlock::GetMemoryBlock\n  Attempted doubely get memory block from one KvOneMemoryBlock\n");
            return nullptr;
        }
        if (n > N) {
            lent_ = KvNewBlock<T>(static_cast<size_t>(n));
            if (!lent_) KvExceptionHandler::Notify(1, "KvOneMemoryBlock::GetMemoryBlock()");
        } else {
            lent_ = inline_.data();
        }
        return lent_;
    }

private:
    kvdetail::InlineBuffer<T, N> inline_;
    T* lent_ = nullptr;
};
