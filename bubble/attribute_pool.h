#pragma once
// Storage for the attributes a bubble shell hangs on its vertices and
// polygons. The shell's item points at its attribute and the attribute's
// handle points back, so the attributes need no list of their own: the links
// of a pooled list item were 32 bytes on top of a 32- or 48-byte attribute,
// and the remesh holds polygons by the million. Free attributes wait in a
// queue of their own and are reused first in, first out, from blocks of 128,
// as the pooled lists did; a free attribute's handle stays null, which is how
// a holder of a stale attribute tells it is gone. The queue is chained
// through the attributes' poolLink, a pointer the attribute leaves null while
// in use and shares with one it holds null while free: a queue of its own
// took 8 bytes a freed attribute, and the remesh frees them by the million.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "foundation/exception.h"
#include "foundation/memory.h"

// Live blocks of every pool of the program (pooled_list.h); these blocks
// are counted with them.
extern std::atomic<int32_t> KvNPreAllocListItem;

template <typename T>
class KvBubbleAttributePool {
public:
    static constexpr int32_t kBlock = 128;

    KvBubbleAttributePool() = default;
    KvBubbleAttributePool(const KvBubbleAttributePool&) = delete;
    KvBubbleAttributePool& operator=(const KvBubbleAttributePool&) = delete;
    ~KvBubbleAttributePool() {
        // The links share a pointer the attributes' destructors read.
        for (T* t = head_; t;) {
            T* next = t->poolLink;
            t->poolLink = nullptr;
            t = next;
        }
        for (T* b : blocks_) FreeBlock(b);
    }

    // A default attribute but for its handle, or null without storage.
    T* Create() {
        if (!head_ && !AddBlock()) return nullptr;
        T* t = head_;
        head_ = t->poolLink;
        if (!head_) tail_ = nullptr;
        t->poolLink = nullptr;
        ++live_;
        return t;
    }
    // The caller has emptied the attribute and nulled its handle.
    void Release(T* t) {
        --live_;
        Enqueue(t);
    }
    int64_t GetN() const { return live_; }
    int64_t GetNumBlock() const { return static_cast<int64_t>(blocks_.size()); }

    // Frees every block none of whose attributes is in use; the queue keeps
    // the order of the rest.
    void ReleaseUnusedBlocks() {
        if (blocks_.empty()) return;
        std::vector<T*> sorted(blocks_);
        std::sort(sorted.begin(), sorted.end(), std::less<T*>());
        auto blockOf = [&](const T* t) {
            const auto at = std::upper_bound(sorted.begin(), sorted.end(), t, std::less<const T*>());
            return static_cast<size_t>(at - sorted.begin()) - 1;
        };
        std::vector<int32_t> nFree(sorted.size(), 0);
        for (T* t = head_; t; t = t->poolLink) ++nFree[blockOf(t)];
        if (std::find(nFree.begin(), nFree.end(), kBlock) == nFree.end()) return;
        T* t = head_;
        head_ = tail_ = nullptr;
        while (t) {
            T* next = t->poolLink;
            t->poolLink = nullptr;
            if (nFree[blockOf(t)] != kBlock) Enqueue(t);
            t = next;
        }
        std::vector<T*> keptBlocks;
        keptBlocks.reserve(blocks_.size());
        for (T* b : blocks_) {
            if (nFree[blockOf(b)] == kBlock)
                FreeBlock(b);
            else
                keptBlocks.push_back(b);
        }
        blocks_.swap(keptBlocks);
    }

    // Moves the attributes in use into as few new blocks as they fill, in
    // the order forEach(visit) hands them, and frees the old blocks: the
    // remesh deletes most of what its blend made, scattered over every
    // block, and only whole blocks are ever freed. move(from, to) takes one
    // over and must leave `from` empty and repoint whatever holds it. For
    // want of room, or when forEach does not hand every attribute in use
    // once, false and nothing has moved.
    template <typename ForEach, typename Move>
    bool Compact(ForEach forEach, Move move) {
        int64_t visited = 0;
        forEach([&](T*) { ++visited; });
        if (visited != live_) return false;
        const size_t need = static_cast<size_t>((live_ + kBlock - 1) / kBlock);
        if (need >= blocks_.size()) return true;
        std::vector<T*> fresh;
        try {
            fresh.reserve(need);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (size_t i = 0; i < need; ++i) {
            T* b = KvNewBlock<T>(kBlock);
            if (!b) {
                for (T* f : fresh) KvDeleteBlock(f);
                return false;
            }
            fresh.push_back(b);
        }
        int64_t k = 0;
        forEach([&](T* from) {
            move(from, &fresh[static_cast<size_t>(k / kBlock)][k % kBlock]);
            ++k;
        });
        // The links share a pointer the attributes' destructors read.
        for (T* t = head_; t;) {
            T* next = t->poolLink;
            t->poolLink = nullptr;
            t = next;
        }
        head_ = tail_ = nullptr;
        for (T* b : blocks_) FreeBlock(b);
        KvNPreAllocListItem.fetch_add(static_cast<int32_t>(need), std::memory_order_relaxed);
        blocks_.swap(fresh);
        // The last block's unused attributes are handed out next, in order.
        for (int64_t i = k; i < static_cast<int64_t>(need) * kBlock; ++i) Enqueue(&blocks_.back()[i % kBlock]);
        return true;
    }

private:
    bool AddBlock() {
        T* b = KvNewBlock<T>(kBlock);
        if (!b) {
            KvExceptionHandler::Notify(1, "KvBubbleAttributePool::Create()");
            return false;
        }
        try {
            blocks_.push_back(b);
        } catch (...) {
            KvDeleteBlock(b);
            KvExceptionHandler::Notify(1, "KvBubbleAttributePool::Create()");
            return false;
        }
        for (int32_t i = 0; i < kBlock; ++i) Enqueue(&b[i]);
        KvNPreAllocListItem.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    static void FreeBlock(T* b) {
        KvDeleteBlock(b);
        KvNPreAllocListItem.fetch_sub(1, std::memory_order_relaxed);
    }
    void Enqueue(T* t) {
        t->poolLink = nullptr;
        if (tail_)
            tail_->poolLink = t;
        else
            head_ = t;
        tail_ = t;
    }
    std::vector<T*> blocks_;
    T* head_ = nullptr;  // the free queue, reused from the head
    T* tail_ = nullptr;
    int64_t live_ = 0;
};
