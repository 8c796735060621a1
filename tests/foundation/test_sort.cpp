/*
 * Runs the key sorts over large arrays of awkward shapes and over small edge cases, then checks
 * duplicate removal and the joining of loose edges into a closed loop. Each large run builds keys
 * from ranks, gives every key its own position as companion, sorts in place and compares with a
 * copy of the original. The companions thus prove that the result is a true rearrangement of the
 * input. Random input comes from fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "foundation/memory.h"
#include "foundation/random.h"
#include "foundation/sort.h"

namespace {

// Large enough that a sort falling into quadratic behaviour would need about 10^12 steps and be
// noticed at once. The key mappings below rely on ranks staying under this value.
constexpr int64_t kBig = 1000000;

// Key shapes that break naive quick sorts: already sorted, reversed, all
// equal, organ pipe (rising then falling), sawtooth, few distinct values.
enum class Shape { Random, Sorted, Reversed, Equal, OrganPipe, Sawtooth, FewDistinct };

// RunShapes walks this list, so a new shape is tested only once it is added here as well.
const Shape kShapes[] = {Shape::Random,    Shape::Sorted,   Shape::Reversed,   Shape::Equal,
                         Shape::OrganPipe, Shape::Sawtooth, Shape::FewDistinct};

const char* Name(Shape s) {
    switch (s) {
        case Shape::Random: return "random";
        case Shape::Sorted: return "sorted";
        case Shape::Reversed: return "reversed";
        case Shape::Equal: return "equal";
        case Shape::OrganPipe: return "organ pipe";
        case Shape::Sawtooth: return "sawtooth";
        case Shape::FewDistinct: return "few distinct";
    }
    return "";
}

// A key rank in [0, n) for position i; the sorts see it mapped to their type.
int64_t Rank(Shape s, int64_t i, int64_t n, KvRandom& rnd) {
    switch (s) {
        // Joins two draws into one wider number before reducing it below n. C++ does not fix which
        // call runs first, so the keys may differ between compilers; the checks do not depend on
        // them.
        case Shape::Random: return (int64_t(rnd.Next()) << 15 | rnd.Next()) % n;
        case Shape::Sorted: return i;
        case Shape::Reversed: return n - 1 - i;
        // Stays within the promised range only while n is above 7.
        case Shape::Equal: return 7;
        // For n = 6 this gives 0, 1, 2, 2, 1, 0.
        case Shape::OrganPipe: return i < n / 2 ? i : n - 1 - i;
        case Shape::Sawtooth: return i % 1000;
        case Shape::FewDistinct: return rnd.Next() % 3;
    }
    return 0;
}

// Checks that keys ascend and that companion i still names the position the
// key came from.
template <typename K, typename V>
void ExpectSortedAndPaired(const std::vector<K>& original, const std::vector<K>& keys, const std::vector<V>& comp,
                           const std::string& what) {
    // A failed ASSERT leaves only this helper; the calling test goes on with its next shape.
    ASSERT_EQ(keys.size(), original.size()) << what;
    // Marks the original positions already claimed, so that a companion copied twice is caught.
    std::vector<char> seen(keys.size(), 0);
    for (size_t i = 0; i < keys.size(); ++i) {
        // Equal neighbours are fine. The return after the first failure keeps a broken sort from
        // reporting up to a million lines.
        if (i > 0 && keys[i] < keys[i - 1]) {
            ADD_FAILURE() << what << ": not ascending at " << i;
            return;
        }
        // A negative companion turns into a huge unsigned number here and is rejected by the range
        // test.
        auto from = static_cast<size_t>(comp[i]);
        // The range test comes first because it protects both lookups after it. Example: original
        // {30, 10} sorted to {10, 30} needs companions {1, 0}, since original[1] is 10 and
        // original[0] is 30.
        if (from >= keys.size() || seen[from] || !(original[from] == keys[i])) {
            ADD_FAILURE() << what << ": companion lost its key at " << i;
            return;
        }
        seen[from] = 1;
    }
}

// K and V are named by the caller; makeKey turns a rank into a key and sort wraps the call under
// test. makeKey must keep the order of ranks and stay within K, or the shape is lost.
template <typename K, typename V, typename MakeKey, typename Sort>
void RunShapes(const char* sortName, MakeKey makeKey, Sort sort) {
    for (Shape shape : kShapes) {
        // Reseeded for each shape, so its keys do not depend on the shapes run before it.
        KvRandom rnd(12345);
        std::vector<K> keys(kBig);
        std::vector<V> comp(kBig);
        for (int64_t i = 0; i < kBig; ++i) {
            keys[i] = makeKey(Rank(shape, i, kBig, rnd));
            comp[i] = static_cast<V>(i);
        }
        // Copied before the sort, which overwrites keys in place.
        const std::vector<K> original = keys;
        EXPECT_EQ(sort(kBig, keys.data(), comp.data()), 1);
        ExpectSortedAndPaired(original, keys, comp, std::string(sortName) + ", " + Name(shape));
    }
}

TEST(Sort, RangeSortKeepsCompanionsOnEveryShape) {
    // The factor 4000 spreads the ranks over nearly the whole unsigned range: the highest key is
    // 999999 * 4000 = 3999996000, just below 2^32.
    RunShapes<uint32_t, uint32_t>(
        "range u32", [](int64_t r) { return uint32_t(r) * 4000u; },
        [](int64_t n, uint32_t* k, uint32_t* c) {
            // This sort takes the smallest and largest key from its caller. Both are read out
            // before the call, and n must be at least 1 for them to exist.
            auto [mn, mx] = std::minmax_element(k, k + n);
            return KvQuickSortRange(n, k, c, *mn, *mx);
        });
    // The product is formed in 64 bits before the cast, giving keys from -2000000000 to
    // 1999996000, so the difference between two keys can exceed what int32_t holds.
    RunShapes<int32_t, int64_t>(
        "int known range", [](int64_t r) { return int32_t(r * 4000 - 2000000000); },
        [](int64_t n, int32_t* k, int64_t* c) { return KvSortIntWithKnownRange(n, k, c); });
    // Keys lie on both sides of zero with sizes up to 5e5 * 2^900: enormous, but still finite.
    RunShapes<double, uint64_t>(
        "double known range", [](int64_t r) { return std::ldexp(double(r) - 5e5, 900); },
        [](int64_t n, double* k, uint64_t* c) { return KvSortDoubleWithKnownRange(n, k, c); });
}

TEST(Sort, ElementSortKeepsCompanionsOnEveryShape) {
    RunShapes<uint32_t, uint32_t>(
        "any u32", [](int64_t r) { return uint32_t(r); },
        [](int64_t n, uint32_t* k, uint32_t* c) { return KvQuickSortAny(n, k, c, 0); });
    // Ranks sit above bit 40 and the low 32 bits are 5 in each key, so code that cut keys to 32
    // bits would see them all as equal.
    RunShapes<uint64_t, uint32_t>(
        "any u64", [](int64_t r) { return uint64_t(r) << 40 | 5u; },
        [](int64_t n, uint64_t* k, uint32_t* c) { return KvQuickSortAny(n, k, c, 0); });
}

// Doubles at the edges of the range: a naive (min + max) / 2 overflows or
// turns into NaN and leaves the keys unsorted.
TEST(Sort, RangeSortOfExtremeDoubles) {
    const double inf = std::numeric_limits<double>::infinity();
    const double big = std::numeric_limits<double>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    // In the first case the upper keys are the danger: big + big * 0.75 overflows to infinity.
    // Then inf + -inf gives NaN, and a range with one infinite end has no finite middle. Halving
    // the smallest denormal rounds to zero, and no double lies between 1.0 and its neighbour, so a
    // midpoint must fall on one of the two. Last come zeros of both signs, which compare equal.
    const std::vector<std::vector<double>> cases = {
        {big, 3.0, -big, big * 0.75, 1.0, -big * 0.5},
        {inf, 5.0, -inf, 3.0, 0.0, inf, -1.0},
        {5.0, inf, 2.0, inf, 1.0},
        {-inf, 5.0, -inf, 2.0},
        {3 * tiny, tiny, 2 * tiny, 0.0, tiny, 5 * tiny},
        {std::nextafter(1.0, 2.0), 1.0, std::nextafter(1.0, 2.0), 1.0},
        {-0.0, 0.0, -0.0, 1.0, -1.0},
    };
    for (const auto& original : cases) {
        std::vector<double> keys = original;
        std::vector<int> comp(keys.size());
        for (size_t i = 0; i < comp.size(); ++i) comp[i] = int(i);
        KvSortDoubleWithKnownRange(int64_t(keys.size()), keys.data(), comp.data());
        ExpectSortedAndPaired(original, keys, comp, "extreme doubles " + std::to_string(original[0]));
    }
}

// Comparisons with NaN are false, so no ascending order can be asked for. What is checked is that
// the sort ends, returns 1 and still holds each companion exactly once.
TEST(Sort, NotANumberKeysEndWithoutHanging) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> keys = {3.0, nan, 1.0, nan, 2.0, nan, 0.5};
    std::vector<int> comp = {0, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(KvSortDoubleWithKnownRange(int64_t(keys.size()), keys.data(), comp.data()), 1);
    std::vector<int> sorted = comp;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    // Only the return of the call matters here; the order of the result is not checked.
    std::vector<double> any = keys;
    KvQuickSortAny(int64_t(any.size()), any.data(), nullptr, 0);
}

TEST(Sort, EqualKeysStayInPlaceAndTraceSaysSo) {
    std::vector<uint32_t> keys(6, 9u);
    std::vector<uint32_t> comp = {5, 4, 3, 2, 1, 0};
    // Smallest and largest key are the same, so the companions must keep their descending order.
    EXPECT_EQ(KvQuickSortRange(6, keys.data(), comp.data(), 9u, 9u), 1);
    EXPECT_EQ(comp, (std::vector<uint32_t>{5, 4, 3, 2, 1, 0}));

    // The last argument 1 turns on tracing, which makes the early way out for equal keys visible.
    testing::internal::CaptureStdout();
    KvQuickSortAny(6, keys.data(), comp.data(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "All Equal\n");
    EXPECT_EQ(comp, (std::vector<uint32_t>{5, 4, 3, 2, 1, 0}));

    // The middle key is the smallest: the pass is retried with a larger pivot.
    std::vector<uint32_t> two = {2, 1};
    testing::internal::CaptureStdout();
    KvQuickSortAny(2, two.data(), nullptr, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Next: 1,1\n");
    EXPECT_EQ(two, (std::vector<uint32_t>{1, 2}));
}

TEST(Sort, SmallCasesWithAndWithoutCompanion) {
    std::vector<int32_t> k = {3, 1, 2};
    std::vector<int32_t> c = {30, 10, 20};
    KvQuickSortRange(3, k.data(), c.data(), 1, 3);
    EXPECT_EQ(k, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(c, (std::vector<int32_t>{10, 20, 30}));

    // The lowest int is written as a subtraction because 2147483648 does not fit an int. Highest
    // minus lowest is 4294967295, which overflows int32_t, so a pivot taken from the plain
    // difference would go wrong.
    std::vector<int32_t> neg = {-5, 7, -2147483647 - 1, 2147483647, 0};
    KvQuickSortRange(5, neg.data(), nullptr, -2147483647 - 1, 2147483647);
    EXPECT_TRUE(std::is_sorted(neg.begin(), neg.end()));

    // Compared as signed numbers, the two keys with the top bit set would come before 0.
    std::vector<uint32_t> u = {0xffffffffu, 0, 0x80000000u, 1};
    KvQuickSortAny(4, u.data(), nullptr, 0);
    EXPECT_EQ(u, (std::vector<uint32_t>{0, 1, 0x80000000u, 0xffffffffu}));

    double d[1] = {4.0};
    EXPECT_EQ(KvSortDoubleWithKnownRange(1, d, nullptr), 1);
    // With zero keys there is nothing to sort, so null arrays are accepted and the call still
    // returns 1.
    EXPECT_EQ(KvSortIntWithKnownRange(0, nullptr, nullptr), 1);
}

TEST(Sort, RemoveDuplicateItems) {
    KvArray<uint32_t, 16> a;
    for (uint32_t v : {1u, 1u, 2u, 2u, 3u}) a.Append(v);
    // The order of what is left is not kept: 1, 3, 2 is what results when the last item, 3, fills
    // the gap of the second 1 and the spare 2 at the end is dropped.
    EXPECT_EQ(KvRemoveDuplicateItems(a), 2);
    ASSERT_EQ(a.GetN(), 3);
    EXPECT_EQ(a[0], 1u);
    EXPECT_EQ(a[1], 3u);
    EXPECT_EQ(a[2], 2u);

    int objects[4];
    KvArray<int*> p;
    // Seven pointers to four different objects, so three must go. Only addresses are used; the
    // ints themselves are never read.
    for (int i : {3, 0, 3, 1, 0, 3, 2}) p.Append(&objects[i]);
    EXPECT_EQ(KvRemoveDuplicateItems(p), 3);
    std::vector<int*> left(p.begin(), p.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<int*>{&objects[0], &objects[1], &objects[2], &objects[3]}));

    KvArray<uint32_t> many;
    KvRandom rnd(7);
    // Each of the 5000 values turns up about 20 times on average, so none is missing and exactly
    // 5000 must remain.
    for (int i = 0; i < 100000; ++i) many.Append(uint32_t(rnd.Next() % 5000));
    int64_t before = many.GetN();
    int64_t removed = KvRemoveDuplicateItems(many);
    std::vector<uint32_t> rest(many.begin(), many.end());
    std::sort(rest.begin(), rest.end());
    // Sorting brings equal values side by side, so finding no equal neighbours means no duplicate
    // is left.
    EXPECT_EQ(std::adjacent_find(rest.begin(), rest.end()), rest.end());
    EXPECT_EQ(before - removed, many.GetN());
    EXPECT_EQ(many.GetN(), 5000);
}

using Rec = KvEdgeLoopRecord<int>;

// Plain copy of an assembly's outcome, with edges as indices so that tables can state the expected
// order.
struct LoopResult {
    int ok;
    std::vector<int> vertices;
    std::vector<int> edges;  // record indices
};

LoopResult Assemble(std::vector<Rec>& recs) {
    KvArray<Rec*, 4> edges;
    KvArray<int, 4> vertices;
    LoopResult r;
    r.ok = KvAssembleEdgeLoop(edges, vertices, int64_t(recs.size()), recs.data());
    for (int64_t i = 0; i < vertices.GetN(); ++i) r.vertices.push_back(vertices[i]);
    // The assembled edges point into recs, so subtracting its start gives the record's index; a
    // null entry becomes -1.
    for (int64_t i = 0; i < edges.GetN(); ++i) r.edges.push_back(edges[i] ? int(edges[i] - recs.data()) : -1);
    return r;
}

TEST(EdgeLoop, Table) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> edges;
        int ok;
        std::vector<int> vertices;  // checked when ok
        std::vector<int> order;     // record per edge place, checked when ok
    };
    // Edge place i joins vertices i and i + 1, and the last place leads back to the first vertex.
    // For "grows backwards too" the walk 1-2, 2-3, 3-4, 4-1 uses records 0, 3, 1, 2. Two separate
    // loops fail although each is closed, because one loop has to use up the whole set.
    const Case cases[] = {
        {"triangle", {{1, 2}, {3, 1}, {2, 3}}, 1, {1, 2, 3}, {0, 2, 1}},
        {"grows backwards too", {{1, 2}, {3, 4}, {4, 1}, {2, 3}}, 1, {1, 2, 3, 4}, {0, 3, 1, 2}},
        {"two-edge loop", {{1, 2}, {2, 1}}, 1, {1, 2}, {0, 1}},
        {"one edge", {{1, 2}}, 0, {}, {}},
        {"open chain", {{1, 2}, {2, 3}, {3, 4}}, 0, {}, {}},
        {"two loops", {{1, 2}, {2, 3}, {3, 1}, {4, 5}, {5, 6}, {6, 4}}, 0, {}, {}},
        {"none", {}, 0, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<Rec> recs;
        for (auto [a, b] : c.edges) recs.push_back(Rec{a, b, 0, nullptr, nullptr});
        LoopResult r = Assemble(recs);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        // After a failure the contents of both arrays are left unchecked.
        if (c.ok) {
            EXPECT_EQ(r.vertices, c.vertices) << c.name;
            EXPECT_EQ(r.edges, c.order) << c.name;
        }
    }
}

TEST(EdgeLoop, ShuffledAndFlippedPolygonComesBackInOrder) {
    const int m = 60;
    KvRandom rnd(3);
    std::vector<Rec> recs;
    // Edge 0-1 stays first and unflipped. It fixes the start and direction of the loop, so the
    // vertices can be expected as exactly 0, 1, 2 and so on.
    recs.push_back(Rec{0, 1, 0, nullptr, nullptr});
    std::vector<int> rest;
    for (int i = 1; i < m; ++i) rest.push_back(i);
    // Fisher-Yates shuffle; rest holds m - 1 entries, so its last index is m - 2.
    for (int i = m - 2; i > 0; --i) std::swap(rest[i], rest[rnd.Next() % (i + 1)]);
    for (int i : rest) {
        // The remainder closes the polygon: edge 59 joins vertices 59 and 0.
        int a = i, b = (i + 1) % m;
        if (rnd.Next() & 1) std::swap(a, b);
        recs.push_back(Rec{a, b, int64_t(i), nullptr, nullptr});
    }
    LoopResult r = Assemble(recs);
    // Must stop the test on failure, since the loop below indexes the result up to m - 1.
    ASSERT_EQ(r.ok, 1);
    for (int i = 0; i < m; ++i) {
        EXPECT_EQ(r.vertices[i], i);
        const Rec& e = recs[r.edges[i]];
        int a = r.vertices[i], b = r.vertices[(i + 1) % m];
        // Either direction is accepted, because about half of the records were flipped.
        EXPECT_TRUE((e.v1 == a && e.v2 == b) || (e.v1 == b && e.v2 == a)) << i;
    }
}

TEST(EdgeLoop, ArraysThatCannotGrowGiveFailure) {
    std::vector<Rec> recs = {{1, 2, 0, nullptr, nullptr}, {2, 3, 0, nullptr, nullptr}, {3, 1, 0, nullptr, nullptr}};
    KvArray<Rec*> edges;
    KvArray<int> vertices;
    testing::internal::CaptureStdout();
    KvFailNextAllocations = 1;
    int ok = KvAssembleEdgeLoop(edges, vertices, 3, recs.data());
    // Reset so that an unused failure cannot hit a later test.
    KvFailNextAllocations = 0;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, 0);
}

}  // namespace
