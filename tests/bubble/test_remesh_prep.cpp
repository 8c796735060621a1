// Remesh preparation: crossing links thinned, boundary normals recorded by
// bubble, empty pool blocks freed, the shell lattice dropped.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bubble/store.h"
#include "tests/bubble/shallow_region_fixtures.h"

namespace {

// Stores are built by hand, with Bubble placing bubbles and Link joining them both ways, and the
// result of a preparatory call is checked against figures worked out beforehand. Links turns
// adjacency lists into a set of names, so the cutting test can compare the sets from before and
// after the call. The normal table is tested twice, once filled by the store from a fan of
// triangles and once filled directly with unordered and repeated keys. The garbage collection test
// depends on its order: bubbles are deleted, then cleaned up, and the blocks are counted just
// before and after the collection.
class RemeshPrepTest : public kvtest::BubbleTest {
protected:
    KvBubble* Bubble(const KvVec3& p, uint32_t kind = KV_BUBBLE_FACE) {
        KvBubble* b = store.CreateBubble(KV_BUBBLE_JERRYBEAN);
        b->SetKind(kind);
        b->position = p;
        return b;
    }
    // Nothing here looks for an existing link, so each pair must be linked once; a second call
    // would list each bubble twice in the other.
    static void Link(KvBubble* a, KvBubble* b) {
        a->adjacency.Append(b);
        b->adjacency.Append(a);
    }
    // Every link as a pair of names, each side checked for symmetry.
    std::set<std::string> Links(const std::vector<std::pair<const char*, KvBubble*>>& named) {
        std::set<std::string> out;
        for (const auto& [na, a] : named)
            for (const auto& [nb, b] : named) {
                int ab = 0, ba = 0;
                // Entries are counted, not just looked for, so a link listed twice on one side and
                // once on the other fails the symmetry check.
                for (KvBubble* n : a->adjacency) ab += n == b;
                for (KvBubble* n : b->adjacency) ba += n == a;
                EXPECT_EQ(ab, ba) << na << nb;
                // Taking names in ascending order enters a link once, as AC and not also as CA,
                // and leaves out a bubble paired with itself.
                if (ab && std::string(na) < nb) out.insert(std::string(na) + nb);
            }
        return out;
    }

    KvBubbleStore store;
};

TEST_F(RemeshPrepTest, LongerDiagonalOfFourJoinedBubblesIsCut) {
    struct Case {
        const char* name;
        KvVec3 a, c, d, f;
        bool withG;  // a fifth bubble joined to all four
        std::set<std::string> cut;
    };
    // The diagonals are A-C and D-F. In the first case they measure 2.2 and 2, so A-C goes; at 2
    // and 2 the tie falls on D-F. In the fourth case side A-F is about 2.24 against diagonals of 1
    // and 2, and nothing is cut.
    const Case cases[] = {
        {"A-C longer", {0, 0, 0}, {2.2, 0, 0}, {1, 1, 0}, {1, -1, 0}, false, {"AC"}},
        {"equal diagonals", {0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, -1, 0}, false, {"DF"}},
        {"D-F longer", {0, 0, 0}, {2, 0, 0}, {1, 1.2, 0}, {1, -1.2, 0}, false, {"DF"}},
        {"side A-F longer than both diagonals", {0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {2, -1, 0}, false, {}},
        {"three common neighbours", {0, 0, 0}, {2.2, 0, 0}, {1, 1, 0}, {1, -1, 0}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture's store, so it is emptied before each one.
        store.CleanUp();
        KvBubble* a = Bubble(c.a);
        KvBubble* bc = Bubble(c.c);
        KvBubble* d = Bubble(c.d);
        KvBubble* f = Bubble(c.f);
        std::vector<std::pair<const char*, KvBubble*>> named = {{"A", a}, {"C", bc}, {"D", d}, {"F", f}};
        if (c.withG) named.push_back({"G", Bubble(KvVec3(1, 0, 0.3))});
        // Every pair is joined, giving six links among four bubbles. With G there are ten, and A
        // and C then have D, F and G in common.
        for (size_t i = 0; i < named.size(); ++i)
            for (size_t j = i + 1; j < named.size(); ++j) Link(named[i].second, named[j].second);
        const std::set<std::string> before = Links(named);
        ASSERT_EQ(store.CutLongerDiagonalConnection(), KVOK);
        const std::set<std::string> after = Links(named);
        std::set<std::string> cut;
        for (const std::string& link : before)
            if (!after.count(link)) cut.insert(link);
        EXPECT_EQ(cut, c.cut);
    }
}

TEST_F(RemeshPrepTest, BoundaryNormalsAreRecordedByBubbleKey) {
    KvBubbleShell& shell = store.shell;
    const std::vector<KvShellVertexHandle> fan = kvtest::MakeFan(shell, 4);
    KvShellVertexHandle lonely = shell.AddVertex(KvVec3(5, 5, 5));
    shell.AutoComputeNormalAll(1, 1);
    const KvShellPolygonHandle first = shell.FindNextPolygon(nullptr);
    const KvShellPolygonHandle second = shell.FindNextPolygon(first);
    // These are set after the automatic computation, leaving one normal of length 3, one of zero
    // length and the other two as computed.
    shell.SetNormalOfPolygon(first, KvVec3(0, 0, 3));  // not of unit length
    shell.SetNormalOfPolygon(second, KvVec3(0, 0, 0));

    KvBubble* centre = Bubble(KvVec3(), KV_BUBBLE_NODE);
    centre->boundaryLink = shell.GetVertex(fan.back());
    KvBubble* alone = Bubble(KvVec3(5, 5, 5), KV_BUBBLE_NODE);
    alone->boundaryLink = shell.GetVertex(lonely);
    KvBubbleEdge* spoke = store.CreateNewEdgeInfo(fan.back(), fan[0]);
    ASSERT_NE(spoke, nullptr);
    KvBubble* onEdge = kvtest::AddEdgeBubble(store, spoke, KvVec3(0.5, 0, 0));
    KvBubble* onFace = kvtest::AddFaceBubble(store, first, kvtest::Centroid(shell, first));
    KvBubble* onZero = kvtest::AddFaceBubble(store, second, kvtest::Centroid(shell, second));
    KvBubble* free = Bubble(KvVec3(0, 0, 1), KV_BUBBLE_FREE);
    KvBubble* dead = kvtest::AddFaceBubble(store, first, kvtest::Centroid(shell, first));
    // The key is copied before the deletion, so the later lookup need not read the deleted bubble.
    const uint32_t deadKey = dead->key;
    store.DeleteBubble(dead);

    KvBubbleNormalTable table;
    ASSERT_EQ(store.RecordBoundaryBubbleNormalAll(table), KVOK);
    KvVec3 n;
    ASSERT_TRUE(table.FindElement(centre->key, &n));
    EXPECT_NEAR((n - KvVec3(0, 0, 1)).Length(), 0.0, 1e-12);  // (3 + 0 + 1 + 1) z, normalised
    ASSERT_TRUE(table.FindElement(onEdge->key, &n));
    EXPECT_NEAR((n - KvVec3(0, 0, 1)).Length(), 0.0, 1e-12);
    ASSERT_TRUE(table.FindElement(onFace->key, &n));
    // A face bubble gets its polygon's normal as stored, neither scaled to unit length nor left
    // out when it is zero.
    EXPECT_EQ(n, KvVec3(0, 0, 3));
    ASSERT_TRUE(table.FindElement(onZero->key, &n));
    EXPECT_EQ(n, KvVec3(0, 0, 0));
    // This vertex belongs to no polygon, so there is no normal to record and its node bubble has
    // no entry.
    EXPECT_FALSE(table.FindElement(alone->key, &n));
    EXPECT_FALSE(table.FindElement(free->key, &n));
    EXPECT_FALSE(table.FindElement(deadKey, &n));
    EXPECT_EQ(table.GetN(), 4);
}

// Keys mostly come ascending, but any order must find each key's first
// normal and miss keys never entered.
TEST(BubbleNormalTable, KeysInAnyOrderFindTheirFirstNormal) {
    // The last order enters key 2 at positions 0, 1 and 5; a lookup must return the normal from
    // position 0.
    const std::vector<std::vector<uint32_t>> orders = {{1, 2, 5, 9}, {9, 5, 2, 1}, {5, 1, 9, 2}, {2, 2, 9, 1, 5, 2}};
    for (const std::vector<uint32_t>& keys : orders) {
        KvBubbleNormalTable table;
        std::map<uint32_t, KvVec3> first;
        for (size_t i = 0; i < keys.size(); ++i) {
            const KvVec3 normal(static_cast<double>(i), 0, 0);
            ASSERT_EQ(table.AddElement(keys[i], normal), KVOK);
            // emplace leaves an existing key alone, so the map keeps the first normal of each key
            // as the expected answer.
            first.emplace(keys[i], normal);
        }
        // Repeated keys stay as entries of their own: the last order counts six, though it has
        // only four different keys.
        EXPECT_EQ(table.GetN(), static_cast<int64_t>(keys.size()));
        for (const auto& [key, normal] : first) {
            KvVec3 found;
            ASSERT_TRUE(table.FindElement(key, &found)) << key;
            EXPECT_EQ(found, normal) << key;
        }
        KvVec3 found;
        // The missing keys lie below, between and above those entered.
        for (uint32_t missing : {0u, 3u, 10u}) EXPECT_FALSE(table.FindElement(missing, &found)) << missing;
    }
}

TEST_F(RemeshPrepTest, LatticeIsDroppedAndReported) {
    // Dropping a lattice that was never prepared also succeeds.
    EXPECT_EQ(store.DeleteShellLattice(), KVOK);
    EXPECT_EQ(store.IsShellLatticeReady(), 0);
    kvtest::MakeBox(store.shell, 2.0);
    {
        kvtest::StdoutCapture quiet;
        ASSERT_EQ(store.PrepareShellLattice(0), KVOK);
    }
    EXPECT_EQ(store.IsShellLatticeReady(), 1);
    EXPECT_EQ(store.DeleteShellLattice(), KVOK);
    EXPECT_EQ(store.IsShellLatticeReady(), 0);
    EXPECT_EQ(store.GetShellLattice(), nullptr);
}

int CountBlocks(const KvListAllocator<KvBubble>& pool) {
    int n = 0;
    for (auto* b = pool.firstBlock; b; b = b->next) ++n;
    return n;
}

// 90 % of 100000 bubbles deleted: their blocks go, the others are intact
// and the pool hands out items again.
TEST_F(RemeshPrepTest, GarbageCollectionFreesEmptyBlocksOnly) {
    const int n = 100000;
    std::vector<KvBubble*> bubbles;
    for (int i = 0; i < n; ++i) {
        bubbles.push_back(Bubble(KvVec3(i, 0, 0)));
        // Every bubble, the first included, lists the first one, so each has an adjacency entry of
        // its own.
        bubbles.back()->adjacency.Append(bubbles.front());
    }
    for (int i = 0; i < n - n / 10; ++i) store.DeleteBubble(bubbles[static_cast<size_t>(i)]);
    store.CleanUpDeletedBubble();
    // Vertex and face attributes of a shell emptied again.
    kvtest::MakeGrid(store.shell, 40);
    store.shell.CleanUp();

    const int before = CountBlocks(store.bubbleAllocator);
    const int32_t live = KvNPreAllocListItem.load();
    ASSERT_EQ(store.CollectGarbage(), KVOK);
    const int after = CountBlocks(store.bubbleAllocator);
    // Blocks hold 128 bubbles, so 100000 need 782, the last only partly filled.
    EXPECT_EQ(before, (n + 127) / 128);
    // The 90000 deleted bubbles fill 703 whole blocks, which leaves 79. The next block has 16
    // deleted and 112 live bubbles, so it must stay.
    EXPECT_EQ(after, before - (n - n / 10) / 128);
    EXPECT_EQ(store.shell.vertexAttributePool.GetNumBlock(), 0);
    EXPECT_EQ(store.shell.faceAttributePool.GetNumBlock(), 0);
    // The counter has to fall by more than the 703 bubble blocks that were freed.
    EXPECT_LT(KvNPreAllocListItem.load(), live - (before - after));

    // Survivors start at index 90000 and must come in creation order at their old addresses, with
    // position and key still equal to the index.
    int i = n - n / 10;
    for (const KvBubble* b = store.FindNextBubble(nullptr); b; b = store.FindNextBubble(b), ++i) {
        ASSERT_EQ(b, bubbles[static_cast<size_t>(i)]);
        EXPECT_EQ(b->position.x, i);
        EXPECT_EQ(b->key, static_cast<uint32_t>(i));
        // The entry refers to the first bubble, deleted by now, so only the length of the list is
        // checked.
        EXPECT_EQ(b->adjacency.GetN(), 1);
    }
    EXPECT_EQ(i, n);
    for (int k = 0; k < 1000; ++k) ASSERT_NE(Bubble(KvVec3(0, k, 0)), nullptr);
    EXPECT_EQ(store.GetNumBubble(), n / 10 + 1000);
}

}  // namespace
