// Undoable vertex and polygon edits.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel/shell_group.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

using kvtest::KernelOutput;
using kvtest::KernelTest;

using Handles = std::vector<KvShellVertexHandle>;

// Copies the corners into a vector, because the shell hands out a pointer to its own list. The
// copy can still be compared after the polygon has been modified or inverted.
Handles Corners(const KvShell& shell, KvShellPolygonHandle p) {
    int64_t n = 0;
    const KvShellVertexHandle* list = nullptr;
    shell.GetVertexListOfPolygon(n, list, p);
    return Handles(list, list + n);
}

TEST_F(KernelTest, InsertedItemsAreBlueAndUndoneByFreezing) {
    const JdShellUndoMark mark = group.GetUndoMark();
    KvShellVertexHandle v = group.InsertVertex(shell, KvVec3(4, 4, 0));
    const KvShellVertexHandle corners[3] = {v, grid.At(3, 3), grid.At(3, 2)};
    KvShellPolygonHandle p = group.InsertPolygon(shell, 3, corners);
    KvColor c;
    shell->shl.GetColorOfPolygon(c, p);
    EXPECT_EQ(c, KvColor(0, 0, 1));
    EXPECT_EQ(shell->modified, 1);
    // Two separate edits get consecutive serials, so they do not form one undo group.
    EXPECT_EQ(group.undoTail->serial, group.undoTail->prev->serial + 1);
    // Undo takes the polygon first, which frees its new corner so that the vertex can be frozen as
    // well.
    EXPECT_EQ(group.UndoToMark(mark), 1);
    EXPECT_EQ(shell->shl.IsFrozenPolygon(p), 1);
    // The handle can still be read after undo, because the vertex has been moved to the frozen
    // list and not deleted.
    EXPECT_EQ(v->container, &shell->shl.frozenVertexList);
    EXPECT_EQ(group.InsertVertex(nullptr, KvVec3()), nullptr);
}

TEST_F(KernelTest, DeletionsAreRefusedWithoutARecord) {
    const KvShellVertexHandle chain[2] = {grid.At(0, 0), grid.At(0, 1)};
    // Made through the shell and not through the group, so this step leaves no record that would
    // disturb the check of the history below.
    shell->AddConstEdge(2, chain, 0);
    KvShellVertexHandle lone = shell->shl.AddVertex(KvVec3(8, 8, 8));
    struct Case {
        KvShellVertexHandle vertex;
        const char* lines;
        int result;
    };
    // The first vertex is used both by a const-edge and by grid triangles. Just the const-edge
    // message appears, so that test is made before the shell tries to freeze the vertex.
    const Case cases[] = {
        {chain[0], "Tried to delete a vertex used by const-edges.\n", 0},
        {grid.At(2, 2), "KvShell::FreezeVertex\n  Tried to delete a Vertex in use\n", 0},
        {lone, "", 1},
    };
    for (const Case& k : cases) {
        KernelOutput out;
        EXPECT_EQ(group.DeleteVertex(shell, k.vertex), k.result);
        EXPECT_EQ(out.Take(), k.lines);
    }
    ASSERT_NE(group.undoListHead, nullptr);
    EXPECT_EQ(group.undoListHead, group.undoTail);  // only the lone vertex
    EXPECT_EQ(group.DeletePolygon(shell, grid.polygon[0]), 1);
    EXPECT_EQ(group.DeletePolygon(shell, grid.polygon[0]), 0);  // already frozen
    EXPECT_STREQ(group.undoTail->GetClassName(), "JdShellUndoDeletePolygon");
}

TEST_F(KernelTest, MultiDeletionsRecordEvenNothing) {
    EXPECT_EQ(group.DeleteMultiPolygon(shell, 0, nullptr), 1);
    // The cast relies on the deletion having added its own kind of record, even though the list
    // was empty and null.
    auto* empty = static_cast<JdShellUndoDeleteMultiVertexPolygon*>(group.undoTail);
    EXPECT_EQ(empty->polygons.GetN() + empty->vertices.GetN(), 0);

    const JdShellUndoMark mark = group.GetUndoMark();
    EXPECT_EQ(group.DeleteMultiPolygon(shell, 2, grid.polygon.data()), 1);
    KvShellVertexHandle corner = grid.At(0, 0);  // used only by the two deleted triangles
    // The order matters: the corner can be deleted because its two triangles were frozen just
    // before.
    EXPECT_EQ(group.DeleteMultiVertex(shell, 1, &corner), 1);
    // 18 - 2 polygons and 16 - 1 vertices remain in the live lists.
    EXPECT_EQ(shell->shl.GetNumPolygon(), 16);
    EXPECT_EQ(shell->shl.GetNumVertex(), 15);
    // The vertex comes back before the polygons that need it, as the records are undone in reverse
    // order.
    group.UndoToMark(mark);
    EXPECT_EQ(shell->shl.GetNumPolygon(), 18);
    EXPECT_EQ(shell->shl.GetNumVertex(), 16);
}

TEST_F(KernelTest, ModificationsRecordOnlyWhatSucceeded) {
    KvShellPolygonHandle p = grid.polygon[0];
    const Handles before = Corners(shell->shl, p);
    // Four corners replace three, so undo has to restore the length of the list as well as its
    // contents.
    const Handles after = {grid.At(0, 0), grid.At(0, 1), grid.At(1, 2), grid.At(1, 1)};
    const JdShellUndoMark mark = group.GetUndoMark();
    EXPECT_EQ(group.ModifyPolygon(shell, p, 4, after.data()), 1);
    EXPECT_EQ(group.ModifyVertexPosition(shell, grid.At(3, 3), KvVec3(5, 5, 5)), 1);
    KvShell elsewhere;
    KvShellVertexHandle stray = elsewhere.AddVertex(KvVec3());
    {
        KernelOutput out;
        // A vertex of another shell and a null polygon both make the edit fail, and a failed edit
        // must not leave a record.
        EXPECT_EQ(group.ModifyVertexPosition(shell, stray, KvVec3()), 0);
        EXPECT_EQ(group.ModifyPolygon(shell, nullptr, 4, after.data()), 0);
    }
    // The record before the tail is the first one, so the two refused calls have added nothing.
    EXPECT_EQ(group.undoTail->prev->prev, nullptr);  // two records
    group.UndoToMark(mark);
    EXPECT_EQ(Corners(shell->shl, p), before);
    KvVec3 at;
    shell->shl.GetVertexPosition(at, grid.At(3, 3));
    EXPECT_EQ(at, KvVec3(3, 3, 0));
}

TEST_F(KernelTest, InversionOfOrderAndOfNormalsAreTwoRecords) {
    // Computes the normals directly on the shell, so this preparation is not part of the history.
    shell->shl.AutoComputeNormalAll(0, 0);
    KvShellPolygonHandle p = grid.polygon[3];
    const Handles order = Corners(shell->shl, p);
    const KvVec3 normal = shell->shl.GetNormalOfPolygon(p);
    const JdShellUndoMark mark = group.GetUndoMark();
    EXPECT_EQ(group.InvertAllPolygons(shell), 1);
    // Reversing the corners leaves the stored normal as it was, so the two no longer agree until
    // the normals are inverted by the second call.
    EXPECT_EQ(shell->shl.GetNormalOfPolygon(p), normal);  // the order only
    EXPECT_EQ(Corners(shell->shl, p), (Handles{order[2], order[1], order[0]}));
    EXPECT_EQ(group.InvertAllNormals(shell), 1);
    EXPECT_EQ(shell->shl.GetNormalOfPolygon(p), -normal);
    const JdShellUndoMark inverted = group.GetUndoMark();
    // Both records are taken back, which restores the corner order and the normal together.
    EXPECT_EQ(group.UndoToMark(mark), 1);
    EXPECT_EQ(Corners(shell->shl, p), order);
    EXPECT_EQ(shell->shl.GetNormalOfPolygon(p), normal);
    EXPECT_NE(inverted, mark);

    JdShellHandle empty = group.CreateShell(nullptr);
    // A shell without polygons is no failure: the call returns 1 and adds a record with an empty
    // list.
    EXPECT_EQ(group.InvertAllPolygons(empty), 1);
    EXPECT_EQ(static_cast<JdShellUndoInvertPolygon*>(group.undoTail)->polygons.GetN(), 0);
}

TEST_F(KernelTest, RecordingNormalsChangedBeforehand) {
    KvShellPolygonHandle p = grid.polygon[1], q = grid.polygon[2];
    shell->shl.SetNormalOfPolygon(p, KvVec3(0, 0, 1));
    // The entries carry the normals from before the change. The one for p equals its current
    // normal, so there is nothing to undo and it is left out; the one for q differs and is kept.
    const JdShellGroup::PolygonNormal entries[2] = {{p, KvVec3(0, 0, 1)}, {q, KvVec3(1, 0, 0)}};
    EXPECT_EQ(group.AddUndoSetNormalOfPolygon(shell, 1, entries), 1);
    EXPECT_EQ(static_cast<JdShellUndoSetNormalOfPolygon*>(group.undoTail)->polygons.GetN(), 0);
    EXPECT_EQ(group.AddUndoSetNormalOfPolygon(shell, 2, entries), 1);
    auto* r = static_cast<JdShellUndoSetNormalOfPolygon*>(group.undoTail);
    ASSERT_EQ(r->polygons.GetN(), 1);
    r->Undo(group);
    // Undo writes the normal given in the entry, not one that the shell had stored earlier.
    EXPECT_EQ(shell->shl.GetNormalOfPolygon(q), KvVec3(1, 0, 0));
}

TEST_F(KernelTest, ComputedNormalUsesTheFirst256Corners) {
    std::vector<KvShellVertexHandle> ring;
    for (int i = 0; i < 256; ++i) {
        // The first 256 corners lie evenly on the unit circle in the plane z = 0, so their normal
        // points along z.
        const double t = 2 * M_PI * i / 256;
        ring.push_back(shell->shl.AddVertex(KvVec3(std::cos(t), std::sin(t), 0)));
    }
    // The other 44 corners lie far outside that plane, with z from 100 to 4400, and would tilt the
    // normal if they were used.
    for (int i = 0; i < 44; ++i) ring.push_back(shell->shl.AddVertex(KvVec3(1, 100 + i, 100 * (i + 1))));
    KvShellPolygonHandle p = shell->shl.AddPolygon(300, ring.data());
    EXPECT_EQ(group.ComputeNormalOfPolygon(shell, p), 1);
    const KvVec3 n = shell->shl.GetNormalOfPolygon(p);
    // The absolute value is compared, so the test does not fix the side to which the normal
    // points.
    EXPECT_NEAR(std::fabs(n.z), 1.0, 1e-9);
    // Computing a normal this way adds no record; a caller who wants to undo it has to record the
    // change separately.
    EXPECT_EQ(group.undoListHead, nullptr);
}

TEST_F(KernelTest, CopyPolygonAttribIsOneUndoGroup) {
    KvShellPolygonHandle source = grid.polygon[0], target = grid.polygon[5];
    // Face group, flag word, colour and element size are all set on the source without records, so
    // the history holds nothing but the copy.
    JdShellFaceGroupHandle fg = shell->AddFaceGroup(1, &source, -1);
    source->payload.attribute[JD_SHELL_FLAG_WORD] = JD_POLYGON_NO_SHADING | JD_POLYGON_ZZ | 0x3300;
    shell->shl.SetColorOfPolygon(source, KvColor(1, 0, 0));
    shell->GetPolygonAttrib(source, 1)->elemSize = 0.6;
    const JdShellUndoMark mark = group.GetUndoMark();
    EXPECT_EQ(group.CopyPolygonAttrib(shell, source, target), 1);
    EXPECT_EQ(target->payload.attribute[JD_SHELL_FLAG_WORD], source->payload.attribute[JD_SHELL_FLAG_WORD]);
    EXPECT_EQ(shell->FindFaceGroupFromPolygon(target), fg);
    // The target had no attribute values set here, so the copy has to create its attribute record
    // for this lookup to succeed.
    EXPECT_EQ(shell->GetPolygonAttrib(target, 0)->elemSize, 0.6);
    // The first and the last record have the same serial, so the whole copy is one step for the
    // user.
    EXPECT_EQ(group.undoTail->serial, group.undoListHead->serial);
    group.UndoToMark(mark);
    EXPECT_EQ(target->payload.attribute[JD_SHELL_FLAG_WORD], 0);
    EXPECT_EQ(shell->FindFaceGroupFromPolygon(target), nullptr);
    KvColor c;
    shell->shl.GetColorOfPolygon(c, target);
    // Colour components are stored on a scale up to 255; 128 is the target's red value from before
    // the copy.
    EXPECT_EQ(c.r, 128);
}

}  // namespace
