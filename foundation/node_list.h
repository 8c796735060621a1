#pragma once
// Linked list of nodes, each carrying its payload and links; a list is named
// by its top node. No allocator and no container: callers create and delete
// the nodes, and the operations return the (possibly new) top node.

#include <atomic>
#include <cstdint>
#include <utility>

#include "foundation/memory.h"
#include "foundation/printf.h"

// Live nodes of every node list of the program (nodes are made on worker
// threads too).
extern std::atomic<int32_t> KvNOldStyleListItem;

template <typename T>
class KvList {
public:
    T payload{};
    KvList* previous = nullptr;
    KvList* next = nullptr;
    KvList* top = this;
    KvList* last = this;      // up to date in the top node only
    int32_t cachedCount = 0;  // top node only
    KvList** cacheTable = nullptr;
    int32_t index = -1;

    KvList() { KvNOldStyleListItem.fetch_add(1, std::memory_order_relaxed); }
    explicit KvList(const T& value) : payload(value) { KvNOldStyleListItem.fetch_add(1, std::memory_order_relaxed); }
    explicit KvList(T&& value) : payload(std::move(value)) {
        KvNOldStyleListItem.fetch_add(1, std::memory_order_relaxed);
    }
    ~KvList() {
        KvDeleteBlock(cacheTable);
        KvNOldStyleListItem.fetch_sub(1, std::memory_order_relaxed);
    }
    KvList(const KvList&) = delete;
    KvList& operator=(const KvList&) = delete;

    bool IsTop() const { return previous == nullptr; }

    // List b chained after list a; the top of the joined list.
    static KvList* Append(KvList* a, KvList* b) {
        if (!b) {
            if (!a || a->IsTop()) return a;
            KvErrorPrintf("KvList <T>::Append()\n  WARNING:Used for non-top node.\n");
            return a->top;
        }
        if (!a) {
            if (b->IsTop()) return b;
            KvErrorPrintf("KvList <T>::Append()\n  WARNING:Target node is not a top node.\n");
            return b->top;
        }
        if (!a->IsTop()) {
            KvErrorPrintf("KvList <T>::Append()\n  WARNING:Used by a non-top node.\n");
            a = a->top;
        }
        if (!b->IsTop()) {
            KvErrorPrintf("KvList <T>::Append()\n  WARNING:Target node is not a top node.\n");
            b = b->top;
        }
        Decache(a);
        Decache(b);
        if (a == b) {
            KvErrorPrintf("KvList <T>::Append()\n  Two lists are identical\n");
            return a;
        }
        KvList* b_last = b->last;
        a->last->next = b;
        b->previous = a->last;
        for (KvList* n = b; n; n = n->next) n->top = a;
        b->last = b;
        a->last = b_last;
        return a;
    }

    // Unlinks the node and makes it a list of one; the top of what remains
    // (null when the node was alone). The caller deletes the node.
    static KvList* DeleteFromList(KvList* node) {
        if (!node) return nullptr;
        if (!node->IsTop()) {
            KvList* t = node->top;
            node->previous->next = node->next;
            if (node->next) node->next->previous = node->previous;
            const bool cached = t->cacheTable && t->cachedCount > 0;
            if (!node->next) {
                t->last = node->previous;
                if (cached) --t->cachedCount;
            } else if (cached && node->index >= 0) {
                --t->cachedCount;
                for (int32_t i = node->index; i < t->cachedCount; ++i) {
                    t->cacheTable[i] = t->cacheTable[i + 1];
                    t->cacheTable[i]->index = i;
                }
            }
            node->MakeSingle();
            return t;
        }
        KvList* new_top = node->next;
        if (new_top) {
            new_top->previous = nullptr;
            new_top->last = node->last;
            // The old cache goes with the old top; positions are void.
            for (KvList* n = new_top; n; n = n->next) {
                n->top = new_top;
                n->index = -1;
            }
            Decache(new_top);
        }
        node->MakeSingle();
        return new_top;
    }

    // The node at position n (0 is the top), or null.
    static KvList* Seek(KvList* t, int64_t n) {
        if (!t || n < 0) return nullptr;
        if (!t->IsTop()) {
            KvErrorPrintf("KvList::Seek()\n  WARNING:Seek() is called for non-top member.\n");
            t = t->top;
        }
        if (t->cacheTable && n < t->cachedCount) return t->cacheTable[n];
        KvList* node = t;
        for (int64_t i = 0; i < n && node; ++i) node = node->next;
        return node;
    }

    static int32_t GetNumObject(KvList* t) {
        if (!t) return 0;
        if (!t->IsTop()) KvErrorPrintf("KvList<T>::GetNumObject()\n  WARNING:Used for non-top node.\n");
        if (t->cacheTable && t->cachedCount > 0) return t->cachedCount;
        int32_t n = 0;
        for (KvList* node = t; node; node = node->next) ++n;
        return n;
    }

    // Caches the positions of all nodes in the top node; without storage the
    // list stays uncached.
    static void Encache(KvList* t) {
        if (!t) return;
        t = t->top;
        Decache(t);
        const int32_t n = GetNumObject(t);
        KvList** table = KvNewBlock<KvList*>(static_cast<size_t>(n));
        if (!table) return;
        int32_t i = 0;
        for (KvList* node = t; node; node = node->next, ++i) {
            node->index = i;
            table[i] = node;
        }
        t->cacheTable = table;
        t->cachedCount = n;
    }

    static void Decache(KvList* t) {
        if (!t) return;
        if (!t->IsTop()) KvErrorPrintf("KvList::Decache()\n  Decache() is used to non-top member.\n");
        if (t->cacheTable) {
            for (KvList* node = t; node; node = node->next) node->index = -1;
            KvDeleteBlock(t->cacheTable);
            t->cacheTable = nullptr;
        }
        t->cachedCount = 0;
    }

private:
    void MakeSingle() {
        previous = next = nullptr;
        top = last = this;
        KvDeleteBlock(cacheTable);
        cacheTable = nullptr;
        cachedCount = 0;
        index = -1;
    }
};
