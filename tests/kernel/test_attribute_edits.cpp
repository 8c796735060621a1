// Attribute edits: each undoable setter is taken back by the history and
// applied again by its record; the plain setters change the flag words.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/constants.h"
#include "kernel/shell_group.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

using kvtest::KernelOutput;
using kvtest::KernelTest;

// Adds a face group and a const edge to the 3 x 3 grid of KernelTest (16 vertices, 18 triangles).
// The tests edit through the group, which records each accepted edit, then look at the shell's
// values, at the record in undoTail, or at both. Edits made on the shell itself or through Word
// bypass the history.
class AttributeEditTest : public KernelTest {
protected:
    void SetUp() override {
        // Must come first: it creates the shell and fills the grid that the next lines use.
        KernelTest::SetUp();
        // Made on the shell, not through the group, so the history is still empty when a test
        // starts; RefusedEditsLeaveNoRecord relies on that. The group holds polygons 0 and 1, the
        // two triangles of the first cell.
        fg = shell->AddFaceGroup(2, grid.polygon.data(), 1);
        const KvShellVertexHandle chain[2] = {grid.At(0, 0), grid.At(0, 1)};
        ce = shell->AddConstEdge(2, chain, 0);
    }
    // Returns a reference, so a test can preset the flag word as well as read it.
    int32_t& Word(KvShellPolygonHandle p) { return p->payload.attribute[JD_SHELL_FLAG_WORD]; }

    JdShellFaceGroupHandle fg = nullptr;
    KvShellConstEdgeHandle ce = nullptr;
};

TEST_F(AttributeEditTest, EveryUndoableSetterIsUndoneAndRedone) {
    KvShellPolygonHandle p = grid.polygon[4];
    KvShellVertexHandle v = grid.vertex[6];
    const double size = 0.7, thickness = 0.3, first = 0.01, param = 1.5;
    // A polygon may have no attribute record yet. An empty one then stands in, so that the size
    // and thickness read as 0 before the first edit.
    auto attrib = [&]() -> JdShellPolygonAttrib {
        const JdShellPolygonAttrib* a = shell->GetPolygonAttrib(p, 0);
        return a ? *a : JdShellPolygonAttrib{};
    };
    // One setter with a reader that turns its effect into a double. Flag readers return the masked
    // bit where it lies, so a set ZZ flag reads as 8, not 1.
    struct Row {
        const char* name;
        std::function<int()> set;
        std::function<double()> read;
        double before, after;
    };
    // The rows share one shell, so each must leave its value as it found it. Label rows compare
    // lengths, 3 for "abc" and 4 for "wall". The fluid row adds the layer count and the parameter,
    // 3 + 1.5 = 4.5, to check two fields with one number.
    const std::vector<Row> rows = {
        {"colour", [&] { return group.SetColorOfPolygon(shell, p, KvYellowColor()); },
         [&] { KvColor c; shell->shl.GetColorOfPolygon(c, p); return double(c.b); }, 128, 0},
        {"normal", [&] { return group.SetNormalOfPolygon(shell, p, KvVec3(0, 0, 2)); },
         [&] { return shell->shl.GetNormalOfPolygon(p).z; }, 0, 2},
        {"no shading", [&] { return group.SetNoShadingPolygon(shell, p, 1); }, [&] { return Word(p) & 1; }, 0, 1},
        {"ZZ", [&] { return group.SetPolygonZZFlag(shell, p, 1); }, [&] { return Word(p) & 8; }, 0, 8},
        {"bit 20", [&] { return group.SetPolygonBit20Flag(shell, p, 1); },
         [&] { return Word(p) & JD_POLYGON_BIT20; }, 0, JD_POLYGON_BIT20},
        {"transparency", [&] { return group.SetPolygonTransparency(shell, p, 0x40); },
         [&] { return (Word(p) >> 8) & 0xFF; }, 0, 0x40},
        {"node constraint", [&] { return group.SetVertexNodeConst(shell, v, 1); },
         [&] { return v->payload.attribute[JD_SHELL_FLAG_WORD] & 2; }, 0, 2},
        {"polygon size", [&] { return group.SetPolygonElemSize(shell, p, &size); },
         [&] { return attrib().elemSize; }, 0, size},
        {"polygon thickness", [&] { return group.SetPolygonThickness(shell, p, &thickness); },
         [&] { return attrib().thickness; }, 0, thickness},
        {"const-edge size", [&] { return group.SetConstEdgeElemSize(shell, ce, 0.4); },
         [&] { return shell->GetConstEdgeElemSize(ce); }, 0, 0.4},
        {"const-edge flag", [&] { return group.SetConstEdgeFlag(shell, ce, 2); },
         [&] { return double(shell->GetConstEdgeFlag(ce)); }, 0, 2},
        {"const-edge no-bubble", [&] { return group.SetConstEdgeNoBubbleFlag(shell, ce, 1); },
         [&] { return shell->GetConstEdgeNoBubbleFlag(ce); }, 0, 1},
        {"const-edge label", [&] { return group.SetConstEdgeLabel(shell, ce, "abc"); },
         [&] { return double(std::string(shell->GetConstEdgeLabel(ce)).size()); }, 0, 3},
        {"face-group label", [&] { return group.SetFaceGroupLabel(shell, fg, "wall"); },
         [&] { return double(std::string(shell->GetFaceGroupLabel(fg)).size()); }, 0, 4},
        {"face-group size", [&] { return group.SetFaceGroupElemSize(shell, fg, 0.9); },
         [&] { return shell->GetFaceGroupElemSize(fg); }, 0, 0.9},
        {"face-group no-bubble", [&] { return group.SetFaceGroupNoBubbleFlag(shell, fg, 1); },
         [&] { return shell->GetFaceGroupNoBubbleFlag(fg); }, 0, 1},
        {"internal face", [&] { return group.SetFaceGroupInternalFaceFlag(shell, fg, 1); },
         [&] { return shell->GetFaceGroupInternalFaceFlag(fg); }, 0, 1},
        {"no mesh", [&] { return group.SetFaceGroupNoMeshFlag(shell, fg, 2); },
         [&] { return shell->GetFaceGroupNoMeshFlag(fg); }, 0, 2},
        {"assembly interface", [&] { return group.SetFaceGroupAssemblyInterfaceFlag(shell, fg, 1); },
         [&] { return shell->GetFaceGroupAssemblyInterfaceFlag(fg); }, 0, 1},
        {"fluid layers", [&] { return group.SetFgFluidLayerInfo(shell, fg, 3, &first, 2, &param); },
         [&] { return shell->GetFaceGroupFluidNumLayer(fg) + shell->GetFaceGroupFluidThickFuncParam(fg); }, 0,
         4.5},
        {"face-group polygons", [&] { return group.SetFaceGroupPolygon(shell, fg, 1, &grid.polygon[9]); },
         [&] { return double(shell->FindFaceGroupFromPolygon(grid.polygon[9]) == fg); }, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Taken before the edit, so that undoing to it takes back this row's edit and nothing
        // earlier.
        const JdShellUndoMark mark = group.GetUndoMark();
        EXPECT_DOUBLE_EQ(row.read(), row.before);
        ASSERT_EQ(row.set(), 1);
        // Kept now, because undoTail no longer points to this record once the edit is undone.
        JdShellUndo* record = group.undoTail;
        ASSERT_NE(record, nullptr);
        EXPECT_DOUBLE_EQ(row.read(), row.after);
        EXPECT_EQ(group.UndoToMark(mark), 1);
        EXPECT_DOUBLE_EQ(row.read(), row.before);
        // Redo is called on the record itself, which is still alive on the redo side after
        // UndoToMark.
        EXPECT_EQ(record->Redo(group), 1);
        EXPECT_DOUBLE_EQ(row.read(), row.after);
        // Takes back the direct Redo in the same direct way, so the next row starts from the old
        // value. The record is not used after the redo list is cleared.
        record->Undo(group);
        group.ClearRedoList();
    }
    // Read after the whole table, so undoing the colour edit does not reset the mark.
    EXPECT_EQ(shell->modified, 1);  // set by the colour edit only
}

TEST_F(AttributeEditTest, FlagValuesAndBytes) {
    KvShellPolygonHandle p = grid.polygon[2];
    // Sets bits on both sides of the transparency byte, which lies in bits 8 to 15, to show that
    // they survive. The low byte of 0x1FF is 0xFF, and 0x70005 with 0xFF00 added gives 0x7FF05.
    Word(p) = 0x70005;
    EXPECT_EQ(group.SetPolygonTransparency(shell, p, 0x1FF), 1);
    EXPECT_EQ(Word(p), 0x7FF05);
    EXPECT_EQ(group.SetNoShadingPolygon(shell, p, 2), 1);  // only 1 sets the bit
    EXPECT_EQ(Word(p) & 1, 0);
    auto* record = static_cast<JdShellUndoSetNoShadingPolygon*>(group.undoTail);
    // value[0] holds the old state of the bit and value[1] the argument as given, 2 and not the 0
    // it amounts to. Redo must therefore apply the same rule as the setter, by which 2 clears the
    // bit.
    EXPECT_EQ(record->value[0], 1);
    EXPECT_EQ(record->value[1], 2);
    record->Undo(group);
    EXPECT_EQ(Word(p) & 1, 1);
    record->Redo(group);
    EXPECT_EQ(Word(p) & 1, 0);

    KvShellVertexHandle v = grid.vertex[1];
    // The constraint is bit 2 of the word, but the record holds it as 0 or 1, so the old value
    // reads 1 below. Setting a flag that is already set still succeeds and leaves a record, and
    // undoing that keeps the flag.
    v->payload.attribute[JD_SHELL_FLAG_WORD] = 2;
    EXPECT_EQ(group.SetVertexNodeConst(shell, v, 1), 1);
    auto* node = static_cast<JdShellUndoSetVertexNodeConst*>(group.undoTail);
    EXPECT_EQ(node->value[0], 1);
    EXPECT_EQ(node->value[1], 1);
    node->Undo(group);
    EXPECT_EQ(v->payload.attribute[JD_SHELL_FLAG_WORD], 2);
}

TEST_F(AttributeEditTest, ElementSizeCreatesTheRecordWhichUndoLeavesAttached) {
    KvShellPolygonHandle p = grid.polygon[7];
    const JdShellUndoMark mark = group.GetUndoMark();
    const double size = 1.25;
    ASSERT_EQ(group.SetPolygonElemSize(shell, p, &size), 1);
    // The pointer is kept to show below that undo resets the size to 0 within the same record and
    // does not detach it.
    JdShellPolygonAttrib* a = shell->GetPolygonAttrib(p, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->thickness, 0.0);
    group.UndoToMark(mark);
    EXPECT_EQ(shell->GetPolygonAttrib(p, 0), a);
    EXPECT_EQ(a->elemSize, 0.0);
}

TEST_F(AttributeEditTest, RefusedEditsLeaveNoRecord) {
    // Three kinds of stray handle: a shell of another group, a face group of a sibling shell in
    // the same group, and a vertex of a shell that belongs to no group.
    JdShellGroup other;
    JdShellHandle foreignShell = other.CreateShell(nullptr);
    JdShellHandle sibling = group.CreateShell(nullptr);
    JdShellFaceGroupHandle foreignFg = sibling->AddFaceGroup(0, nullptr, -1);
    KvShell elsewhere;
    KvShellVertexHandle strayVertex = elsewhere.AddVertex(KvVec3());
    const double one = 1.0;
    // An edit that must return 0, with the exact text it prints. An empty text means that it is
    // refused silently.
    struct Case {
        std::function<int()> edit;
        std::string lines;
    };
    const std::string fgReason = "  Tried to access a face group with a fg-handle of another shell.\n";
    // A foreign shell is reported by GetShell whatever the setter, while a foreign face group is
    // reported under the setter's own name. The texts are compared exactly, so the heading of
    // SetFaceGroupNoMeshFlag has to stay without parentheses.
    const std::vector<Case> cases = {
        {[&] { return group.SetNoShadingPolygon(foreignShell, grid.polygon[0], 1); }, kvtest::kForeignShellLines},
        {[&] { return group.SetFaceGroupElemSize(foreignShell, fg, 1.0); }, kvtest::kForeignShellLines},
        {[&] { return group.SetPolygonElemSize(foreignShell, grid.polygon[0], &one); }, kvtest::kForeignShellLines},
        {[&] { return group.SetFaceGroupElemSize(shell, foreignFg, 1.0); }, "JdShell::SetFaceGroupElemSize()\n" + fgReason},
        {[&] { return group.SetFaceGroupNoMeshFlag(shell, foreignFg, 1); }, "JdShell::SetFaceGroupNoMeshFlag\n" + fgReason},
        {[&] { return group.SetFgFluidLayerInfo(shell, foreignFg, 1, &one, 1, &one); },
         "JdShellGroup::SetFgFluidLayerInfo()\n" + fgReason},
        {[&] { return group.SetFaceGroupPolygon(shell, foreignFg, 0, nullptr); }, ""},
        {[&] { return group.SetVertexNodeConst(shell, strayVertex, 1); },
         "KvShell::GetVertex() const\n  Trying to access to a vertex by a handle for another shell!!\n"},
        {[&] { return group.SetPolygonZZFlag(shell, nullptr, 1); }, ""},
        {[&] { return group.SetConstEdgeLabel(shell, nullptr, "x"); }, ""},
        {[&] { return group.SetFileName(nullptr, "x"); }, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // One capture for each case, so the text belongs to that edit alone. Take ends it before
        // the next one begins, as gtest allows just one capture of standard output at a time.
        KernelOutput out;
        EXPECT_EQ(cases[i].edit(), 0) << i;
        EXPECT_EQ(out.Take(), cases[i].lines) << i;
    }
    EXPECT_EQ(group.undoListHead, nullptr);
    // The refused fluid edit asked for one layer, so 0 shows that nothing was changed before the
    // refusal.
    EXPECT_EQ(foreignFg->payload.numFluidLayer, 0);
}

TEST_F(AttributeEditTest, EmptyingAFaceGroupIsUndone) {
    const JdShellUndoMark mark = group.GetUndoMark();
    // A count of 0 with no array is a valid edit that removes the polygons but keeps the face
    // group, so fg can still be used after the undo.
    EXPECT_EQ(group.SetFaceGroupPolygon(shell, fg, 0, nullptr), 1);
    EXPECT_EQ(shell->FindFaceGroupFromPolygon(grid.polygon[0]), nullptr);
    group.UndoToMark(mark);
    // Both directions are checked after the undo: from the group to its two polygons, and from a
    // polygon back to its group.
    KvArray<uint32_t> keys;
    shell->GetFaceGroupPolygonKey(keys, fg);
    EXPECT_EQ(keys.GetN(), 2);
    EXPECT_EQ(shell->FindFaceGroupFromPolygon(grid.polygon[1]), fg);
}

TEST_F(AttributeEditTest, MarkPolygonsByFaceGroup) {
    // Filled with 9 beforehand, so the 0 found on polygon 6 below must have been written by the
    // marking.
    shell->shl.SetPolygonScratchAll(9);
    JdShellHandle bare = group.CreateShell(nullptr);
    kvtest::GridShell small;
    small.Build(bare->shl, 1);
    small.polygon[0]->payload.Scratch() = 4;
    // A shell without face groups has its marks cleared too: the 4 becomes 0.
    group.MarkPolygonsByFaceGroup(bare);
    EXPECT_EQ(small.polygon[0]->payload.Scratch(), 0);

    // The mark counts face groups from 1 in their order and is not their id: this second group has
    // the id -1 and its polygon gets 2. Polygons in no group get 0.
    shell->AddFaceGroup(1, &grid.polygon[5], -1);
    group.MarkPolygonsByFaceGroup(shell);
    EXPECT_EQ(grid.polygon[0]->payload.Scratch(), 1);
    EXPECT_EQ(grid.polygon[1]->payload.Scratch(), 1);
    EXPECT_EQ(grid.polygon[5]->payload.Scratch(), 2);
    EXPECT_EQ(grid.polygon[6]->payload.Scratch(), 0);
    group.SetPolygonScratch(shell, grid.polygon[6], 7);
    EXPECT_EQ(grid.polygon[6]->payload.Scratch(), 7);
}

TEST_F(AttributeEditTest, PlainSettersAndFileName) {
    KvShellPolygonHandle p = grid.polygon[3];
    // Pointers to the shell's own setters, which change the flag word without the group.
    struct Case {
        int (JdShell::*set)(KvShellPolygonHandle, int);
        int32_t bit;
    };
    const Case cases[] = {{&JdShell::SetNoShadingPolygon, 1},     {&JdShell::SetPolygonZZFlag, 8},
                          {&JdShell::SetPolygonZHFlag, 0x10000}, {&JdShell::SetPolygonZUFlag, 0x20000},
                          {&JdShell::SetPolygonZIFlag, 0x40000}, {&JdShell::SetPolygonZJFlag, 0x80000}};
    JdShell& s = *shell;
    // Only the value 1 sets a bit, so 3 clears it again. Each case thus leaves the word at 0 for
    // the next, and comparing the whole word shows that no other bit was touched.
    for (const Case& k : cases) {
        EXPECT_EQ((s.*k.set)(p, 1), 1);
        EXPECT_EQ(Word(p), k.bit);
        EXPECT_EQ((s.*k.set)(p, 3), 1);
        EXPECT_EQ(Word(p), 0);
    }
    // The same flag set through the group, on a word that the loop has left at 0.
    EXPECT_EQ(group.SetPolygonZIFlag(shell, p, 1), 1);
    EXPECT_EQ(Word(p), JD_POLYGON_ZI);
    EXPECT_EQ(shell->SetRoundVertex(grid.vertex[0], 1), 1);
    EXPECT_EQ(grid.vertex[0]->payload.attribute[JD_SHELL_FLAG_WORD], 1);
    // Eleven values, so index 10 is the last one and shows that the whole array was copied.
    const double values[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(shell->SetPolygonExtra(p, values), 1);
    EXPECT_EQ(shell->GetPolygonExtra(p)[10], 11.0);
    // Capture starts here because the next call with a stray vertex prints. Its text names
    // GetVertex() without const, unlike the one expected from SetVertexNodeConst.
    KernelOutput out;
    KvShell elsewhere;
    KvShellVertexHandle stray = elsewhere.AddVertex(KvVec3());
    EXPECT_EQ(shell->SetRoundVertex(stray, 1), 0);
    EXPECT_EQ(out.Take(), "KvShell::GetVertex()\n  Trying to access to a vertex by a handle for another shell!!\n");

    // A name of 2000 characters has to be kept whole, both as the file name and as the name of the
    // dynamic model, which is still empty at this point.
    const std::string longName(2000, 'n');
    EXPECT_EQ(group.SetFileName(shell, longName.c_str()), 1);
    EXPECT_EQ(shell->fileName, longName);
    EXPECT_EQ(shell->dynamicModel.name, longName);
    EXPECT_EQ(shell->SetFileName("second.srf"), 1);
    EXPECT_EQ(shell->fileName, "second.srf");
    EXPECT_EQ(shell->dynamicModel.name, longName);  // only an empty name is filled
}

}  // namespace
