#pragma once
// Helpers shared by the mesh's own source files (not for callers).

#include <cstdint>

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

// Removes one entry equal to h: searched from the end, the last entry moves
// into its place, the storage shrinks. 1 when found.
template <typename A, typename H>
int RemoveFromList(A& list, H h) {
    for (auto i = list.GetN() - 1; i >= 0; --i) {
        if (list[i] == h) {
            list.DeleteBySwapping(i);
            return 1;
        }
    }
    return 0;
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
