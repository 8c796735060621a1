/*
 * Checks how a KvMeshItemStore hands out, freezes, deletes and recycles records, using a record
 * type that counts its own lifetimes. Tests fill a store through one creation helper, move slots
 * between live, frozen and deleted, then compare handles, counts and caches with exact values. A
 * fresh store numbers its slots from 0, which is why literal handles can be used throughout. The
 * lifetime counters are static and shared by the tests, so they are compared with a value saved
 * beforehand. Later tests make allocations fail and grow stores past their plain pages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "foundation/memory.h"
#include "hexmesh/item_store.h"

namespace {

// Never defined: it serves only as a tag that gives these handles a type of their own.
struct TestKind;
using H = KvMeshHandle<TestKind>;

// A record that counts its constructions, destructions and list releases.
struct Rec {
    using Handle = H;
    static inline int64_t alive = 0;
    static inline int64_t released = 0;
    uint16_t state = 0;
    int value = 0;
    Rec() { ++alive; }
    ~Rec() { --alive; }
    void ReleaseLists() { ++released; }
};

using Store = KvMeshItemStore<Rec>;

// A failed creation is reported without ending the test, hence the null check before the record is
// touched.
H Make(Store& s) {
    H h;
    Rec* r = nullptr;
    EXPECT_TRUE(s.Create(h, r));
    if (r) r->state = 0;  // the mesh initialises a (possibly reused) record
    return h;
}

// The null handle starts the walk and also marks its end; frozen and deleted slots do not appear
// in the result.
std::vector<uint32_t> Walk(const Store& s) {
    std::vector<uint32_t> v;
    for (H h = s.FindNext(H()); !h.IsNull(); h = s.FindNext(h)) v.push_back(h.value);
    return v;
}

// Asks for every slot from 0 to n - 1, dead ones included, so the position in the result is the
// handle value.
std::vector<int32_t> Serials(const Store& s, uint32_t n) {
    std::vector<int32_t> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(s.GetSerialIndex(H(i)));
    return v;
}

// Keeps each reported exception as "code:text", so that a test can compare both the messages and
// their number.
struct Recorder : KvExceptionHandler {
    std::vector<std::string> seen;
    void Handle(int code, const char* text) override { seen.push_back(std::to_string(code) + ":" + text); }
};

TEST(MeshItemStore, NewStoreIsEmpty) {
    Store s;
    EXPECT_TRUE(s.FindNext(H()).IsNull());
    EXPECT_TRUE(s.NextCursor().IsNull());
    EXPECT_EQ(s.GetN(), 0);
    EXPECT_TRUE(s.GetFrozenList().GetN() == 0);
}

TEST(MeshItemStore, PagesOf4096RecordsThatNeverMove) {
    Store s;
    for (int i = 0; i < 4096; ++i) Make(s);
    EXPECT_EQ(s.page.GetN(), 1);
    Rec* first = s.Slot(0u);
    first->value = 42;
    const H h = Make(s);
    // Handles 0 to 4095 fill the first page, so the next record opens a second one.
    EXPECT_EQ(h.value, 4096u);
    EXPECT_EQ(s.page.GetN(), 2);
    EXPECT_EQ(s.Slot(h), s.page[1]);  // page 1, index 0
    // Growing by several more pages shows that earlier records keep their address and contents;
    // the total is 4096 + 1 + 20000 = 24097.
    for (int i = 0; i < 20000; ++i) Make(s);
    EXPECT_EQ(s.Slot(0u), first);
    EXPECT_EQ(first->value, 42);
    EXPECT_EQ(s.GetN(), 24097);
}

TEST(MeshItemStore, FreedSlotsAreReusedLastFreedFirst) {
    Store s;
    for (int i = 0; i < 3; ++i) Make(s);
    s.Delete(H(0));
    s.Delete(H(2));
    // Slot 0 was freed before slot 2, so 2 comes back first, then 0; only then is a new slot, 3,
    // opened.
    EXPECT_EQ(Make(s).value, 2u);
    EXPECT_EQ(Make(s).value, 0u);
    EXPECT_EQ(Make(s).value, 3u);
    EXPECT_EQ(s.GetN(), 4);
    EXPECT_EQ(s.nSlot, 4);
}

TEST(MeshItemStore, DeleteReleasesTheRecordListsOnce) {
    Store s;
    Make(s);
    const int64_t before = Rec::released;
    s.Delete(H(0));
    s.Delete(H(0));  // already deleted: nothing
    EXPECT_EQ(Rec::released, before + 1);
    // The slot's memory outlives the deletion, so its state can still be read.
    EXPECT_EQ(s.Slot(0u)->state & KVMESH_STATE_DELETED, KVMESH_STATE_DELETED);
}

TEST(MeshItemStore, RefusedTransitionsChangeNothing) {
    Store s;
    for (int i = 0; i < 3; ++i) Make(s);
    // From here slot 0 is live, 1 frozen and 2 deleted, while 3 is the first handle past the end.
    ASSERT_TRUE(s.Freeze(H(1)));
    s.Delete(H(2));
    struct Case {
        const char* what;
        KVRESULT result;
    };
    // The calls run in order while the array is being built, so the counts checked further down
    // would reveal any transition that wrongly took effect.
    const Case cases[] = {
        {"freeze frozen", s.Freeze(H(1))},
        {"freeze deleted", s.Freeze(H(2))},
        {"freeze out of range", s.Freeze(H(3))},
        {"freeze null", s.Freeze(H())},
        {"unfreeze live", s.Unfreeze(H(0))},
        {"unfreeze deleted", s.Unfreeze(H(2))},
        {"unfreeze null", s.Unfreeze(H())},
        {"delete-frozen live", s.DeleteFrozen(H(0))},
        {"delete-frozen deleted", s.DeleteFrozen(H(2))},
        {"delete-frozen out of range", s.DeleteFrozen(H(7))},
        {"is-frozen live", s.IsFrozen(H(0))},
        {"is-frozen out of range", s.IsFrozen(H(99))},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, 0) << c.what;
    s.Delete(H(1));  // frozen: not deleted
    s.Delete(H(5));
    s.Delete(H());
    // Frozen items are not part of GetN(): slot 0 alone is counted.
    EXPECT_EQ(s.GetN(), 1);
    EXPECT_EQ(s.GetNumFrozen(), 1);
    EXPECT_EQ(s.IsFrozen(H(1)), 1);
    EXPECT_EQ(s.freeList.GetN(), 1);
}

TEST(MeshItemStore, FrozenItemsLeaveIterationAndComeBack) {
    Store s;
    for (int i = 0; i < 5; ++i) Make(s);
    ASSERT_TRUE(s.Freeze(H(1)));
    ASSERT_TRUE(s.Freeze(H(3)));
    EXPECT_EQ(Walk(s), (std::vector<uint32_t>{0, 2, 4}));
    EXPECT_EQ(s.GetN(), 3);
    const KvArray<H> frozen = s.GetFrozenList();
    ASSERT_EQ(frozen.GetN(), 2);
    EXPECT_EQ(frozen[0].value, 1u);
    EXPECT_EQ(frozen[1].value, 3u);
    ASSERT_TRUE(s.Unfreeze(H(3)));
    EXPECT_EQ(Walk(s), (std::vector<uint32_t>{0, 2, 3, 4}));
    ASSERT_TRUE(s.DeleteFrozen(H(1)));
    EXPECT_EQ(s.GetNumFrozen(), 0);
    EXPECT_EQ(s.GetN(), 4);
    EXPECT_EQ(Make(s).value, 1u);  // the frozen slot went to the free list
}

TEST(MeshItemStore, DeleteFrozenAllFreesEveryFrozenSlotInOrder) {
    Store s;
    for (int i = 0; i < 6; ++i) Make(s);
    for (uint32_t h : {1u, 4u, 5u}) ASSERT_TRUE(s.Freeze(H(h)));
    ASSERT_TRUE(s.DeleteFrozenAll());
    EXPECT_EQ(s.GetNumFrozen(), 0);
    EXPECT_EQ(s.GetN(), 3);
    EXPECT_EQ(s.freeList.GetN(), 3);
    // Slots were freed in the order 1, 4, 5, and the last one freed is reused first.
    EXPECT_EQ(Make(s).value, 5u);
    EXPECT_EQ(Make(s).value, 4u);
}

TEST(MeshItemStore, CursorWalksLiveItemsAndStartsAgainAfterTheEnd) {
    Store s;
    for (int i = 0; i < 3; ++i) Make(s);
    s.Delete(H(1));
    s.ResetCursor();
    EXPECT_EQ(s.NextCursor().value, 0u);
    EXPECT_EQ(s.NextCursor().value, 2u);
    EXPECT_TRUE(s.NextCursor().IsNull());
    // The null returned at the end also rewinds the cursor, so this call begins at slot 0 again
    // without a reset.
    EXPECT_EQ(s.NextCursor().value, 0u);
}

TEST(MeshItemStore, SerialCachesAfterEncacheAndTheirTrimOnDelete) {
    Store s;
    for (int i = 0; i < 4; ++i) Make(s);
    s.Delete(H(1));
    ASSERT_TRUE(s.Freeze(H(2)));
    s.Encache();
    // Only slots 0 and 3 are live when the caches are built, so they get serials 0 and 1; the
    // deleted and the frozen slot read -1.
    EXPECT_EQ(Serials(s, 4), (std::vector<int32_t>{0, -1, -1, 1}));
    ASSERT_EQ(s.serialToHandle.GetN(), 2);
    EXPECT_EQ(s.serialToHandle[0].value, 0u);
    EXPECT_EQ(s.serialToHandle[1].value, 3u);

    // Freezing does not touch the caches.
    ASSERT_TRUE(s.Unfreeze(H(2)));
    // Slot 2 is live again, yet the cached -1 stands until the caches are rebuilt.
    EXPECT_EQ(s.GetSerialIndex(H(2)), -1);
    // Frozen again so that slot 2 is left out when live slots are counted below.
    ASSERT_TRUE(s.Freeze(H(2)));

    // Deleting handle 3 cuts the handle cache back to 3 entries and drops its serial, so a later
    // query for it falls beyond the cache.
    s.Delete(H(3));
    EXPECT_EQ(s.handleToSerial.GetN(), 3);
    EXPECT_EQ(s.serialToHandle.GetN(), 1);
    EXPECT_EQ(s.GetSerialIndex(H(3)), 1);  // counted: slot 0 is the only live one below
}

TEST(MeshItemStore, SerialIndexBeyondTheCacheIsCounted) {
    Store s;
    for (int i = 0; i < 6; ++i) Make(s);
    s.Delete(H(2));
    EXPECT_EQ(s.GetSerialIndex(H(0)), 0);
    // Below handle 5 the live slots are 0, 1, 3 and 4, which makes the serial 4.
    EXPECT_EQ(s.GetSerialIndex(H(5)), 4);
    EXPECT_EQ(s.GetSerialIndex(H()), 5);  // stops at the slot count
    s.Delete(H(0));  // no cache: the trim empties nothing more
    EXPECT_EQ(s.serialToHandle.GetN(), 0);
}

TEST(MeshItemStore, CleanUpReleasesEveryPageAndRecord) {
    const int64_t alive = Rec::alive;
    {
        Store s;
        for (int i = 0; i < 5000; ++i) Make(s);
        s.Freeze(H(7));
        s.Delete(H(9));
        s.Encache();
        // A page constructs all its records at once: 5000 items need two pages, hence 8192 live
        // records.
        EXPECT_EQ(Rec::alive, alive + 2 * 4096);
        s.CleanUp();
        EXPECT_EQ(Rec::alive, alive);
        EXPECT_EQ(s.nSlot, 0);
        EXPECT_EQ(s.GetN(), 0);
        EXPECT_EQ(s.GetNumFrozen(), 0);
        EXPECT_EQ(s.page.GetN(), 0);
        EXPECT_EQ(s.freeList.GetN(), 0);
        EXPECT_EQ(s.handleToSerial.GetN(), 0);
        EXPECT_TRUE(s.FindNext(H()).IsNull());
        // The store stays usable after clean-up, and this record gives the destructor a page to
        // release before the last check.
        EXPECT_EQ(Make(s).value, 0u);
    }
    EXPECT_EQ(Rec::alive, alive);
}

TEST(MeshItemStore, PageThatCannotBeHadGivesNoRecord) {
    Recorder rec;
    KvScopedExceptionHandler scope(&rec);
    Store s;
    KvFailNextAllocations = 1;
    H h(5);
    // A non-null pointer that is never dereferenced; it shows that a failed Create() itself sets
    // the record pointer to null, as it does the handle.
    Rec* r = reinterpret_cast<Rec*>(&h);
    EXPECT_EQ(s.Create(h, r), 0);
    KvFailNextAllocations = 0;
    EXPECT_TRUE(h.IsNull());
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(s.GetN(), 0);
    EXPECT_EQ(s.nSlot, 0);
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"1:KvMeshItemStore::Create()"}));
    // The failed attempt used up no slot, so the first successful one still gets handle 0.
    EXPECT_EQ(Make(s).value, 0u);
}

TEST(MeshItemStore, ManyCreateFreezeDeleteCyclesKeepTheStoreSmall) {
    Store s;
    for (int i = 0; i < 1000000; ++i) {
        const H a = Make(s);
        const H b = Make(s);
        ASSERT_TRUE(s.Freeze(a));
        s.Delete(b);
        ASSERT_TRUE(s.DeleteFrozen(a));
    }
    // Each cycle frees b and then a, so the next one gets the same two slots back and no third is
    // opened.
    EXPECT_EQ(s.nSlot, 2);
    EXPECT_EQ(s.GetN(), 0);
    EXPECT_EQ(s.freeList.GetN(), 2);
    s.CleanUp();
}

}  // namespace

namespace {
// Slots past the store's first pages; enough for the given page count.
int64_t SlotsForPages(int64_t pages) { return (pages - 1) * 4096 + 1; }
}  // namespace

// Large stores carve their pages from shared chunks: every page must still be
// its own, records must stay put, and clean-up must end every record.
TEST(MeshItemStore, LargeStoresKeepDistinctPagesThatNeverMove) {
    // Covers the last size made of plain pages only, the first size beyond it, and one well past
    // it.
    for (const int64_t pages : {Store::kPlainPages, Store::kPlainPages + 1, Store::kPlainPages + 300}) {
        SCOPED_TRACE(testing::Message() << pages << " pages");
        const int64_t alive = Rec::alive;
        Store s;
        std::vector<Rec*> first;
        for (int64_t i = 0; i < SlotsForPages(pages); ++i) {
            const H h = Make(s);
            s.Slot(h)->value = static_cast<int>(i);
            // Notes where each page starts at the moment it appears, to be compared once the store
            // has grown.
            if (h.value % 4096 == 0) first.push_back(s.Slot(h));
        }
        ASSERT_EQ(s.page.GetN(), pages);
        EXPECT_EQ(Rec::alive, alive + pages * 4096);
        // Pages need not lie in memory in the order they were made; once sorted, neighbours at
        // least 4096 records apart cannot overlap.
        std::vector<Rec*> sorted(s.page.begin(), s.page.end());
        std::sort(sorted.begin(), sorted.end());
        for (size_t p = 1; p < sorted.size(); ++p) ASSERT_GE(sorted[p] - sorted[p - 1], 4096);
        for (int64_t p = 0; p < pages; ++p) {
            EXPECT_EQ(s.page[p], first[static_cast<size_t>(p)]);
            EXPECT_EQ(s.Slot(static_cast<uint32_t>(p * 4096))->value, p * 4096);
        }
        s.CleanUp();
        EXPECT_EQ(Rec::alive, alive);
        EXPECT_EQ(Make(s).value, 0u);
    }
}

TEST(MeshItemStore, ChunkPageThatCannotBeHadGivesNoRecord) {
    Recorder rec;
    KvScopedExceptionHandler scope(&rec);
    Store s;
    // Fills the plain pages to the last slot, so the next creation has to obtain a new page.
    for (int64_t i = 0; i < Store::kPlainPages * 4096; ++i) Make(s);
    KvFailNextAllocations = 1;
    H h;
    Rec* r = nullptr;
    EXPECT_EQ(s.Create(h, r), 0);
    KvFailNextAllocations = 0;
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(s.GetN(), Store::kPlainPages * 4096);
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"1:KvMeshItemStore::Create()"}));
    EXPECT_EQ(Make(s).value, static_cast<uint32_t>(Store::kPlainPages * 4096));
}
