/*
 * Keeps copies of strings in a pooled list, plus an array of pointers to them in byte order that
 * FindIndex searches by halving. Make and both Add overloads pass their input through a small
 * accessor to AddSorted, which copies the strings, sorts the new batch alone and merges it into
 * the existing order. The pointer array owns nothing and is valid only while the list holds the
 * entries, so CleanUp empties both.
 */
#include "foundation/string_table.h"

template <typename GetText>
KVRESULT KvSortedStringTable::AddSorted(int64_t n, GetText text, void* const* values) {
    if (n <= 0) return KVOK;
    KVRESULT ok = KVOK;
    // Read before the loop creates entries, as the new indices count from it: with 3 entries
    // present, two strings get 3 and 4.
    const int64_t first = entries.GetN();
    KvArray<KvListItem<Entry>*> items;
    KvArray<Entry*> added;
    KvArray<const char*> keys;
    for (int64_t i = 0; i < n; ++i) {
        KvListItem<Entry>* item = entries.Create();
        if (!item) {
            ok = KVERR;
            continue;
        }
        Entry* e = &item->payload;
        e->index = static_cast<int32_t>(first + i);
        e->value = values ? values[i] : nullptr;
        if (!e->text.Set(text(i)) || !items.Append(item)) {
            entries.Delete(item);
            ok = KVERR;
        }
    }
    if (!added.Alloc(items.GetN(), 0) || !keys.Alloc(items.GetN(), 0)) {
        for (KvListItem<Entry>* item : items) entries.Delete(item);
        return KVERR;
    }
    for (int64_t i = 0; i < items.GetN(); ++i) {
        added[i] = &items[i]->payload;
        keys[i] = added[i]->text.GetText();
    }
    KvQuickSortString(keys.GetN(), keys.GetArray(), added.GetArray(), 0);
    if (sortedEntries.GetN() == 0) {
        sortedEntries = std::move(added);
        return ok;
    }
    // Merge; on equal texts the new entry goes first.
    KvArray<Entry*> merged;
    // On failure the old order stays untouched and the new entries are taken out again.
    if (!merged.Alloc(sortedEntries.GetN() + added.GetN(), 0)) {
        for (KvListItem<Entry>* item : items) entries.Delete(item);
        return KVERR;
    }
    int64_t a = 0, b = 0, m = 0;
    while (a < sortedEntries.GetN() || b < added.GetN()) {
        // The first test also keeps sortedEntries[a] from being read past its end. Old b, d and
        // new b, c merge to new b, old b, c, d.
        bool takeNew = a >= sortedEntries.GetN() ||
                       (b < added.GetN() &&
                        std::strcmp(added[b]->text.GetText(), sortedEntries[a]->text.GetText()) <= 0);
        merged[m++] = takeNew ? added[b++] : sortedEntries[a++];
    }
    sortedEntries = std::move(merged);
    return ok;
}

KVRESULT KvSortedStringTable::Make(const char* const* strings, void* const* values) {
    CleanUp();
    int64_t n = 0;
    if (strings)
        while (strings[n]) ++n;
    return AddSorted(n, [&](int64_t i) { return strings[i]; }, values);
}

KVRESULT KvSortedStringTable::Add(int64_t n, const char* const* strings, void* const* values) {
    if (!strings) return n <= 0 ? KVOK : KVERR;
    return AddSorted(n, [&](int64_t i) { return strings[i]; }, values);
}

KVRESULT KvSortedStringTable::Add(int64_t n, const KvString* strings, void* const* values) {
    if (!strings) return n <= 0 ? KVOK : KVERR;
    return AddSorted(n, [&](int64_t i) { return strings[i].GetText(); }, values);
}

int32_t KvSortedStringTable::FindIndex(const char* text) const {
    const int64_t m = sortedEntries.GetN();
    if (m == 0 || !text) return -1;
    int64_t lo = 0, hi = m - 1;
    if (hi >= 2) {
        while (hi - lo > 1) {
            int64_t mid = (lo + hi) / 2;
            int cmp = std::strcmp(text, sortedEntries[mid]->text.GetText());
            if (cmp == 0) return sortedEntries[mid]->index;
            if (cmp < 0)
                hi = mid;
            else
                lo = mid;
        }
    }
    // The loop never compares the first and last entry, and does not run for one or two entries,
    // so lo and hi are tested here. Among five entries, a text equal to the last moves lo to 2,
    // then 3, and matches at hi.
    if (std::strcmp(text, sortedEntries[lo]->text.GetText()) == 0) return sortedEntries[lo]->index;
    if (std::strcmp(text, sortedEntries[hi]->text.GetText()) == 0) return sortedEntries[hi]->index;
    return -1;
}

void KvSortedStringTable::CleanUp() {
    entries.CleanUp();
    sortedEntries.Set(0, nullptr);
}
