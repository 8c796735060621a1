#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/pooled_list.h"
#include "foundation/random.h"

namespace {

using Item = KvListItem<int>;
using List = KvListContainer<int>;

struct Recorder : KvExceptionHandler {
    std::vector<std::string> seen;
    void Handle(int code, const char* text) override { seen.push_back(std::to_string(code) + ":" + text); }
};

std::vector<int> Values(const List& list) {
    std::vector<int> v;
    for (Item* it = list.FindNext(nullptr); it; it = list.FindNext(it)) v.push_back(it->payload);
    return v;
}

std::vector<Item*> Fill(List& list, int n) {
    std::vector<Item*> items;
    for (int i = 0; i < n; ++i) {
        Item* it = list.Create();
        it->payload = i;
        items.push_back(it);
    }
    return items;
}

TEST(ListAllocator, FirstCreateMakesABlockAndHandsOutItemsInArrayOrder) {
    const int32_t blocks = KvNPreAllocListItem;
    KvListAllocator<int> pool(128);
    List list(&pool);
    EXPECT_EQ(pool.firstBlock, nullptr);
    Item* a = list.Create();
    Item* b = list.Create();
    ASSERT_NE(pool.firstBlock, nullptr);
    EXPECT_EQ(KvNPreAllocListItem, blocks + 1);
    EXPECT_EQ(a, &pool.firstBlock->items[0]);
    EXPECT_EQ(b, &pool.firstBlock->items[1]);
    EXPECT_EQ(a->container, &list);
    EXPECT_EQ(a->id, KV_LIST_NO_ID);
    EXPECT_EQ(pool.firstBlock->live, 2);
}

TEST(ListAllocator, DeletedItemIsReusedAfterTheItemsAlreadyFree) {
    KvListAllocator<int> pool(4);
    List list(&pool);
    auto items = Fill(list, 2);  // block items 0 and 1; 2 and 3 still free
    ASSERT_TRUE(list.Delete(items[0]));
    Item* c = list.Create();
    Item* d = list.Create();
    Item* e = list.Create();
    EXPECT_EQ(c, &pool.firstBlock->items[2]);
    EXPECT_EQ(d, &pool.firstBlock->items[3]);
    EXPECT_EQ(e, items[0]);
    EXPECT_EQ(e->id, KV_LIST_NO_ID);
}

TEST(ListAllocator, DestroyedPoolKeepsBlocksWithLiveItemsUntilTheirLastDeletion) {
    const int32_t blocks = KvNPreAllocListItem;
    auto pool = std::make_unique<KvListAllocator<std::string>>(4);
    KvListContainer<std::string> list(pool.get());
    std::vector<KvListItem<std::string>*> items;
    for (int i = 0; i < 7; ++i) {  // two blocks; the second is fully free after the deletions
        items.push_back(list.Create());
        items.back()->payload = std::string(40, char('a' + i));  // heap-held payloads
    }
    for (int i = 3; i < 7; ++i) list.Delete(items[i]);
    ASSERT_EQ(KvNPreAllocListItem, blocks + 2);
    pool.reset();
    EXPECT_EQ(KvNPreAllocListItem, blocks + 1);  // the free block went, the used one stays
    EXPECT_EQ(items[0]->GetBlock()->allocator, nullptr);
    EXPECT_EQ(items[1]->payload, std::string(40, 'b'));
    ASSERT_TRUE(list.Delete(items[0]));
    ASSERT_TRUE(list.Delete(items[1]));
    EXPECT_EQ(KvNPreAllocListItem, blocks + 1);
    ASSERT_TRUE(list.Delete(items[2]));
    EXPECT_EQ(KvNPreAllocListItem, blocks);
    EXPECT_EQ(list.GetN(), 0);
}

TEST(ListAllocator, ReleaseUnusedBlocksFreesOnlyEmptyBlocksAndKeepsTheFreeListSound) {
    const int32_t blocks = KvNPreAllocListItem;
    KvListAllocator<int> pool(4);
    List list(&pool);
    auto items = Fill(list, 12);  // three blocks
    for (int i : {0, 4, 5, 6, 7, 9}) list.Delete(items[i]);
    ASSERT_EQ(KvNPreAllocListItem, blocks + 3);
    ASSERT_TRUE(pool.ReleaseUnusedBlocks());
    EXPECT_EQ(KvNPreAllocListItem, blocks + 2);  // the middle block had no live item
    EXPECT_EQ(pool.firstBlock->next, pool.lastBlock);
    // Remaining free items (0 and 9) come out in their order, then a new block.
    EXPECT_EQ(list.Create(), items[0]);
    EXPECT_EQ(list.Create(), items[9]);
    Item* fresh = list.Create();
    EXPECT_EQ(fresh, &pool.lastBlock->items[0]);
    EXPECT_EQ(KvNPreAllocListItem, blocks + 3);
}

// The newest block's items that were never handed out are on no free list:
// releasing that block, alone or with every other, leaves the free list to
// the items that were freed.
TEST(ListAllocator, ReleaseUnusedBlocksPassesOverItemsNeverHandedOut) {
    struct Case {
        const char* name;
        std::vector<int> deleted;  // of six items over two blocks of four
        int blocksLeft;
        int firstAfter;  // the item Create hands out next; -1: a new block's first
    };
    const Case cases[] = {
        {"newest block emptied", {4, 5, 0}, 1, 0},
        {"every block emptied", {0, 1, 2, 3, 4, 5}, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t blocks = KvNPreAllocListItem;
        KvListAllocator<int> pool(4);
        List list(&pool);
        auto items = Fill(list, 6);
        for (int i : c.deleted) list.Delete(items[static_cast<size_t>(i)]);
        ASSERT_TRUE(pool.ReleaseUnusedBlocks());
        EXPECT_EQ(KvNPreAllocListItem, blocks + c.blocksLeft);
        Item* next = list.Create();
        ASSERT_NE(next, nullptr);
        if (c.firstAfter >= 0)
            EXPECT_EQ(next, items[static_cast<size_t>(c.firstAfter)]);
        else
            EXPECT_EQ(next, &pool.lastBlock->items[0]);
        // Then a new block, handed out in order.
        if (c.firstAfter >= 0) {
            Item* fresh = list.Create();
            EXPECT_EQ(fresh, &pool.lastBlock->items[0]);
            EXPECT_EQ(list.Create(), &pool.lastBlock->items[1]);
        }
    }
}

// A pool told to may cut its blocks past its first plain megabytes from
// chunks on huge pages; items there work as any, and the chunks go with the
// last of their items, also after the pool.
TEST(ListAllocator, HugePageBlocksAreTakenOnlyWhenEnabledAndGoWithTheirItems) {
    constexpr int kBlock = 1024;
    const size_t blockBytes = sizeof(Item) * kBlock;
    const int n = static_cast<int>((kKvPlainBytesBeforeHugePages / blockBytes + 3) * kBlock);
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "enabled" : "not enabled");
        const size_t before = KvLiveHugePageChunkBytes();
        auto pool = std::make_unique<KvListAllocator<int>>(kBlock);
        if (enabled) pool->EnableHugePageBlocks();
        List list(pool.get());
        auto items = Fill(list, n);
        EXPECT_EQ(KvLiveHugePageChunkBytes() > before, enabled);
        std::vector<int> expected(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) expected[static_cast<size_t>(i)] = i;
        EXPECT_EQ(Values(list), expected);
        for (Item* it : {items.front(), items.back()})
            EXPECT_EQ(pool->ItemOf(KvListAllocator<int>::NumberOf(it)), it);
        // Freed items are handed out again before any new block.
        list.Delete(items.back());
        EXPECT_EQ(list.Create(), items.back());
        pool.reset();
        EXPECT_EQ(KvLiveHugePageChunkBytes() > before, enabled);
        list.CleanUp();
        EXPECT_EQ(KvLiveHugePageChunkBytes(), before);
    }
}

// Numbers name items one to one across blocks of a size that is no power
// of two, also once a freed block's place is taken by a new block.
TEST(ListAllocator, NumbersNameLiveItemsAcrossFreedAndReusedBlocks) {
    KvListAllocator<int> pool(3);
    List list(&pool);
    auto items = Fill(list, 9);  // three full blocks
    auto named = [&](const std::vector<Item*>& live) {
        std::vector<uint32_t> numbers;
        for (Item* it : live) {
            const uint32_t n = KvListAllocator<int>::NumberOf(it);
            EXPECT_NE(n, 0u);
            EXPECT_EQ(pool.ItemOf(n), it);
            numbers.push_back(n);
        }
        std::sort(numbers.begin(), numbers.end());
        EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
    };
    named(items);
    EXPECT_EQ(KvListAllocator<int>::NumberOf(nullptr), 0u);
    EXPECT_EQ(pool.ItemOf(0), nullptr);
    for (int i : {3, 4, 5}) list.Delete(items[i]);
    ASSERT_TRUE(pool.ReleaseUnusedBlocks());  // the middle block goes
    std::vector<Item*> live = {items[0], items[1], items[2], items[6], items[7], items[8]};
    for (Item* it : Fill(list, 4)) live.push_back(it);  // a new block takes the freed place
    named(live);
}

// Items of every block, for payloads of small and large alignment, find the
// block that holds them, and its live count follows creations and deletions.
template <typename T>
void CheckBlocksOfItems() {
    KvListAllocator<T> pool(3);
    KvListContainer<T> list(&pool);
    std::vector<KvListItem<T>*> items;
    for (int i = 0; i < 8; ++i) items.push_back(list.Create());  // three blocks, the last not full
    int blocks = 0;
    for (KvListPreallocItem<T>* b = pool.firstBlock; b; b = b->next, ++blocks)
        for (int32_t k = 0; k < b->count; ++k) EXPECT_EQ(b->items[k].GetBlock(), b);
    EXPECT_EQ(blocks, 3);
    EXPECT_EQ(pool.lastBlock->live, 2);
    list.Delete(items[7]);
    list.Delete(items[3]);
    EXPECT_EQ(pool.lastBlock->live, 1);
    EXPECT_EQ(pool.firstBlock->next->live, 2);
    list.Delete(items[6]);
    ASSERT_TRUE(pool.ReleaseUnusedBlocks());
    EXPECT_EQ(pool.firstBlock->next, pool.lastBlock);
    EXPECT_EQ(items[4]->GetBlock(), pool.lastBlock);
}

TEST(ListAllocator, ItemsFindTheirBlockForAnyPayloadAlignment) {
    struct alignas(16) Wide {
        double x[3];
    };
    CheckBlocksOfItems<char>();
    CheckBlocksOfItems<int>();
    CheckBlocksOfItems<Wide>();
}

// A block holds no more items than an item's place can name; items of a
// block at that size, its last one too, find the block, and lists tell
// their items apart from the other list's.
TEST(ListAllocator, BlocksAskedLargerThanPlacesCanNameHoldTheMost) {
    KvListAllocator<int> pool(3 * kvdetail::kListMostBlockItems);
    EXPECT_EQ(pool.blockSize, kvdetail::kListMostBlockItems);
    List a(&pool), b(&pool);
    for (int i = 0; i < kvdetail::kListMostBlockItems + 1; ++i) (i % 2 ? b : a).Create();
    ASSERT_NE(pool.firstBlock, pool.lastBlock);
    const KvListPreallocItem<int>* first = pool.firstBlock;
    for (int32_t k = 0; k < first->count; ++k) {
        EXPECT_EQ(first->items[k].GetBlock(), first);
        EXPECT_TRUE(first->items[k].container == (k % 2 ? &b : &a));
    }
    EXPECT_EQ(pool.lastBlock->items[0].GetBlock(), pool.lastBlock);
    EXPECT_EQ(pool.ItemOf(KvListAllocator<int>::NumberOf(&first->items[first->count - 1])),
              &first->items[first->count - 1]);
}

TEST(ListAllocator, StorageExhaustionGivesNullAndTellsTheHandler) {
    struct Case {
        int64_t pass;  // requests that succeed before the failing one
        const char* text;
    };
    // The block record is requested first, then its item array.
    const Case cases[] = {{0, "1:KvListAllocator::Create()"}, {1, "1:KvListPreallocItem()"}};
    for (const Case& c : cases) {
        const int32_t blocks = KvNPreAllocListItem;
        Recorder rec;
        KvScopedExceptionHandler scope(&rec);
        KvListAllocator<int> pool(8);
        List list(&pool);
        KvPassAllocationsBeforeFailing = c.pass;
        KvFailNextAllocations = 1;
        EXPECT_EQ(list.Create(), nullptr);
        EXPECT_EQ(list.GetN(), 0);
        EXPECT_EQ(list.FindNext(nullptr), nullptr);
        EXPECT_EQ(pool.firstBlock, nullptr);
        EXPECT_EQ(KvNPreAllocListItem, blocks);
        EXPECT_EQ(rec.seen, std::vector<std::string>{c.text});
        // The pool recovers once storage is there again.
        ASSERT_NE(list.Create(), nullptr);
        EXPECT_EQ(KvNPreAllocListItem, blocks + 1);
    }
    // Without a handler the failure is only the null result.
    KvListAllocator<int> pool(8);
    List list(&pool);
    KvFailNextAllocations = 1;
    EXPECT_EQ(list.Create(), nullptr);
}

// Compaction after scattered deletions: two lists on one pool, one with
// cached ids and cursors part way; everything a holder can see but the
// addresses must come out the same.
TEST(ListAllocator, CompactMovesLiveItemsIntoFewerBlocksKeepingListsAndIds) {
    const int32_t blocksBefore = KvNPreAllocListItem;
    {
        KvListAllocator<int> pool(4);
        List a(&pool), b(&pool);
        auto items = Fill(a, 30);
        for (int i = 0; i < 30; ++i)
            if (i % 3 != 0) a.Delete(items[i]);  // every block keeps one or two
        for (Item* it : Fill(b, 3)) it->payload += 100;
        ASSERT_TRUE(a.Encache());
        a.Delete(a.GetItemFromId(9));  // ids cached up to position 9
        a.RewindCursor();
        a.StepCursor();
        a.StepCursor();
        b.RewindCursor();
        b.StepBackCursor();
        const std::vector<int> valuesA = Values(a), valuesB = Values(b);
        const int32_t watermark = a.idWatermark;
        const int cursorA = a.forwardCursor->payload, backB = b.backwardCursor->payload;
        // The callback names an item's old place by its old pool number.
        std::vector<int> byNumber(64, -1);
        for (List* list : {&a, &b})
            for (Item* it = list->first; it; it = it->next)
                byNumber[KvListAllocator<int>::NumberOf(it)] = it->payload;
        std::vector<std::pair<int, int>> moved;
        List* lists[] = {&a, &b};
        auto record = [&](const Item* from, Item* to) {
            moved.push_back({byNumber[KvListAllocator<int>::NumberOf(from)], to->payload});
        };
        ASSERT_EQ(pool.Compact(lists, 2, record), KVOK);
        int blocks = 0;
        for (auto* blk = pool.firstBlock; blk; blk = blk->next) ++blocks;
        EXPECT_EQ(blocks, 3);  // 12 live items in blocks of 4
        EXPECT_EQ(KvNPreAllocListItem, blocksBefore + 3);
        EXPECT_EQ(Values(a), valuesA);
        EXPECT_EQ(Values(b), valuesB);
        ASSERT_EQ(moved.size(), 12u);
        for (const auto& [from, to] : moved) EXPECT_EQ(from, to);
        EXPECT_EQ(a.idWatermark, watermark);
        for (int32_t i = 0; i < a.GetN(); ++i) {
            Item* it = a.GetItemFromId(i);
            ASSERT_NE(it, nullptr);
            EXPECT_EQ(it->payload, valuesA[static_cast<size_t>(i)]);
            EXPECT_EQ(a.GetId(it), i);
            EXPECT_EQ(pool.ItemOf(KvListAllocator<int>::NumberOf(it)), it);
        }
        EXPECT_EQ(a.StepCursor()->payload, cursorA);
        EXPECT_EQ(b.StepBackCursor()->payload, backB);
        // The pool goes on as before: the last block's room first, then
        // new blocks; deletions free blocks again.
        for (Item* it : Fill(b, 5)) it->payload += 200;
        EXPECT_EQ(Values(b), (std::vector<int>{100, 101, 102, 200, 201, 202, 203, 204}));
        blocks = 0;
        for (auto* blk = pool.firstBlock; blk; blk = blk->next) ++blocks;
        EXPECT_EQ(blocks, 5);
        b.CleanUp();
        a.CleanUp();
        ASSERT_TRUE(pool.ReleaseUnusedBlocks());
        EXPECT_EQ(pool.firstBlock, nullptr);
    }
    EXPECT_EQ(KvNPreAllocListItem, blocksBefore);
}

TEST(ListAllocator, CompactLeavesThePoolAsItWasWhenItCannotOrNeedNot) {
    struct Case {
        const char* what;
        bool listAll;   // both lists given
        bool sparse;    // most items deleted
        int failAfter;  // allocations that succeed before one fails; -1 none
        KVRESULT result;
    };
    const Case cases[] = {
        {"a list holding live items is missing", false, true, -1, KVERR},
        {"no storage for the list order", true, true, 0, KVERR},
        {"no storage for the kept blocks' places", true, true, 2, KVERR},
        {"the blocks are full already", true, false, -1, KVOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvListAllocator<int> pool(4);
        List a(&pool), b(&pool);
        auto items = Fill(a, 16);
        Fill(b, 1);
        if (c.sparse)
            for (int i = 0; i < 16; ++i)
                if (i % 4 != 0) a.Delete(items[i]);
        std::vector<Item*> before;
        for (Item* it = a.first; it; it = it->next) before.push_back(it);
        const int32_t blocks = KvNPreAllocListItem;
        List* lists[] = {&a, &b};
        int calls = 0;
        if (c.failAfter >= 0) {
            KvPassAllocationsBeforeFailing = c.failAfter;
            KvFailNextAllocations = 1;
        }
        EXPECT_EQ(pool.Compact(lists, c.listAll ? 2 : 1, [&](const Item*, Item*) { ++calls; }), c.result);
        KvFailNextAllocations = 0;
        KvPassAllocationsBeforeFailing = 0;
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(KvNPreAllocListItem, blocks);
        std::vector<Item*> after;
        for (Item* it = a.first; it; it = it->next) after.push_back(it);
        EXPECT_EQ(after, before);
        ASSERT_NE(a.Create(), nullptr);
    }
    // With no live item every block goes.
    KvListAllocator<int> pool(4);
    List a(&pool);
    Fill(a, 9);
    a.CleanUp();
    List* lists[] = {&a};
    EXPECT_EQ(pool.Compact(lists, 1, [](const Item*, Item*) {}), KVOK);
    EXPECT_EQ(pool.firstBlock, nullptr);
    EXPECT_NE(a.Create(), nullptr);
}

// Items move within the blocks kept, whatever their list order: along
// chains that end in a free slot, and around cycles where every place is
// taken. Payloads own heap storage, so that every copy must be sound; no
// block is made, and numbers follow list order afterwards.
TEST(ListAllocator, CompactMovesItemsWithinTheKeptBlocksWhateverTheirOrder) {
    using S = KvListItem<std::string>;
    struct Case {
        const char* what;
        int n;       // items made, in blocks of 4
        int gone;    // every gone-th deleted (0: none but the last)
        int order;   // 0 as made, 1 reversed, 2 shuffled
    };
    const Case cases[] = {
        {"scattered deletions, order kept", 23, 3, 0},
        {"reversed: the kept places swap in cycles", 13, 0, 1},
        {"reversed with deletions: chains and cycles", 40, 5, 1},
        {"shuffled", 64, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t blocksBefore = KvNPreAllocListItem;
        {
            KvListAllocator<std::string> pool(4);
            KvListContainer<std::string> list(&pool), frozen(&pool);
            std::vector<S*> items;
            for (int i = 0; i < c.n; ++i) {
                S* it = list.Create();
                it->payload = std::string(40, static_cast<char>('a' + i % 26)) + std::to_string(i);
                items.push_back(it);
            }
            for (int i = 0; i < c.n; ++i)
                if ((c.gone > 0 && i % c.gone == 1) || (c.gone == 0 && i == c.n - 1)) list.Delete(items[i]);
            ASSERT_TRUE(list.Transfer(list.first, &frozen));
            std::vector<S*> now;
            for (S* it = list.first; it; it = it->next) now.push_back(it);
            if (c.order == 1) std::reverse(now.begin(), now.end());
            if (c.order == 2) {
                KvRandom random(7);
                for (size_t i = now.size(); i > 1; --i) std::swap(now[i - 1], now[static_cast<size_t>(random.Next()) % i]);
            }
            ASSERT_TRUE(list.Reorder(static_cast<int64_t>(now.size()), now.data()));
            ASSERT_TRUE(list.Encache());
            list.RewindCursor();
            list.StepCursor();
            std::vector<std::string> values, frozenValues;
            for (S* it = list.first; it; it = it->next) values.push_back(it->payload);
            for (S* it = frozen.first; it; it = it->next) frozenValues.push_back(it->payload);
            const std::string cursor = list.forwardCursor->payload;
            std::vector<const unsigned char*> storage;
            for (auto* b = pool.firstBlock; b; b = b->next) storage.push_back(b->storage);
            std::vector<std::string> byNumber(256);
            for (auto* l : {&list, &frozen})
                for (S* it = l->first; it; it = it->next) byNumber[KvListAllocator<std::string>::NumberOf(it)] = it->payload;

            std::vector<std::string> landed;
            KvListContainer<std::string>* lists[] = {&list, &frozen};
            ASSERT_EQ(pool.Compact(lists, 2, [&](const S* from, S* to) {
                EXPECT_EQ(byNumber[KvListAllocator<std::string>::NumberOf(from)], to->payload);
                landed.push_back(to->payload);
            }), KVOK);

            const size_t total = values.size() + frozenValues.size();
            EXPECT_EQ(landed.size(), total);
            std::vector<std::string> got, gotFrozen;
            uint32_t number = 0;
            for (S* it = list.first; it; it = it->next) {
                got.push_back(it->payload);
                EXPECT_EQ(KvListAllocator<std::string>::NumberOf(it), ++number);
                EXPECT_EQ(it->container, &list);
                EXPECT_EQ(it->next ? it->next->previous : list.last, it);
            }
            for (S* it = frozen.first; it; it = it->next) {
                gotFrozen.push_back(it->payload);
                EXPECT_EQ(KvListAllocator<std::string>::NumberOf(it), ++number);
            }
            EXPECT_EQ(got, values);
            EXPECT_EQ(gotFrozen, frozenValues);
            for (int32_t i = 0; i < list.GetN(); ++i) EXPECT_EQ(list.GetItemFromId(i)->payload, values[size_t(i)]);
            EXPECT_EQ(list.StepCursor()->payload, cursor);
            const size_t blocks = (total + 3) / 4;
            std::vector<const unsigned char*> kept;
            for (auto* b = pool.firstBlock; b; b = b->next) kept.push_back(b->storage);
            EXPECT_EQ(kept, std::vector<const unsigned char*>(storage.begin(), storage.begin() + long(blocks)));
            EXPECT_EQ(KvNPreAllocListItem, blocksBefore + static_cast<int32_t>(blocks));
            // The pool goes on: the last block's room first.
            S* fresh = list.Create();
            ASSERT_NE(fresh, nullptr);
            EXPECT_TRUE(fresh->payload.empty());
            EXPECT_EQ(KvListAllocator<std::string>::NumberOf(fresh), total + 1);
            list.CleanUp();
            frozen.CleanUp();
            ASSERT_TRUE(pool.ReleaseUnusedBlocks());
        }
        EXPECT_EQ(KvNPreAllocListItem, blocksBefore);
    }
}

TEST(ListContainer, CachedIdsSurviveDeletionsUpToTheDeletedPosition) {
    KvListAllocator<int> pool(128);
    List list(&pool);
    auto items = Fill(list, 10);
    ASSERT_TRUE(list.Encache());
    ASSERT_TRUE(list.Delete(items[5]));
    EXPECT_EQ(list.idWatermark, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list.GetId(items[i]), i);
    EXPECT_EQ(list.GetId(items[6]), 5);
    EXPECT_EQ(list.GetItemFromId(5), items[6]);
    EXPECT_EQ(list.GetItemFromId(8), items[9]);
    // Items appended later fall beyond the cache and are counted on.
    Item* extra = list.Create();
    EXPECT_EQ(list.GetId(extra), 9);
    ASSERT_TRUE(list.Encache());
    EXPECT_EQ(list.idWatermark, 10);
    EXPECT_EQ(list.GetItemFromId(9), extra);
}

TEST(ListContainer, TransferredItemGetsItsPositionInTheNewList) {
    KvListAllocator<int> pool(16);
    List a(&pool), b(&pool);
    auto in_a = Fill(a, 5);
    auto in_b = Fill(b, 3);
    a.Encache();
    b.Encache();
    ASSERT_TRUE(b.Transfer(in_b[0], &a));
    EXPECT_EQ(a.GetN(), 6);
    EXPECT_EQ(b.GetN(), 2);
    EXPECT_EQ(a.GetId(in_b[0]), 5);  // not its old cached id 0
    EXPECT_EQ(a.GetItemFromId(5), in_b[0]);
    EXPECT_EQ(b.GetId(in_b[1]), 0);
    EXPECT_EQ(b.GetItemFromId(0), in_b[1]);
    EXPECT_EQ(in_b[0]->GetBlock(), in_a[0]->GetBlock());  // same address, same pool
}

TEST(ListContainer, ForeignAndNullItemsAreRefusedWithTheirMessages) {
    KvListAllocator<int> pool(16);
    List a(&pool), b(&pool);
    auto in_a = Fill(a, 2);
    auto in_b = Fill(b, 2);
    // The first list of another pool, its items in the same places.
    KvListAllocator<int> otherPool(16);
    List c(&otherPool);
    auto in_c = Fill(c, 2);
    struct Case {
        std::function<int64_t()> call;
        int64_t result;
        const char* text;
    };
    Item* reorder_items[] = {in_a[1], in_b[0]};
    const Case cases[] = {
        {[&] { return a.Delete(in_b[0]); }, 0,
         "KvListContainer::Delete\n  Attempted to delete an item not belonging to the container.\n"},
        {[&] { return a.Delete(nullptr); }, 0, "KvListContainer::Delete\n  NULL pointer is given.\n"},
        {[&] { return a.Delete(in_c[0]); }, 0,
         "KvListContainer::Delete\n  Attempted to delete an item not belonging to the container.\n"},
        {[&] { return c.GetId(in_a[1]); }, -1,
         "KvListContainer::GetId()\n  Tried to access a list item of different list.\n"},
        {[&] { return a.Transfer(in_b[0], &b); }, 0,
         "KvListContainer::Transfer\n  Attempted to transfer an item not belonging to this container.\n"},
        {[&] { return a.Transfer(nullptr, &b); }, 0, "KvListContainer::Transfer\n  NULL pointer is given.\n"},
        {[&] { return a.Reorder(2, reorder_items); }, 0,
         "KvListContainer::Reorder()\n  Attempted to access an item not belonging to this container.\n"},
        {[&] { return a.GetId(in_b[1]); }, -1,
         "KvListContainer::GetId()\n  Tried to access a list item of different list.\n"},
        {[&] { return a.GetId(nullptr); }, -1, ""},
        {[&] { return a.GetItemFromId(2) != nullptr; }, 0, "KvListContainer::GetItemFromId()\n  Index out of range.\n"},
        {[&] { return a.GetItemFromId(-1) != nullptr; }, 0, "KvListContainer::GetItemFromId()\n  Index out of range.\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    }
    EXPECT_EQ(Values(a), (std::vector<int>{0, 1}));
    EXPECT_EQ(Values(b), (std::vector<int>{0, 1}));
    EXPECT_EQ(Values(c), (std::vector<int>{0, 1}));
    EXPECT_TRUE(in_c[0]->container == &c && in_c[0]->container != &a);
}

// Lists made and dropped on many threads at once, on pools of their own or
// on one pool, each get a number no other live list has.
TEST(ListContainer, ListsMadeOnThreadsAtOnceAreNeverConfused) {
    constexpr int kThreads = 8, kLists = 200;
    KvListAllocator<int> shared(16);
    std::vector<std::vector<std::unique_ptr<List>>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, &shared, t] {
            for (int i = 0; i < 2 * kLists; ++i) {
                made[t].push_back(std::make_unique<List>(&shared));
                if (i % 2 == 1) made[t].erase(made[t].begin() + i / 2);  // half are dropped again
            }
        });
    for (std::thread& t : threads) t.join();
    std::vector<uint32_t> numbers;
    for (auto& lists : made)
        for (auto& list : lists) numbers.push_back(list->ListNumber());
    ASSERT_EQ(numbers.size(), size_t(kThreads * kLists));
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
    EXPECT_NE(numbers.front(), 0u);
    // Items created from one pool into every list are in theirs only.
    List* firstList = made[0][0].get();
    Item* lone = firstList->Create();
    for (auto& lists : made)
        for (auto& list : lists) {
            Item* it = list->Create();
            ASSERT_NE(it, nullptr);
            EXPECT_TRUE(it->container == list.get());
            if (list.get() != firstList) {
                EXPECT_FALSE(lone->container == list.get());
                EXPECT_FALSE(it->container == firstList);
            }
        }
}

// Past the last list number a list still comes, holding nothing: items are
// refused to it and no item seems to be in it; numbers given back are
// taken again.
TEST(ListContainer, ListsMadeWhenNumbersRunOutHoldNothing) {
    std::vector<uint32_t> taken;
    for (uint32_t n; (n = kvdetail::TakeListNumber()) != kvdetail::kListNoNumber;) taken.push_back(n);
    {
        Recorder rec;
        KvScopedExceptionHandler scope(&rec);
        KvListAllocator<int> pool(8);
        List spare(&pool);
        EXPECT_EQ(rec.seen, std::vector<std::string>{"1:KvListContainer()"});
        EXPECT_EQ(spare.Create(), nullptr);
        EXPECT_EQ(pool.firstBlock, nullptr);
        kvdetail::GiveBackListNumber(taken.back());
        taken.pop_back();
        List a(&pool);
        auto in_a = Fill(a, 3);
        testing::internal::CaptureStdout();
        EXPECT_EQ(a.Transfer(in_a[0], &spare), KVERR);
        EXPECT_EQ(spare.Delete(in_a[1]), KVERR);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Values(a), (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(spare.GetN(), 0);
        for (Item* it : in_a) EXPECT_FALSE(it->container == &spare);
    }
    for (uint32_t n : taken) kvdetail::GiveBackListNumber(n);
    KvListAllocator<int> pool(8);
    List after(&pool);
    EXPECT_NE(after.Create(), nullptr);
}

TEST(ListContainer, DeletingUnderTheCursorNeitherSkipsNorRepeats) {
    KvListAllocator<int> pool(4);
    List list(&pool);
    auto items = Fill(list, 8);
    list.RewindCursor();
    std::vector<int> visited;
    while (Item* it = list.StepCursor()) {
        visited.push_back(it->payload);
        if (it->payload == 2) list.Delete(items[3]);  // the item under the cursor
        if (it->payload == 5) list.Delete(it);        // the item just taken
    }
    EXPECT_EQ(visited, (std::vector<int>{0, 1, 2, 4, 5, 6, 7}));
    // After the end the cursor starts over.
    EXPECT_EQ(list.StepCursor(), items[0]);
    // The backward cursor moves to the previous item.
    list.RewindCursor();
    list.Delete(items[7]);
    EXPECT_EQ(list.StepBackCursor(), items[6]);
}

TEST(ListContainer, ReorderPutsGivenItemsFirstAndDropsTheIdCache) {
    KvListAllocator<int> pool(16);
    List list(&pool);
    auto it = Fill(list, 4);  // a b c d
    list.Encache();
    Item* order[] = {it[2], it[0]};
    ASSERT_TRUE(list.Reorder(2, order));
    EXPECT_EQ(Values(list), (std::vector<int>{2, 0, 1, 3}));
    EXPECT_EQ(list.idWatermark, 0);
    EXPECT_EQ(list.idTable, nullptr);
    EXPECT_EQ(list.GetId(it[0]), 1);
    EXPECT_EQ(list.last, it[3]);
    Item* tail[] = {it[3]};
    ASSERT_TRUE(list.Reorder(1, tail));
    EXPECT_EQ(Values(list), (std::vector<int>{3, 2, 0, 1}));
    EXPECT_EQ(list.last, it[1]);
}

TEST(ListContainer, MoveAfterPlacesAnItemAndKeepsIdsRight) {
    KvListAllocator<int> pool(16);
    List list(&pool);
    auto it = Fill(list, 6);
    KvListAllocator<int> otherPool(16);
    List other(&otherPool);
    Item* foreign = other.Create();
    struct Case {
        Item* item;
        Item* after;
        int result;
        std::vector<int> order;
    };
    const Case cases[] = {
        {it[4], it[1], 1, {0, 1, 4, 2, 3, 5}},
        {it[0], nullptr, 1, {0, 1, 4, 2, 3, 5}},  // already first
        {it[5], nullptr, 1, {5, 0, 1, 4, 2, 3}},
        {it[5], it[3], 1, {0, 1, 4, 2, 3, 5}},     // to the end
        {it[2], it[2], 0, {0, 1, 4, 2, 3, 5}},
        {it[2], foreign, 0, {0, 1, 4, 2, 3, 5}},
        {foreign, it[2], 0, {0, 1, 4, 2, 3, 5}},
    };
    for (const Case& k : cases) {
        list.Encache();
        EXPECT_EQ(list.MoveAfter(k.item, k.after), k.result);
        EXPECT_EQ(Values(list), k.order);
        for (size_t i = 0; i < k.order.size(); ++i) EXPECT_EQ(list.GetId(it[static_cast<size_t>(k.order[i])]), static_cast<int32_t>(i));
        EXPECT_EQ(list.last->payload, k.order.back());
        EXPECT_EQ(list.GetN(), 6);
    }
    // A cursor on the moved item moves off it first.
    list.RewindCursor();
    list.MoveAfter(it[0], it[5]);
    EXPECT_EQ(list.StepCursor(), it[1]);
}

TEST(ListContainer, EncacheWithoutStorageLeavesIdsUncachedButCorrect) {
    Recorder rec;
    KvScopedExceptionHandler scope(&rec);
    KvListAllocator<int> pool(16);
    List list(&pool);
    auto it = Fill(list, 6);
    KvFailNextAllocations = 1;
    EXPECT_EQ(list.Encache(), 1);
    EXPECT_EQ(rec.seen, std::vector<std::string>{"1:KvListAllocator::Encache()"});
    EXPECT_EQ(list.idWatermark, 0);
    EXPECT_EQ(list.GetId(it[4]), 4);
    EXPECT_EQ(list.GetItemFromId(3), it[3]);
}

// A walk riding on the caching or the clean-up sees the items in list order
// (not creation order), whether the cache is stale, whole or not to be had.
TEST(ListContainer, EncacheAndCleanUpVisitItemsInListOrder) {
    struct Case {
        const char* name;
        std::function<void(List&, std::vector<Item*>&)> prepare;
        int32_t watermark;  // after the visiting Encache
    };
    const Case cases[] = {
        {"stale after a deletion", [](List& l, std::vector<Item*>& it) {
             l.Encache();
             l.Delete(it[2]);
         }, 5},
        {"whole", [](List& l, std::vector<Item*>&) { l.Encache(); }, 6},
        {"no storage for it", [](List&, std::vector<Item*>&) { KvFailNextAllocations = 1; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        KvScopedExceptionHandler scope(&rec);
        KvListAllocator<int> pool(4);
        List list(&pool);
        auto items = Fill(list, 6);
        ASSERT_TRUE(list.MoveAfter(items[4], nullptr));
        ASSERT_TRUE(list.MoveAfter(items[0], items[5]));
        c.prepare(list, items);
        const std::vector<int> order = Values(list);
        std::vector<int> seen;
        EXPECT_EQ(list.Encache([&](Item* it) { seen.push_back(it->payload); }), 1);
        EXPECT_EQ(seen, order);
        EXPECT_EQ(list.idWatermark, c.watermark);
        for (int32_t i = 0; i < list.GetN(); ++i) EXPECT_EQ(list.GetItemFromId(i)->payload, order[i]);
        seen.clear();
        list.CleanUp([&](Item* it) {
            EXPECT_EQ(it->container, &list);
            seen.push_back(it->payload);
        });
        EXPECT_EQ(seen, order);
        EXPECT_EQ(list.GetN(), 0);
        for (auto* b = pool.firstBlock; b; b = b->next) EXPECT_EQ(b->live, 0);
    }
}

// Random edits of a few lists sharing one pool, checked against a plain model
// after every step: order, counts, ids from cache and by walking, cursors.
TEST(ListContainer, RandomEditsMatchAModel) {
    KvRandom rng(7);
    KvListAllocator<int> pool(8);
    List lists[3] = {List(&pool), List(&pool), List(&pool)};
    std::vector<Item*> model[3];
    int next_value = 0;
    for (int step = 0; step < 20000; ++step) {
        int l = rng.Next() % 3;
        List& list = lists[l];
        std::vector<Item*>& m = model[l];
        int op = rng.Next() % 7;
        if (op <= 1 || m.empty()) {
            Item* it = list.Create();
            ASSERT_NE(it, nullptr);
            it->payload = next_value++;
            m.push_back(it);
        } else if (op == 2) {
            size_t k = static_cast<size_t>(rng.Next()) % m.size();
            ASSERT_TRUE(list.Delete(m[k]));
            m.erase(m.begin() + static_cast<long>(k));
        } else if (op == 3) {
            size_t k = static_cast<size_t>(rng.Next()) % m.size();
            int to = rng.Next() % 3;
            ASSERT_TRUE(list.Transfer(m[k], &lists[to]));
            Item* moved = m[k];
            m.erase(m.begin() + static_cast<long>(k));
            model[to].push_back(moved);
        } else if (op == 4) {
            list.Encache();
        } else if (op == 5) {
            std::vector<Item*> pick;
            for (int i = rng.Next() % 3; i >= 0; --i) pick.push_back(m[static_cast<size_t>(rng.Next()) % m.size()]);
            ASSERT_TRUE(list.Reorder(static_cast<int64_t>(pick.size()), pick.data()));
            for (auto p = pick.rbegin(); p != pick.rend(); ++p) {
                auto at = std::find(m.begin(), m.end(), *p);
                Item* x = *at;
                m.erase(at);
                m.insert(m.begin(), x);
            }
        } else {
            size_t k = static_cast<size_t>(rng.Next()) % m.size();
            EXPECT_EQ(list.GetId(m[k]), static_cast<int32_t>(k));
            EXPECT_EQ(list.GetItemFromId(static_cast<int32_t>(k)), m[k]);
        }
        if (step % 97 == 0) {
            for (int i = 0; i < 3; ++i) {
                ASSERT_EQ(lists[i].GetN(), static_cast<int32_t>(model[i].size()));
                std::vector<Item*> walked;
                for (Item* it = lists[i].FindNext(nullptr); it; it = lists[i].FindNext(it)) walked.push_back(it);
                ASSERT_EQ(walked, model[i]);
                ASSERT_EQ(lists[i].last, model[i].empty() ? nullptr : model[i].back());
                for (size_t k = 0; k < model[i].size(); ++k)
                    ASSERT_EQ(lists[i].GetId(model[i][k]), static_cast<int32_t>(k));
            }
        }
    }
}

TEST(ListContainer, CleanUpReturnsEveryItemToThePool) {
    KvListAllocator<std::string> pool(4);
    KvListContainer<std::string> list(&pool);
    for (int i = 0; i < 10; ++i) list.Create()->payload = std::string(100, 'x');
    list.Encache();
    list.CleanUp();
    EXPECT_EQ(list.GetN(), 0);
    EXPECT_EQ(list.FindNext(nullptr), nullptr);
    EXPECT_EQ(list.idTable, nullptr);
    for (auto* b = pool.firstBlock; b; b = b->next) EXPECT_EQ(b->live, 0);
    ASSERT_TRUE(pool.ReleaseUnusedBlocks());
    EXPECT_EQ(pool.firstBlock, nullptr);
}

TEST(OneMemoryBlock, LendsInlineOrHeapStorageOnce) {
    struct Case {
        int64_t n;
        bool inline_buffer;
    };
    const Case cases[] = {{1, true}, {128, true}, {129, false}, {100000, false}};
    for (const Case& c : cases) {
        KvOneMemoryBlock<double, 128> block;
        double* p = block.GetMemoryBlock(c.n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<char*>(p) >= reinterpret_cast<char*>(&block) &&
                      reinterpret_cast<char*>(p) < reinterpret_cast<char*>(&block) + sizeof block,
                  c.inline_buffer);
        p[c.n - 1] = 1.0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(block.GetMemoryBlock(1), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "KvOneMemoryBlock::GetMemoryBlock\n  Attempted doubely get memory block from one KvOneMemoryBlock\n");
    }
    Recorder rec;
    KvScopedExceptionHandler scope(&rec);
    KvOneMemoryBlock<int, 128> block;
    KvFailNextAllocations = 1;
    EXPECT_EQ(block.GetMemoryBlock(1000), nullptr);
    EXPECT_EQ(rec.seen, std::vector<std::string>{"1:KvOneMemoryBlock::GetMemoryBlock()"});
}

}  // namespace
