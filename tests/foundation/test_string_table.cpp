/*
 * Checks a sorted table of strings and the quicksort that carries a companion array along with its
 * keys. The table tests build with Make, extend with Add, and then look at both FindIndex and
 * sortedEntries, because an entry keeps its position in the input as its index while the sorted
 * view orders by bytes. The sort tests look at the keys, at the pairing of keys and companions,
 * and at the printed progress text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/memory.h"
#include "foundation/printf.h"
#include "tests/support/recording_printer.h"
#include "foundation/random.h"
#include "foundation/string_table.h"

namespace {

using kvtest::RecordingPrinter;
using kvtest::RedirectGuard;

std::vector<std::string> SortedTexts(const KvSortedStringTable& t) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < t.sortedEntries.GetN(); ++i) out.emplace_back(t.sortedEntries[i]->text.GetText());
    return out;
}

TEST(SortedStringTable, FindsTheGivenPositions) {
    KvSortedStringTable t;
    EXPECT_EQ(t.FindIndex("A"), -1);

    struct Case {
        std::vector<const char*> list;
        std::vector<std::pair<const char*, int>> lookups;
    };
    const Case cases[] = {
        {{"B", "A", "C"}, {{"A", 1}, {"B", 0}, {"C", 2}, {"D", -1}, {"", -1}}},
        {{"only"}, {{"only", 0}, {"onl", -1}, {"only1", -1}}},
        {{"y", "x"}, {{"x", 1}, {"y", 0}, {"z", -1}, {"a", -1}}},
        {{"abc", "ABC", "aBc"}, {{"abc", 0}, {"ABC", 1}, {"aBc", 2}, {"Abc", -1}}},
        {{"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8"},
         {{"k0", 0}, {"k4", 4}, {"k8", 8}, {"k9", -1}, {"k", -1}}},
    };
    // One table serves all cases, so Make has to replace the earlier content: "only" must get
    // index 0, not 3, after the three entries of the first case.
    for (const Case& c : cases) {
        std::vector<const char*> list = c.list;
        // The list form of Make takes no count; the null pointer ends the list.
        list.push_back(nullptr);
        ASSERT_EQ(t.Make(list.data(), nullptr), 1);
        for (auto [text, index] : c.lookups) EXPECT_EQ(t.FindIndex(text), index) << text;
    }
}

TEST(SortedStringTable, ByteOrderAndValues) {
    KvSortedStringTable t;
    int payload[3];
    const char* list[] = {"b", "\xe0x", "B", nullptr};
    void* values[] = {&payload[0], &payload[1], &payload[2]};
    t.Make(list, values);
    // Upper case before lower case, bytes of 128 and more last.
    EXPECT_EQ(SortedTexts(t), (std::vector<std::string>{"B", "b", "\xe0x"}));
    // "B" was third in the input, so the first sorted entry must carry the third value.
    EXPECT_EQ(t.sortedEntries[0]->value, &payload[2]);
    EXPECT_EQ(t.sortedEntries[2]->value, &payload[1]);
    t.CleanUp();
    EXPECT_EQ(t.FindIndex("b"), -1);
    EXPECT_EQ(t.entries.GetN(), 0);
}

TEST(SortedStringTable, AddContinuesIndicesAndMergesNewFirst) {
    KvSortedStringTable t;
    const char* list[] = {"m", "c", nullptr};
    t.Make(list, nullptr);
    const char* more[] = {"x", "c", "a"};
    int tag;
    void* values[] = {nullptr, &tag, nullptr};
    EXPECT_EQ(t.Add(3, more, values), 1);
    // Indices run on from the first call: "m" 0, "c" 1, then "x" 2, "c" 3, "a" 4. Among equal
    // texts the newly added one sorts first.
    EXPECT_EQ(SortedTexts(t), (std::vector<std::string>{"a", "c", "c", "m", "x"}));
    EXPECT_EQ(t.sortedEntries[1]->value, &tag);  // the new "c"
    EXPECT_EQ(t.sortedEntries[1]->index, 3);
    EXPECT_EQ(t.FindIndex("m"), 0);
    EXPECT_EQ(t.FindIndex("x"), 2);
    EXPECT_EQ(t.FindIndex("a"), 4);
    int c = t.FindIndex("c");
    // With two equal texts the lookup may land on either, so both indices are accepted.
    EXPECT_TRUE(c == 1 || c == 3) << c;

    KvString words[2];
    words[0].Set("zz");
    words[1].Set("b");
    EXPECT_EQ(t.Add(2, words, nullptr), 1);
    EXPECT_EQ(t.FindIndex("zz"), 5);
    EXPECT_EQ(t.FindIndex("b"), 6);
    // The table keeps its own copies.
    words[0].Set("changed");
    EXPECT_EQ(t.FindIndex("zz"), 5);
}

TEST(SortedStringTable, OutOfStorageIsNotSuccess) {
    KvSortedStringTable t;
    const char* list[] = {"a", nullptr};
    KvFailNextAllocations = 1;
    EXPECT_EQ(t.Make(list, nullptr), 0);
    // Reset before the table is used again, so that the second Make can show that a failed one
    // leaves the table usable.
    KvFailNextAllocations = 0;
    EXPECT_EQ(t.FindIndex("a"), -1);
    EXPECT_EQ(t.Make(list, nullptr), 1);
    EXPECT_EQ(t.FindIndex("a"), 0);
}

TEST(QuickSortString, EqualKeysStayAndSmallestPivotRetries) {
    const char* same[] = {"q", "q", "q"};
    const char* keys[] = {same[0], same[1], same[2]};
    int tags[3];
    // The tags start in a mixed order, so any exchange among equal keys would show in the
    // companions.
    int* comp[] = {&tags[2], &tags[0], &tags[1]};
    EXPECT_EQ(KvQuickSortString(3, keys, comp, 0), 1);
    EXPECT_EQ(comp[0], &tags[2]);
    EXPECT_EQ(comp[1], &tags[0]);
    EXPECT_EQ(comp[2], &tags[1]);

    RecordingPrinter rec;
    RedirectGuard guard(&rec);
    const char* three[] = {"b", "a", "c"};
    KvQuickSortString(3, three, nullptr, 1);
    EXPECT_STREQ(three[0], "a");
    EXPECT_STREQ(three[1], "b");
    EXPECT_STREQ(three[2], "c");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // later output is left open.
    EXPECT_EQ(rec.Joined().rfind("KvQuickSortString (const char *) 3\nKvQuickSortString: Trying again...\n", 0), 0u)
        << rec.Joined();
}

TEST(QuickSortString, ManyKeysOfEveryShapeStayPaired) {
    const int n = 200000;
    // The pool is filled once and not resized afterwards, so the c_str pointers handed to the sort
    // stay valid.
    std::vector<std::string> pool(n);
    for (int i = 0; i < n; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "key%07d", i);
        pool[i] = buf;
    }
    KvRandom rnd(9);
    struct Shape {
        const char* name;
        // Maps a position to a pool index, and zero padding makes pool order equal byte order. The
        // organ pipe climbs to 99999 at the middle and falls back to 0, so each of its keys occurs
        // twice.
        std::function<int(int)> rank;
    };
    const Shape shapes[] = {
        {"sorted", [](int i) { return i; }},
        {"reversed", [](int i) { return n - 1 - i; }},
        {"equal", [](int) { return 5; }},
        {"organ pipe", [](int i) { return i < n / 2 ? i : n - 1 - i; }},
        {"random", [&](int) { return (rnd.Next() << 15 | rnd.Next()) % n; }},
    };
    for (const Shape& s : shapes) {
        std::vector<const char*> keys(n);
        std::vector<int> comp(n);
        for (int i = 0; i < n; ++i) {
            keys[i] = pool[s.rank(i)].c_str();
            comp[i] = i;
        }
        const std::vector<const char*> original = keys;
        KvQuickSortString(n, keys.data(), comp.data(), 0);
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(i == 0 || std::strcmp(keys[i - 1], keys[i]) <= 0) << s.name << " at " << i;
            // Compares pointers, not texts: the companion must name the position its key came
            // from.
            ASSERT_EQ(original[comp[i]], keys[i]) << s.name << " at " << i;
        }
        // With all keys equal the pairing check passes for any valid companion. Sorting them back
        // to 0..n-1 proves that none was lost or doubled.
        std::sort(comp.begin(), comp.end());
        for (int i = 0; i < n; ++i) ASSERT_EQ(comp[i], i) << s.name;
    }
}

}  // namespace
