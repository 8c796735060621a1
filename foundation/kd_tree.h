#pragma once
// Kd-tree of 3-D points with a payload, searched by axis-aligned box. A node
// at depth d splits on axis d mod 3; a point goes to the low side when the
// node's coordinate is greater than its own, else to the high side.
//
// Points often arrive in file or scan order, which would make a plain
// insertion tree a long chain (quadratic build, deep walks). This tree keeps
// itself balanced instead:
// - Added points wait in a list until the next search (or clean-up). A large
//   batch (at least half the tree) is built in one go with median splits;
//   a small one is inserted point by point.
// - An insertion that lands deeper than log_1.5(n) rebuilds the smallest
//   lopsided subtree on its path with median splits (a scapegoat tree).
// A rebuilt subtree may hold points equal to a node's coordinate on its low
// side as well as its high side; the search visits a side whenever the box
// can reach it, so it finds them either way.
//
// Searches may run on several threads at once while nothing adds to the
// tree; the first of them links the waiting points in under a lock. Adding
// is single-threaded. A caller about to search on many threads can link the
// waiting points first with LinkPendingOnThreads, which builds a large batch
// on several threads (the same tree as a build on one).

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "foundation/array.h"
#include "foundation/exception.h"
#include "foundation/memory.h"
#include "foundation/parallel.h"
#include "foundation/types.h"
#include "foundation/vector.h"

template <typename T>
class Kv3dTree {
public:
    struct Node {
        int32_t pooled = 0;  // 1: part of the pre-allocated block
        Node* low = nullptr;
        Node* high = nullptr;
        T payload{};
        KvVec3 position;
    };

    Node* root = nullptr;
    int64_t poolCapacity = 0;
    int64_t poolUsed = 0;
    Node* pool = nullptr;

    Kv3dTree() = default;
    virtual ~Kv3dTree() { CleanUp(); }
    Kv3dTree(const Kv3dTree&) = delete;
    Kv3dTree& operator=(const Kv3dTree&) = delete;

    // Reports one found item when the search is given no list. The base
    // does nothing; the result is not used.
    virtual int ItemCallback(void* data, const KvVec3& position, const T* payload) const {
        (void)data;
        (void)position;
        (void)payload;
        return 1;
    }

    // One block of n nodes that Add hands out before allocating single
    // nodes. 0 when the block cannot be had or a pool is still held (CleanUp
    // releases it).
    KVRESULT PreAllocateNode(int64_t n) {
        if (pool) return KVERR;
        if (n <= 0) return KVOK;
        Node* block = KvNewBlock<Node>(static_cast<size_t>(n));
        if (!block) return KVERR;
        for (int64_t i = 0; i < n; ++i) block[i].pooled = 1;
        pool = block;
        poolCapacity = n;
        poolUsed = 0;
        return KVOK;
    }

    // 0 when no node can be had.
    KVRESULT Add(const KvVec3& position, const T& payload) {
        arranged_ = false;
        Node* node = NewNode();
        if (!node) return KVERR;
        node->position = position;
        node->payload = payload;
        node->low = node->high = nullptr;
        if (!root && pendingCount_.load(std::memory_order_relaxed) == 0) {
            root = node;
            count_ = 1;
            return KVOK;
        }
        (pendingTail_ ? pendingTail_->low : pendingHead_) = node;
        pendingTail_ = node;
        pendingCount_.store(pendingCount_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return KVOK;
    }

    // Reports every point p with min <= p < max on all three axes: its payload
    // is appended to items and its position to positions (either list may be
    // null); with both null the item callback is called per point. Returns 1,
    // or 0 when the search stack could not grow (the report is incomplete).
    template <int NP, typename SP, int NI, typename SI>
    KVRESULT MakeItemList(KvArray<KvVec3, NP, SP>* positions, KvArray<T, NI, SI>* items, void* data,
                          const KvVec3& min, const KvVec3& max) const {
        return Search(min, max, [&](const Node* n) {
            if (items) {
                items->Append(n->payload);
                if (positions) positions->Append(n->position);
            } else if (positions) {
                positions->Append(n->position);
            } else {
                ItemCallback(data, n->position, &n->payload);
            }
        });
    }
    template <int NI, typename SI>
    KVRESULT MakeItemList(std::nullptr_t, KvArray<T, NI, SI>* items, void* data, const KvVec3& min,
                          const KvVec3& max) const {
        return MakeItemList(static_cast<KvArray<KvVec3, 0>*>(nullptr), items, data, min, max);
    }
    template <int NP, typename SP>
    KVRESULT MakeItemList(KvArray<KvVec3, NP, SP>* positions, std::nullptr_t, void* data, const KvVec3& min,
                          const KvVec3& max) const {
        return MakeItemList(positions, static_cast<KvArray<T, 0>*>(nullptr), data, min, max);
    }
    KVRESULT MakeItemList(std::nullptr_t, std::nullptr_t, void* data, const KvVec3& min, const KvVec3& max) const {
        return MakeItemList(static_cast<KvArray<KvVec3, 0>*>(nullptr), static_cast<KvArray<T, 0>*>(nullptr), data,
                            min, max);
    }

    // Whether some point p with min <= p < max on all three axes has
    // accept(position, payload) true. The walk takes the side nearer the
    // box's middle first and stops at the first accepted point, so a
    // crowded box is answered after a few nodes. A box no stack can hold
    // (far deeper than a balanced tree) is answered by the full search.
    template <typename Accept>
    bool AnyInBox(const KvVec3& min, const KvVec3& max, const Accept& accept) const {
        LinkPending();
        constexpr int kDepth = 192;
        const Node* stack[kDepth];
        int8_t axes[kDepth];
        int top = 0;
        if (root) {
            stack[top] = root;
            axes[top++] = 0;
        }
        const KvVec3 middle = (min + max) * 0.5;
        while (top > 0) {
            --top;
            const Node* n = stack[top];
            const int axis = axes[top];
            const KvVec3& p = n->position;
            if (min.x <= p.x && p.x < max.x && min.y <= p.y && p.y < max.y && min.z <= p.z && p.z < max.z &&
                accept(p, n->payload))
                return true;
            const double c = p[axis];
            const int next = axis == 2 ? 0 : axis + 1;
            // Written as negations so that a NaN coordinate opens both sides.
            const Node* low = n->low && !(min[axis] > c) ? n->low : nullptr;
            const Node* high = n->high && !(max[axis] < c) ? n->high : nullptr;
            // The nearer side is pushed last, so it is walked first.
            const Node* first = middle[axis] < c ? low : high;
            const Node* second = first == low ? high : low;
            if (top + 2 > kDepth) {
                bool found = false;
                Search(min, max, [&](const Node* f) { found = found || accept(f->position, f->payload); });
                return found;
            }
            if (second) {
                stack[top] = second;
                axes[top++] = static_cast<int8_t>(next);
            }
            if (first) {
                stack[top] = first;
                axes[top++] = static_cast<int8_t>(next);
            }
        }
        return false;
    }

    // Frees the node and everything below it; pool nodes stay with the pool.
    // Given the root, it empties the tree, points still waiting included.
    void DeleteSubTree(Node* node) {
        if (!node) return;
        arranged_ = false;
        if (node == root) {
            root = nullptr;
            count_ = 0;
            FreePending();
        } else {
            // Unhook it from its parent so that no link is left dangling.
            Node* parent = FindParent(node);
            if (!parent) return;  // not in this tree
            (parent->low == node ? parent->low : parent->high) = nullptr;
        }
        KvArray<Node*, 96> stack;
        stack.Append(node);
        while (stack.GetN() > 0) {
            Node* n = stack[stack.GetN() - 1];
            stack.Alloc(stack.GetN() - 1, 1);
            if (n->low && !stack.Append(n->low)) count_ -= FreeWithoutStorage(n->low);
            if (n->high && !stack.Append(n->high)) count_ -= FreeWithoutStorage(n->high);
            --count_;
            FreeNode(n);
        }
        if (!root) count_ = 0;
    }

    // Frees every node and the pool; the tree can be filled again.
    void CleanUp() {
        arranged_ = false;
        if (singles_ > 0) {
            if (root)
                DeleteSubTree(root);
            else
                FreePending();
        } else {
            // Only pool nodes: nothing to free one by one, and a walk over a
            // large tree took as long as building it.
            pendingHead_ = pendingTail_ = nullptr;
            pendingCount_.store(0, std::memory_order_relaxed);
        }
        root = nullptr;
        KvDeleteBlock(pool);
        pool = nullptr;
        poolCapacity = 0;
        poolUsed = 0;
        count_ = 0;
    }

    // Number of points held.
    int64_t GetN() const { return count_ + pendingCount_.load(std::memory_order_relaxed); }

    // Empties the tree and builds it from n points in one go on up to
    // nThread threads; get(i, position, payload) gives point i. Every point
    // sits where adding them in order and linking would put it. The pool is
    // kept when it holds n nodes, so a tree rebuilt for each pass of a
    // large set does not first-touch fresh memory each time. 0 (an empty
    // tree) when no storage can be had.
    template <typename Get>
    KVRESULT BuildFrom(int64_t n, const Get& get, int nThread) {
        arranged_ = false;
        if (singles_ > 0) {
            DeleteSubTree(root);
            FreePending();
        } else {
            // Only pool nodes: nothing to free one by one.
            pendingHead_ = pendingTail_ = nullptr;
            pendingCount_.store(0, std::memory_order_relaxed);
        }
        root = nullptr;
        count_ = 0;
        if (n <= 0) return KVOK;
        if (poolCapacity < n) {
            KvDeleteBlock(pool);
            pool = nullptr;
            poolCapacity = poolUsed = 0;
            if (!PreAllocateNode(n)) return KVERR;
        }
        poolUsed = 0;
        if (n <= kBatchBuild) {
            // Small trees take the shape point-by-point insertion gives.
            for (int64_t i = 0; i < n; ++i) {
                KvVec3 position;
                T payload{};
                get(i, position, payload);
                Add(position, payload);
            }
            LinkPending();
            return KVOK;
        }
        poolUsed = n;
        const int lanes = LanesOf(nThread);
        // The pool's nodes are arranged in place: no records, no copies.
        RunInShares(n, lanes, [this, &get](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) get(i, pool[i].position, pool[i].payload);
        });
        ArrangePoolAndLink(lanes);
        return KVOK;
    }

    // Calls visit(position, payload) for every point, depth first (a node,
    // its low side, its high side), so points near in space come near in
    // the walk. Work done per point in this order keeps its searches in the
    // same part of the tree. 0 when the walk's stack could not grow (some
    // points were not visited).
    template <typename Visit>
    KVRESULT ForEachItem(Visit visit) const {
        LinkPending();
        KvArray<const Node*, 96> stack;
        if (root) stack.Append(root);
        while (stack.GetN() > 0) {
            const Node* n = stack[stack.GetN() - 1];
            stack.Alloc(stack.GetN() - 1, 1);
            visit(n->position, n->payload);
            if (n->high && !stack.Append(n->high)) return KVERR;
            if (n->low && !stack.Append(n->low)) return KVERR;
        }
        return KVOK;
    }

    // Links the waiting points in now, a batch build spread over up to
    // nThread threads, so that the searches that follow on many threads do
    // not wait for one of them to build the tree alone. Not while searching.
    void LinkPendingOnThreads(int nThread) {
        if (pendingCount_.load(std::memory_order_acquire) == 0) return;
        std::lock_guard<std::mutex> lock(linkMutex_);
        buildLanes_ = nThread < 1 ? 1 : nThread;
        LinkPendingNow();
        buildLanes_ = 1;
        pendingCount_.store(0, std::memory_order_release);
    }

    // Rebuilds the tree with median splits (on up to nThread threads) with
    // every point, waiting ones included, in one block of at least `reserve`
    // nodes, each subtree in one stretch of the block. A tree grown by many
    // single insertions has its nodes spread over memory, and a search then
    // misses the cache at almost every node; adds that follow take the
    // block's spare nodes. The pool is rearranged in place when it holds
    // every point and is large enough, else the points move to a fresh
    // block. The shape is that of a batch build, not the one adding the
    // points would give. 0 (tree unchanged) when no block can be had. Not
    // while searching.
    KVRESULT Compact(int nThread, int64_t reserve) {
        const int64_t n = GetN();
        const int64_t capacity = reserve > n ? reserve : n;
        if (capacity <= 0) return KVOK;
        if (singles_ > 0 || poolUsed != n || poolCapacity < capacity) {
            Node* block = KvNewBlock<Node>(static_cast<size_t>(capacity));
            if (!block) return KVERR;
            int64_t m = 0;
            if (singles_ == 0 && poolUsed == n) {
                // Only outgrown: the pool holds every point, and a straight
                // copy reads it in order where a walk would miss at every node.
                std::copy(pool, pool + n, block);
                m = n;
            } else {
                // The block is its own queue: each copied node still points
                // at the old children, which are copied behind it.
                if (root) block[m++] = *root;
                for (int64_t i = 0; i < m; ++i) {
                    for (Node* side : {block[i].low, block[i].high})
                        if (side && m < n) block[m++] = *side;
                }
                for (Node* w = pendingHead_; w && m < n; w = w->low) block[m++] = *w;
            }
            for (int64_t i = 0; i < capacity; ++i) block[i].pooled = 1;
            if (singles_ > 0) {
                DeleteSubTree(root);
                FreePending();
            }
            KvDeleteBlock(pool);
            pool = block;
            poolCapacity = capacity;
            poolUsed = m;
        }
        pendingHead_ = pendingTail_ = nullptr;
        pendingCount_.store(0, std::memory_order_relaxed);
        ArrangePoolAndLink(LanesOf(nThread));
        return KVOK;
    }

    // Points the pool can still hand out without allocating.
    int64_t GetSpareNodes() const { return poolCapacity - poolUsed; }

    // The nodes in pool order while the tree is the pool arranged in place
    // (a batch build or a compaction, nothing added since): the range
    // [b, e) at depth d has its top at b + (e - b) / 2, splitting on axis
    // d mod 3, its low side before it and its high side after it. Null
    // (n 0) otherwise.
    const Node* GetArrangedNodes(int64_t& n) const {
        if (!arranged_ || pendingCount_.load(std::memory_order_acquire) != 0) {
            n = 0;
            return nullptr;
        }
        n = poolUsed;
        return pool;
    }

private:
    // Nodes linked into the tree.
    int64_t count_ = 0;
    // Nodes allocated one by one (not from the pool) and not yet freed.
    int64_t singles_ = 0;
    // Added nodes not yet linked, in order of addition (chained by `low`).
    Node* pendingHead_ = nullptr;
    Node* pendingTail_ = nullptr;
    mutable std::atomic<int64_t> pendingCount_{0};
    mutable std::mutex linkMutex_;
    // Threads a batch build may use (set only for LinkPendingOnThreads).
    int buildLanes_ = 1;
    // The tree is the pool's used nodes arranged in place.
    bool arranged_ = false;

    // Batches smaller than this are inserted point by point, so that small
    // trees take exactly the shape their insertion order gives.
    static constexpr int64_t kBatchBuild = 1024;
    // Ranges shorter than this are not worth a thread of their own.
    static constexpr int64_t kSmallestJob = 1 << 14;
    // Insertions walked down together.
    static constexpr int kInsertGroup = 16;

    static int LanesOf(int nThread) {
        return nThread < 1 ? 1 : (nThread > KV_MAX_PARALLEL_THREADS ? KV_MAX_PARALLEL_THREADS : nThread);
    }

    // Makes the pool's used nodes the tree: median splits in place (on
    // threads when large enough; the shape is the same either way), then
    // each range's middle node linked as its top.
    void ArrangePoolAndLink(int lanes) {
        if (lanes > 1 && poolUsed >= 2 * kSmallestJob)
            ArrangeOnThreads(pool, poolUsed, 0, lanes);
        else
            Arrange(pool, poolUsed, 0);
        root = lanes > 1 && poolUsed >= 2 * kSmallestJob ? LinkInPlaceOnThreads(pool, poolUsed, lanes)
                                                         : LinkInPlace(pool, poolUsed);
        count_ = poolUsed;
        arranged_ = true;
    }

    struct Record {
        KvVec3 position;
        Node* node;
    };

    Node* NewNode() {
        if (pool && poolUsed < poolCapacity) return &pool[poolUsed++];
        Node* node = KvNewBlock<Node>(1);
        if (!node) {
            KvExceptionHandler::Notify(1, "Kv3dTree::Add()");
            return nullptr;
        }
        node->pooled = 0;
        ++singles_;
        return node;
    }

    void FreeNode(Node* n) {
        if (n->pooled) return;
        KvDeleteBlock(n);
        --singles_;
    }

    void FreePending() {
        for (Node* n = pendingHead_; n;) {
            Node* next = n->low;
            FreeNode(n);
            n = next;
        }
        pendingHead_ = pendingTail_ = nullptr;
        pendingCount_.store(0, std::memory_order_relaxed);
    }

    // Frees a subtree without any storage of its own (only when the stack of
    // DeleteSubTree cannot grow): each step detaches one leaf-most node.
    int64_t FreeWithoutStorage(Node* top) {
        int64_t freed = 1;
        while (top->low || top->high) {
            Node* parent = top;
            Node* n = top;
            while (n->low || n->high) {
                parent = n;
                n = n->low ? n->low : n->high;
            }
            (parent->low == n ? parent->low : parent->high) = nullptr;
            FreeNode(n);
            ++freed;
        }
        FreeNode(top);
        return freed;
    }

    Node* FindParent(const Node* node) const {
        if (!root) return nullptr;
        KvArray<Node*, 96> stack;
        stack.Append(root);
        while (stack.GetN() > 0) {
            Node* cur = stack[stack.GetN() - 1];
            stack.Alloc(stack.GetN() - 1, 1);
            if (cur->low == node || cur->high == node) return cur;
            if (cur->low && !stack.Append(cur->low)) return nullptr;
            if (cur->high && !stack.Append(cur->high)) return nullptr;
        }
        return nullptr;
    }

    // Links the waiting nodes in before a search.
    void LinkPending() const {
        if (pendingCount_.load(std::memory_order_acquire) == 0) return;
        std::lock_guard<std::mutex> lock(linkMutex_);
        if (pendingCount_.load(std::memory_order_relaxed) == 0) return;
        // Only reached on a tree that was added to, which is never a const object.
        const_cast<Kv3dTree*>(this)->LinkPendingNow();
        pendingCount_.store(0, std::memory_order_release);
    }

    void LinkPendingNow() {
        const int64_t n = pendingCount_.load(std::memory_order_relaxed);
        if (n >= kBatchBuild && 2 * n >= count_ && BuildAll(n)) return;
        Node* group[kInsertGroup];
        for (Node* node = pendingHead_; node;) {
            int g = 0;
            for (; g < kInsertGroup && node; ++g, node = node->low) group[g] = node;
            InsertGroup(group, g);
        }
        pendingHead_ = pendingTail_ = nullptr;
    }

    // Inserts the nodes in order, giving the tree one-by-one insertion
    // gives. Their walks down go in lock step with the next node of each
    // fetched ahead, so that a large tree's cache misses overlap instead of
    // coming one after another; each node then goes on from where its walk
    // ended, below any of the group hung there before it. A node deep
    // enough to rebalance, and every one after it, goes by the plain
    // insertion, as a rebuilt subtree may hold where later walks ended.
    void InsertGroup(Node* const* group, int g) {
        int w = 0;
        if (!root || g == 1) Insert(group[w++]);
        Node* at[kInsertGroup];
        int axisAt[kInsertGroup];
        int64_t depthAt[kInsertGroup];  // nodes on the path down to at[], at[] included
        for (int i = w; i < g; ++i) at[i] = root, axisAt[i] = 0, depthAt[i] = 1;
        for (bool moved = true; moved;) {
            moved = false;
            for (int i = w; i < g; ++i) {
                Node* cur = at[i];
                const int axis = axisAt[i];
                Node* side = cur->position[axis] > group[i]->position[axis] ? cur->low : cur->high;
                if (!side) continue;
                __builtin_prefetch(side);
                __builtin_prefetch(reinterpret_cast<const char*>(side) + sizeof(Node) - 1);
                at[i] = side;
                axisAt[i] = axis == 2 ? 0 : axis + 1;
                ++depthAt[i];
                moved = true;
            }
        }
        // The depth a rebalance needs grows with the count, which this
        // group raises by g at most: exact only between the two bounds.
        const int64_t lowLimit = std::max(FloorLog2(count_ + 1), HeightLimit(count_ + 1));
        const int64_t highLimit = std::max(FloorLog2(count_ + g), HeightLimit(count_ + g));
        for (; w < g; ++w) {
            Node* node = group[w];
            const KvVec3& p = node->position;
            Node* cur = at[w];
            int axis = axisAt[w];
            int64_t depth = depthAt[w];
            for (;;) {
                Node*& side = cur->position[axis] > p[axis] ? cur->low : cur->high;
                if (!side) {
                    node->low = node->high = nullptr;
                    ++count_;
                    if (depth > lowLimit &&
                        (depth > highLimit || (depth > FloorLog2(count_) && depth > HeightLimit(count_)))) {
                        --count_;
                        break;
                    }
                    side = node;
                    break;
                }
                cur = side;
                axis = axis == 2 ? 0 : axis + 1;
                ++depth;
            }
            if (cur->low != node && cur->high != node) break;
        }
        for (; w < g; ++w) Insert(group[w]);
    }

    // Rebuilds the whole tree, waiting nodes included; false (nothing
    // changed) when no scratch storage can be had.
    bool BuildAll(int64_t waiting) {
        const int64_t total = count_ + waiting;
        KvArray<Record> records;
        if (!records.Alloc(total, 0)) return false;
        int64_t n = 0;
        if (root) n = Collect(root, records.GetArray(), count_);
        if (n < 0) return false;
        for (Node* node = pendingHead_; node && n < total; node = node->low) records[n++] = Record{node->position, node};
        root = Build(records.GetArray(), n, 0);
        count_ = n;
        pendingHead_ = pendingTail_ = nullptr;
        return true;
    }

    // Puts the nodes of the subtree under top (size of them) into records;
    // -1 when the counts disagree.
    static int64_t Collect(Node* top, Record* records, int64_t size) {
        int64_t n = 0;
        records[n++] = Record{top->position, top};
        for (int64_t i = 0; i < n; ++i) {
            for (Node* side : {records[i].node->low, records[i].node->high}) {
                if (!side) continue;
                if (n == size) return -1;
                records[n++] = Record{side->position, side};
            }
        }
        return n;
    }

    // Orders the records for median splits: the node of records [lo, hi)
    // is the one at (lo + hi) / 2, its low side before it, its high side
    // after it. Sides differ by at most one node, so the recursion is log2(n)
    // deep. The positions sit beside the node pointers so that the selection
    // scans contiguous memory.
    // (Also used on the nodes themselves: any E with a position.)
    template <typename E>
    static void Arrange(E* r, int64_t n, int axis) {
        if (n <= 1) return;
        SplitAtMedian(r, n, axis);
        const int64_t mid = n / 2;
        const int next = axis == 2 ? 0 : axis + 1;
        Arrange(r, mid, next);
        Arrange(r + mid + 1, n - mid - 1, next);
    }

    template <typename E>
    static void SplitAtMedian(E* r, int64_t n, int axis) {
        // NaN coordinates order after every number, so that the ordering is
        // strict and weak; the search visits both sides of a NaN node.
        std::nth_element(r, r + n / 2, r + n, [axis](const E& a, const E& b) {
            const double x = a.position[axis], y = b.position[axis];
            return x < y || (x == x && y != y);
        });
    }

    // Arrange on up to `lanes` threads: the top levels split here (the
    // splits of one level at once, as their ranges are disjoint), their
    // subranges are arranged at once. Each subrange is ordered exactly as
    // Arrange orders it, so the result is the same as on one thread.
    template <typename E>
    struct ArrangeJob {
        E* r;
        int64_t n;
        int axis;
    };
    template <typename E>
    static void ArrangeJobStub(ArrangeJob<E>* job) {
        Arrange(job->r, job->n, job->axis);
    }
    template <typename E>
    static void SplitJobStub(ArrangeJob<E>* job) {
        if (job->n >= kSmallestJob) SplitAtMedian(job->r, job->n, job->axis);
    }

    template <typename E>
    static void ArrangeOnThreads(E* r, int64_t n, int axis, int lanes) {
        std::vector<ArrangeJob<E>> jobs{ArrangeJob<E>{r, n, axis}};
        while (static_cast<int>(jobs.size()) * 2 <= lanes) {
            KvRunInParallel(SplitJobStub<E>, static_cast<int64_t>(jobs.size()), jobs.data());
            std::vector<ArrangeJob<E>> next;
            for (const ArrangeJob<E>& job : jobs) {
                if (job.n < kSmallestJob) {
                    next.push_back(job);
                    continue;
                }
                const int64_t mid = job.n / 2;
                const int after = job.axis == 2 ? 0 : job.axis + 1;
                next.push_back(ArrangeJob<E>{job.r, mid, after});
                next.push_back(ArrangeJob<E>{job.r + mid + 1, job.n - mid - 1, after});
            }
            if (next.size() == jobs.size()) break;
            jobs.swap(next);
        }
        KvRunInParallel(ArrangeJobStub<E>, static_cast<int64_t>(jobs.size()), jobs.data());
    }

    // Runs work(begin, end) on `lanes` contiguous shares of [0, n) at once.
    template <typename Work>
    static void RunInShares(int64_t n, int lanes, const Work& work) {
        struct Share {
            int64_t begin, end;
            const Work* work;
        };
        std::vector<Share> shares(static_cast<size_t>(lanes));
        for (int l = 0; l < lanes; ++l) shares[static_cast<size_t>(l)] = Share{l * n / lanes, (l + 1) * n / lanes, &work};
        KvRunInParallel(+[](Share* s) { (*s->work)(s->begin, s->end); }, static_cast<int64_t>(lanes), shares.data());
    }

    // Links nodes arranged in place: each range's middle node is its top.
    static Node* LinkInPlace(Node* r, int64_t n) {
        if (n <= 0) return nullptr;
        const int64_t mid = n / 2;
        Node* top = &r[mid];
        top->low = LinkInPlace(r, mid);
        top->high = LinkInPlace(r + mid + 1, n - mid - 1);
        return top;
    }

    // The same links, the top levels made here and the ranges below them
    // linked at once: one thread's walk over a million nodes held the
    // others up.
    static Node* LinkInPlaceOnThreads(Node* r, int64_t n, int lanes) {
        struct Job {
            Node* r;
            int64_t n;
            Node** slot;
        };
        Node* top = nullptr;
        std::vector<Job> level{Job{r, n, &top}};
        while (static_cast<int>(level.size()) < lanes) {
            std::vector<Job> next;
            for (const Job& j : level) {
                *j.slot = nullptr;
                if (j.n <= 0) continue;
                const int64_t mid = j.n / 2;
                Node* t = &j.r[mid];
                *j.slot = t;
                next.push_back(Job{j.r, mid, &t->low});
                next.push_back(Job{j.r + mid + 1, j.n - mid - 1, &t->high});
            }
            level.swap(next);
            if (level.empty()) return top;
        }
        KvRunInParallel(+[](Job* j) { *j->slot = LinkInPlace(j->r, j->n); }, static_cast<int64_t>(level.size()),
                        level.data());
        return top;
    }

    static Node* Link(Record* r, int64_t n) {
        if (n <= 0) return nullptr;
        const int64_t mid = n / 2;
        Node* top = r[mid].node;
        top->low = Link(r, mid);
        top->high = Link(r + mid + 1, n - mid - 1);
        return top;
    }

    // Fills the nodes slots[0..n) in address order with the arranged points,
    // each subtree in one stretch (node, low side, high side), so that a
    // search walks through nearby memory.
    static Node* Place(const Record* r, const T* payloads, int64_t n, Node* const* slots) {
        if (n <= 0) return nullptr;
        const int64_t mid = n / 2;
        Node* top = slots[0];
        top->position = r[mid].position;
        top->payload = payloads[mid];
        top->low = Place(r, payloads, mid, slots + 1);
        top->high = Place(r + mid + 1, payloads + mid + 1, n - mid - 1, slots + 1 + mid);
        return top;
    }

    // A balanced subtree of the n nodes in the records, its top at an
    // axis-`axis` level.
    Node* Build(Record* r, int64_t n, int axis) {
        if (buildLanes_ > 1)
            ArrangeOnThreads(r, n, axis, buildLanes_);
        else
            Arrange(r, n, axis);
        KvArray<Node*> slots;
        KvArray<T> payloads;
        if (n < 2 || !slots.Alloc(n, 0) || !payloads.Alloc(n, 0)) return Link(r, n);
        int64_t pooled = 0;
        for (int64_t i = 0; i < n; ++i) {
            slots[i] = r[i].node;
            payloads[i] = r[i].node->payload;
            pooled += r[i].node->pooled;
        }
        if (pooled == n && n == poolUsed) {
            // Every node of the pool: its own order is the address order.
            for (int64_t i = 0; i < n; ++i) slots[i] = &pool[i];
        } else {
            std::sort(slots.begin(), slots.end(), std::less<Node*>());
        }
        return Place(r, payloads.GetArray(), n, slots.GetArray());
    }

    static int64_t FloorLog2(int64_t n) { return n > 0 ? std::bit_width(static_cast<uint64_t>(n)) - 1 : 0; }

    // The deepest a node may lie in a tree of n nodes before a rebuild:
    // the largest k with 1.5^k <= n.
    static int64_t HeightLimit(int64_t n) {
        int64_t k = FloorLog2(n);  // 1.5^k <= 2^k <= n
        double x = 1.0;
        for (int64_t i = 0; i < k; ++i) x *= 1.5;
        while (x * 1.5 <= static_cast<double>(n)) {
            x *= 1.5;
            ++k;
        }
        return k;
    }

    void Insert(Node* node) {
        node->low = node->high = nullptr;
        ++count_;
        if (!root) {
            root = node;
            return;
        }
        const KvVec3& p = node->position;
        KvArray<Node*, 96> path;
        bool complete = true;
        Node* cur = root;
        int axis = 0;
        for (;;) {
            if (!path.Append(cur)) complete = false;
            Node*& side = cur->position[axis] > p[axis] ? cur->low : cur->high;
            if (!side) {
                side = node;
                break;
            }
            cur = side;
            axis = axis == 2 ? 0 : axis + 1;
        }
        // Without the whole path (storage ran out) the rebalancing is skipped
        // for this insertion; the tree stays valid.
        const int64_t depth = path.GetN();
        if (complete && depth > FloorLog2(count_) && depth > HeightLimit(count_)) Rebalance(path, node);
    }

    static int64_t CountNodes(const Node* n) {
        if (!n) return 0;
        KvArray<const Node*, 96> stack;
        int64_t count = 0;
        stack.Append(n);
        while (stack.GetN() > 0) {
            const Node* cur = stack[stack.GetN() - 1];
            stack.Alloc(stack.GetN() - 1, 1);
            ++count;
            if (cur->low && !stack.Append(cur->low)) return -1;
            if (cur->high && !stack.Append(cur->high)) return -1;
        }
        return count;
    }

    // Walks up from the new node and rebuilds the lowest ancestor one of
    // whose sides holds more than 2/3 of its nodes.
    void Rebalance(KvArray<Node*, 96>& path, Node* added) {
        int64_t size = 1;
        const Node* child = added;
        for (int64_t i = path.GetN() - 1; i >= 0; --i) {
            Node* parent = path[i];
            const int64_t sibling = CountNodes(parent->low == child ? parent->high : parent->low);
            if (sibling < 0) return;
            const int64_t parentSize = size + sibling + 1;
            if (3 * size > 2 * parentSize) {
                KvArray<Record> records;
                if (!records.Alloc(parentSize, 0)) return;
                const int64_t n = Collect(parent, records.GetArray(), parentSize);
                if (n < 0) return;
                Node* rebuilt = Build(records.GetArray(), n, static_cast<int>(i % 3));
                if (i == 0)
                    root = rebuilt;
                else
                    (path[i - 1]->low == parent ? path[i - 1]->low : path[i - 1]->high) = rebuilt;
                return;
            }
            size = parentSize;
            child = parent;
        }
    }

    template <typename Report>
    KVRESULT Search(const KvVec3& min, const KvVec3& max, Report report) const {
        LinkPending();
        struct Entry {
            const Node* node;
            int axis;
        };
        KvArray<Entry, 128> stack;
        stack.Alloc(128, 0);  // the inline buffer; grows only for very deep trees
        int64_t top = 0;
        KVRESULT ok = KVOK;
        auto push = [&](const Node* node, int axis) {
            if (top == stack.GetN() && !stack.Alloc(2 * top, 1)) {
                ok = KVERR;
                return;
            }
            stack[top++] = Entry{node, axis};
        };
        if (root) push(root, 0);
        while (top > 0) {
            const Entry e = stack[--top];
            const Node* n = e.node;
            // A tree grown point by point has its nodes all over memory:
            // the children are asked for before this node is tested, so
            // that the one popped later is on its way.
            __builtin_prefetch(n->low);
            __builtin_prefetch(n->high);
            const KvVec3& p = n->position;
            if (min.x <= p.x && p.x < max.x && min.y <= p.y && p.y < max.y && min.z <= p.z && p.z < max.z) report(n);
            const double c = p[e.axis];
            const int next = e.axis == 2 ? 0 : e.axis + 1;
            // Written as negations so that a NaN coordinate opens both sides.
            if (n->low && !(min[e.axis] > c)) push(n->low, next);
            if (n->high && !(max[e.axis] < c)) push(n->high, next);
        }
        return ok;
    }
};

// A copy of an arranged tree's points, searched by index ranges: no links
// to follow, and a range of a few points is scanned whole, without a branch
// per point, instead of split further (the tree's walk spends most of its
// time on mispredicted branches). It reports exactly the points the tree's
// search reports, in another order.
template <typename T>
class Kv3dFlatTree {
public:
    // false (and empty) when the tree is not the pool arranged in place.
    bool CopyFrom(const Kv3dTree<T>& tree, int nThread) {
        int64_t n = 0;
        const typename Kv3dTree<T>::Node* nodes = tree.GetArrangedNodes(n);
        n_ = 0;
        if (!nodes) return false;
        if (capacity_ < n) {
            // Released first: a growth would hold the old copy and the new
            // one at once. Left unset: the copy's threads touch it first.
            Release();
            for (std::unique_ptr<double[]>& c : coord_) c.reset(new (std::nothrow) double[static_cast<size_t>(n)]);
            payload_.reset(new (std::nothrow) T[static_cast<size_t>(n)]);
            if (!coord_[0] || !coord_[1] || !coord_[2] || !payload_) {
                Release();
                return false;
            }
            capacity_ = n;
        }
        struct Share {
            int64_t begin, end;
            const typename Kv3dTree<T>::Node* nodes;
            double* coord[3];
            T* payload;
        };
        const int lanes =
            n < kSmallestShare ? 1 : static_cast<int>(std::clamp<int64_t>(nThread, 1, KV_MAX_PARALLEL_THREADS));
        std::vector<Share> shares(static_cast<size_t>(lanes));
        for (int l = 0; l < lanes; ++l)
            shares[static_cast<size_t>(l)] = Share{l * n / lanes,
                                                   (l + 1) * n / lanes,
                                                   nodes,
                                                   {coord_[0].get(), coord_[1].get(), coord_[2].get()},
                                                   payload_.get()};
        KvRunInParallel(
            +[](Share* s) {
                for (int64_t i = s->begin; i < s->end; ++i) {
                    for (int c = 0; c < 3; ++c) s->coord[c][i] = s->nodes[i].position[c];
                    s->payload[i] = s->nodes[i].payload;
                }
            },
            static_cast<int64_t>(lanes), shares.data());
        n_ = n;
        return true;
    }

    int64_t GetN() const { return n_; }

    // Gives the storage back; the copy is empty.
    void Release() {
        for (std::unique_ptr<double[]>& c : coord_) c.reset();
        payload_.reset();
        n_ = capacity_ = 0;
    }

    // Appends to items every point's payload with min <= p < max on all
    // three axes. 0 when the list could not grow (the report is
    // incomplete).
    template <int N, typename S>
    KVRESULT Search(const KvVec3& min, const KvVec3& max, KvArray<T, N, S>& items) const {
        const T* payload = payload_.get();
        return Walk(
            min, max,
            [&](int64_t begin, int64_t end, const auto& inside) {
                // Every point is written and the count moves past those
                // inside only.
                S count = items.GetN();
                if (!items.Alloc(count + static_cast<S>(end - begin), 1)) return false;
                T* out = items.GetArray();
                for (int64_t i = begin; i < end; ++i) {
                    out[count] = payload[i];
                    count += static_cast<S>(inside(i));
                }
                items.Alloc(count, 1);
                return true;
            },
            [&](int64_t i) { return items.Append(payload[i]) == KVOK; });
    }

    // Appends to items the index of every point with min <= p < max on all
    // three axes, for GetPayload and GetPosition. 0 when the list could not
    // grow (the report is incomplete).
    template <int N, typename S>
    KVRESULT SearchIndex(const KvVec3& min, const KvVec3& max, KvArray<int64_t, N, S>& items) const {
        return Walk(
            min, max,
            [&](int64_t begin, int64_t end, const auto& inside) {
                S count = items.GetN();
                if (!items.Alloc(count + static_cast<S>(end - begin), 1)) return false;
                int64_t* out = items.GetArray();
                for (int64_t i = begin; i < end; ++i) {
                    out[count] = i;
                    count += static_cast<S>(inside(i));
                }
                items.Alloc(count, 1);
                return true;
            },
            [&](int64_t i) { return items.Append(i) == KVOK; });
    }

    // Calls visit(i) for every point in the order the tree's ForEachItem
    // visits them (a range's top, its low side, its high side): worked out
    // from the indices alone, so that each of several threads can walk it.
    template <typename Visit>
    void ForEachInTreeOrder(Visit visit) const {
        struct Range {
            int64_t begin, end;
        };
        Range stack[2 * 64];
        int top = 0;
        if (n_ > 0) stack[top++] = Range{0, n_};
        while (top > 0) {
            const Range r = stack[--top];
            const int64_t mid = r.begin + (r.end - r.begin) / 2;
            visit(mid);
            if (mid + 1 < r.end) stack[top++] = Range{mid + 1, r.end};
            if (r.begin < mid) stack[top++] = Range{r.begin, mid};
        }
    }

    const T& GetPayload(int64_t i) const { return payload_[static_cast<size_t>(i)]; }
    KvVec3 GetPosition(int64_t i) const {
        const size_t k = static_cast<size_t>(i);
        return KvVec3(coord_[0][k], coord_[1][k], coord_[2][k]);
    }

private:
    static bool Inside(double lx, double ly, double lz, double hx, double hy, double hz, double x, double y,
                       double z) {
        // Bitwise, not logical, ands: no branch to mispredict.
        return (lx <= x) & (x < hx) & (ly <= y) & (y < hy) & (lz <= z) & (z < hz);
    }

    // The tree's walk over index ranges: scan(begin, end, inside) takes a
    // short range whole, one(i) a range's top that lies in the box; either
    // returns false to stop the walk (0).
    template <typename Scan, typename One>
    KVRESULT Walk(const KvVec3& min, const KvVec3& max, const Scan& scan, const One& one) const {
        struct Range {
            int64_t begin, end;
            int axis;
        };
        // A range pushes at most its two sides and the tree is at most 63
        // levels deep.
        Range stack[2 * 64];
        int top = 0;
        if (n_ > 0) stack[top++] = Range{0, n_, 0};
        const double* x = coord_[0].get();
        const double* y = coord_[1].get();
        const double* z = coord_[2].get();
        const double lx = min.x, ly = min.y, lz = min.z, hx = max.x, hy = max.y, hz = max.z;
        const auto inside = [&](int64_t i) { return Inside(lx, ly, lz, hx, hy, hz, x[i], y[i], z[i]); };
        while (top > 0) {
            const Range r = stack[--top];
            if (r.end - r.begin <= kScan) {
                if (!scan(r.begin, r.end, inside)) return KVERR;
                continue;
            }
            const int64_t mid = r.begin + (r.end - r.begin) / 2;
            if (inside(mid) && !one(mid)) return KVERR;
            const double c = coord_[r.axis][static_cast<size_t>(mid)];
            const int next = r.axis == 2 ? 0 : r.axis + 1;
            // As in the tree: negations, so that a NaN coordinate opens both
            // sides.
            if (!(max[r.axis] < c)) stack[top++] = Range{mid + 1, r.end, next};
            if (!(min[r.axis] > c)) stack[top++] = Range{r.begin, mid, next};
        }
        return KVOK;
    }

    // Ranges this short are scanned: testing a few more points costs less
    // than deciding which of them to skip.
    static constexpr int64_t kScan = 16;
    static constexpr int64_t kSmallestShare = 1 << 16;
    std::unique_ptr<double[]> coord_[3];
    std::unique_ptr<T[]> payload_;
    int64_t n_ = 0;
    int64_t capacity_ = 0;
};
