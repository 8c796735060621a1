// The shell model: keys, handles, cursors, hooks, editing, freezing and copying.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/memory.h"
#include "shell/search_table.h"
#include "shell/shell.h"
#include "shell/shell_store.h"
#include "shell_fixtures.h"

using kvtest::AddPolygon;
using kvtest::AddVertices;
using kvtest::Corners;
using kvtest::StdoutCapture;

namespace {

// The vertex made after the polygon gets key 5, not 4, because the polygon used up a number of the
// same counter. Counting starts at 1, which leaves 0 free to mean a null handle.
TEST(ShellKeys, KeysComeFromOneCounterForVerticesAndPolygons) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    auto p = AddPolygon(shell, {v[0], v[1], v[2]});
    auto w = shell.AddVertex(KvVec3(5, 5, 5));
    EXPECT_EQ(shell.GetSearchKey(v[0]), 1u);
    EXPECT_EQ(shell.GetSearchKey(v[2]), 3u);
    EXPECT_EQ(shell.GetSearchKey(p), 4u);
    EXPECT_EQ(shell.GetSearchKey(w), 5u);
    EXPECT_EQ(shell.GetSearchKey(static_cast<KvShellVertexHandle>(nullptr)), 0u);
}

// Clean-up empties the live lists and resets the key counter but passes over frozen items. A new
// item can therefore get a key that a frozen one already has, so keys are unique only among items
// made since the last clean-up.
TEST(ShellKeys, CleanUpRestartsKeysWhileFrozenItemsKeepTheirs) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {3, 3, 3}});
    auto p = AddPolygon(shell, {v[0], v[1], v[2]});
    ASSERT_TRUE(shell.FreezePolygon(p));
    ASSERT_TRUE(shell.FreezeVertex(v[3]));
    shell.CleanUp();
    EXPECT_EQ(shell.GetNumVertex(), 0);
    EXPECT_EQ(shell.GetNumPolygon(), 0);
    // The four vertices took keys 1 to 4 and the polygon 5. The record is read directly, as the
    // polygon is frozen and no longer in the live list.
    EXPECT_EQ(p->payload.searchKey, 5u);
    EXPECT_EQ(shell.GetSearchKey(shell.AddVertex(KvVec3(0, 0, 0))), 1u);
    // The frozen vertex is still there to be melted.
    EXPECT_TRUE(shell.MeltVertex(v[3]));
    // One vertex was added after the clean-up and one was melted back.
    EXPECT_EQ(shell.GetNumVertex(), 2);
}

// A step returns the item under the cursor and then moves on. A new shell's cursor is on nothing,
// so the first step gives null and puts it on the first item; the null at the end of a walk does
// the same. Code that wants the first item at once has to rewind.
TEST(ShellCursor, StepWithoutRewindStartsWithNullThenWalksAndStartsOver) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}});
    EXPECT_EQ(shell.StepVertexCursor(), nullptr);
    EXPECT_EQ(shell.StepVertexCursor(), v[0]);
    EXPECT_EQ(shell.StepVertexCursor(), v[1]);
    EXPECT_EQ(shell.StepVertexCursor(), nullptr);
    EXPECT_EQ(shell.StepVertexCursor(), v[0]);
    shell.RewindVertexCursor();
    EXPECT_EQ(shell.StepVertexCursor(), v[0]);
}

// Deletion has to move the cursor off the dying item, or the next step would follow a handle whose
// item is already back in the pool.
TEST(ShellCursor, DeletingTheItemUnderTheCursorMovesItOn) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    auto p0 = AddPolygon(shell, {v[0], v[1], v[2]});
    auto p1 = AddPolygon(shell, {v[0], v[2], v[1]});
    auto p2 = AddPolygon(shell, {v[1], v[2], v[0]});
    shell.RewindPolygonCursor();
    ASSERT_EQ(shell.StepPolygonCursor(), p0);
    shell.DeletePolygon(p1);  // p1 is under the cursor now
    EXPECT_EQ(shell.StepPolygonCursor(), p2);
    // The walk reaches polygons appended while it is on the last one.
    shell.RewindPolygonCursor();
    // Returns p0 and leaves the cursor on p2, the last polygon. The cursor is still on an item, so
    // p3, appended behind it, is reached; had the walk already run off the end, the next step
    // would have given null.
    shell.StepPolygonCursor();
    auto p3 = AddPolygon(shell, {v[2], v[1], v[0]});
    EXPECT_EQ(shell.StepPolygonCursor(), p2);
    EXPECT_EQ(shell.StepPolygonCursor(), p3);
    EXPECT_EQ(shell.StepPolygonCursor(), nullptr);
    // Null stands for the end of the list when searching backwards, so the last item comes back.
    EXPECT_EQ(shell.FindPrevPolygon(nullptr), p3);
    // The links were closed around the deleted p1.
    EXPECT_EQ(shell.FindPrevPolygon(p2), p0);
}

// Every handle-taking operation refuses a handle of another shell with the
// two lines and gives its neutral result without changing anything.
TEST(ShellHandles, ForeignHandlesAreRefusedWithTheMessageAndNeutralResult) {
    KvShell shell, other;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    auto p = AddPolygon(shell, {v[0], v[1], v[2]});
    auto fv = AddVertices(other, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    auto fp = AddPolygon(other, {fv[0], fv[1], fv[2]});
    // The const reference picks the const accessor, whose message has "const" in it. The expected
    // text of each case thus also pins down which accessor the operation goes through.
    const KvShell& cshell = shell;
    const std::string vc = "KvShell::GetVertex() const\n  Trying to access to a vertex by a handle for another shell!!\n";
    const std::string vw = "KvShell::GetVertex()\n  Trying to access to a vertex by a handle for another shell!!\n";
    const std::string pc =
        "KvShell::GetPolygon() const\n  Trying to access to a polygon by a handle for another shell!!\n";
    const std::string pw = "KvShell::GetPolygon()\n  Trying to access to a polygon by a handle for another shell!!\n";

    struct Case {
        const char* name;
        std::function<int64_t()> call;
        // What the call gives on refusal. It is -1 for a reference count, since 0 is a proper
        // answer for an unused vertex, and 0 for the others.
        int64_t neutral;
        std::string message;
    };
    // A recognisable value that must still be there after the calls, to show that a refused
    // GetVertexPosition leaves its output alone.
    KvVec3 out(7, 7, 7);
    const std::vector<Case> cases = {
        {"GetVertex const", [&] { return cshell.GetVertex(fv[0]) != nullptr; }, 0, vc},
        {"GetSearchKey vertex", [&] { return cshell.GetSearchKey(fv[0]); }, 0, vc},
        {"GetSearchKey polygon", [&] { return cshell.GetSearchKey(fp); }, 0, pc},
        {"GetVertexReferenceCount", [&] { return cshell.GetVertexReferenceCount(fv[0]); }, -1, vc},
        {"GetNumVertexOfPolygon", [&] { return cshell.GetNumVertexOfPolygon(fp); }, 0, pc},
        {"GetVertexPosition", [&] { return cshell.GetVertexPosition(out, fv[1]); }, 0, vc},
        {"ModifyVertexPosition", [&] { return shell.ModifyVertexPosition(fv[0], KvVec3(9, 9, 9)); }, 0, vw},
        {"SetNormalOfPolygon", [&] { return shell.SetNormalOfPolygon(fp, KvVec3(0, 0, 1)); }, 0, pw},
        {"InvertPolygon", [&] { return shell.InvertPolygon(fp); }, 0, pw},
        {"DeletePolygon", [&] { return shell.DeletePolygon(fp); }, 0, pw},
        {"DeleteVertex", [&] { return shell.DeleteVertex(fv[0]); }, 0, vw},
        {"FreezePolygon", [&] { return shell.FreezePolygon(fp); }, 0, pw},
        {"SetSpecialAttributeOfVertex", [&] { return shell.SetSpecialAttributeOfVertex(fv[0], &out); }, 0, vw},
        {"AddPolygon with a foreign corner", [&] { return AddPolygon(shell, {v[0], v[1], fv[2]}) != nullptr; }, 0,
         vw},
        {"ModifyPolygon with a foreign corner",
         [&] {
             // The foreign corner comes after a good one. The refusal must not leave v[0] counted
             // once more or the old corners half replaced, which the checks after the loop
             // confirm.
             KvShellVertexHandle c[3] = {v[0], fv[1], v[2]};
             return shell.ModifyPolygon(p, 3, c);
         },
         0, vw},
    };
    for (const Case& c : cases) {
        StdoutCapture cap;
        EXPECT_EQ(c.call(), c.neutral) << c.name;
        // The whole output is compared, so a message printed twice fails as well.
        EXPECT_EQ(cap.Take(), c.message) << c.name;
    }
    EXPECT_EQ(out, KvVec3(7, 7, 7));
    EXPECT_EQ(shell.GetNumPolygon(), 1);
    EXPECT_EQ(Corners(shell, p), (std::vector<KvShellVertexHandle>{v[0], v[1], v[2]}));
    // Only p uses v[0]. A count above 1 would mean that one of the refused polygon calls had
    // already counted the corners ahead of the foreign one.
    EXPECT_EQ(shell.GetVertexReferenceCount(v[0]), 1);
    EXPECT_EQ(other.GetNumPolygon(), 1);
    EXPECT_EQ(other.GetVertexReferenceCount(fv[2]), 1);
    EXPECT_EQ(other.GetVertexReferenceCount(fv[1]), 1);
}

// Null gives the same neutral results as a foreign handle but prints nothing, so callers may pass
// on a failed lookup without noise.
TEST(ShellHandles, NullHandlesAreRefusedSilently) {
    KvShell shell;
    StdoutCapture cap;
    EXPECT_EQ(shell.GetVertex(nullptr), nullptr);
    EXPECT_EQ(shell.DeletePolygon(nullptr), 0);
    EXPECT_EQ(shell.DeleteVertex(nullptr), 0);
    EXPECT_EQ(shell.GetVertexReferenceCount(nullptr), -1);
    EXPECT_EQ(cap.Take(), "");
}

TEST(ShellIds, PositionsFollowTheLiveListAndRefuseFrozenItems) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    // The corners are deliberately not in list order, so that the ids read back must come from the
    // polygon and not from counting.
    auto p = AddPolygon(shell, {v[3], v[1], v[2]});
    shell.Encache();
    EXPECT_EQ(shell.GetVertexIdFromHandle(v[2]), 2);
    EXPECT_EQ(shell.GetVertexHandleFromId(3), v[3]);
    EXPECT_EQ(shell.GetPolygonIdFromHandle(p), 0);
    int32_t ids[3];
    EXPECT_EQ(shell.GetVertexIdListOfPolygon(0, ids, 3), 1);
    EXPECT_EQ(ids[0], 3);
    EXPECT_EQ(ids[1], 1);
    // The last argument is the room in the array. Two places for three corners is refused rather
    // than cut short.
    EXPECT_EQ(shell.GetVertexIdListOfPolygon(0, ids, 2), 0);
    EXPECT_EQ(shell.GetVertexIdListOfPolygon(1, ids, 3), 0);
    // Deleting an earlier item makes positions count again from there.
    shell.DeleteVertex(v[0]);
    // v[3] moves from position 3 to 2. Ids are positions, not lasting names, so an id kept across
    // a deletion may point to another item or to none.
    EXPECT_EQ(shell.GetVertexIdFromHandle(v[3]), 2);
    // The polygon uses v[1], and a vertex in use can't be frozen, so the polygon has to go first.
    ASSERT_TRUE(shell.DeletePolygon(p));
    ASSERT_TRUE(shell.FreezeVertex(v[1]));
    StdoutCapture cap;
    EXPECT_EQ(shell.GetVertexIdFromHandle(v[1]), -1);
    // With v[0] deleted and v[1] frozen, only v[2] and v[3] are left, at positions 0 and 1.
    EXPECT_EQ(shell.GetVertexHandleFromId(2), nullptr);
    EXPECT_EQ(cap.Take(),
              "KvListContainer::GetId()\n  Tried to access a list item of different list.\n"
              "KvListContainer::GetItemFromId()\n  Index out of range.\n");
}

// The count is of corners, not of polygons: v[0] is used twice by the one polygon and counts 2.
// Replacing the corners has to release all old ones, repeats included, and count all new ones.
TEST(ShellReferenceCounts, RepeatedCornersCountTwiceAndDeletionRestores) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    auto p = AddPolygon(shell, {v[0], v[1], v[0], v[2]});
    EXPECT_EQ(shell.GetVertexReferenceCount(v[0]), 2);
    EXPECT_EQ(shell.GetVertexReferenceCount(v[1]), 1);
    KvShellVertexHandle next[3] = {v[1], v[3], v[3]};
    ASSERT_TRUE(shell.ModifyPolygon(p, 3, next));
    // Both uses were released. v[1] is in the old and the new list, so its count ends where it
    // was.
    EXPECT_EQ(shell.GetVertexReferenceCount(v[0]), 0);
    EXPECT_EQ(shell.GetVertexReferenceCount(v[3]), 2);
    ASSERT_TRUE(shell.DeletePolygon(p));
    for (auto h : v) EXPECT_EQ(shell.GetVertexReferenceCount(h), 0);
}

// Deleting or freezing a vertex that a polygon uses would leave that polygon with a corner outside
// the live list, so both are refused until the count is zero.
TEST(ShellReferenceCounts, VertexInUseCannotBeDeletedOrFrozen) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    auto p = AddPolygon(shell, {v[0], v[1], v[2]});
    {
        StdoutCapture cap;
        EXPECT_EQ(shell.DeleteVertex(v[1]), 0);
        EXPECT_EQ(shell.FreezeVertex(v[1]), 0);
        // Both operations give the same reason, so freezing also speaks of deleting; only the
        // method name in the first line differs.
        EXPECT_EQ(cap.Take(),
                  "KvShell::DeleteVertex\n  Tried to delete a Vertex in use\n"
                  "KvShell::FreezeVertex\n  Tried to delete a Vertex in use\n");
    }
    EXPECT_EQ(shell.GetNumVertex(), 3);
    EXPECT_EQ(shell.GetVertexReferenceCount(v[1]), 1);
    ASSERT_TRUE(shell.DeletePolygon(p));
    EXPECT_EQ(shell.DeleteVertex(v[1]), 1);
    EXPECT_EQ(shell.GetNumVertex(), 2);
}

// Freezing takes an item out of the live list and out of the search table and releases the corners
// it counts, while the handle and the key stay valid. Melting puts all of that back, except the
// place in the list: the item returns at the end.
TEST(ShellFreeze, FreezeAndMeltRestoreKeysHandlesAndTable) {
    KvShell shell;
    KvShellSearchTable table;
    shell.AttachSearchTable(&table);
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}});
    auto p = AddPolygon(shell, {v[0], v[1], v[2]});
    auto q = AddPolygon(shell, {v[0], v[2], v[3]});
    ASSERT_TRUE(shell.FreezePolygon(p));
    EXPECT_TRUE(shell.IsFrozenPolygon(p));
    EXPECT_EQ(shell.GetNumPolygon(), 1);
    // Only p has the edge from v[0] to v[1], so with p frozen the table must not find it.
    EXPECT_EQ(table.GetNumPolygonUsingEdge(&shell, v[0], v[1]), 0);
    // Possible only because freezing p released v[1]; no live polygon uses it now.
    ASSERT_TRUE(shell.FreezeVertex(v[1]));
    EXPECT_EQ(table.FindVertex(&shell, 2), nullptr);
    // The vertex is melted before the polygon that uses it, the reverse of the freezing order, so
    // that the corner is live again when the polygon counts it and enters its edges in the table.
    ASSERT_TRUE(shell.MeltVertex(v[1]));
    ASSERT_TRUE(shell.MeltPolygon(p));
    EXPECT_FALSE(shell.IsFrozenPolygon(p));
    EXPECT_EQ(shell.GetSearchKey(p), 5u);
    EXPECT_EQ(shell.GetSearchKey(v[1]), 2u);
    // Both melted items are now last in their lists, and q, made after p, has become the first
    // polygon.
    EXPECT_EQ(shell.FindPrevVertex(nullptr), v[1]);
    EXPECT_EQ(shell.FindPrevPolygon(nullptr), p);
    EXPECT_EQ(shell.FindNextPolygon(nullptr), q);
    EXPECT_EQ(shell.GetVertexReferenceCount(v[1]), 1);
    EXPECT_EQ(table.FindVertex(&shell, 2), v[1]);
    // One use from p and one from q. A polygon entered twice on melting would give 3.
    EXPECT_EQ(table.GetNumPolygonUsingEdge(&shell, v[0], v[2]), 2);
}

// Melting looks for the item among the frozen ones, so a live item is refused and stays where it
// is.
TEST(ShellFreeze, MeltRefusesWhatIsNotFrozenHere) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    auto p = AddPolygon(shell, {v[0], v[1], v[2]});
    StdoutCapture cap;
    EXPECT_EQ(shell.MeltPolygon(nullptr), 0);
    EXPECT_EQ(shell.MeltVertex(nullptr), 0);
    EXPECT_EQ(shell.MeltVertex(v[0]), 0);
    EXPECT_EQ(shell.MeltPolygon(p), 0);
    EXPECT_EQ(shell.DeleteFrozenPolygon(p), 0);
    const std::string out = cap.Take();
    // Searching backwards from position 0 tests for a prefix. Only the start of the output is
    // fixed here; what follows the last name is left open.
    EXPECT_EQ(out.rfind("KvShell::MeltPolygon()\n  NULL pointer is passed.\n"
                        "KvShell::MeltVertex()\n  NULL pointer is given.\n"
                        "KvShell::MeltVertex()\n  Not a vertex of the shell.\n"
                        "KvShell::MeltPolygon()\n",
                        0),
              0u);
    EXPECT_EQ(shell.GetNumPolygon(), 1);
}

// The corners were released when the polygons were frozen. Deleting a frozen polygon must not
// release them again, or the counts would fall below zero.
TEST(ShellFreeze, DeleteFrozenItemsEndsThemWithoutTouchingCounts) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 2}});
    auto p = AddPolygon(shell, {v[0], v[1], v[2]});
    auto q = AddPolygon(shell, {v[0], v[2], v[1]});
    shell.FreezePolygon(p);
    shell.FreezePolygon(q);
    shell.FreezeVertex(v[3]);
    EXPECT_EQ(shell.DeleteFrozenPolygon(p), 1);
    EXPECT_EQ(shell.DeleteFrozenVertex(v[3]), 1);
    // A second deletion finds nothing in the frozen list and answers 0.
    EXPECT_EQ(shell.DeleteFrozenVertex(v[3]), 0);
    // Only q is left to delete by now.
    EXPECT_EQ(shell.DeleteAllFrozenPolygon(), 1);
    EXPECT_EQ(shell.MeltPolygon(q), 0);
    EXPECT_EQ(shell.GetVertexReferenceCount(v[0]), 0);
    EXPECT_EQ(shell.GetNumVertex(), 3);
}

// Uses an odd and an even number of corners: of three the middle one stays in place, of four all
// move. The normal has to change sign with the order so that both still describe the same side.
TEST(ShellEdit, InvertReversesCornersAndNegatesTheNormal) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    auto t = AddPolygon(shell, {v[0], v[1], v[2]});
    auto q = AddPolygon(shell, {v[0], v[1], v[2], v[3]});
    shell.SetNormalOfPolygon(t, KvVec3(0, 0, 1));
    ASSERT_TRUE(shell.InvertPolygon(t));
    ASSERT_TRUE(shell.InvertPolygon(q));
    EXPECT_EQ(Corners(shell, t), (std::vector<KvShellVertexHandle>{v[2], v[1], v[0]}));
    EXPECT_EQ(Corners(shell, q), (std::vector<KvShellVertexHandle>{v[3], v[2], v[1], v[0]}));
    EXPECT_EQ(shell.GetNormalOfPolygon(t), KvVec3(0, 0, -1));
}

// Corner lists move between their place and heap blocks as they grow and
// shrink, also when given their own corners.
TEST(ShellCornerList, CornersSurviveEveryMoveBetweenPlaceAndHeap) {
    // The handles are made-up numbers, distinct and not null. The list only stores and compares
    // them, so nothing here may follow one.
    std::vector<KvShellVertexHandle> v(40);
    for (size_t i = 0; i < v.size(); ++i) v[i] = reinterpret_cast<KvShellVertexHandle>(8 * (i + 1));
    auto expect = [&](const KvShellCornerList& list, std::vector<KvShellVertexHandle> want) {
        ASSERT_EQ(list.GetN(), static_cast<int32_t>(want.size()));
        EXPECT_EQ(std::vector<KvShellVertexHandle>(list.begin(), list.end()), want);
    };
    KvShellCornerList list;
    // Starts in the place inside the list, which holds four corners, and passes through each
    // growth of the heap block up to 33. The full content is checked after each step, as a bad
    // move could lose any corner.
    for (int n = 1; n <= 33; ++n) {
        ASSERT_EQ(list.Append(v[n - 1]), KVOK);
        expect(list, std::vector<KvShellVertexHandle>(v.begin(), v.begin() + n));
    }
    struct Case {
        int from, count;  // a run of the list's own corners
    };
    // Each case leaves the list with its count plus the twelve appended below, so the runs always
    // fit: 33 corners allow 3 to 22, then 32, 21, 15, 19 and 14 corners serve the following cases.
    for (const Case c : {Case{3, 20}, Case{1, 9}, Case{5, 3}, Case{0, 7}, Case{2, 2}, Case{0, 0}}) {
        // The expected run is copied out first, because Set overwrites the storage it reads from.
        std::vector<KvShellVertexHandle> before(list.begin(), list.end());
        std::vector<KvShellVertexHandle> want(before.begin() + c.from, before.begin() + c.from + c.count);
        // The source lies inside the list's own storage, so Set mustn't free or overwrite that
        // before the run has been read. Going from 33 corners to 20 stays too big for the place,
        // while 3 or 2 fit back into it.
        ASSERT_EQ(list.Set(c.count, list.GetArray() + c.from), KVOK);
        expect(list, want);
        KvShellCornerList copy(list);
        // The copy is changed while the list is not; if they shared storage, the assignment below
        // would hide it but other cases would start from reversed corners.
        copy.Reverse();
        std::reverse(want.begin(), want.end());
        expect(copy, want);
        list = copy;
        expect(list, want);
        for (int n = 0; n < 12; ++n) list.Append(v[n]);  // grows back for the next case
    }
    // Null corners, the fourth one among them, around the place's size.
    for (int n : {6, 4, 3, 5, 4, 0, 4, 2}) {
        ASSERT_EQ(list.Set(n, nullptr), KVOK);
        expect(list, std::vector<KvShellVertexHandle>(n, nullptr));
    }
    // The last size above was 2, so this makes three and then four null corners by appending.
    ASSERT_EQ(list.Append(nullptr), KVOK);
    ASSERT_EQ(list.Append(nullptr), KVOK);
    expect(list, std::vector<KvShellVertexHandle>(4, nullptr));
}

TEST(ShellEdit, NewPolygonsAreGreyWithZeroNormalAndAttributes) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    auto p = AddPolygon(shell, {v[0], v[1], v[2]});
    // Fills the fields that a new polygon should have at their defaults, so that anything left
    // behind on reuse shows up below.
    p->payload.attribute[2] = 9;
    shell.SetNormalOfPolygon(p, KvVec3(0, 0, 2));
    KvColor red;
    red.SetIntRGB(255, 0, 0);
    shell.SetColorOfPolygon(p, red);
    shell.DeletePolygon(p);
    // The item is reused from the free list: nothing of the old record shows.
    auto q = AddPolygon(shell, {v[0], v[1]});
    KvColor c;
    ASSERT_TRUE(shell.GetColorOfPolygon(c, q));
    EXPECT_EQ(c.r, 128);
    EXPECT_EQ(c.g, 128);
    EXPECT_EQ(c.b, 128);
    EXPECT_EQ(c.a, 255);
    EXPECT_EQ(shell.GetNormalOfPolygon(q), KvVec3());
    EXPECT_EQ(q->payload.attribute[2], 0);
    // The reused record held three corners before, so the corner list was reset as well.
    EXPECT_EQ(shell.GetNumVertexOfPolygon(q), 2);
}

// Colours are kept by polygon apart from the records; numbers that pass
// to new polygons must not pass the old colours on.
TEST(ShellEdit, ColoursStayWithTheirPolygonsThroughDeletionFreezingAndCleanUp) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    // Red and green together encode the index, so no two of the 700 colours are equal, and alpha
    // 200 sets them apart from the default grey.
    auto colour = [](int i) {
        KvColor c;
        c.SetIntRGBA(i % 256, (i / 256) % 256, 7, 200);
        return c;
    };
    // Takes the default from a new polygon instead of writing it out here.
    const KvColor grey = shell.GetColorOfPolygon(AddPolygon(shell, {v[0], v[1], v[2]}));
    std::vector<KvShellPolygonHandle> p;
    for (int i = 0; i < 700; ++i) p.push_back(AddPolygon(shell, {v[0], v[1], v[2]}));
    // Even indexes are coloured, odd ones stay grey.
    for (int i = 0; i < 700; i += 2) ASSERT_TRUE(shell.SetColorOfPolygon(p[i], colour(i)));
    for (int i = 0; i < 700; i += 3) ASSERT_TRUE(shell.DeletePolygon(p[i]));
    // These indexes are 1, 7, 13 and so on: odd, so grey, and not multiples of 3, so not among the
    // deleted ones.
    for (int i = 1; i < 700; i += 6) ASSERT_TRUE(shell.FreezePolygon(p[i]));
    std::vector<KvShellPolygonHandle> fresh;
    // 234 polygons were deleted, so 300 new ones take up all the freed numbers, coloured ones
    // included, while some polygons are still frozen.
    for (int i = 0; i < 300; ++i) fresh.push_back(AddPolygon(shell, {v[0], v[1], v[2]}));
    for (int i = 1; i < 700; i += 6) ASSERT_TRUE(shell.MeltPolygon(p[i]));
    for (int i = 0; i < 700; ++i) {
        // Multiples of 3 were deleted and their handles may now belong to new polygons.
        if (i % 3 == 0) continue;
        KvColor c;
        ASSERT_TRUE(shell.GetColorOfPolygon(c, p[i]));
        EXPECT_EQ(c, i % 2 == 0 ? colour(i) : grey) << i;
    }
    for (auto q : fresh) EXPECT_EQ(shell.GetColorOfPolygon(q), grey);

    KvShell copy(shell);
    auto q = copy.FindNextPolygon(nullptr);
    // Walks both shells in step, as the copy keeps the order of the list.
    for (auto it = shell.FindNextPolygon(nullptr); it; it = shell.FindNextPolygon(it), q = copy.FindNextPolygon(q))
        ASSERT_EQ(copy.GetColorOfPolygon(q), shell.GetColorOfPolygon(it));

    shell.CleanUp();
    v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    // After the clean-up the numbers of all the coloured polygons are free again, and enough
    // polygons are made to reuse them.
    for (int i = 0; i < 700; ++i) EXPECT_EQ(shell.GetColorOfPolygon(AddPolygon(shell, {v[0], v[1], v[2]})), grey);
}

// After scattered deletions the polygons move into fewer pool blocks; what
// the shell tells of them (order, keys, corners, colours, frozen state)
// stays, and the shell goes on editing. A search table names polygons by
// pool number, so the move waits until it is detached.
TEST(ShellEdit, CompactPolygonPoolKeepsOrderKeysCornersAndColours) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}});
    KvColor red;
    red.SetIntRGBA(255, 0, 0, 255);
    std::vector<KvShellPolygonHandle> p;
    // One in seven has five corners, too many for the place inside the record, so the move also
    // has to carry heap blocks over without losing or freeing them twice.
    for (int i = 0; i < 1000; ++i)
        p.push_back(i % 7 == 0 ? AddPolygon(shell, {v[0], v[1], v[3], v[2], v[4]})
                               : AddPolygon(shell, {v[0], v[1], v[2]}));
    for (int i = 0; i < 1000; i += 5) ASSERT_TRUE(shell.SetColorOfPolygon(p[i], red));
    // Keeps the multiples of 3, 334 of the 1000, spread over all the blocks so that no block is
    // empty before the move.
    for (int i = 0; i < 1000; ++i) {
        if (i % 3 != 0) {
            ASSERT_TRUE(shell.DeletePolygon(p[i]));
        }
    }
    // Multiples of 33 are multiples of 3 too, so each of these 31 polygons is still there.
    for (int i = 0; i < 1000; i += 33) ASSERT_TRUE(shell.FreezePolygon(p[i]));
    // Describes a polygon without its handle, because the move changes polygon handles. The
    // corners are vertex handles and stay valid, since vertices don't move.
    struct Seen {
        uint32_t key;
        std::vector<KvShellVertexHandle> corners;
        KvColor color;
        bool operator==(const Seen&) const = default;
    };
    auto seen = [&](const KvListContainer<KvShellPolygon>& list) {
        std::vector<Seen> out;
        // Follows the raw links instead of FindNextPolygon, so that the same code serves the live
        // and the frozen list.
        for (auto* it = list.first; it; it = it->next)
            out.push_back({shell.GetSearchKey(it), Corners(shell, it), shell.GetColorOfPolygon(it)});
        return out;
    };
    auto blocks = [&] {
        int n = 0;
        for (auto* b = shell.polygonAllocator.firstBlock; b; b = b->next) ++n;
        return n;
    };
    const std::vector<Seen> live = seen(shell.polygonList), frozen = seen(shell.frozenPolygonList);
    ASSERT_EQ(live.size() + frozen.size(), 334u);
    const int before = blocks();

    KvShellSearchTable table;
    ASSERT_TRUE(shell.AttachSearchTable(&table));
    // Refused as a whole while a table is attached: the block count shows that nothing was moved.
    EXPECT_EQ(shell.CompactPolygonPool(), KVERR);
    EXPECT_EQ(blocks(), before);
    ASSERT_TRUE(shell.DetachSearchTable());

    ASSERT_EQ(shell.CompactPolygonPool(), KVOK);
    // Two blocks would hold 256, so three is the fewest possible.
    EXPECT_EQ(blocks(), 3);  // 334 polygons in blocks of 128
    EXPECT_LT(blocks(), before);
    EXPECT_EQ(seen(shell.polygonList), live);
    EXPECT_EQ(seen(shell.frozenPolygonList), frozen);
    for (auto* it = shell.frozenPolygonList.first; it; it = it->next) EXPECT_TRUE(shell.IsFrozenPolygon(it));

    // Editing goes on: new polygons are grey, a melted one keeps its colour,
    // deletions free what they should, and a table finds the moved polygons.
    const KvColor grey = KvShellPolygonColors::Grey();
    auto fresh = AddPolygon(shell, {v[1], v[3], v[2]});
    EXPECT_EQ(shell.GetColorOfPolygon(fresh), grey);
    // The handles in p are no longer valid after the move, so the polygon is taken from the list
    // again. It is the former p[0], the first one frozen, which was coloured red and has five
    // corners.
    auto melted = shell.frozenPolygonList.first;
    ASSERT_TRUE(shell.MeltPolygon(melted));
    EXPECT_EQ(shell.GetColorOfPolygon(melted), red);
    ASSERT_TRUE(shell.AttachSearchTable(&table));
    // The edge from v[1] to v[3] occurs in the five-corner polygons and not in the triangles on
    // v[0], v[1] and v[2]. The snapshot counts those that were live before the move; the two added
    // are the new triangle and the melted polygon, which was still frozen then.
    EXPECT_EQ(table.GetNumPolygonUsingEdge(&shell, v[1], v[3]), static_cast<int64_t>(std::count_if(
        live.begin(), live.end(), [](const Seen& s) { return s.corners.size() == 5; })) + 2);
    ASSERT_TRUE(shell.DeletePolygon(fresh));
    ASSERT_TRUE(shell.DetachSearchTable());
    // Clean-up leaves frozen polygons alone, and each would keep its block from being given back.
    ASSERT_TRUE(shell.DeleteAllFrozenPolygon());
    shell.CleanUp();
    shell.CollectGarbage();
    // With no item left in either list, garbage collection can release all the blocks.
    EXPECT_EQ(blocks(), 0);
}

TEST(ShellEdit, PolygonByListPositionsRefusesPositionsOutOfRange) {
    KvShell shell;
    AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    // Integer arguments select the overload that takes list positions. Three vertices give
    // positions 0 to 2, so the last entry of the second array is just out of range.
    const int32_t good[3] = {2, 0, 1};
    const int32_t bad[3] = {0, 1, 3};
    auto p = shell.AddPolygon(3, good);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(shell.GetVertexIdFromHandle(Corners(shell, p)[0]), 2);
    StdoutCapture cap;
    EXPECT_EQ(shell.AddPolygon(3, bad), nullptr);
    EXPECT_EQ(cap.Take(), "KvListContainer::GetItemFromId()\n  Index out of range.\n");
    // The two valid positions ahead of the bad one left nothing behind.
    EXPECT_EQ(shell.GetNumPolygon(), 1);
}

// Only live items are copied, and they are numbered afresh, vertices first and then polygons. The
// polygon had key 6 in the source, after four vertices and the frozen polygon, and has key 4 in
// the copy, after three vertices. Keys saved from the source therefore don't fit the copy.
TEST(ShellCopy, AssignmentCopiesLiveItemsWithNewKeys) {
    KvShell a;
    auto v = AddVertices(a, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {9, 9, 9}});
    auto dead = AddPolygon(a, {v[0], v[1], v[2]});
    auto p = AddPolygon(a, {v[2], v[1], v[0]});
    a.FreezePolygon(dead);
    a.FreezeVertex(v[3]);
    a.SetNormalOfPolygon(p, KvVec3(0, 0, -1));
    KvColor red;
    red.SetIntRGB(255, 0, 0);
    a.SetColorOfPolygon(p, red);
    p->payload.attribute[0] = 11;
    v[1]->payload.attribute[4] = 12;

    KvShell b;
    // Gives the target something of its own, which the assignment has to drop before it copies and
    // starts its keys at 1.
    AddVertices(b, {{5, 5, 5}});
    b = a;
    EXPECT_EQ(b.GetNumVertex(), 3);
    EXPECT_EQ(b.GetNumPolygon(), 1);
    auto bp = b.FindNextPolygon(nullptr);
    auto corners = Corners(b, bp);
    ASSERT_EQ(corners.size(), 3u);
    KvVec3 pos;
    b.GetVertexPosition(pos, corners[0]);
    // The first corner of p is v[2], so the corners were translated to the copy's own vertices in
    // the same order.
    EXPECT_EQ(pos, KvVec3(0, 1, 0));
    EXPECT_EQ(b.GetSearchKey(b.FindNextVertex(nullptr)), 1u);
    EXPECT_EQ(b.GetSearchKey(bp), 4u);
    EXPECT_EQ(b.GetNormalOfPolygon(bp), KvVec3(0, 0, -1));
    KvColor c;
    b.GetColorOfPolygon(c, bp);
    EXPECT_EQ(c.r, 255);
    EXPECT_EQ(bp->payload.attribute[0], 11);
    EXPECT_EQ(corners[1]->payload.attribute[4], 12);
    // The frozen polygon used this vertex too, but it wasn't copied and doesn't count.
    EXPECT_EQ(b.GetVertexReferenceCount(corners[1]), 1);
    // The handle belongs to the source, so the copy must not take it for one of its own.
    EXPECT_FALSE(b.IsFrozenPolygon(dead));

    KvShell c2(a);
    EXPECT_EQ(c2.GetNumPolygon(), 1);
    // Self-assignment must not clear the shell before reading from it.
    c2 = c2;
    EXPECT_EQ(c2.GetNumVertex(), 3);
}

// A subclass that records its hooks, as the bubble and mesher shells do.
class HookShell : public KvShell {
public:
    std::vector<std::string> log;
    KVRESULT AttachSpecialAttributeToNewVertex(KvShellVertex* r, KvShellVertexHandle h) override {
        // The handle passed along must lead to this very record; an exclamation mark in the log
        // shows when it doesn't.
        log.push_back("+v" + std::to_string(r->searchKey) + (h && &h->payload == r ? "" : "!"));
        // The position is set after the hook.
        r->position = KvVec3(-1, -1, -1);
        return KVOK;
    }
    KVRESULT AttachSpecialAttributeToNewPolygon(KvShellPolygon* r, KvShellPolygonHandle) override {
        // Also logs the number of corners at the time of the call. It is 0 in the expected log, so
        // a hook can't read the corners of a new polygon yet.
        log.push_back("+p" + std::to_string(r->searchKey) + "/" + std::to_string(r->vertexList.GetN()));
        return KVOK;
    }
    KVRESULT DetachSpecialAttributeBeforeDeletingVertex(KvShellVertex* r) override {
        log.push_back("-v" + std::to_string(r->searchKey));
        return KVOK;
    }
    KVRESULT DetachSpecialAttributeBeforeDeletingPolygon(KvShellPolygon* r) override {
        log.push_back("-p" + std::to_string(r->searchKey));
        return KVOK;
    }
};

TEST(ShellHooks, HooksRunOnCreationAndDeletionButNotOnFreezing) {
    HookShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    KvVec3 pos;
    shell.GetVertexPosition(pos, v[0]);
    // The hook wrote -1 into the position, and the shell's own value has replaced it.
    EXPECT_EQ(pos, KvVec3(0, 0, 0));
    auto p = AddPolygon(shell, {v[0], v[1], v[2]});
    auto q = AddPolygon(shell, {v[0], v[2], v[1]});
    // Frozen, melted and frozen again: none of this may appear in the log, since the polygon lives
    // on and keeps what the hook attached.
    shell.FreezePolygon(q);
    shell.MeltPolygon(q);
    shell.FreezePolygon(q);
    shell.DeletePolygon(p);
    // Allowed because p is deleted and q is frozen, so no live polygon uses the vertex.
    shell.DeleteVertex(v[1]);
    // The hook for q runs only now, when the polygon really ends.
    shell.DeleteAllFrozenPolygon();
    shell.CleanUp();
    // The clean-up at the end adds the entries for the two vertices still there, in list order.
    EXPECT_EQ(shell.log, (std::vector<std::string>{"+v1", "+v2", "+v3", "+p4/0", "+p5/0", "-p4", "-v2", "-p5",
                                                   "-v1", "-v3"}));
}

// A shell has at most one table and a table at most one shell. Attaching enters the items that
// already exist, so a table may come late; a refusal must leave the existing link and its content
// as they were.
TEST(ShellSearchTableLink, AttachRegistersEverythingAndRefusesSecondOrSharedTables) {
    KvShell shell, other;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    AddPolygon(shell, {v[0], v[1], v[2]});
    KvShellSearchTable t1, t2;
    EXPECT_EQ(shell.AttachSearchTable(nullptr), 0);
    ASSERT_EQ(shell.AttachSearchTable(&t1), 1);
    EXPECT_EQ(t1.GetNumEdge(), 3u);
    EXPECT_EQ(t1.FindVertex(&shell, 2), v[1]);
    {
        StdoutCapture cap;
        EXPECT_EQ(shell.AttachSearchTable(&t2), 0);
        EXPECT_EQ(other.AttachSearchTable(&t1), 0);
        EXPECT_EQ(cap.Take(),
                  "KvShell::AttachSearchTable()\n  Search table is already attached.\n"
                  "KvShell::AttachSearchTable()\n  Search table is attached to another shell.\n");
    }
    // The second shell's attempt neither emptied the table nor added to it.
    EXPECT_EQ(t1.GetNumEdge(), 3u);
    EXPECT_EQ(other.GetSearchTable(), nullptr);
    EXPECT_EQ(shell.DetachSearchTable(), 1);
    StdoutCapture cap;
    EXPECT_EQ(shell.DetachSearchTable(), 0);
    EXPECT_EQ(cap.Take(), "KvShell::DetachSearchTable()\n  Search table is not attached.\n");
}

// Each side points to the other, so whichever goes first has to clear the pointer in the survivor.
// The table outlives one shell, is attached to a second, and is then destroyed before that one.
TEST(ShellSearchTableLink, DestroyingEitherSideDetachesTheOther) {
    auto table = std::make_unique<KvShellSearchTable>();
    {
        KvShell shell;
        shell.AttachSearchTable(table.get());
        EXPECT_EQ(table->shell, &shell);
    }
    EXPECT_EQ(table->shell, nullptr);
    KvShell shell;
    AddVertices(shell, {{0, 0, 0}});
    EXPECT_EQ(shell.AttachSearchTable(table.get()), 1);
    table.reset();
    EXPECT_EQ(shell.GetSearchTable(), nullptr);
}

// Saving reads the scratch values in list order and restoring writes them back by position, so the
// list mustn't gain, lose or reorder items in between.
TEST(ShellScratch, ScratchListsRoundTripInListOrder) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    AddPolygon(shell, {v[0], v[1], v[2]});
    AddPolygon(shell, {v[0], v[2], v[1]});
    shell.SetPolygonScratchAll(7);
    KvArray<int> saved;
    ASSERT_TRUE(shell.GetPolygonScratchList(saved));
    EXPECT_EQ(saved.GetN(), 2);
    EXPECT_EQ(saved[1], 7);
    v[1]->payload.Scratch() = 3;
    // A second array type, with four as its other parameter, shows that the calls aren't tied to
    // the default one.
    KvArray<int, 4> vs;
    ASSERT_TRUE(shell.GetVertexScratchList(vs));
    EXPECT_EQ(vs[1], 3);
    // Overwrites the values so that the 7 found below can only come from the restored list.
    shell.SetPolygonScratchAll(0);
    shell.SetPolygonScratchList(saved);
    EXPECT_EQ(shell.FindNextPolygon(nullptr)->payload.Scratch(), 7);
    vs[1] = 5;
    shell.SetVertexScratchList(vs);
    EXPECT_EQ(v[1]->payload.Scratch(), 5);
    KvShell empty;
    // An empty shell counts as success, and the array is cut to nothing, though it still held
    // three values.
    EXPECT_TRUE(empty.GetVertexScratchList(vs));
    EXPECT_EQ(vs.GetN(), 0);
}

TEST(ShellRepresentative, SetAndClearTheRepresentativeEntry) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}});
    EXPECT_TRUE(v[1]->payload.SetRepresentative(shell, v[0]));
    // The second call replaces the entry that the first one made, so the table, which is looked up
    // by the vertex's key, still has one element.
    EXPECT_TRUE(v[1]->payload.SetRepresentative(shell, v[1]));
    EXPECT_EQ(shell.representativeTable.nElement, 1);
    EXPECT_EQ(shell.representativeTable.FindElement(2), v[1]);
    // Setting null removes the entry instead of storing a null.
    EXPECT_TRUE(v[1]->payload.SetRepresentative(shell, nullptr));
    EXPECT_EQ(shell.representativeTable.FindElement(2), nullptr);
    // Leaves one entry in the table for the clean-up to remove.
    v[0]->payload.SetRepresentative(shell, v[1]);
    shell.CleanUp();
    EXPECT_EQ(shell.representativeTable.nElement, 0);
    EXPECT_EQ(shell.representativeTable.nBucket, 1);
}

TEST(ShellMemory, GarbageCollectionGivesBackEmptyBlocksOnly) {
    // The counter is shared by all pools in the process, so only differences from this value mean
    // anything.
    const int32_t before = KvNPreAllocListItem.load();
    {
        KvShell shell;
        std::vector<KvShellVertexHandle> v;
        for (int i = 0; i < 300; ++i) v.push_back(shell.AddVertex(KvVec3(i, 0, 0)));
        // 300 items in blocks of 128 take three blocks, the last of them partly filled with 44.
        EXPECT_EQ(KvNPreAllocListItem.load() - before, 3);
        // These 256 vertices are exactly the content of the first two blocks.
        for (int i = 0; i < 256; ++i) shell.DeleteVertex(v[static_cast<size_t>(i)]);
        // The freed items went to the end of the free list; two blocks are empty.
        EXPECT_EQ(shell.CollectGarbage(), 1);
        EXPECT_EQ(KvNPreAllocListItem.load() - before, 1);
        EXPECT_EQ(shell.GetNumVertex(), 44);
        KvVec3 p;
        // The last vertex is in the block that stays, and its data must not have moved.
        shell.GetVertexPosition(p, v[299]);
        EXPECT_EQ(p.x, 299);
    }
    EXPECT_EQ(KvNPreAllocListItem.load(), before);
}

// A shell that goes lets its pools' blocks go whole when they hold nothing
// but its items; a pool that also serves a list outside keeps the block of
// that list's item until the item goes.
TEST(ShellMemory, TeardownGivesBackEveryBlockUnlessAnItemLivesElsewhere) {
    for (const bool foreign : {false, true}) {
        SCOPED_TRACE(foreign ? "an item in a list outside" : "only the shell's items");
        const int32_t before = KvNPreAllocListItem.load();
        // Declared outside the inner scope so that the list outlives the shell whose pool it draws
        // from.
        std::optional<KvListContainer<KvShellVertex>> outside;
        {
            KvShell shell;
            std::vector<KvShellVertexHandle> v;
            for (int i = 0; i < 200; ++i) v.push_back(shell.AddVertex(KvVec3(i, i % 7, 0)));
            // Six corners live on the heap; polygons live, frozen and deleted.
            std::vector<KvShellPolygonHandle> p;
            // 33 polygons use the first 198 vertices, which leaves v[198] and v[199] unused, so
            // they can be deleted and frozen below.
            for (int i = 0; i + 6 <= 200; i += 6) p.push_back(shell.AddPolygon(6, &v[static_cast<size_t>(i)]));
            ASSERT_EQ(shell.FreezePolygon(p[1]), KVOK);
            ASSERT_EQ(shell.DeletePolygon(p[2]), KVOK);
            ASSERT_EQ(shell.FreezeVertex(v[199]), KVOK);
            ASSERT_EQ(shell.DeleteVertex(v[198]), KVOK);
            if (foreign) {
                outside.emplace(&shell.vertexAllocator);
                // This item comes from the shell's own pool but isn't in any of its lists, so the
                // teardown of the shell must not treat the block as its own.
                outside->Create()->payload.position = KvVec3(5, 6, 7);
            }
        }
        if (!foreign) {
            EXPECT_EQ(KvNPreAllocListItem.load(), before);
            continue;
        }
        // The outside item's block stays, and so does what it holds.
        EXPECT_EQ(KvNPreAllocListItem.load() - before, 1);
        EXPECT_EQ(outside->first->payload.position.z, 7);
        // Destroying the list ends its one item, and with it goes the last block, although the
        // shell is long gone.
        outside.reset();
        EXPECT_EQ(KvNPreAllocListItem.load(), before);
    }
}

TEST(ShellMemory, ExhaustionWhileCreatingGivesNullAndChangesNothing) {
    KvShell shell;
    // Makes the next allocation fail, which here is the block for the shell's first vertex.
    KvFailNextAllocations = 1;
    EXPECT_EQ(shell.AddVertex(KvVec3()), nullptr);
    // Put back to zero so that a request left over can't fail an allocation of the lines that
    // follow.
    KvFailNextAllocations = 0;
    EXPECT_EQ(shell.GetNumVertex(), 0);
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}});
    // The polygon's record can now come from the free list, so that the one failure asked for
    // below hits the block for the corners.
    shell.DeletePolygon(AddPolygon(shell, {v[0], v[1], v[2]}));  // the pool has a block now
    // A polygon of more than four corners needs a heap block for its list.
    KvFailNextAllocations = 1;
    // Keeps whatever the failure prints out of the test output; its text isn't checked.
    testing::internal::CaptureStdout();
    KvShellPolygonHandle p = AddPolygon(shell, {v[0], v[1], v[2], v[3], v[4]});
    testing::internal::GetCapturedStdout();
    KvFailNextAllocations = 0;
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(shell.GetNumPolygon(), 0);
    // The record was given back and the corners weren't counted, or were released again.
    EXPECT_EQ(shell.GetVertexReferenceCount(v[0]), 0);
}

// Adding returns 1 for an item that is new to the store and 0 for one it already holds. An edge is
// the same from either end, so v[2] to v[0] and v[0] to v[2] are one entry.
TEST(ShellStores, StoresRememberItemsByKey) {
    KvShell shell;
    auto v = AddVertices(shell, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    auto p = AddPolygon(shell, {v[0], v[1], v[2]});
    KvShellVertexStore vs(&shell);
    KvShellPolygonStore ps(&shell);
    KvShellEdgeStore es(&shell);
    EXPECT_EQ(vs.AddVertex(v[1]), 1);
    EXPECT_EQ(vs.AddVertex(v[1]), 0);
    EXPECT_EQ(vs.IsIncluded(v[1]), 1);
    EXPECT_EQ(vs.IsIncluded(v[0]), 0);
    // This form takes a count and an array of handles, here an array of one.
    EXPECT_EQ(ps.AddPolygon(1, &p), 1);
    EXPECT_EQ(ps.IsIncluded(p), 1);
    EXPECT_EQ(ps.DeletePolygon(p), 1);
    EXPECT_EQ(ps.IsIncluded(p), 0);
    EXPECT_EQ(es.AddEdge(v[2], v[0]), 1);
    EXPECT_EQ(es.AddEdge(v[0], v[2]), 0);
    EXPECT_EQ(es.IsIncluded(KvShellEdgeStore::Edge{{v[0], v[2]}}), 1);
    EXPECT_EQ(es.IsIncluded(v[0], v[1]), 0);
    vs.CleanUp();
    EXPECT_EQ(vs.IsIncluded(v[1]), 0);
}

// A store needs its shell to turn handles into keys. Without one, each call answers 0 and names
// itself in the message, so a caller who only looks at the result can't tell this from "not
// included".
TEST(ShellStores, StoresWithoutAShellAnswerZeroWithTheirName) {
    KvShellVertexStore vs;
    KvShellPolygonStore ps;
    KvShellEdgeStore es;
    const std::vector<std::pair<std::string, std::function<int()>>> cases = {
        {"KvShellVertexStore::AddVertex", [&] { return vs.AddVertex(nullptr); }},
        {"KvShellVertexStore::IsIncluded", [&] { return vs.IsIncluded(nullptr); }},
        {"KvShellPolygonStore::AddPolygon", [&] { return ps.AddPolygon(nullptr); }},
        {"KvShellPolygonStore::DeletePolygon", [&] { return ps.DeletePolygon(nullptr); }},
        {"KvShellPolygonStore::IsIncluded", [&] { return ps.IsIncluded(nullptr); }},
        {"KvShellEdgeStore::AddEdge", [&] { return es.AddEdge(nullptr, nullptr); }},
        {"KvShellEdgeStore::IsIncluded", [&] { return es.IsIncluded(nullptr, nullptr); }},
    };
    for (const auto& [name, call] : cases) {
        StdoutCapture cap;
        EXPECT_EQ(call(), 0) << name;
        EXPECT_EQ(cap.Take(), name + "\n  KvShell hasn't been set!\n");
    }
}

}  // namespace
