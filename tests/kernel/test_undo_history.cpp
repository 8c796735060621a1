// Undo history: serials, marks, discarding either side, pruning a deleted
// shell's records, and what each record kind does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/constants.h"
#include "kernel/shell_group.h"
#include "kernel/undo.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

using kvtest::KernelOutput;
using kvtest::KernelTest;

// A record that writes what happens to it into a shared log.
class LoggingRecord : public JdShellUndo {
public:
    // The record keeps a bare pointer to the log and does not own it, so the log has to outlive
    // the record, including its release.
    LoggingRecord(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
    int Undo(JdShellGroup& g) override { return Note(g, "undo"); }
    int Redo(JdShellGroup& g) override { return Note(g, "redo"); }
    int ReleaseOnUndoClear(JdShellGroup& g) override { return Note(g, "undo-release"); }
    int ReleaseOnRedoClear(JdShellGroup& g) override { return Note(g, "redo-release"); }

private:
    // The ownership test comes first: with a group that does not own the record's shell the method
    // returns 0 and leaves the log untouched. Otherwise it appends a line such as "b undo" and
    // returns 1, the success value of all four callbacks.
    int Note(JdShellGroup& g, const char* what) {
        if (!Own(g)) return 0;
        log_->push_back(name_ + " " + what);
        return 1;
    }
    std::vector<std::string>* log_;
    std::string name_;
};

class UndoHistoryTest : public KernelTest {
protected:
    // The records write into `log`, which goes before the group does.
    void TearDown() override { group.ClearUndoHistory(); }
    // Returns the record so that a test can compare it with the list pointers or read its serial.
    // The tests never delete it themselves, as it belongs to the history once added.
    LoggingRecord* Log(const std::string& name, JdShellHandle target = nullptr) {
        return Add(new LoggingRecord(&log, name), target);
    }
    // Members of a derived class are destroyed before those of its base, so this vector is gone by
    // the time the group in the base is destroyed. Clearing the history in TearDown lets the
    // release callbacks write while the log still exists.
    std::vector<std::string> log;
};

TEST_F(UndoHistoryTest, SerialsOfSingleEditsAndGroups) {
    struct Row {
        const char* step;
        std::vector<int32_t> serials;
    };
    const Row rows[] = {
        {"three single edits", {0, 1, 2}},
        {"a group of three", {3, 3, 3}},
        {"the next single edit", {4}},
        {"a single edit after an empty group", {6}},
        {"nested groups", {7, 7, 7}},
        {"after the nested groups", {8}},
    };
    // The nested groups need a variable each: the inner BeginUndoGroup would otherwise overwrite
    // the value that the outer EndUndoGroup has to get back.
    int32_t saved = 0, inner = 0;
    std::vector<std::vector<int32_t>> got(6);
    // Reads the serial back after the record was added, because the group assigns it at that
    // point.
    auto add = [&](size_t row) { got[row].push_back(Log("r")->serial); };
    for (int i = 0; i < 3; ++i) add(0);
    // The three records in the group share serial 3, and the edit after the group gets 4.
    group.BeginUndoGroup(saved);
    for (int i = 0; i < 3; ++i) add(1);
    group.EndUndoGroup(saved);
    add(2);
    // A group without records still uses up a serial: the edit before it has 4, the empty group
    // takes 5, and the next edit gets 6.
    group.BeginUndoGroup(saved);
    group.EndUndoGroup(saved);
    add(3);
    group.BeginUndoGroup(saved);
    add(4);
    // The inner pair neither starts a new serial nor closes the outer group. Records added before,
    // inside and after it all get 7, and 8 follows once the outer group has ended.
    group.BeginUndoGroup(inner);
    add(4);
    group.EndUndoGroup(inner);
    add(4);
    group.EndUndoGroup(saved);
    add(5);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(got[i], rows[i].serials) << rows[i].step;
}

TEST_F(UndoHistoryTest, AddingAfterUndoDiscardsTheRedoSideForGood) {
    KvShell& shl = shell->shl;
    KvShellVertexHandle v = shl.AddVertex(KvVec3(5, 5, 0));
    // The vertex is recorded before the polygon that uses it. Undo runs backwards, so the polygon
    // is frozen first and the vertex is no longer in use when its turn comes.
    Add(new JdShellUndoInsertVertex(v));
    const KvShellVertexHandle corners[3] = {v, grid.At(0, 0), grid.At(0, 1)};
    KvShellPolygonHandle p = shl.AddPolygon(3, corners);
    Add(new JdShellUndoInsertPolygon(p));
    // Attributes and an extra record are attached so that the lists checked below have something
    // to lose when the frozen items are deleted.
    shell->GetVertexAttrib(v, 1);
    JdShellPolygonAttrib* attrib = shell->GetPolygonAttrib(p, 1);
    attrib->extra = shell->polygonExtraList.Create();

    // Mark 0 lies before the first record, so everything is undone. The inserted items are frozen,
    // not deleted, since a redo would still need them.
    EXPECT_EQ(group.UndoToMark(0), 1);
    EXPECT_EQ(shl.frozenPolygonList.GetN(), 1);
    EXPECT_EQ(shl.frozenVertexList.GetN(), 1);
    EXPECT_EQ(group.undoTail, nullptr);

    // Adding a record while a redo side exists releases that side. The vertex and polygon, which
    // nothing can bring back now, are deleted together with their attributes and the extra record.
    auto* last = Log("last");
    EXPECT_EQ(shl.frozenPolygonList.GetN(), 0);
    EXPECT_EQ(shl.frozenVertexList.GetN(), 0);
    EXPECT_EQ(shell->vertexAttribList.GetN(), 0);
    EXPECT_EQ(shell->polygonAttribList.GetN(), 0);
    EXPECT_EQ(shell->polygonExtraList.GetN(), 0);
    // Everything before it was on the redo side, so the new record is both ends of the list and
    // has no predecessor.
    EXPECT_EQ(group.undoListHead, last);
    EXPECT_EQ(group.undoTail, last);
    EXPECT_EQ(group.redoHead, nullptr);
    EXPECT_EQ(last->prev, nullptr);
    EXPECT_EQ(History().size(), 1u);
}

TEST_F(UndoHistoryTest, RedoSideIsReleasedInTheOrderItWasUndone) {
    Log("a");
    const JdShellUndoMark mark = group.GetUndoMark();
    Log("b");
    Log("c");
    EXPECT_EQ(group.UndoToMark(mark), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"c undo", "b undo"}));
    // Drops the undo entries so that the next comparison sees just the release calls.
    log.clear();
    group.ClearRedoList();
    // With the list a, b, c the redo side starts at b, yet c is released first: the walk goes from
    // the end of the list back to the redo head.
    EXPECT_EQ(log, (std::vector<std::string>{"c redo-release", "b redo-release"}));
    EXPECT_EQ(History().size(), 1u);
    // The link from the last kept record has to be cut, or it would still point at the released b.
    EXPECT_EQ(group.undoTail->next, nullptr);
}

TEST_F(UndoHistoryTest, ClearingTheRedoSideOfAFullyUndoneHistoryEmptiesIt) {
    Log("a");
    Log("b");
    // Now no record is left on the undo side, so clearing the redo side must reset the head of the
    // whole list and not just the redo head.
    group.UndoToMark(0);
    group.ClearRedoList();
    EXPECT_EQ(group.undoListHead, nullptr);
    EXPECT_EQ(group.redoHead, nullptr);
    // Adding to the emptied history shows that the list pointers were left in a state that a new
    // record can start from.
    auto* next = Log("c");
    EXPECT_EQ(group.undoListHead, next);
    EXPECT_EQ(History().size(), 1u);
}

TEST_F(UndoHistoryTest, ClearUndoListKeepsTheRedoSide) {
    Log("a");
    Log("b");
    const JdShellUndoMark mark = group.GetUndoMark();
    auto* c = Log("c");
    auto* d = Log("d");
    group.UndoToMark(mark);
    log.clear();
    // The undo side is released from the newest record to the oldest, so b comes before a. The
    // redo side, c and d, must stay linked.
    group.ClearUndoList();
    EXPECT_EQ(log, (std::vector<std::string>{"b undo-release", "a undo-release"}));
    // The first redo record becomes the head of the list. Its back link is cut because a and b no
    // longer exist, and the tail is null as there is nothing left to undo.
    EXPECT_EQ(group.undoListHead, c);
    EXPECT_EQ(group.redoHead, c);
    EXPECT_EQ(c->prev, nullptr);
    EXPECT_EQ(c->next, d);
    EXPECT_EQ(group.undoTail, nullptr);
    // This clears the remaining redo side as well, which ClearUndoList left alone.
    EXPECT_EQ(group.ClearUndoHistory(), 1);
    EXPECT_EQ(group.undoListHead, nullptr);
}

TEST_F(UndoHistoryTest, UndoToMarkTable) {
    struct Case {
        const char* name;
        int records;           // records added before the mark is taken
        int after;             // records added after it
        bool discardTheMark;   // undo the marked record and add others that reuse memory
        int expectResult;
        int expectLeft;        // records left on the undo side
    };
    // The number left equals the records added before the mark, except in the last row. There the
    // marked record no longer exists, so the call undoes everything and returns 0. A mark at the
    // current tail counts as found although nothing needs undoing.
    const Case cases[] = {
        {"current tail", 3, 0, false, 1, 3},
        {"from before everything", 0, 3, false, 1, 0},
        {"in the middle", 2, 2, false, 1, 2},
        {"of a discarded record", 2, 0, true, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The rows share one group, so a row must not start with records left by the one before.
        group.ClearUndoHistory();
        for (int i = 0; i < k.records; ++i) Log("x");
        const JdShellUndoMark mark = group.GetUndoMark();
        for (int i = 0; i < k.after; ++i) Log("y");
        if (k.discardTheMark) {
            // The smaller mark is older than the marked record, which therefore moves to the redo
            // side and is then released by ClearRedoList.
            group.UndoToMark(mark - 1);
            group.ClearRedoList();
            // Many new records, so freed record memory is handed out again.
            for (int i = 0; i < 10000; ++i) Log("z");
        }
        const int result = group.UndoToMark(mark);
        EXPECT_EQ(result, k.expectResult);
        int left = 0;
        // Walking back from the tail counts the undo side alone; undone records lie after the
        // tail.
        for (JdShellUndo* r = group.undoTail; r; r = r->prev) ++left;
        EXPECT_EQ(left, k.expectLeft);
        // The entries are not compared in this test, and the row with 10000 records leaves many of
        // them.
        log.clear();
    }
}

TEST_F(UndoHistoryTest, UndoToAMarkNewerThanTheTailUndoesAll) {
    Log("a");
    Log("b");
    const JdShellUndoMark mark = group.GetUndoMark();
    group.UndoToMark(0);
    // Adding c discards a and b from the redo side, and with them the record at which the mark was
    // taken.
    Log("c");
    // A result of 0 does not mean that nothing happened: the mark is not found, but c has been
    // undone on the way, as the null tail shows.
    EXPECT_EQ(group.UndoToMark(mark), 0);
    EXPECT_EQ(group.undoTail, nullptr);
}

TEST_F(UndoHistoryTest, DeleteShellPrunesItsRecordsAndKeepsTheSplit) {
    JdShellHandle other = group.CreateShell(nullptr);
    // The two shells' records alternate so that pruning has to remove the head of the list, one
    // from the middle, the first redo record and the last record.
    Log("s1", shell);
    Log("o1", other);
    Log("s2", shell);
    Log("o2", other);
    const JdShellUndoMark mark = group.GetUndoMark();
    Log("s3", shell);
    Log("o3", other);
    Log("s4", shell);
    group.UndoToMark(mark);  // redo side: s3, o3, s4
    // The list s1, o1, s2, o2 | s3, o3, s4 shrinks to o1, o2 | o3, where the bar is the border
    // between undo and redo. Both pointers beside the bar may have to move to a surviving
    // neighbour.
    EXPECT_EQ(group.DeleteShell(shell, 1), 1);
    std::vector<std::string> names;
    log.clear();
    // Calling Redo on the records directly is a way to log their names in list order. It does not
    // move the border between the undo and redo sides.
    for (JdShellUndo* r = group.undoListHead; r; r = r->next) r->Redo(group);
    EXPECT_EQ(log, (std::vector<std::string>{"o1 redo", "o2 redo", "o3 redo"}));
    ASSERT_NE(group.undoTail, nullptr);
    ASSERT_NE(group.redoHead, nullptr);
    // The two sides must be linked in both directions across the border, as s3, the former redo
    // head between them, is gone.
    EXPECT_EQ(group.undoTail->next, group.redoHead);
    EXPECT_EQ(group.redoHead->prev, group.undoTail);
    EXPECT_EQ(group.undoListHead->prev, nullptr);
    log.clear();
    // The pruned history still works: the undo side holds o1 and o2, and o3 is not undone a second
    // time.
    group.UndoToMark(0);
    EXPECT_EQ(log, (std::vector<std::string>{"o2 undo", "o1 undo"}));
}

TEST_F(UndoHistoryTest, ForeignShellsAreRefusedByAddUndoAndByRecords) {
    JdShellGroup otherGroup;
    JdShellHandle foreign = otherGroup.CreateShell(nullptr);
    {
        KernelOutput out;
        // The handle is valid in the other group, but a group accepts records only for its own
        // shells. It prints the message, returns 0 and leaves the list empty.
        EXPECT_EQ(group.AddUndo(new LoggingRecord(&log, "f"), foreign), 0);
        EXPECT_EQ(out.Take(), kvtest::kForeignShellLines);
    }
    EXPECT_EQ(group.undoListHead, nullptr);
    // A record must name a shell, so a null target is refused as well.
    EXPECT_EQ(group.AddUndo(new LoggingRecord(&log, "n"), nullptr), 0);

    // A record run with a group its shell does not belong to does nothing.
    auto* mine = Log("m");
    KernelOutput out;
    EXPECT_EQ(mine->Undo(otherGroup), 0);
    EXPECT_EQ(out.Take(), kvtest::kForeignShellLines);
    // Note returns before it writes when the ownership test fails, so the refused call has left no
    // entry.
    EXPECT_TRUE(log.empty());
}

// ---- record kinds ----

class UndoKindTest : public KernelTest {
protected:
    // Undoes back to the mark and checks the old state; redoes the undone
    // records in their order and checks the new state; then undoes them
    // again so that the shell matches its history (all on the redo side).
    template <typename Check>
    void RoundTrip(JdShellUndoMark before, Check check) {
        // The edits must already be made and recorded when this helper is called. The check gets 0
        // for the old state and 1 for the new one, matching the index of the value pairs in the
        // records. A failed ASSERT leaves just this helper; the calling test goes on.
        ASSERT_EQ(group.UndoToMark(before), 1);
        check(0);
        JdShellUndo* last = nullptr;
        // The records are run directly, so the group's own pointers stay where they are and it
        // still regards them as undone.
        for (JdShellUndo* r = group.redoHead; r; r = r->next) {
            EXPECT_EQ(r->Redo(group), 1) << r->GetClassName();
            last = r;
        }
        check(1);
        // Runs from the last record back to the redo head and stops there. Following the back link
        // further would undo records older than the mark.
        for (JdShellUndo* r = last; r; r = r == group.redoHead ? nullptr : r->prev) r->Undo(group);
    }
    KvShell& shl() { return shell->shl; }
};

TEST_F(UndoKindTest, EveryKindNamesItsClass) {
    // These records are never added to a group, so the test deletes them itself. Their order
    // matters, because some names are checked by index below.
    std::vector<JdShellUndo*> all = {
        new JdShellUndoInsertVertex, new JdShellUndoInsertPolygon, new JdShellUndoDeleteVertex,
        new JdShellUndoDeletePolygon, new JdShellUndoAddMultiVertexPolygon, new JdShellUndoDeleteMultiVertexPolygon,
        new JdShellUndoModifyPolygon, new JdShellUndoModifyVertexPosition, new JdShellUndoInvertPolygon,
        new JdShellUndoSetNormalOfPolygon, new JdShellUndoSetColorOfPolygon, new JdShellUndoChangePolygonFlag,
        new JdShellUndoSetNoShadingPolygon, new JdShellUndoSetPolygonTransparency, new JdShellUndoSetVertexNodeConst,
        new JdShellUndoSetPolygonElemSize, new JdShellUndoSetPolygonThickness, new JdShellUndoAddConstEdge,
        new JdShellUndoDeleteConstEdge, new JdShellUndoModifyConstEdgeVtList, new JdShellUndoModifyConstEdge,
        new JdShellUndoModifyConstEdgeLabel, new JdShellUndoAddFaceGroup, new JdShellUndoDeleteFaceGroup,
        new JdShellUndoModifyFaceGroup, new JdShellUndoSetFaceGroupPolygon, new JdShellUndoSetFgFluidLayerInfo,
        new JdShellUndoAddFaceGroupPolygon, new JdShellUndoRemoveFaceGroupPolygon,
        new JdShellUndoAddFaceGroupToFrontBackPair, new JdShellUndoAddFaceGroupToVolume};
    EXPECT_EQ(all.size(), 31u);
    std::vector<std::string> names;
    for (JdShellUndo* r : all) {
        names.push_back(r->GetClassName());
        delete r;
    }
    EXPECT_EQ(names[0], "JdShellUndoInsertVertex");
    EXPECT_EQ(names[19], "JdShellUndoModifyConstEdgeVtList");
    EXPECT_EQ(names[30], "JdShellUndoAddFaceGroupToVolume");
    // Searching backwards from position 0 can match at the start of the string alone, so this
    // tests the prefix.
    for (const std::string& n : names) EXPECT_EQ(n.rfind("JdShellUndo", 0), 0u) << n;
    // The base class can be created and gives the defaults: the name "Unknown" and an Undo that
    // reports failure. A kind without its own override would show up through these.
    JdShellUndo base;
    EXPECT_STREQ(base.GetClassName(), "Unknown");
    EXPECT_EQ(base.Undo(group), 0);
}

TEST_F(UndoKindTest, DeletedVerticesAndPolygonsComeBackAndGoForGoodWhenDiscarded) {
    KvShellPolygonHandle p = grid.polygon[0];
    KvShellVertexHandle lone = shl().AddVertex(KvVec3(9, 9, 9));
    // The size is a value to look for later: it has to survive freezing and melting, and must go
    // when the polygon is deleted for good.
    shell->GetPolygonAttrib(p, 1)->elemSize = 2.0;
    const JdShellUndoMark mark = group.GetUndoMark();
    // A deletion is made by freezing the item first and recording it afterwards. The handle stays
    // usable, which lets the record bring the same polygon back.
    shl().FreezePolygon(p);
    Add(new JdShellUndoDeletePolygon(p));
    shl().FreezeVertex(lone);
    Add(new JdShellUndoDeleteVertex(lone));
    // The new state is the deleted one, so the frozen test returns the same number as the
    // argument: 0 after undo, 1 after redo.
    RoundTrip(mark, [&](int which) {
        EXPECT_EQ(shl().IsFrozenPolygon(p), which);
        EXPECT_EQ(lone->container == &shl().frozenVertexList, which == 1);
    });
    group.ClearRedoList();  // taken back for good: both stay
    EXPECT_EQ(shl().IsFrozenPolygon(p), 0);
    // The 16 grid vertices and the lone one.
    EXPECT_EQ(shl().GetNumVertex(), 17);
    EXPECT_EQ(shell->GetPolygonAttrib(p, 0)->elemSize, 2.0);

    shl().FreezePolygon(p);
    Add(new JdShellUndoDeletePolygon(p));
    // Releasing the same kind of record from the undo side has the opposite effect: the deletion
    // can no longer be undone, so the frozen polygon and its attributes are deleted.
    group.ClearUndoList();  // the deletion stays for good
    EXPECT_EQ(shl().frozenPolygonList.GetN(), 0);
    EXPECT_EQ(shell->polygonAttribList.GetN(), 0);
}

TEST_F(UndoKindTest, MultiVertexPolygonRecordsOrderPolygonsAroundVertices) {
    auto* add = new JdShellUndoAddMultiVertexPolygon;
    KvShellVertexHandle v[3];
    // The three points lie on one line, which does not matter here because the test looks at use
    // and freezing, not at shape.
    for (int i = 0; i < 3; ++i) v[i] = shl().AddVertex(KvVec3(10 + i, 0, 0));
    KvShellPolygonHandle p = shl().AddPolygon(3, v);
    add->vertices.Set(3, v);
    add->polygons.Set(1, &p);
    // The mark may be taken after the polygon was made, because it is a position among the
    // records; the edit counts as later once its record is added.
    const JdShellUndoMark mark = group.GetUndoMark();
    Add(add);
    // Freezing the vertices before the polygon would fail: they are in use.
    RoundTrip(mark, [&](int which) {
        EXPECT_EQ(shl().frozenVertexList.GetN(), which == 0 ? 3 : 0);
        EXPECT_EQ(shl().IsFrozenPolygon(p), which == 0 ? 1 : 0);
    });
}

TEST_F(UndoKindTest, ShellValueRecords) {
    KvShellPolygonHandle p = grid.polygon[1];
    KvShellVertexHandle v = grid.vertex[5];
    const JdShellUndoMark mark = group.GetUndoMark();
    int32_t saved = 0;
    // The five records below form one group, and each value is kept as a pair with the old one at
    // index 0 and the new one at index 1.
    group.BeginUndoGroup(saved);

    auto* modify = new JdShellUndoModifyPolygon;
    modify->polygon = p;
    // This must list the real corners of the polygon, because undo writes it back. The new list
    // inserts the corner (2, 2), so the record has to cope with a change from three corners to
    // four.
    const std::vector<KvShellVertexHandle> before = {grid.At(0, 0), grid.At(1, 1), grid.At(1, 0)};
    const std::vector<KvShellVertexHandle> after = {grid.At(0, 0), grid.At(1, 1), grid.At(2, 2), grid.At(1, 0)};
    modify->vertexList[0].Set(3, before.data());
    modify->vertexList[1].Set(4, after.data());
    shl().ModifyPolygon(p, 4, after.data());
    Add(modify);

    auto* move = new JdShellUndoModifyVertexPosition;
    move->vertex = v;
    // The old position has to be read before the vertex is moved, or undo would write back the new
    // one.
    shl().GetVertexPosition(move->position[0], v);
    move->position[1] = KvVec3(7, 7, 7);
    shl().ModifyVertexPosition(v, move->position[1]);
    Add(move);

    auto* normal = new JdShellUndoSetNormalOfPolygon;
    normal->polygons.Append(p);
    normal->normals[0].Append(KvVec3());
    normal->normals[1].Append(KvVec3(0, 0, 1));
    shl().SetNormalOfPolygon(p, KvVec3(0, 0, 1));
    Add(normal);

    auto* color = new JdShellUndoSetColorOfPolygon;
    color->polygons.Append(p);
    KvColor oldColor, newColor;
    // As with the position, the old colour is read before it is replaced.
    shl().GetColorOfPolygon(oldColor, p);
    newColor = KvBlueColor();
    color->colors[0].Append(oldColor);
    color->colors[1].Append(newColor);
    shl().SetColorOfPolygon(p, newColor);
    Add(color);

    auto* invert = new JdShellUndoInvertPolygon;
    invert->polygons.Append(grid.polygon[2]);
    // The inversion record holds the polygon but no corner lists, as reversing the order twice
    // restores it. The original order is therefore kept here for the check at the end.
    const std::vector<KvShellVertexHandle> original = {grid.At(0, 1), grid.At(0, 2), grid.At(1, 2)};
    shl().InvertPolygon(grid.polygon[2]);
    Add(invert);
    group.EndUndoGroup(saved);

    RoundTrip(mark, [&](int which) {
        int64_t n = 0;
        const KvShellVertexHandle* list = nullptr;
        shl().GetVertexListOfPolygon(n, list, p);
        EXPECT_EQ(std::vector<KvShellVertexHandle>(list, list + n), which ? after : before);
        KvVec3 at;
        shl().GetVertexPosition(at, v);
        // The records are read through the raw pointers from above. They are still valid because
        // undo moves records to the redo side without releasing them.
        EXPECT_EQ(at, move->position[which]);
        EXPECT_EQ(shl().GetNormalOfPolygon(p), normal->normals[which][0]);
        KvColor c;
        shl().GetColorOfPolygon(c, p);
        EXPECT_EQ(c.r, color->colors[which][0].r);
        EXPECT_EQ(c.b, color->colors[which][0].b);
    });
    // Undone again: the inversion is taken back too.
    int64_t n = 0;
    const KvShellVertexHandle* list = nullptr;
    shl().GetVertexListOfPolygon(n, list, grid.polygon[2]);
    EXPECT_EQ(std::vector<KvShellVertexHandle>(list, list + n), original);
}

TEST_F(UndoKindTest, FlagWordRecords) {
    KvShellPolygonHandle p = grid.polygon[3];
    KvShellVertexHandle v = grid.vertex[2];
    // References into the live flag words let each row set a start value directly and see which
    // bits a record changes.
    int32_t& pw = p->payload.attribute[JD_SHELL_FLAG_WORD];
    int32_t& vw = v->payload.attribute[JD_SHELL_FLAG_WORD];
    struct Case {
        const char* name;
        JdShellUndo* record;
        int32_t* word;
        int32_t start, undone, redone;
    };
    // The record arguments are the item, the old value and the new value. The whole-word record
    // replaces all bits, so 0x77 becomes 0x30. The others change their own bits: no shading uses
    // bit 0, so 0x100 becomes 0x101, and the value 2 leaves the bit clear. Transparency keeps the
    // low byte of its value and puts it in bits 8 to 15, so 0x1FF turns 0x3 into 0xFF03. The node
    // constraint uses bit 1, so 0x5 becomes 0x7.
    const Case cases[] = {
        {"whole word", new JdShellUndoChangePolygonFlag(p, 0x30, 0x41), &pw, 0x77, 0x30, 0x41},
        {"no shading", new JdShellUndoSetNoShadingPolygon(p, 1, 2), &pw, 0x100, 0x101, 0x100},
        {"transparency", new JdShellUndoSetPolygonTransparency(p, 0x1FF, 0x12), &pw, 0x3, 0xFF03, 0x1203},
        {"node constraint", new JdShellUndoSetVertexNodeConst(v, 1, 0), &vw, 0x5, 0x7, 0x5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        *k.word = k.start;
        Add(k.record);
        // The change itself was never made, so undo starts from an arbitrary word. This shows that
        // the records write their stored values without relying on the current ones.
        EXPECT_EQ(k.record->Undo(group), 1);
        EXPECT_EQ(*k.word, k.undone);
        EXPECT_EQ(k.record->Redo(group), 1);
        EXPECT_EQ(*k.word, k.redone);
    }
    // Handles of another shell are refused by the shell, null ones silently.
    KvShell elsewhere;
    KvShellVertexHandle stranger = elsewhere.AddVertex(KvVec3());
    // The record belongs to this shell and passes the ownership test; it is the vertex inside it
    // that comes from elsewhere, and the shell refuses that on lookup.
    auto* foreign = Add(new JdShellUndoSetVertexNodeConst(stranger, 1, 1));
    auto* none = Add(new JdShellUndoChangePolygonFlag(nullptr, 1, 1));
    KernelOutput out;
    EXPECT_EQ(foreign->Undo(group), 0);
    EXPECT_EQ(none->Undo(group), 0);
    // One message for two failed calls: it comes from the foreign vertex, and the null polygon
    // adds nothing.
    EXPECT_EQ(out.Take(), "KvShell::GetVertex()\n  Trying to access to a vertex by a handle for another shell!!\n");
    EXPECT_EQ(stranger->payload.attribute[JD_SHELL_FLAG_WORD], 0);
}

TEST_F(UndoKindTest, PolygonAttributeRecordsNeedTheRecord) {
    KvShellPolygonHandle with = grid.polygon[4];
    KvShellPolygonHandle without = grid.polygon[5];
    // With 1 as the second argument the attribute record is created if missing; with 0, as used
    // further down, it is looked up without being created.
    shell->GetPolygonAttrib(with, 1)->elemSize = 3.0;
    auto* size = Add(new JdShellUndoSetPolygonElemSize(with, 1.5, 3.0));
    auto* thick = Add(new JdShellUndoSetPolygonThickness(with, 0.25, 0.5));
    // This polygon has no attribute record. Undo must fail with 0 and must not create one just to
    // hold the old value.
    auto* missing = Add(new JdShellUndoSetPolygonElemSize(without, 1.0, 2.0));
    EXPECT_EQ(size->Undo(group), 1);
    EXPECT_EQ(shell->GetPolygonAttrib(with, 0)->elemSize, 1.5);
    EXPECT_EQ(thick->Redo(group), 1);
    EXPECT_EQ(shell->GetPolygonAttrib(with, 0)->thickness, 0.5);
    EXPECT_EQ(missing->Undo(group), 0);
    EXPECT_EQ(shell->GetPolygonAttrib(without, 0), nullptr);
}

TEST_F(UndoKindTest, ConstEdgeRecords) {
    KvShellConstEdgeContainer& ces = shell->constEdge;
    const JdShellUndoMark start = group.GetUndoMark();
    const KvShellVertexHandle chain[3] = {grid.At(0, 0), grid.At(0, 1), grid.At(0, 2)};
    KvShellConstEdgeHandle a = shell->AddConstEdge(3, chain, 0);
    // The second edge takes the last two vertices of the chain, so both const-edges run along the
    // piece from (0, 1) to (0, 2).
    KvShellConstEdgeHandle b = shell->AddConstEdge(2, chain + 1, 0);
    auto* add = new JdShellUndoAddConstEdge;
    add->items.Append(a);
    add->items.Append(b);
    Add(add);
    // The history gets two stopping points: this one undoes the changes but keeps the const-edges,
    // while the earlier one also undoes their addition.
    const JdShellUndoMark added = group.GetUndoMark();

    auto* list = new JdShellUndoModifyConstEdgeVtList;
    list->constEdge = a;
    list->vertexList[0].Set(3, chain);
    const KvShellVertexHandle ring[3] = {grid.At(1, 0), grid.At(1, 1), grid.At(2, 1)};
    list->vertexList[1].Set(3, ring);
    // The old loop value is left at its default, which stands for the open chain. The new value 1
    // closes the ring from its last vertex to its first.
    list->loop[1] = 1;
    shell->SetConstEdgeVtList(a, 3, ring, 1);
    Add(list);

    auto* values = new JdShellUndoModifyConstEdge;
    // The old values stay at their defaults, which fit an edge whose flags and size have not been
    // set yet.
    values->constEdge = a;
    values->noBubble[1] = 1;
    values->flag[1] = 3;
    values->elemSize[1] = 0.5;
    shell->SetConstEdgeNoBubbleFlag(a, 1);
    shell->SetConstEdgeFlag(a, 3);
    shell->SetConstEdgeElemSize(a, 0.5);
    Add(values);

    auto* label = new JdShellUndoModifyConstEdgeLabel;
    label->constEdge = a;
    label->label[1].Set("ridge");
    shell->SetConstEdgeLabel(a, "ridge");
    Add(label);

    auto* remove = new JdShellUndoDeleteConstEdge;
    remove->items.Append(b);
    // Deleting means freezing here too, so that undo can bring back the same handle.
    shell->FreezeConstEdge(b);
    Add(remove);

    // Takes back four records, newest first: the deletion, the label, the values and the vertex
    // list.
    ASSERT_EQ(group.UndoToMark(added), 1);
    EXPECT_EQ(ces.IsValidConstEdgeHandle(b), 1);
    EXPECT_EQ(ces.IsSameVertexList(a, 3, chain, 0), 1);
    EXPECT_EQ(shell->IsLiveConstEdge(a), 1);
    // With the old chain restored, no const-edge may be found along the ring any more, so its
    // vertex table entries must have gone too.
    EXPECT_EQ(shell->constEdge.IsEdgePieceConstrained(shell->shl, ring[0], ring[1]), 0);
    EXPECT_EQ(shell->GetConstEdgeNoBubbleFlag(a), 0);
    EXPECT_EQ(shell->GetConstEdgeFlag(a), 0u);
    EXPECT_EQ(shell->GetConstEdgeElemSize(a), 0.0);
    EXPECT_STREQ(shell->GetConstEdgeLabel(a), "");
    // The records are redone directly, so the shell has the new state while the group still counts
    // these four as undone.
    for (JdShellUndo* r = group.redoHead; r; r = r->next) EXPECT_EQ(r->Redo(group), 1) << r->GetClassName();
    EXPECT_EQ(ces.IsSameVertexList(a, 3, ring, 1), 1);
    EXPECT_EQ(shell->constEdge.IsEdgePieceConstrained(shell->shl, ring[2], ring[0]), 0);  // flag bit 0 now set
    // As the last vertex of a closed ring it has two neighbours, ring[1] and ring[0]; in an open
    // chain it would have one.
    EXPECT_EQ(ces.GetNumConstEdgeConnectedVertex(shell->shl, ring[2]), 2);
    EXPECT_EQ(shell->GetConstEdgeElemSize(a), 0.5);
    EXPECT_STREQ(shell->GetConstEdgeLabel(a), "ridge");
    EXPECT_EQ(ces.IsFrozenConstEdgeHandle(b), 1);

    // Undoing the addition freezes both; discarding it deletes them for good.
    ASSERT_EQ(group.UndoToMark(start), 1);
    EXPECT_EQ(ces.GetNumConstEdge(), 0);
    // Only the addition was still on the undo side, so it was undone alone. The second edge had
    // already been frozen by the direct redo of its deletion, and the undo still succeeds with
    // both edges frozen.
    EXPECT_EQ(ces.frozenList.GetN(), 2);
    group.ClearRedoList();
    EXPECT_EQ(ces.frozenList.GetN(), 0);
    // The vertex table must not keep entries for the deleted const-edges.
    EXPECT_EQ(ces.vertexTable.nElement, 0);
}

TEST_F(UndoKindTest, FaceGroupRecords) {
    const JdShellUndoMark start = group.GetUndoMark();
    JdShellFaceGroupHandle fg = shell->AddFaceGroup(2, grid.polygon.data(), 4);
    auto* add = new JdShellUndoAddFaceGroup;
    add->items.Append(fg);
    Add(add);
    const JdShellUndoMark added = group.GetUndoMark();

    auto* modify = new JdShellUndoModifyFaceGroup;
    // The old values are left at their defaults, which must match the new face group; undo writes
    // them back and the check for the old state expects an empty label and zeros.
    modify->faceGroup = fg;
    modify->label[1].Set("wall");
    modify->noBubble[1] = 1;
    modify->elemSize[1] = 0.75;
    modify->internalFace[1] = 1;
    modify->noMesh[1] = 2;
    modify->assemblyInterface[1] = 1;
    modify->subject[1] = 1;
    // The change is made by the record's own Redo instead of the setters, so recording and first
    // use go through the same code.
    Add(modify)->Redo(group);

    auto* keys = new JdShellUndoSetFaceGroupPolygon;
    keys->faceGroup = fg;
    KvArray<uint32_t> old;
    // Membership is stored as polygon search keys, not handles. The old ones are read from the
    // shell before they are replaced.
    shell->GetFaceGroupPolygonKey(old, fg);
    keys->polygonKeys[0].Set(old.GetN(), old.GetArray());
    // Polygons 6 and 7 take the place of 0 and 1.
    const uint32_t fresh[2] = {shell->shl.GetSearchKey(grid.polygon[6]), shell->shl.GetSearchKey(grid.polygon[7])};
    keys->polygonKeys[1].Set(2, fresh);
    Add(keys)->Redo(group);

    auto* fluid = new JdShellUndoSetFgFluidLayerInfo;
    fluid->faceGroup = fg;
    fluid->info[1] = {3, 0.01, 2, 1.3};
    Add(fluid)->Redo(group);

    // Adding 8 and then removing 6 turns the members {6, 7} into {7, 8}. Undo has to go backwards
    // through {6, 7, 8} and {6, 7} to reach {0, 1}.
    auto* member = Add(new JdShellUndoAddFaceGroupPolygon(fg, grid.polygon[8]));
    member->Redo(group);
    auto* gone = Add(new JdShellUndoRemoveFaceGroupPolygon(fg, grid.polygon[6]));
    gone->Redo(group);

    // The pair and the volume start empty and have no records of their own, so they outlive the
    // undo and their lists hold 0 or 1 face groups.
    JdShellFrontBackHandle fb = shell->AddFrontBackInfo(0, nullptr, 0, nullptr);
    Add(new JdShellUndoAddFaceGroupToFrontBackPair(fb, 1, fg))->Redo(group);
    JdShellVolumeHandle volume = shell->AddVolume(0, nullptr);
    Add(new JdShellUndoAddFaceGroupToVolume(volume, fg))->Redo(group);

    auto check = [&](int which) {
        EXPECT_STREQ(shell->GetFaceGroupLabel(fg), which ? "wall" : "");
        EXPECT_EQ(shell->GetFaceGroupElemSize(fg), which ? 0.75 : 0.0);
        EXPECT_EQ(shell->GetFaceGroupNoBubbleFlag(fg), which);
        EXPECT_EQ(shell->GetFaceGroupInternalFaceFlag(fg), which);
        EXPECT_EQ(shell->GetFaceGroupNoMeshFlag(fg), which * 2);
        EXPECT_EQ(shell->GetFaceGroupAssemblyInterfaceFlag(fg), which);
        EXPECT_EQ(shell->GetFaceGroupSubjectFlag(fg), which);
        EXPECT_EQ(shell->GetFaceGroupFluidNumLayer(fg), which * 3);
        EXPECT_EQ(shell->FindFaceGroupFromPolygon(grid.polygon[0]), which ? nullptr : fg);
        // Polygon 6 belongs to neither end state: one record brings it in and a later one takes it
        // out.
        EXPECT_EQ(shell->FindFaceGroupFromPolygon(grid.polygon[6]), nullptr);
        EXPECT_EQ(shell->FindFaceGroupFromPolygon(grid.polygon[7]), which ? fg : nullptr);
        EXPECT_EQ(shell->FindFaceGroupFromPolygon(grid.polygon[8]), which ? fg : nullptr);
        EXPECT_EQ(fb->payload.back.GetN(), which);
        EXPECT_EQ(volume->payload.faceGroupKeys.GetN(), which);
        KvArray<uint32_t> now;
        shell->GetFaceGroupPolygonKey(now, fg);
        // Both states have two members, {0, 1} before and {7, 8} after, so a key that was left
        // over or lost would change the count.
        EXPECT_EQ(now.GetN(), 2);
    };
    // Checks the new state once before undo is used, so that a failure after the redo can be told
    // from a failure of the first run.
    check(1);
    ASSERT_EQ(group.UndoToMark(added), 1);
    check(0);
    for (JdShellUndo* r = group.redoHead; r; r = r->next) EXPECT_EQ(r->Redo(group), 1) << r->GetClassName();
    check(1);

    ASSERT_EQ(group.UndoToMark(start), 1);
    // The direct redo left the group's pointers alone, so the undo to the start ran just the
    // addition. A frozen face group is found neither by its key nor through its polygons, but its
    // payload can still be read.
    EXPECT_EQ(shell->FindFaceGroup(static_cast<uint32_t>(fg->payload.key)), nullptr);
    EXPECT_EQ(shell->FindFaceGroupFromPolygon(grid.polygon[7]), nullptr);
    EXPECT_EQ(group.redoHead->Redo(group), 1);  // melts it again with its keys
    EXPECT_EQ(shell->FindFaceGroupFromPolygon(grid.polygon[7]), fg);
    // Freezes the face group again, so that the shell matches the redo side before that side is
    // released and the frozen item deleted.
    EXPECT_EQ(group.redoHead->Undo(group), 1);
    group.ClearRedoList();
    EXPECT_EQ(shell->frozenFaceGroupList.GetN(), 0);

    auto* deleted = new JdShellUndoDeleteFaceGroup;
    JdShellFaceGroupHandle second = shell->AddFaceGroup(1, &grid.polygon[9], -1);
    deleted->items.Append(second);
    shell->FreezeFaceGroup(second);
    Add(deleted);
    // Releasing a deletion from the undo side makes it final, so the frozen face group must go.
    group.ClearUndoList();
    EXPECT_EQ(shell->frozenFaceGroupList.GetN(), 0);
    // Neither deleted face group may leave a polygon key in the lookup table.
    EXPECT_EQ(shell->plKeyToFaceGroup.nElement, 0);
}

TEST_F(UndoKindTest, FluidLayerRecordWritesOnlyALiveFaceGroupOfItsShell) {
    JdShellFaceGroupHandle fg = shell->AddFaceGroup(1, grid.polygon.data(), -1);
    auto* fluid = new JdShellUndoSetFgFluidLayerInfo;
    fluid->faceGroup = fg;
    // The old value of 5 layers differs from the 0 that the face group holds, so an unwanted write
    // would show.
    fluid->info[0] = {5, 1.0, 1, 1.0};
    Add(fluid);
    shell->FreezeFaceGroup(fg);
    // The handle still points to an existing item, but a frozen face group is not live, so undo
    // returns 0 and its layer count stays 0.
    EXPECT_EQ(fluid->Undo(group), 0);
    EXPECT_EQ(fg->payload.numFluidLayer, 0);
}

}  // namespace
