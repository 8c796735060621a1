#pragma once
// In-place sorts of a key array that carry a companion array along (keys with
// their handles, distances with indices), duplicate removal, and the chaining
// of unordered edges into one closed loop.
//
// None of the sorts is stable. None of them recurses: pending parts wait on
// an explicit stack, and the element sort falls back to heap sort when its
// partitions keep coming out lopsided, so sorted, reversed, equal or
// organ-pipe inputs of any size cost neither stack nor quadratic time.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <utility>

#include "foundation/array.h"
#include "foundation/types.h"

namespace kvdetail {

// Pointers are ordered by their value as unsigned numbers.
template <typename K>
inline bool SortLess(const K& a, const K& b) {
    if constexpr (std::is_pointer_v<K>)
        return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
    else
        return a < b;
}

template <typename K, typename V>
inline void SwapAt(K* keys, V* companion, int64_t i, int64_t j) {
    std::swap(keys[i], keys[j]);
    if (companion) std::swap(companion[i], companion[j]);
}

struct DefaultLess {
    template <typename K>
    bool operator()(const K& a, const K& b) const {
        return SortLess(a, b);
    }
};

template <typename K, typename V, typename Less>
void SiftDown(K* keys, V* companion, int64_t root, int64_t n, Less less) {
    for (;;) {
        int64_t child = 2 * root + 1;
        if (child >= n) return;
        if (child + 1 < n && less(keys[child], keys[child + 1])) ++child;
        if (!less(keys[root], keys[child])) return;
        SwapAt(keys, companion, root, child);
        root = child;
    }
}

// The last resort of the sorts: n log n whatever the input, no extra storage.
template <typename K, typename V, typename Less = DefaultLess>
void HeapSort(K* keys, V* companion, int64_t n, Less less = Less()) {
    for (int64_t i = n / 2 - 1; i >= 0; --i) SiftDown(keys, companion, i, n, less);
    for (int64_t end = n - 1; end > 0; --end) {
        SwapAt(keys, companion, 0, end);
        SiftDown(keys, companion, 0, end, less);
    }
}

// Midpoint of a key range, rounded down for integers, without overflow.
// For doubles it always lies within [a, b] for finite bounds; infinite
// bounds are pulled in to the largest finite values so that a split still
// separates them from the rest.
template <typename K>
K RangeMid(K a, K b) {
    if constexpr (std::is_floating_point_v<K>) {
        K sum = a + b;
        K mid = std::isfinite(sum) ? sum * K(0.5) : a * K(0.5) + b * K(0.5);
        if (std::isnan(mid)) return K(0);
        if (mid > std::numeric_limits<K>::max()) return std::numeric_limits<K>::max();
        if (mid < std::numeric_limits<K>::lowest()) return std::numeric_limits<K>::lowest();
        return mid;
    } else {
        using U = std::make_unsigned_t<K>;
        U ua = static_cast<U>(a);
        U half = static_cast<U>(static_cast<U>(static_cast<U>(b) - ua) / 2);
        return static_cast<K>(static_cast<U>(ua + half));
    }
}

inline int FloorLog2(int64_t n) {
    int r = 0;
    while (n > 1) {
        n >>= 1;
        ++r;
    }
    return r;
}

// The loop of the middle-pivot sorts: parts wait on an explicit stack, and a
// part nested deeper than 2 log2 n + 8 splits, or one the stack has no room
// for, is heap sorted with `less`. split(keys, companion, n) orders one part
// around a pivot and returns the size of its lower side, or 0 when the part
// is done (all its keys equal).
template <typename K, typename V, typename Less, typename Split>
void SortParts(int64_t n, K* keys, V* companion, Less less, Split split) {
    struct Part {
        int64_t lo;
        int64_t n;
        int depth;
    };
    const int depthLimit = 2 * FloorLog2(n) + 8;
    KvArray<Part, 64> pending;  // at most depthLimit entries
    Part cur{0, n, 0};
    for (;;) {
        if (cur.n > 1) {
            K* k = keys + cur.lo;
            V* c = companion ? companion + cur.lo : nullptr;
            if (cur.depth > depthLimit) {
                HeapSort(k, c, cur.n, less);
            } else if (const int64_t i = split(k, c, cur.n); i > 0) {
                Part high{cur.lo + i, cur.n - i, cur.depth + 1};
                if (!pending.Append(high)) HeapSort(k + i, c ? c + i : nullptr, cur.n - i, less);
                cur = Part{cur.lo, i, cur.depth + 1};
                continue;
            }
        }
        if (pending.GetN() == 0) break;
        cur = pending[pending.GetN() - 1];
        pending.Alloc(pending.GetN() - 1, 1);
    }
}

}  // namespace kvdetail

// Sorts keys ascending by splitting the key range at its midpoint; min and
// max must be the smallest and largest key. Returns 1.
template <typename K, typename V>
KVRESULT KvQuickSortRange(int64_t n, K* keys, V* companion, std::type_identity_t<K> min,
                          std::type_identity_t<K> max) {
    using kvdetail::SwapAt;
    struct Part {
        int64_t lo;
        int64_t n;
        K min;
        K max;
    };
    KvArray<Part, 72> pending;  // depth is bounded by the key bits
    Part cur{0, n, min, max};
    for (;;) {
        if (cur.n > 1) {
            K* k = keys + cur.lo;
            V* c = companion ? companion + cur.lo : nullptr;
            const K pivot = kvdetail::RangeMid(cur.min, cur.max);
            int64_t i = 0;
            K lowMax{}, highMin{};
            bool anyHigh = false;
            for (int64_t j = 0; j < cur.n; ++j) {
                if (k[j] <= pivot) {
                    if (i != j) SwapAt(k, c, i, j);
                    if (i == 0 || lowMax < k[i]) lowMax = k[i];
                    ++i;
                } else if (!anyHigh || k[j] < highMin) {
                    highMin = k[j];
                    anyHigh = true;
                }
            }
            if (i > 0 && i < cur.n) {
                Part high{cur.lo + i, cur.n - i, highMin, cur.max};
                if (!pending.Append(high)) kvdetail::HeapSort(k + i, c ? c + i : nullptr, cur.n - i);
                cur = Part{cur.lo, i, cur.min, lowMax};
                continue;
            }
            // No split: all keys equal, or (doubles) two neighbouring values
            // the midpoint rounds onto. Gather the smallest keys at the front.
            K smallest = k[0];
            for (int64_t j = 1; j < cur.n; ++j)
                if (k[j] < smallest) smallest = k[j];
            int64_t run = 0;
            while (run < cur.n && k[run] == smallest) ++run;
            for (int64_t j = cur.n - 1; j > run; --j) {
                if (k[j] == smallest) {
                    SwapAt(k, c, run, j);
                    ++run;
                }
            }
            // Whatever is left is one value when the bounds were exact; if it
            // is not (bounds given wrong, infinities), sort it too.
            if (run > 0 && run < cur.n) {
                K restMin = k[run], restMax = k[run];
                for (int64_t j = run + 1; j < cur.n; ++j) {
                    if (k[j] < restMin) restMin = k[j];
                    if (restMax < k[j]) restMax = k[j];
                }
                if (restMin < restMax) {
                    cur = Part{cur.lo + run, cur.n - run, restMin, restMax};
                    continue;
                }
            }
        }
        if (pending.GetN() == 0) break;
        cur = pending[pending.GetN() - 1];
        pending.Alloc(pending.GetN() - 1, 1);
    }
    return KVOK;
}

template <typename K>
KVRESULT KvQuickSortRange(int64_t n, K* keys, std::nullptr_t, std::type_identity_t<K> min,
                          std::type_identity_t<K> max) {
    return KvQuickSortRange<K, char>(n, keys, nullptr, min, max);
}

// Finds the key range itself (the smallest and largest key), then sorts as
// KvQuickSortRange.
template <typename K, typename V>
KVRESULT KvQuickSortFindingRange(int64_t n, K* keys, V* companion) {
    if (n < 2) return KVOK;
    K mn = keys[0], mx = keys[0];
    for (int64_t i = 1; i < n; ++i) {
        if (keys[i] < mn) mn = keys[i];
        if (mx < keys[i]) mx = keys[i];
    }
    return KvQuickSortRange<K, V>(n, keys, companion, mn, mx);
}

template <typename V>
KVRESULT KvSortDoubleWithKnownRange(int64_t n, double* keys, V* companion) {
    return KvQuickSortFindingRange<double, V>(n, keys, companion);
}

inline KVRESULT KvSortDoubleWithKnownRange(int64_t n, double* keys, std::nullptr_t) {
    return KvSortDoubleWithKnownRange<char>(n, keys, nullptr);
}

template <typename V>
KVRESULT KvSortIntWithKnownRange(int64_t n, int32_t* keys, V* companion) {
    return KvQuickSortFindingRange<int32_t, V>(n, keys, companion);
}

inline KVRESULT KvSortIntWithKnownRange(int64_t n, int32_t* keys, std::nullptr_t) {
    return KvSortIntWithKnownRange<char>(n, keys, nullptr);
}

// Sorts keys ascending with the middle key as pivot. With trace 1 it prints
// "Next: %d,%d\n" per split and "All Equal\n" per run of equal keys on
// standard output (debugging only). Returns 1.
template <typename K, typename V>
KVRESULT KvQuickSortAny(int64_t n, K* keys, V* companion, int trace) {
    using kvdetail::SortLess;
    using kvdetail::SwapAt;
    kvdetail::SortParts(n, keys, companion, kvdetail::DefaultLess(), [trace](K* k, V* c, int64_t count) -> int64_t {
        K pivot = k[count / 2];
        int64_t i = 0;
        bool differ = false, retried = false;
        for (;;) {
            i = 0;
            K other{};
            for (int64_t j = 0; j < count; ++j) {
                bool below = SortLess(k[j], pivot);
                if (!differ && (below || SortLess(pivot, k[j]))) {
                    differ = true;
                    other = k[j];
                }
                if (below) {
                    if (i != j) SwapAt(k, c, i, j);
                    ++i;
                }
            }
            if (!differ) {
                if (trace == 1) std::printf("All Equal\n");
                return 0;
            }
            if (i == 0 && !retried) {
                // The pivot was the smallest key: take a larger one.
                pivot = other;
                retried = true;
                continue;
            }
            break;
        }
        if (i == 0 || i == count) {
            int64_t m = 0;
            for (int64_t j = 1; j < count; ++j)
                if (SortLess(k[j], k[m])) m = j;
            if (m != 0) SwapAt(k, c, 0, m);
            i = 1;
        }
        if (trace == 1) std::printf("Next: %d,%d\n", static_cast<int>(i), static_cast<int>(count - i));
        return i;
    });
    return KVOK;
}

template <typename K>
KVRESULT KvQuickSortAny(int64_t n, K* keys, std::nullptr_t, int trace) {
    return KvQuickSortAny<K, char>(n, keys, nullptr, trace);
}

// Sorts the items, then removes every repeat by moving the last item into its
// place. The items left are all different but no longer in order. Returns the
// number removed.
template <typename T, int N, typename S>
int64_t KvRemoveDuplicateItems(KvArray<T, N, S>& items) {
    if (items.GetN() < 2) return 0;
    KvQuickSortAny<T, char>(items.GetN(), items.GetArray(), nullptr, 0);
    int64_t removed = 0;
    for (S i = items.GetN() - 1; i >= 1; --i) {
        if (items[i] == items[i - 1]) {
            items.DeleteBySwapping(i);
            ++removed;
        }
    }
    return removed;
}

// An edge for KvAssembleEdgeLoop: two vertex handles, a value of the caller's
// and two links that the assembler uses as scratch.
template <typename H, typename V = int64_t>
struct KvEdgeLoopRecord {
    H v1;
    H v2;
    V value;
    KvEdgeLoopRecord* prev;
    KvEdgeLoopRecord* next;
};

// Chains n unordered edges into one closed loop starting with record 0 in
// its own direction. On success vertex i is the loop's i-th vertex and edge i
// joins vertex i and vertex i + 1 (the last joins back to vertex 0). Returns 1
// only when every edge is used, the loop closes and both arrays could be
// filled; else 0.
template <typename H, typename V, int NE, typename SE, int NV, typename SV>
KVRESULT KvAssembleEdgeLoop(KvArray<KvEdgeLoopRecord<H, V>*, NE, SE>& edges, KvArray<H, NV, SV>& vertices, int64_t n,
                            KvEdgeLoopRecord<H, V>* records) {
    using Record = KvEdgeLoopRecord<H, V>;
    if (n <= 0 || !records) return KVERR;
    Record* head = nullptr;
    for (int64_t i = 0; i < n; ++i) {
        records[i].prev = nullptr;
        records[i].next = head;
        if (head) head->prev = &records[i];
        head = &records[i];
    }
    bool filled = true;
    if (!edges.Set(n, nullptr)) filled = false;
    if (!vertices.Set(n, nullptr)) filled = false;
    auto putEdge = [&](int64_t place, Record* r) {
        if (place >= 0 && place < edges.GetN()) edges[place] = r;
    };
    auto putVertex = [&](int64_t place, const H& h) {
        if (place >= 0 && place < vertices.GetN()) vertices[place] = h;
    };
    auto unlink = [&](Record* r) {
        if (r->prev) r->prev->next = r->next;
        else head = r->next;
        if (r->next) r->next->prev = r->prev;
    };
    Record* first = &records[0];
    putEdge(0, first);
    putVertex(0, first->v1);
    putVertex(1, first->v2);
    H forward = first->v2;
    H backward = first->v1;
    unlink(first);
    int64_t nextForward = 1;
    int64_t lastBackward = n;
    for (int64_t step = 1; step < n; ++step) {
        Record* r = head;
        int which = 0;
        for (; r; r = r->next) {
            if (r->v1 == forward) which = 1;
            else if (r->v2 == forward) which = 2;
            else if (r->v1 == backward) which = 3;
            else if (r->v2 == backward) which = 4;
            if (which) break;
        }
        if (!r) return KVERR;
        if (which <= 2) {
            forward = which == 1 ? r->v2 : r->v1;
            putEdge(nextForward, r);
            putVertex(nextForward + 1, forward);
            ++nextForward;
        } else {
            backward = which == 3 ? r->v2 : r->v1;
            --lastBackward;
            putEdge(lastBackward, r);
            putVertex(lastBackward, backward);
        }
        unlink(r);
    }
    if (head || nextForward != lastBackward || !(forward == backward) || !filled) return KVERR;
    return KVOK;
}
