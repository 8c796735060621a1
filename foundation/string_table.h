#pragma once
// Sorting of C strings with a companion array, and a sorted table of string
// copies that answers "which entry of the list is this name?" by binary
// search.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "foundation/array.h"
#include "foundation/pooled_list.h"
#include "foundation/printf.h"
#include "foundation/sort.h"
#include "foundation/text.h"
#include "foundation/types.h"

namespace kvdetail {

struct StringLess {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

}  // namespace kvdetail

// Sorts n C-string pointers into ascending byte order (as strcmp), making the
// same exchanges in companion when it is given. With verbose 1 it reports each
// partitioning and each retry through the program-wide printer. Returns 1.
template <typename C, typename P>
KVRESULT KvQuickSortString(int64_t n, C** keys, P* companion, int verbose) {
    static_assert(std::is_same_v<std::remove_const_t<C>, char>, "keys are C strings");
    using kvdetail::SwapAt;
    struct Part {
        int64_t lo;
        int64_t n;
        int depth;
    };
    const int depthLimit = 2 * kvdetail::FloorLog2(n) + 8;
    KvArray<Part, 64> pending;
    Part cur{0, n, 0};
    for (;;) {
        if (cur.n > 1) {
            C** k = keys + cur.lo;
            P* c = companion ? companion + cur.lo : nullptr;
            if (cur.depth > depthLimit) {
                kvdetail::HeapSort(k, c, cur.n, kvdetail::StringLess());
            } else {
                if (verbose == 1) KvPrintf("KvQuickSortString (const char *) %d\n", static_cast<int>(cur.n));
                const char* pivot = k[cur.n / 2];
                int64_t i = 0;
                bool unequal = false;
                for (;;) {
                    i = 0;
                    unequal = false;
                    const char* other = nullptr;
                    for (int64_t j = 0; j < cur.n; ++j) {
                        int cmp = std::strcmp(k[j], pivot);
                        if (cmp < 0) {
                            if (i != j) SwapAt(k, c, i, j);
                            ++i;
                        }
                        if (cmp != 0) {
                            unequal = true;
                            other = k[j];
                        }
                    }
                    if (!unequal || i > 0) break;
                    // The pivot was the smallest text: try a larger one.
                    if (verbose == 1) KvPrintf("KvQuickSortString: Trying again...\n");
                    pivot = other;
                }
                if (unequal) {
                    Part high{cur.lo + i, cur.n - i, cur.depth + 1};
                    if (!pending.Append(high))
                        kvdetail::HeapSort(k + i, c ? c + i : nullptr, cur.n - i, kvdetail::StringLess());
                    cur = Part{cur.lo, i, cur.depth + 1};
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

template <typename C>
KVRESULT KvQuickSortString(int64_t n, C** keys, std::nullptr_t, int verbose) {
    return KvQuickSortString<C, char>(n, keys, nullptr, verbose);
}

// Copies of strings in byte order, each with the position it was given at
// and an optional pointer of the caller's (never read or freed here).
class KvSortedStringTable {
public:
    struct Entry {
        int32_t index = -1;
        void* value = nullptr;
        KvString text;
    };

    KvListAllocator<Entry> allocator{128};
    KvListContainer<Entry> entries{&allocator};
    KvArray<Entry*> sortedEntries;

    KvSortedStringTable() = default;
    ~KvSortedStringTable() = default;
    KvSortedStringTable(const KvSortedStringTable&) = delete;
    KvSortedStringTable& operator=(const KvSortedStringTable&) = delete;

    // Empties the table and fills it from a null-terminated list; values,
    // when given, holds one pointer per string. 0 when storage ran out.
    KVRESULT Make(const char* const* strings, void* const* values);
    // Adds n strings; their indices continue after the entries present.
    KVRESULT Add(int64_t n, const char* const* strings, void* const* values);
    KVRESULT Add(int64_t n, const KvString* strings, void* const* values);
    // The index of an entry equal to text, or -1.
    int32_t FindIndex(const char* text) const;
    void CleanUp();

private:
    template <typename GetText>
    KVRESULT AddSorted(int64_t n, GetText text, void* const* values);
};
