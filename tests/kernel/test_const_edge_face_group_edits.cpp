// Undoable const-edge and face-group edits and the compound edits built on
// them: results, printed lines, records, and what undo brings back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/shell_group.h"
#include "tests/kernel/kernel_fixtures.h"
#include "tests/kernel/repair_fixtures.h"

namespace {

using kvtest::ExportText;
using kvtest::HistoryText;
using kvtest::KernelOutput;
using kvtest::KernelTest;

using Indices = std::vector<int>;

// A fresh group with a 3 x 3 grid (vertices 0..15 row by row).
struct GridGroup {
    JdShellGroup group;
    JdShellHandle shell = nullptr;
    kvtest::GridShell grid;

    GridGroup() {
        shell = group.CreateShell(nullptr);
        grid.Build(shell->shl, 3);
    }
    // The index is 4 * row + column: 7 is the last vertex of row 1.
    std::vector<KvShellVertexHandle> V(const Indices& list) const {
        std::vector<KvShellVertexHandle> out;
        for (int i : list) out.push_back(grid.vertex[static_cast<size_t>(i)]);
        return out;
    }
    // Goes straight to the shell and not through the group, so the set-up leaves no undo record;
    // Fg does the same.
    KvShellConstEdgeHandle Ce(const Indices& list, int loop = 0) {
        const auto v = V(list);
        return shell->AddConstEdge(static_cast<int64_t>(v.size()), v.data(), loop);
    }
    JdShellFaceGroupHandle Fg(const Indices& polygons) {
        std::vector<KvShellPolygonHandle> p;
        for (int i : polygons) p.push_back(grid.polygon[static_cast<size_t>(i)]);
        return shell->AddFaceGroup(static_cast<int64_t>(p.size()), p.data(), -1);
    }
};

// Live const edges as vertex-index lists ("L" after a loop), and live face
// groups as key:polygon count.
std::string Describe(const JdShell& s) {
    // The vertices were created first and hold search keys 1 to 16, so key minus 1 is the grid
    // index the tables use. Deleted items are not listed, so a merge shows as one entry fewer.
    std::string text;
    for (KvShellConstEdgeHandle ce = s.FindNextConstEdge(nullptr); ce; ce = s.FindNextConstEdge(ce)) {
        text += "(";
        for (int64_t i = 0; i < ce->payload.vertexList.GetN(); ++i)
            text += (i ? "," : "") + std::to_string(s.shl.GetSearchKey(ce->payload.vertexList[i]) - 1);
        text += ce->payload.loop == 1 ? ")L " : ") ";
    }
    for (JdShellFaceGroupHandle fg = s.FindNextFaceGroup(nullptr); fg; fg = s.FindNextFaceGroup(fg))
        text += "fg" + std::to_string(fg->payload.key) + ":" + std::to_string(fg->payload.polygonKeys.GetN()) + " ";
    return text;
}

TEST(ConstEdgeFaceGroupEditTest, CompoundEditTable) {
    struct Row {
        const char* name;
        // Returns the edit's own result, or 1 for a face-group merge whose survivor is the
        // expected handle.
        std::function<int(GridGroup&)> act;  // sets up without records, then edits
        int result;
        const char* after;
        const char* printed;
        // Whether the group holds any undo record afterwards. A result of 1 does not imply it,
        // since the loop-back fix also gives 1 for a clean list.
        bool recorded;
    };
    // The loop-back rows work out like this. (1,2,2,3,4,3,5) loses the repeated 2 and the spike
    // 3,4,3, leaving (1,2,3,5). The open (1,2,1) is nothing but a spike, so no const edge remains
    // and a line is printed; as a loop the same list keeps the piece (1,2) and becomes an open
    // const edge. Two vertices are too few to work on and give 0.
    const Row rows[] = {
        {"merge (1,2,3) and (5,4,3)",
         [](GridGroup& f) {
             // Both lists end at 3, so the second is turned round before it is appended: (1,2,3)
             // and (3,4,5) become (1,2,3,4,5), with the shared vertex once.
             KvShellConstEdgeHandle a = f.Ce({1, 2, 3}), b = f.Ce({5, 4, 3});
             return f.group.MergeConstEdge(f.shell, a, b);
         },
         1,
         "(1,2,3,4,5) ", "", true},
        {"merge (1,2,3) and (7,8)",
         [](GridGroup& f) {
             // The ends are 1, 3 and 7, 8; with none in common the merge refuses and both stay.
             KvShellConstEdgeHandle a = f.Ce({1, 2, 3}), b = f.Ce({7, 8});
             return f.group.MergeConstEdge(f.shell, a, b);
         },
         0,
         "(1,2,3) (7,8) ", "", false},
        {"merge a loop",
         [](GridGroup& f) {
             // The lists do share the end vertex 3; it is the loop flag that makes the merge
             // refuse.
             KvShellConstEdgeHandle a = f.Ce({1, 2, 3}, 1), b = f.Ce({3, 7});
             return f.group.MergeConstEdge(f.shell, a, b);
         },
         0,
         "(1,2,3)L (3,7) ", "", false},
        {"merge face groups, smaller key first",
         [](GridGroup& f) {
             JdShellFaceGroupHandle a = f.Fg({0, 1}), b = f.Fg({2, 3, 4});
             return f.group.MergeFaceGroup(f.shell, a, b) == a ? 1 : 0;
         },
         1, "fg0:5 ", "", true},
        {"merge face groups, smaller key second",
         [](GridGroup& f) {
             // The arguments are swapped against the row above, yet a, with the smaller key 0,
             // again survives with 2 + 3 = 5 polygons.
             JdShellFaceGroupHandle a = f.Fg({0, 1}), b = f.Fg({2, 3, 4});
             return f.group.MergeFaceGroup(f.shell, b, a) == a ? 1 : 0;
         },
         1, "fg0:5 ", "", true},
        {"loop-back (1,2,2,3,4,3,5)",
         [](GridGroup& f) { return f.group.FixConstEdgeLoopback(f.shell, f.Ce({1, 2, 2, 3, 4, 3, 5})); }, 1,
         "(1,2,3,5) ", "", true},
        {"loop-back of the loop (1,2,1)",
         [](GridGroup& f) { return f.group.FixConstEdgeLoopback(f.shell, f.Ce({1, 2, 1}, 1)); }, 1, "(1,2) ", "",
         true},
        {"loop-back of the open (1,2,1)",
         [](GridGroup& f) { return f.group.FixConstEdgeLoopback(f.shell, f.Ce({1, 2, 1})); }, 1, "",
         "FixConstEdgeLoopback: The const-edge has disappeared...\n", true},
        {"loop-back of two vertices",
         [](GridGroup& f) { return f.group.FixConstEdgeLoopback(f.shell, f.Ce({1, 2})); }, 0, "(1,2) ", "", false},
        {"loop-back of a clean list",
         [](GridGroup& f) { return f.group.FixConstEdgeLoopback(f.shell, f.Ce({1, 2, 3})); }, 1, "(1,2,3) ", "",
         false},
        {"polygon already in a face group",
         [](GridGroup& f) {
             // Polygon 0 is taken by this face group before the second one asks for it, so the add
             // is refused and records nothing.
             f.Fg({0});
             return f.group.AddFaceGroupPolygon(f.shell, f.Fg({1}), f.grid.polygon[0]);
         },
         0, "fg0:1 fg1:1 ", "Error: Polygon (Key=17) is already used by a face group.\n", false},
        {"face group the volume holds",
         [](GridGroup& f) {
             // The volume is built with fg already in it, so adding it again returns 0 without
             // printing.
             JdShellFaceGroupHandle fg = f.Fg({0});
             return f.group.AddFaceGroupToVolume(f.shell, f.shell->AddVolume(1, &fg), fg);
         },
         0, "fg0:1 ", "", false},
        {"face group added to a volume",
         [](GridGroup& f) {
             // Describe lists no volumes, so this row shows its success by the result and the undo
             // record alone.
             JdShellFaceGroupHandle fg = f.Fg({0}), other = f.Fg({1});
             return f.group.AddFaceGroupToVolume(f.shell, f.shell->AddVolume(1, &fg), other);
         },
         1, "fg0:1 fg1:1 ", "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GridGroup f;
        // The set-up adds no record; what the edit records is all there is.
        std::string printed, before;
        int result = 0;
        {
            // The capture spans only the edit and is read inside the block, so nothing from the
            // checks below gets into it.
            KernelOutput out;
            result = row.act(f);
            printed = out.Take();
        }
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(Describe(*f.shell), row.after);
        EXPECT_EQ(printed, row.printed);
        // A fresh group starts with an empty undo list, so a head here means the edit recorded
        // something; refused edits must leave it empty.
        EXPECT_EQ(f.group.undoListHead != nullptr, row.recorded);
        if (!row.recorded) continue;
        // Every record of the edit shares one serial.
        for (JdShellUndo* r = f.group.undoListHead; r; r = r->next) EXPECT_EQ(r->serial, 0);
    }
}

// Undoing a compound edit gives back exactly what was there: the rows' edits
// run on a shell that holds the items last in its lists, where melted items
// come back.
TEST_F(KernelTest, CompoundEditsUndoToTheSameExport) {
    auto v = [&](int i) { return grid.vertex[static_cast<size_t>(i)]; };
    // al repeats vertex 2 so that the loop-back fix has something to remove: (1,2,2,3) becomes
    // (1,2,3).
    const KvShellVertexHandle al[4] = {v(1), v(2), v(2), v(3)}, bl[3] = {v(5), v(6), v(7)};
    KvShellConstEdgeHandle a = shell->AddConstEdge(4, al, 0);
    KvShellConstEdgeHandle b = shell->AddConstEdge(3, bl, 0);
    // Shares 7 with b, so merging b with c can give (5,6,7,3). c is the last const edge in the
    // shell, so undo puts it back where it was.
    const KvShellVertexHandle join[2] = {v(3), v(7)};
    KvShellConstEdgeHandle c = shell->AddConstEdge(2, join, 0);
    JdShellFaceGroupHandle f1 = shell->AddFaceGroup(2, &grid.polygon[0], -1);
    // f2 is the later face group and the one that melts into f1, so it too returns to the end of
    // its list.
    JdShellFaceGroupHandle f2 = shell->AddFaceGroup(3, &grid.polygon[2], -1);
    const std::string before = ExportText(*shell);
    // The edits run one after another on the same shell, each relying on the undo of the one
    // before; a leftover would show in the next comparison with the single snapshot.
    const std::vector<std::function<void()>> edits = {
        [&] { EXPECT_EQ(group.MergeConstEdge(shell, b, c), 1); },
        [&] { EXPECT_EQ(group.MergeFaceGroup(shell, f2, f1), f1); },
        [&] { EXPECT_EQ(group.FixConstEdgeLoopback(shell, a), 1); },
        [&] { EXPECT_EQ(group.ModifyConstEdgeVtList(shell, a, 3, bl, 1), 1); },
    };
    for (size_t i = 0; i < edits.size(); ++i) {
        SCOPED_TRACE(i);
        const JdShellUndoMark mark = group.GetUndoMark();
        edits[i]();
        // Without this check an edit that did nothing would pass the undo test.
        EXPECT_NE(ExportText(*shell), before);
        group.UndoToMark(mark);
        // Drops the undone steps, so the next edit starts with no redo records left from this one.
        group.ClearRedoList();
        EXPECT_EQ(ExportText(*shell), before);
    }
}

// A const edge between two face groups: deleting it merges them, joins the
// two const edges that met it, and one undo brings all of it back.
TEST_F(KernelTest, DeletingTheSeparatingConstEdgeMergesTheFaceGroups) {
    // Cells of column 0 form F1, the others F2; C runs up column line 1.
    std::vector<KvShellPolygonHandle> left, right;
    // A row of cells holds six polygons, two per cell, so cell (1, 2) has polygons 10 and 11.
    // Column 0 puts 6 polygons into left, the other two columns put 12 into right.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int t = 0; t < 2; ++t) (j == 0 ? left : right).push_back(grid.polygon[static_cast<size_t>(6 * i + 2 * j + t)]);
    JdShellFaceGroupHandle f1 = shell->AddFaceGroup(static_cast<int64_t>(left.size()), left.data(), -1);
    JdShellFaceGroupHandle f2 = shell->AddFaceGroup(static_cast<int64_t>(right.size()), right.data(), -1);
    const KvShellVertexHandle e1[2] = {grid.At(0, 0), grid.At(0, 1)};
    const KvShellVertexHandle cv[4] = {grid.At(0, 1), grid.At(1, 1), grid.At(2, 1), grid.At(3, 1)};
    // This piece and e1 both end at (0,1), the lower end of c. With c there, three const edges
    // meet in that vertex; once it is gone only two are left, and they can be joined.
    const KvShellVertexHandle e2[2] = {grid.At(0, 1), grid.At(0, 2)};
    KvShellConstEdgeHandle first = shell->AddConstEdge(2, e1, 0);
    KvShellConstEdgeHandle c = shell->AddConstEdge(4, cv, 0);
    shell->AddConstEdge(2, e2, 0);
    const std::string before = ExportText(*shell);

    const JdShellUndoMark mark = group.GetUndoMark();
    EXPECT_EQ(group.DeleteConstEdgeMergeFaceGroup(shell, c, 1), 1);
    EXPECT_EQ(shell->GetNumFaceGroup(), 1);
    EXPECT_EQ(shell->FindFaceGroupFromPolygon(right[0]), f1);
    EXPECT_EQ(f1->payload.polygonKeys.GetN(), 18);
    ASSERT_EQ(shell->GetNumConstEdge(), 1);
    EXPECT_EQ(shell->FindNextConstEdge(nullptr), first);
    // The joined list is (0,0), (0,1), (0,2), with the shared vertex once.
    EXPECT_EQ(first->payload.vertexList.GetN(), 3);
    // One common serial ties the deletion, the merge of the face groups and the joining of the
    // const edges into a single undo step.
    for (JdShellUndo* r = group.undoListHead; r; r = r->next) EXPECT_EQ(r->serial, group.undoListHead->serial);

    EXPECT_EQ(group.UndoToMark(mark), 1);
    group.ClearRedoList();
    EXPECT_EQ(ExportText(*shell), before);
    EXPECT_EQ(shell->FindFaceGroupFromPolygon(right[0]), f2);
    EXPECT_EQ(shell->GetNumConstEdge(), 3);
    // No record is left, but the counter has moved: undo does not give back the serial the edit
    // used. A group that was never edited reads next 0.
    EXPECT_EQ(HistoryText(group), "next 1\n");
}

TEST_F(KernelTest, ConstEdgesFromFaceGroupsReplaceTheOldOnesInOneStep) {
    std::vector<KvShellPolygonHandle> left, right;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int t = 0; t < 2; ++t) (j == 0 ? left : right).push_back(grid.polygon[static_cast<size_t>(6 * i + 2 * j + t)]);
    shell->AddFaceGroup(static_cast<int64_t>(left.size()), left.data(), 5);
    shell->AddFaceGroup(static_cast<int64_t>(right.size()), right.data(), 7);
    // Runs across the corner cell, off the border between the face groups, so if it survived the
    // call the count below would be 2.
    const KvShellVertexHandle old[2] = {grid.At(0, 0), grid.At(1, 1)};
    KvShellConstEdgeHandle oldCe = shell->AddConstEdge(2, old, 0);

    const JdShellUndoMark mark = group.GetUndoMark();
    {
        KernelOutput out;
        EXPECT_EQ(group.MakeConstEdgeFromFaceGroup(shell), 1);
        const std::string printed = out.Take();
        EXPECT_NE(printed.find("Face Groups.\n"), std::string::npos);
        EXPECT_NE(printed.find("Constrained Edges.\n"), std::string::npos);
    }
    // One chain up the column line between the two face groups.
    ASSERT_EQ(shell->GetNumConstEdge(), 1);
    // The chain is (0,1), (1,1), (2,1), (3,1), the whole border between left and right; the outer
    // rim adds nothing.
    KvShellConstEdgeHandle made = shell->FindNextConstEdge(nullptr);
    EXPECT_EQ(made->payload.vertexList.GetN(), 4);
    EXPECT_EQ(shell->IsEdgePieceConstrained(grid.At(1, 1), grid.At(2, 1)), 1);
    // The last two records share a serial, so the new const edge and the removal of the old one
    // are taken back as one step.
    EXPECT_EQ(group.undoTail->serial, group.undoTail->prev->serial);

    group.UndoToMark(mark);
    EXPECT_EQ(shell->GetNumConstEdge(), 1);
    // Undo revives the old const edge under its own handle, and made can still be asked about
    // after it has left the shell.
    EXPECT_EQ(shell->FindNextConstEdge(nullptr), oldCe);
    EXPECT_FALSE(shell->IsLiveConstEdge(made));
}

// Polygons outside every face group count as the id 0 that the first face
// group gets: no const edge between them.
TEST_F(KernelTest, FaceGroupWithIdZeroBesideUngroupedPolygonsGetsNoConstEdge) {
    // The six polygons are the first row of cells, so there is a border to the other twelve; it
    // gets no const edge because both sides count as id 0.
    shell->AddFaceGroup(6, grid.polygon.data(), 0);
    KernelOutput out;
    EXPECT_EQ(group.MakeConstEdgeFromFaceGroup(shell), 1);
    EXPECT_EQ(shell->GetNumConstEdge(), 0);
}

TEST_F(KernelTest, AttributeCopiesAreOneUndoStep) {
    const KvShellVertexHandle pair[2] = {grid.At(0, 0), grid.At(0, 1)};
    KvShellConstEdgeHandle from = shell->AddConstEdge(2, pair, 0);
    const KvShellVertexHandle next[2] = {grid.At(0, 1), grid.At(0, 2)};
    KvShellConstEdgeHandle to = shell->AddConstEdge(2, next, 0);
    shell->SetConstEdgeElemSize(from, 0.25);
    shell->SetConstEdgeNoBubbleFlag(from, 1);
    shell->SetConstEdgeLabel(from, "rim");
    shell->SetConstEdgeFlag(from, 2);
    shell->SetConstEdgeNumFluidLayer(from, 3);
    JdShellFaceGroupHandle g1 = shell->AddFaceGroup(1, &grid.polygon[0], 4);
    JdShellFaceGroupHandle g2 = shell->AddFaceGroup(1, &grid.polygon[1], 9);
    shell->SetFaceGroupLabel(g1, "inlet");
    shell->SetFaceGroupElemSize(g1, 0.5);
    shell->SetFaceGroupNoMeshFlag(g1, 1);
    shell->SetFaceGroupSubjectFlag(g1, 1);
    const double first = 0.01, param = 1.2;
    group.SetFgFluidLayerInfo(shell, g1, 4, &first, 2, &param);

    // Taken after the set-up, because setting the layers goes through the group and may leave a
    // record of its own.
    const JdShellUndoMark mark = group.GetUndoMark();
    EXPECT_EQ(group.CopyConstEdgeAttrib(shell, from, shell, to), 1);
    EXPECT_EQ(group.CopyFaceGroupAttrib(shell, g1, shell, g2), 1);
    EXPECT_EQ(shell->GetConstEdgeElemSize(to), 0.25);
    EXPECT_EQ(shell->GetConstEdgeNoBubbleFlag(to), 1);
    EXPECT_STREQ(shell->GetConstEdgeLabel(to), "rim");
    EXPECT_EQ(shell->GetConstEdgeFlag(to), 2u);
    EXPECT_EQ(shell->GetConstEdgeNumFluidLayer(to), 0);  // layer settings are not copied
    EXPECT_STREQ(shell->GetFaceGroupLabel(g2), "inlet");
    EXPECT_EQ(shell->GetFaceGroupElemSize(g2), 0.5);
    EXPECT_EQ(shell->GetFaceGroupNoMeshFlag(g2), 1);
    EXPECT_EQ(shell->GetFaceGroupFluidNumLayer(g2), 4);
    EXPECT_EQ(shell->GetFaceGroupFluidThickFuncParam(g2), 1.2);
    EXPECT_EQ(shell->GetFaceGroupSubjectFlag(g2), 0);  // neither the subject flag nor the id
    EXPECT_EQ(shell->GetFaceGroupId(g2), 9);
    // Two undo groups, one serial each.
    std::vector<int32_t> serials;
    // Walks back from the newest record while its sequence is above the mark, so only the two
    // copies are collected. The result is newest first: its front belongs to the face-group copy,
    // its back to the const-edge copy, one serial earlier.
    for (JdShellUndo* r = group.undoTail; r && r->sequence > mark; r = r->prev) serials.push_back(r->serial);
    EXPECT_EQ(serials.front(), serials.back() + 1);
    group.UndoToMark(mark);
    EXPECT_EQ(shell->GetConstEdgeNoBubbleFlag(to), 0);
    EXPECT_STREQ(shell->GetFaceGroupLabel(g2), "");
    EXPECT_EQ(shell->GetFaceGroupFluidNumLayer(g2), 0);
}

TEST_F(KernelTest, SingleEditsRecordOnlyWhatTheyDid) {
    const KvShellVertexHandle pair[2] = {grid.At(0, 0), grid.At(0, 1)};
    KvShellConstEdgeHandle ce = group.AddConstEdge(shell, 2, pair, 0);
    ASSERT_NE(ce, nullptr);
    EXPECT_STREQ(group.undoTail->GetClassName(), "JdShellUndoAddConstEdge");
    EXPECT_EQ(group.DeleteConstEdge(shell, ce), 1);
    EXPECT_EQ(group.DeleteConstEdge(shell, ce), 0);  // frozen already
    // A deleted const edge cannot be modified either. Both refusals must leave no record, or the
    // list of kinds below would be longer.
    EXPECT_EQ(group.ModifyConstEdgeVtList(shell, ce, 2, pair, 0), 0);
    JdShellFaceGroupHandle fg = group.AddFaceGroup(shell, 2, grid.polygon.data(), 3);
    EXPECT_EQ(shell->GetFaceGroupId(fg), 3);
    EXPECT_EQ(group.DeleteFaceGroup(shell, fg), 1);
    EXPECT_EQ(group.DeleteFaceGroup(shell, fg), 0);
    // Made on the shell directly, like live below, so neither shows up among the records.
    JdShellFrontBackHandle fb = shell->AddFrontBackInfo(0, nullptr, 0, nullptr);
    JdShellFaceGroupHandle live = shell->AddFaceGroup(1, &grid.polygon[5], -1);
    // Side 2 is refused. Side 1 goes to the back list, which the check after the undo finds empty
    // again.
    EXPECT_EQ(group.AddFaceGroupToFrontBackPair(shell, fb, 2, live), 0);
    EXPECT_EQ(group.AddFaceGroupToFrontBackPair(shell, fb, 1, live), 1);
    const std::vector<std::string> kinds = {"JdShellUndoAddConstEdge", "JdShellUndoDeleteConstEdge",
                                            "JdShellUndoAddFaceGroup", "JdShellUndoDeleteFaceGroup",
                                            "JdShellUndoAddFaceGroupToFrontBackPair"};
    std::vector<std::string> made;
    for (JdShellUndo* r = group.undoListHead; r; r = r->next) made.push_back(r->GetClassName());
    EXPECT_EQ(made, kinds);
    // Mark 0 lies before the first record, so everything recorded is undone; only live, which was
    // added without a record, remains.
    group.UndoToMark(0);
    EXPECT_TRUE(fb->payload.back.GetN() == 0);
    EXPECT_EQ(shell->GetNumFaceGroup(), 1);
}

TEST_F(KernelTest, ListFormAddsEachPolygonOnce) {
    JdShellFaceGroupHandle fg = shell->AddFaceGroup(0, nullptr, -1);
    // The first polygon is given twice. Its second turn finds it in fg already, prints the error
    // and is skipped, while the two different polygons are kept.
    const KvShellPolygonHandle polygons[3] = {grid.polygon[0], grid.polygon[1], grid.polygon[0]};
    KernelOutput out;
    group.AddFaceGroupPolygon(shell, fg, 3, polygons);
    EXPECT_EQ(out.Take(), "Error: Polygon (Key=17) is already used by a face group.\n");  // keys 1-16: vertices
    EXPECT_EQ(fg->payload.polygonKeys.GetN(), 2);
    // Two polygons mean two records, and both belong to one undo step.
    EXPECT_EQ(group.undoTail->serial, group.undoTail->prev->serial);
}

// Every edit of these kinds, given a shell of another group, prints the
// owner-check lines once (the list form once per polygon) and changes
// neither group.
TEST(ConstEdgeFaceGroupEditTest, ForeignShellChangesNothing) {
    // The items belong to theirs and the calls are made on mine, so the owner check of the shell
    // is what has to refuse. The set-up goes through the shell, which keeps both histories at
    // their start.
    GridGroup mine, theirs;
    JdShellHandle alien = theirs.shell;
    KvShellConstEdgeHandle ce = theirs.Ce({1, 2, 3});
    KvShellConstEdgeHandle other = theirs.Ce({3, 7});
    JdShellFaceGroupHandle fg = theirs.Fg({0, 1});
    JdShellFaceGroupHandle fg2 = theirs.Fg({2});
    JdShellVolumeHandle volume = alien->AddVolume(0, nullptr);
    JdShellFrontBackHandle fb = alien->AddFrontBackInfo(0, nullptr, 0, nullptr);
    const auto v = theirs.V({5, 6, 10});
    KvShellPolygonHandle* polygons = theirs.grid.polygon.data();
    JdShellGroup& g = mine.group;
    int count = 0;
    const double length = 0.5;
    const std::string once = kvtest::kForeignShellLines;
    struct Row {
        const char* name;
        std::function<void()> call;
        int times;
    };
    // The value returned on refusal is not the same throughout: edits that return a handle give
    // nullptr, while AddConstEdgeByFaceGroupCylinder, LockFaceGroupMeshAll and LockFaceGroupMesh
    // give 1 and the other number-returning calls give 0. A 1 from those three thus does not show
    // that anything was done. The list form gets polygons 4 to 6, which are in no face group, so
    // no message about used polygons can mix in.
    const Row rows[] = {
        {"AddConstEdge", [&] { EXPECT_EQ(g.AddConstEdge(alien, 2, v.data(), 0), nullptr); }, 1},
        {"DeleteConstEdge", [&] { EXPECT_EQ(g.DeleteConstEdge(alien, ce), 0); }, 1},
        {"ModifyConstEdgeVtList", [&] { EXPECT_EQ(g.ModifyConstEdgeVtList(alien, ce, 2, v.data(), 0), 0); }, 1},
        {"AddFaceGroup", [&] { EXPECT_EQ(g.AddFaceGroup(alien, 1, polygons, -1), nullptr); }, 1},
        {"DeleteFaceGroup", [&] { EXPECT_EQ(g.DeleteFaceGroup(alien, fg), 0); }, 1},
        {"AddFaceGroupPolygon list", [&] { g.AddFaceGroupPolygon(alien, fg, 3, polygons + 4); }, 3},
        {"AddFaceGroupToFrontBackPair", [&] { EXPECT_EQ(g.AddFaceGroupToFrontBackPair(alien, fb, 0, fg), 0); }, 1},
        {"AddFaceGroupToVolume", [&] { EXPECT_EQ(g.AddFaceGroupToVolume(alien, volume, fg), 0); }, 1},
        {"DeleteConstEdgeMergeFaceGroup", [&] { EXPECT_EQ(g.DeleteConstEdgeMergeFaceGroup(alien, ce, 1), 0); }, 1},
        {"MergeConstEdge", [&] { EXPECT_EQ(g.MergeConstEdge(alien, ce, other), 0); }, 1},
        {"MergeFaceGroup", [&] { EXPECT_EQ(g.MergeFaceGroup(alien, fg, fg2), nullptr); }, 1},
        {"MergeFaceGroupAcrossEdge", [&] { EXPECT_EQ(g.MergeFaceGroupAcrossEdge(alien, v[0], v[1]), nullptr); }, 1},
        {"FixConstEdgeLoopback", [&] { EXPECT_EQ(g.FixConstEdgeLoopback(alien, ce), 0); }, 1},
        {"CopyConstEdgeAttrib", [&] { EXPECT_EQ(g.CopyConstEdgeAttrib(alien, ce, alien, other), 0); }, 1},
        {"CopyFaceGroupAttrib", [&] { EXPECT_EQ(g.CopyFaceGroupAttrib(alien, fg, alien, fg2), 0); }, 1},
        {"MakeConstEdgeFromFaceGroup", [&] { EXPECT_EQ(g.MakeConstEdgeFromFaceGroup(alien), 0); }, 1},
        {"MakeConstEdgeByNormalHistogram", [&] { EXPECT_EQ(g.MakeConstEdgeByNormalHistogram(alien, 8), 0); }, 1},
        {"ConstrainEdgeByDihedralAngle", [&] { EXPECT_EQ(g.ConstrainEdgeByDihedralAngle(alien, &length, 1), 0); }, 1},
        {"ConstrainEdgeByCrawling",
         [&] {
             EXPECT_EQ(g.ConstrainEdgeByCrawling(alien, &length, &length, &length, &length, &length, 1, 1, 1), 0);
         },
         1},
        {"AddConstEdgeByCylinder",
         [&] { EXPECT_EQ(g.AddConstEdgeByCylinder(alien, &length, &length, &length, &length, 1), 0); }, 1},
        {"AddConstEdgeByFaceGroupCylinder", [&] { EXPECT_EQ(g.AddConstEdgeByFaceGroupCylinder(alien, &length), 1); }, 1},
        {"FixConstEdgeFoldBack", [&] { EXPECT_EQ(g.FixConstEdgeFoldBack(alien), 0); }, 1},
        {"FixConstEdgeJunctionPair", [&] { EXPECT_EQ(g.FixConstEdgeJunctionPair(alien), 0); }, 1},
        {"CollapseEdge", [&] { EXPECT_EQ(g.CollapseEdge(alien, v[0], v[1]), 0); }, 1},
        {"CollapseEdgeWithCheck", [&] { EXPECT_EQ(g.CollapseEdgeWithCheck(alien, v[0], v[1]), 0); }, 1},
        {"DeleteRedundantVertex", [&] { EXPECT_EQ(g.DeleteRedundantVertex(alien, count, &length, 0, nullptr), 0); }, 1},
        {"DeleteShortEdge", [&] { EXPECT_EQ(g.DeleteShortEdge(alien, count, &length, 1, 1), 0); }, 1},
        {"DeleteUnusedVertex", [&] { EXPECT_EQ(g.DeleteUnusedVertex(alien, count), 0); }, 1},
        {"InsertVertexOnEdge", [&] { EXPECT_EQ(g.InsertVertexOnEdge(alien, v[0], v[1], v[2]), 0); }, 1},
        {"LockFaceGroupMeshAll", [&] { EXPECT_EQ(g.LockFaceGroupMeshAll(alien, 1, &fg), 1); }, 1},
        {"LockFaceGroupMesh", [&] { EXPECT_EQ(g.LockFaceGroupMesh(alien, fg), 1); }, 1},
        {"LockFaceGroupSetBoundary", [&] { EXPECT_EQ(g.LockFaceGroupSetBoundary(alien, 1, &fg), 0); }, 1},
        {"LockPolygonSetBoundary", [&] { EXPECT_EQ(g.LockPolygonSetBoundary(alien, 2, polygons), 0); }, 1},
    };
    // Taken once before the loop: each row must leave both shells as they were, so one snapshot
    // serves all of them.
    const std::string theirsBefore = ExportText(*alien), mineBefore = ExportText(*mine.shell);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KernelOutput out;
        row.call();
        std::string expected;
        for (int i = 0; i < row.times; ++i) expected += once;
        EXPECT_EQ(out.Take(), expected);
        // An empty history with the counter still at 0 means that a refused call does not even use
        // up a serial.
        EXPECT_EQ(HistoryText(g), "next 0\n");
        EXPECT_EQ(HistoryText(theirs.group), "next 0\n");
        EXPECT_EQ(ExportText(*alien), theirsBefore);
        EXPECT_EQ(ExportText(*mine.shell), mineBefore);
    }
}

// The unit box's twelve edges are its only sharp ones; a const edge on
// one of them and one across a side's diagonal are there before.
struct BoxWithTwoConstEdges {
    JdShellGroup group;
    JdShellHandle shell = group.CreateShell(nullptr);
    KvShellConstEdgeHandle onEdge = nullptr, onDiagonal = nullptr;

    BoxWithTwoConstEdges() {
        kvtest::AddMerged(shell->shl, kvtest::Box(0, 1));
        shell->shl.AutoComputeNormalAll(1, 1);
        KvShellPolygonHandle bottom = shell->shl.FindNextPolygon(nullptr);  // (0,0,0) (0,1,0) (1,1,0)
        const KvShellVertexHandle* c = shell->shl.GetVertexListOfPolygon(bottom);
        // c[0] to c[1] is (0,0,0) to (0,1,0), a box edge; c[0] to c[2] is (0,0,0) to (1,1,0), the
        // flat diagonal of the side.
        const KvShellVertexHandle edge[2] = {c[0], c[1]}, diagonal[2] = {c[0], c[2]};
        onEdge = shell->AddConstEdge(2, edge, 0);
        onDiagonal = shell->AddConstEdge(2, diagonal, 0);
    }
};

TEST(DihedralConstEdges, ReplaceModeTakesThePlaceOfThePresentConstEdges) {
    BoxWithTwoConstEdges box;
    const JdShellUndoMark mark = box.group.GetUndoMark();
    // The angle is in radians. Box sides meet at 90 degrees, well over the 30 asked for, and the
    // two polygons of one side meet flat, so the diagonals stay out.
    const double angle = 30 * M_PI / 180;
    EXPECT_EQ(box.group.ConstrainEdgeByDihedralAngle(box.shell, &angle, 1), 1);
    EXPECT_EQ(box.shell->GetNumConstEdge(), 12);  // one per box edge, corner to corner
    // Even the one on a sharp edge is dropped: that edge is covered again by a new const edge with
    // another handle.
    EXPECT_FALSE(box.shell->IsLiveConstEdge(box.onEdge));
    EXPECT_FALSE(box.shell->IsLiveConstEdge(box.onDiagonal));
    box.group.UndoToMark(mark);
    EXPECT_EQ(box.shell->GetNumConstEdge(), 2);
    EXPECT_TRUE(box.shell->IsLiveConstEdge(box.onEdge));
    EXPECT_TRUE(box.shell->IsLiveConstEdge(box.onDiagonal));
}

TEST(DihedralConstEdges, AddModeKeepsThePresentConstEdgesAndCoversNothingTwice) {
    BoxWithTwoConstEdges box;
    const JdShellUndoMark mark = box.group.GetUndoMark();
    const double angle = 30 * M_PI / 180;
    EXPECT_EQ(box.group.ConstrainEdgeByDihedralAngle(box.shell, &angle, 0), 1);
    EXPECT_TRUE(box.shell->IsLiveConstEdge(box.onEdge));
    EXPECT_TRUE(box.shell->IsLiveConstEdge(box.onDiagonal));
    // The two present ones plus a new one for each of the eleven sharp edges that onEdge does not
    // cover.
    EXPECT_EQ(box.shell->GetNumConstEdge(), 2 + 11);
    for (KvShellConstEdgeHandle ce = box.shell->FindNextConstEdge(nullptr); ce; ce = box.shell->FindNextConstEdge(ce)) {
        KvArray<KvShellVertexHandle> list;
        int loop = 0;
        box.shell->GetConstEdge(list, loop, ce);
        // Consecutive vertices form the pieces, so a list of two has one. Each piece must be found
        // in exactly one const edge; a second one laid over onEdge would give 2.
        for (int64_t i = 0; i + 1 < list.GetN(); ++i) {
            KvArray<KvShellConstEdgeHandle> users;
            box.shell->constEdge.FindConstEdgeFromEdgePiece(box.shell->shl, list[i], list[i + 1], users);
            EXPECT_EQ(users.GetN(), 1);
        }
    }
    box.group.UndoToMark(mark);
    EXPECT_EQ(box.shell->GetNumConstEdge(), 2);
    EXPECT_TRUE(box.shell->IsLiveConstEdge(box.onEdge));
}

}  // namespace
