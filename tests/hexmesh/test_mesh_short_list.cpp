// The compact containers of the mesh's records and face tables: the short
// list against a plain vector across the place/heap boundary, and the
// pooled face table against the chained table whose walk order it keeps.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <utility>
#include <vector>

#include "foundation/fixed_key_hash_table.h"
#include "foundation/memory.h"
#include "hexmesh/face_key_table.h"
#include "hexmesh/mesh_handle.h"
#include "hexmesh/mesh_internal.h"
#include "hexmesh/mesh_short_list.h"

namespace {

template <typename L>
std::vector<int> ShortListValues(const L& l) {
    return std::vector<int>(l.begin(), l.end());
}

// Random appends and removals that cross the place/heap boundary and the
// block sizes both ways; the values stay those of a vector, in its order.
template <typename L>
void ShortListFollowsAVector(unsigned seed) {
    std::mt19937 rng(seed);
    L list;
    std::vector<int> expected;
    for (int step = 0; step < 6000; ++step) {
        // Drift up to ~40 values and back down to empty, twice.
        const bool grow = (step / 1500) % 2 == 0;
        const int op = static_cast<int>(rng() % 10);
        if (expected.empty() || (grow ? op < 6 : op < 3)) {
            ASSERT_TRUE(list.Append(step));
            expected.push_back(step);
        } else if (op % 2 == 0) {
            const size_t i = rng() % expected.size();
            ASSERT_TRUE(list.DeleteBySwapping(static_cast<int64_t>(i)));
            expected[i] = expected.back();
            expected.pop_back();
        } else {
            const size_t i = rng() % expected.size();
            ASSERT_TRUE(list.Delete(static_cast<int64_t>(i)));
            expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(i));
        }
        ASSERT_EQ(ShortListValues(list), expected) << "step " << step;
        ASSERT_GE(list.GetCapacity(), list.GetN());
    }
}

TEST(MeshShortList, FollowsAVectorWithStoredOrCountedCapacity) {
    ShortListFollowsAVector<KvMeshShortList<int, 6>>(1);
    ShortListFollowsAVector<KvMeshShortList<int, 6, false>>(2);
    ShortListFollowsAVector<KvMeshShortList<int, 2, false>>(3);
    ShortListFollowsAVector<KvMeshShortList<int, 2, false, 6>>(4);
}

// A counted capacity: in place up to N, then blocks of the unit and its
// steps, each widened to the room the allocator gives the block anyway
// (16-byte steps less an 8-byte header: 12 ints take 56 bytes, room for 14);
// the count alone must give back the block that was made.
TEST(MeshShortList, CountedCapacityStepsByItsUnit) {
    struct Case {
        int count, sixInPlace, twoInPlaceUnitSix;
    };
    const Case cases[] = {{0, 6, 2},    {2, 6, 2},    {3, 6, 6},    {6, 6, 6},    {7, 14, 14},  {14, 14, 14},
                          {15, 18, 18}, {19, 26, 26}, {24, 26, 26}, {27, 38, 38}, {38, 38, 38}, {39, 50, 50},
                          // Either side of where the capacity stops being read off a table by count.
                          {99, 146, 146}, {127, 146, 146}, {128, 146, 146}, {146, 146, 146}, {147, 194, 194}};
    for (const Case& c : cases) {
        KvMeshShortList<int, 6, false> six;
        KvMeshShortList<int, 2, false, 6> two;
        for (int i = 0; i < c.count; ++i) {
            six.Append(i);
            two.Append(i);
        }
        EXPECT_EQ(six.GetCapacity(), c.sixInPlace) << c.count;
        EXPECT_EQ(two.GetCapacity(), c.twoInPlaceUnitSix) << c.count;
        if (c.count > 0) {
            two.Delete(0);  // the shrink works the old block out from the count
            EXPECT_EQ(ShortListValues(two).size(), static_cast<size_t>(c.count - 1));
        }
    }
    EXPECT_EQ(sizeof(KvMeshShortList<int, 2, false, 6>), 12u);
}

template <typename L>
void ShortListCopiesMovesAndSets() {
    for (int n : {0, 2, 6, 7, 13, 40}) {
        L a;
        std::vector<int> v;
        for (int i = 0; i < n; ++i) {
            a.Append(10 * i);
            v.push_back(10 * i);
        }
        L copy(a);
        EXPECT_EQ(ShortListValues(copy), v);
        L moved(std::move(copy));
        EXPECT_EQ(ShortListValues(moved), v);
        EXPECT_EQ(copy.GetN(), 0);
        copy.Append(5);  // a moved-from list is usable
        EXPECT_EQ(ShortListValues(copy), std::vector<int>{5});
        L assigned;
        assigned.Append(1);
        assigned = moved;
        EXPECT_EQ(ShortListValues(assigned), v);
        // Set from the list's own tail, to fewer and to as many values.
        if (n > 1) {
            assigned.Set(n - 1, assigned.GetArray() + 1);
            EXPECT_EQ(ShortListValues(assigned), std::vector<int>(v.begin() + 1, v.end()));
        }
        assigned.Set(0, nullptr);
        assigned.Shrink();
        EXPECT_EQ(assigned.GetN(), 0);
        EXPECT_EQ(assigned.GetCapacity(), copy.GetCapacity());
    }
}

TEST(MeshShortList, CopiesMovesAndSetsAcrossThePlace) {
    ShortListCopiesMovesAndSets<KvMeshShortList<int, 6>>();
    ShortListCopiesMovesAndSets<KvMeshShortList<int, 6, false>>();
    ShortListCopiesMovesAndSets<KvMeshShortList<int, 2, false, 6>>();
}

using FaceTriple = std::array<uint32_t, 3>;
using FaceEntries = std::vector<std::pair<FaceTriple, std::vector<int>>>;

FaceEntries ChainedWalk(const KvFixedLengthToMultiHashTable<int, 3, 2>& t) {
    FaceEntries out;
    for (int64_t b = 0; b < t.buckets.GetN(); ++b)
        for (int64_t e = 0; e < t.buckets[b].GetN(); ++e) {
            const auto& entry = t.buckets[b][e];
            out.emplace_back(FaceTriple{entry.keys[0], entry.keys[1], entry.keys[2]},
                             std::vector<int>(entry.values.begin(), entry.values.end()));
        }
    return out;
}

FaceEntries PooledWalk(const KvMeshFaceMultiTable<int, 3>& t) {
    FaceEntries out;
    t.ForEachEntry([&](const auto& entry) {
        out.emplace_back(FaceTriple{entry.keys[0], entry.keys[1], entry.keys[2]},
                         std::vector<int>(entry.values.begin(), entry.values.end()));
    });
    return out;
}

// The pooled table hashes its own way: its entries in key order.
FaceEntries ByKey(FaceEntries entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
}

// Adds (several values under one key too, and tuples known to be new
// through AddNewElement), value and key removals through growth and
// shrinkage, under both resize rules: the pooled table holds the chained
// table's entries, each with its values in their order, and its bucket
// count at every step. Keys spaced 4000 apart put some tuples beyond 16-bit
// offsets, so entries change form while they gain and lose values. Kept
// to short chains, an unbounded table holds the same entries with between
// one and eight buckets a value; a bounded one keeps the chained rule.
TEST(MeshFaceMultiTable, MatchesTheChainedTableThroughEdits) {
    struct Case {
        int bounded;
        uint32_t spacing;
        bool shortChains;
    };
    for (const auto& [bounded, spacing, shortChains] : {Case{0, 1u, false}, Case{1, 1u, false}, Case{0, 4000u, false},
                                                        Case{1, 4000u, false}, Case{0, 1u, true}, Case{1, 4000u, true}}) {
        SCOPED_TRACE(testing::Message() << "bounded " << bounded << " key spacing " << spacing << " short chains "
                                        << shortChains);
        std::mt19937 rng(11 + bounded);
        KvFixedLengthToMultiHashTable<int, 3, 2> chained(4);
        KvMeshFaceMultiTable<int, 3> pooled(4);
        if (bounded) {
            chained.EnableAutoResizing(4, 64);
            pooled.EnableAutoResizing(4, 64);
        }
        pooled.KeepShortChains(shortChains);
        std::vector<std::pair<FaceTriple, int>> stored;
        for (int step = 0; step < 8000; ++step) {
            const int op = static_cast<int>(rng() % 10);
            const bool filling = (step / 2000) % 2 == 0;
            if (stored.empty() || (filling ? op < 6 : op < 3)) {
                FaceTriple k = {spacing * static_cast<uint32_t>(rng() % 30), spacing * static_cast<uint32_t>(rng() % 30),
                                 spacing * static_cast<uint32_t>(rng() % 30)};
                if (op == 0 && !stored.empty()) k = stored[rng() % stored.size()].first;  // a second value
                const bool fresh = chained.FindElement(3, k.data()) == nullptr && step % 2 == 0;
                ASSERT_EQ(chained.AddElement(3, k.data(), step),
                          fresh ? pooled.AddNewElement(3, k.data(), step) : pooled.AddElement(3, k.data(), step));
                stored.emplace_back(k, step);
            } else if (op < 9) {
                const size_t i = rng() % stored.size();
                const FaceTriple k = stored[i].first;
                ASSERT_EQ(chained.DeleteElement(3, k.data(), stored[i].second),
                          pooled.DeleteElement(3, k.data(), stored[i].second));
                stored[i] = stored.back();
                stored.pop_back();
            } else {
                const FaceTriple k = stored[rng() % stored.size()].first;
                ASSERT_EQ(chained.DeleteKey(3, k.data()), pooled.DeleteKey(3, k.data()));
                std::vector<std::pair<FaceTriple, int>> kept;
                FaceTriple sk = k;
                std::sort(sk.begin(), sk.end());
                for (const auto& s : stored) {
                    FaceTriple t = s.first;
                    std::sort(t.begin(), t.end());
                    if (t != sk) kept.push_back(s);
                }
                stored.swap(kept);
            }
            if (shortChains && !bounded) {
                ASSERT_LE(pooled.nElement, pooled.nBucket) << "step " << step;
                ASSERT_LE(pooled.nBucket, std::max<int64_t>(8 * pooled.nElement + 7, 1)) << "step " << step;
            } else {
                ASSERT_EQ(pooled.nBucket, chained.nBucket) << "step " << step;
            }
            ASSERT_EQ(pooled.nElement, chained.nElement) << "step " << step;
            if (step % 50 == 0) {
                ASSERT_EQ(ByKey(PooledWalk(pooled)), ByKey(ChainedWalk(chained))) << "step " << step;
            }
        }
        ASSERT_EQ(ByKey(PooledWalk(pooled)), ByKey(ChainedWalk(chained)));
        pooled.PrepareTable();
        EXPECT_EQ(pooled.nElement, 0);
        EXPECT_TRUE(PooledWalk(pooled).empty());
        const uint32_t k[3] = {3, 1, 2};
        EXPECT_TRUE(pooled.AddElement(3, k, 7));
        ASSERT_NE(pooled.FindElement(3, k), nullptr);
        EXPECT_EQ((*pooled.FindElement(3, k))[0], 7);
    }
}

// Near keys, as neighbouring nodes have, edited through growth and
// shrinkage: the pooled table holds what the chained table holds, the same
// entries with their values in the same order, found under every corner
// order, though walked in another order.
TEST(MeshFaceMultiTable, NearKeysKeepEveryEntryAndItsValuesUnderAnyCornerOrder) {
    std::mt19937 rng(5);
    KvFixedLengthToMultiHashTable<int, 3, 2> chained(4);
    KvMeshFaceMultiTable<int, 3> spread(4);
    std::vector<std::pair<FaceTriple, int>> stored;
    auto sorted = [](FaceEntries e) {
        std::sort(e.begin(), e.end());
        return e;
    };
    for (int step = 0; step < 6000; ++step) {
        const bool filling = (step / 1500) % 2 == 0;
        if (stored.empty() || static_cast<int>(rng() % 10) < (filling ? 6 : 3)) {
            // Near keys, as neighbouring nodes have; some tuples twice.
            const uint32_t base = rng() % 200;
            FaceTriple k = {base, base + static_cast<uint32_t>(rng() % 8), base + 8 + static_cast<uint32_t>(rng() % 8)};
            if (rng() % 8 == 0 && !stored.empty()) k = stored[rng() % stored.size()].first;
            ASSERT_EQ(chained.AddElement(3, k.data(), step), spread.AddElement(3, k.data(), step));
            stored.emplace_back(k, step);
        } else {
            const size_t i = rng() % stored.size();
            ASSERT_EQ(chained.DeleteElement(3, stored[i].first.data(), stored[i].second),
                      spread.DeleteElement(3, stored[i].first.data(), stored[i].second));
            stored[i] = stored.back();
            stored.pop_back();
        }
        ASSERT_EQ(spread.nElement, chained.nElement) << "step " << step;
        if (step % 100 != 0) continue;
        ASSERT_EQ(sorted(PooledWalk(spread)), sorted(ChainedWalk(chained))) << "step " << step;
        for (const auto& [k, v] : stored) {
            const FaceTriple turned = {k[2], k[0], k[1]};
            const auto want = chained.FindElement(3, k.data());
            const auto got = spread.FindElement(3, turned.data());
            ASSERT_NE(want, nullptr);
            ASSERT_EQ(std::vector<int>(got.begin(), got.end()), std::vector<int>(want->begin(), want->end()));
        }
    }
}

// Past its first pages a table keeps its entries in shared chunks, and its
// bucket heads in one when they are many: entries on every page must stay
// apart and be found, through deletions, clean-up and a second fill.
TEST(MeshFaceMultiTable, LargeTableFindsEveryEntryThroughCleanUp) {
    KvMeshFaceMultiTable<int, 3> table(4);
    auto key = [](int i) { return FaceTriple{uint32_t(3 * i), uint32_t(3 * i + 1), uint32_t(3 * i + 2)}; };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << "fill " << round);
        constexpr int kN = 600000;
        ASSERT_TRUE(table.Resize(int64_t{1} << 20));
        for (int i = 0; i < kN; ++i) ASSERT_TRUE(table.AddElement(3, key(i).data(), i));
        for (int i = 0; i < kN; i += 2) ASSERT_TRUE(table.DeleteElement(3, key(i).data(), i));
        for (int i = 0; i < kN; ++i) {
            const auto found = table.FindElement(3, key(i).data());
            if (i % 2 == 0) {
                ASSERT_EQ(found.GetN(), 0) << i;
            } else {
                ASSERT_EQ(found.GetN(), 1) << i;
                ASSERT_EQ(found[0], i);
            }
        }
        EXPECT_EQ(table.nElement, kN / 2);
        table.CleanUp();
        EXPECT_EQ(table.nElement, 0);
    }
}

// Tuples whose smallest key lies at the very top of the key range, where a
// slot has no room to mark it, among ordinary tuples crowded into a small
// table: each is found with its values, loses them one by one and goes,
// and the tuples beside it stay.
TEST(MeshFaceMultiTable, TopOfTheKeyRangeIsHeldLikeAnyOtherKey) {
    constexpr uint32_t kTop = 0xffffffffu;
    const FaceTriple top[] = {{kTop, kTop, kTop}, {kTop - 1, kTop, kTop}, {kTop - 1, kTop - 1, kTop - 1}, {kTop - 2, kTop - 1, kTop}};
    KvFixedLengthToMultiHashTable<int, 3, 2> chained(4);
    KvMeshFaceMultiTable<int, 3> table(4);
    int value = 0;
    for (int i = 0; i < 40; ++i) {
        const FaceTriple k = {uint32_t(i), uint32_t(i + 1), uint32_t(i + 2)};
        ASSERT_TRUE(chained.AddElement(3, k.data(), value));
        ASSERT_TRUE(table.AddElement(3, k.data(), value++));
    }
    for (int round = 0; round < 2; ++round)
        for (const FaceTriple& k : top) {
            ASSERT_TRUE(chained.AddElement(3, k.data(), value));
            ASSERT_TRUE(table.AddElement(3, k.data(), value++));
        }
    EXPECT_EQ(ByKey(PooledWalk(table)), ByKey(ChainedWalk(chained)));
    for (const FaceTriple& k : top) {
        const FaceTriple turned = {k[2], k[0], k[1]};
        ASSERT_EQ(table.FindElement(3, turned.data()).GetN(), 2);
        for (int left = 2; left > 0; --left) {
            const int v = table.FindElement(3, k.data())[0];
            ASSERT_TRUE(chained.DeleteElement(3, k.data(), v));
            ASSERT_TRUE(table.DeleteElement(3, k.data(), v));
            ASSERT_EQ(table.FindElement(3, k.data()).GetN(), left - 1);
        }
        EXPECT_EQ(ByKey(PooledWalk(table)), ByKey(ChainedWalk(chained)));
    }
    EXPECT_EQ(table.nElement, 40);
}

// Blocks a list lets go are handed out again: values a Set leaves unset are
// a new block's (null handles), not those the block's last list left, and
// an injected failure still fails the growth with a block at hand.
template <typename L>
void ReusedBlocksActAsNew() {
    using H = typename L::value_type;
    const int inPlace = L().GetCapacity();
    for (int n = inPlace + 1; n <= 40; ++n) {
        {
            L used;
            for (int i = 0; i < n; ++i) ASSERT_TRUE(used.Append(H(500u + static_cast<uint32_t>(i))));
            for (int i = n; i > 0; --i) ASSERT_TRUE(used.DeleteBySwapping(i - 1));
            for (int i = 0; i < n; ++i) ASSERT_TRUE(used.Append(H(900u + static_cast<uint32_t>(i))));
        }
        L set;
        ASSERT_TRUE(set.Set(n, nullptr));
        for (int i = 0; i < n; ++i) ASSERT_TRUE(set[i].IsNull()) << n << " " << i;

        L grown;
        for (int i = 0; i < inPlace; ++i) ASSERT_TRUE(grown.Append(H(static_cast<uint32_t>(i))));
        KvFailNextAllocations = 1;
        const bool appended = grown.Append(H(77u));
        KvFailNextAllocations = 0;
        EXPECT_FALSE(appended) << n;
        ASSERT_EQ(grown.GetN(), inPlace);
        EXPECT_EQ(grown[inPlace - 1], H(static_cast<uint32_t>(inPlace - 1)));
        EXPECT_TRUE(grown.Append(H(77u)));
    }
}

TEST(MeshShortList, ReusedBlocksActAsNew) {
    ReusedBlocksActAsNew<KvMeshShortList<KvMeshElem3dHandle, 6, false, 6, uint16_t>>();
    ReusedBlocksActAsNew<KvMeshShortList<KvMeshElem3dHandle, 2, false, 6>>();
    ReusedBlocksActAsNew<KvMeshShortList<KvMeshElem3dHandle, 2, false, 2, uint16_t>>();
    ReusedBlocksActAsNew<KvMeshShortList<KvMeshElem3dHandle, 4>>();
}

// A 16-bit count stops at its top: the append fails and the list stays whole.
TEST(MeshShortList, SixteenBitCountRefusesToWrap) {
    KvMeshShortList<int, 2, false, 6, uint16_t> list;
    for (int i = 0; i < 65535; ++i) ASSERT_TRUE(list.Append(i));
    EXPECT_FALSE(list.Append(-1));
    EXPECT_FALSE(list.Set(65536, nullptr));
    ASSERT_EQ(list.GetN(), 65535);
    EXPECT_EQ(list[65534], 65534);
    EXPECT_TRUE(list.DeleteBySwapping(0));
    EXPECT_EQ(list[0], 65534);
}

}  // namespace

// Removal from a handle list takes the last equal value and moves the list's
// last value into its place, whatever the length and wherever the value
// lies (the lists the mesh keeps in order for its outputs depend on it).
TEST(MeshShortList, RemovalTakesTheLastEqualHandleByMovingTheLastIntoItsPlace) {
    using H = KvMeshElem2dHandle;
    // A node's list (two in place) and an edge's (six in place): values
    // held in the record are removed on a path of their own.
    const auto check = [&]<typename List>(List list) {
        for (int n = 0; n <= 13; ++n) {
            for (int at = -1; at < n; ++at) {
                for (bool twice : {false, true}) {
                    // Values 100.., with 7 at `at` and, when twice, also at 0.
                    std::vector<uint32_t> values;
                    for (int i = 0; i < n; ++i) values.push_back(100u + static_cast<uint32_t>(i));
                    if (at >= 0) values[static_cast<size_t>(at)] = 7;
                    if (twice && n > 0) values[0] = 7;
                    list.Set(0, nullptr);
                    for (uint32_t v : values) list.Append(H(v));
                    const int last = [&] {
                        for (int i = n - 1; i >= 0; --i)
                            if (values[static_cast<size_t>(i)] == 7) return i;
                        return -1;
                    }();
                    std::vector<uint32_t> expected = values;
                    if (last >= 0) {
                        expected[static_cast<size_t>(last)] = expected.back();
                        expected.pop_back();
                    }
                    EXPECT_EQ(kvmesh::RemoveFromList(list, H(7)), last >= 0 ? 1 : 0) << n << " " << at << " " << twice;
                    std::vector<uint32_t> got;
                    for (H h : list) got.push_back(h.Get());
                    EXPECT_EQ(got, expected) << n << " " << at << " " << twice;
                }
            }
        }
    };
    check(KvMeshShortList<H, 2, false, 6, int>());
    check(KvMeshShortList<H, 6, false, 6, uint16_t>());
}
