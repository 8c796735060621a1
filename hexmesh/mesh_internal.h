#pragma once
// Helpers shared by the mesh's own source files (not for callers).

#include <cstdint>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/array.h"
#include "foundation/error.h"
#include "foundation/hash_table.h"
#include "foundation/printf.h"

namespace kvmesh {

// Storage of a user list cut down towards its length (the containers keep
// capacities at powers of two), contents and order kept.
template <typename A>
void ShrinkToFit(A& list) {
    list.Shrink();
}

// The last of the n 32-bit values at items equal to v, or -1.
inline int64_t LastIndexOf(const void* items, int64_t n, uint32_t v) {
    const char* p = static_cast<const char*>(items);
    int64_t i = n;
#if defined(__SSE2__)
    const __m128i key = _mm_set1_epi32(static_cast<int>(v));
    for (; i >= 4; i -= 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + (i - 4) * 4));
        const int m = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, key)));
        if (m != 0) return i - 4 + (31 - __builtin_clz(static_cast<unsigned>(m)));
    }
#endif
    while (i > 0) {
        --i;
        uint32_t x;
        std::memcpy(&x, p + i * 4, 4);
        if (x == v) return i;
    }
    return -1;
}

template <typename A, typename H>
int RemoveFromHeldList(A& list, H h);

// Removes one entry equal to h: searched from the end, the last entry moves
// into its place, the storage shrinks. 1 when found.
template <typename A, typename H>
inline __attribute__((always_inline)) int RemoveFromList(A& list, H h) {
    // Most users of faces and edges are held in the record itself, a few
    // values with no storage to shrink: that case is worked out in place,
    // not behind a call.
    if constexpr (requires { list.IsInPlace(); }) {
        if (list.IsInPlace()) {
            auto* items = list.GetArray();
            for (auto i = list.GetN() - 1; i >= 0; --i) {
                if (items[i] == h) {
                    list.DeleteBySwapping(i);
                    return 1;
                }
            }
            return 0;
        }
    }
    return RemoveFromHeldList(list, h);
}

// RemoveFromList for any list, out of line.
template <typename A, typename H>
int RemoveFromHeldList(A& list, H h) {
    if constexpr (sizeof(H) == 4 && std::is_same_v<std::remove_cvref_t<decltype(*list.GetArray())>, H> &&
                  requires { h.Get(); }) {
        // Node lists run to dozens of handles: four are compared at a time.
        const int64_t i = LastIndexOf(list.GetArray(), list.GetN(), h.Get());
        if (i < 0) return 0;
        list.DeleteBySwapping(i);
        return 1;
    } else {
        for (auto i = list.GetN() - 1; i >= 0; --i) {
            if (list[i] == h) {
                list.DeleteBySwapping(i);
                return 1;
            }
        }
        return 0;
    }
}

// Removes every entry equal to h, each by moving the last entry into its
// place; the storage shrinks. Returns how many went.
template <typename A, typename H>
int RemoveAllFromList(A& list, H h) {
    int n = 0;
    for (auto i = list.GetN() - 1; i >= 0; --i) {
        if (i < list.GetN() && list[i] == h) {
            list.DeleteBySwapping(i);
            ++n;
        }
    }
    return n;
}

// The next value of a search-key counter. A counter that would wrap ends
// the run: a key issued twice would make the key tables find the wrong item.
inline uint32_t IssueKey(uint32_t& counter, const char* kind) {
    if (counter == UINT32_MAX) KvExitWithErrorCode(KV_ERR_INTERNAL, kind);
    return counter++;
}

// Removes the entry (key, value) from a table that may hold other entries
// under the same key (explicit group ids may repeat): those stay. A missing
// pair is reported as the table reports a missing key.
template <typename T>
int RemoveTableEntry(KvHashTable<T>& table, uint32_t key, const T& value) {
    KvArray<T, 4> others;
    bool found = false;
    T v;
    while (table.FindElement(key, &v)) {
        table.DeleteElement(key);
        if (!found && v == value)
            found = true;
        else
            others.Append(v);
    }
    for (const T& o : others) table.AddElement(key, o);
    if (!found) {
        KvErrorPrintf("KvHashTable::DeleteElement()\n");
        KvErrorPrintf("  Element not found\n");
    }
    return found ? 1 : 0;
}

}  // namespace kvmesh
