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
    kvdetail::SortParts(n, keys, companion, kvdetail::StringLess(), [verbose](C** k, P* c, int64_t count) -> int64_t {
        if (verbose == 1) KvPrintf("KvQuickSortString (const char *) %d\n", static_cast<int>(count));
        const char* pivot = k[count / 2];
        for (;;) {
            int64_t i = 0;
            bool unequal = false;
            const char* other = nullptr;
            for (int64_t j = 0; j < count; ++j) {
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
            if (!unequal || i > 0) return unequal ? i : 0;
            // The pivot was the smallest text: try a larger one.
            if (verbose == 1) KvPrintf("KvQuickSortString: Trying again...\n");
            pivot = other;
        }
    });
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
