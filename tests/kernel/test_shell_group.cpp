// Shell group and shells: creation, owner checks, deletion, clean-up and
// copy; the shell-level item primitives, finders and attribute accessors.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/shell_group.h"
#include "tests/kernel/kernel_fixtures.h"

namespace {

using kvtest::KernelOutput;
using kvtest::KernelTest;

// Follows nextSibling from the first shell and never goes down into children, so comparing the
// result with a list checks the sibling order and also that no child shell has slipped in at the
// top level.
std::vector<JdShellHandle> TopLevel(const JdShellGroup& g) {
    std::vector<JdShellHandle> out;
    for (JdShellHandle s = g.GetShellTree(); s; s = s->nextSibling) out.push_back(s);
    return out;
}

// Both groups draw uniqueId from one counter: a and c come from the first group and b from the
// second, yet the ids run a, a+1, a+2. The test compares differences, since shells made earlier in
// the same process may already have moved the counter on.
TEST(ShellGroupTest, NewShellDefaultsAndProgramWideIds) {
    JdShellGroup first, second;
    JdShellHandle a = first.CreateShell(nullptr);
    JdShellHandle b = second.CreateShell(nullptr);
    JdShellHandle c = first.CreateShell(a);
    EXPECT_EQ(a->fileName, "newfile.srf");
    EXPECT_EQ(a->modified, 0);
    EXPECT_EQ(b->uniqueId, a->uniqueId + 1);
    EXPECT_EQ(c->uniqueId, b->uniqueId + 1);
    EXPECT_EQ(c->parent, a);
    EXPECT_EQ(a->children, c);
    // The group's table is keyed by uniqueId, and a child shell is entered in it just like a
    // top-level one.
    EXPECT_EQ(first.shellTable.FindElement(static_cast<uint32_t>(c->uniqueId)), c);
    // The geometry object works with the search table held inside the shell itself, so the pointer
    // must lead to this shell's own member.
    EXPECT_EQ(a->shl.GetSearchTable(), &a->searchTable);
    EXPECT_EQ(TopLevel(first), (std::vector<JdShellHandle>{a}));
}

// A shell handle is accepted only by the group that created it. Four calls refuse a foreign handle
// outright, while CreateShell reports it and still makes a shell, so the checks at the end must
// allow for exactly one addition.
TEST(ShellGroupTest, ForeignHandlesPrintTheOwnerLinesAndChangeNothing) {
    JdShellGroup group, other;
    JdShellHandle mine = group.CreateShell(nullptr);
    JdShellHandle foreign = other.CreateShell(nullptr);
    // Taken before the refused calls, so that the later comparison with tableSize + 1 counts the
    // one shell made by CreateShell and would show an entry added by a refusal.
    const int64_t tableSize = group.shellTable.nElement;
    struct Call {
        const char* name;
        std::function<bool()> run;  // true when the call answered "refused"
    };
    const std::vector<Call> calls = {
        {"GetShell", [&] { return group.GetShell(foreign) == nullptr; }},
        {"FindNextShell", [&] { return group.FindNextShell(foreign) == nullptr; }},
        {"DeleteShell", [&] { return group.DeleteShell(foreign, 1) == 0; }},
        {"AddUndo", [&] { return group.AddUndo(new JdShellUndoInsertVertex, foreign) == 0; }},
    };
    for (const Call& call : calls) {
        // A new capture for each call, so the text compared is what this call alone printed.
        KernelOutput out;
        EXPECT_TRUE(call.run()) << call.name;
        EXPECT_EQ(out.Take(), kvtest::kForeignShellLines) << call.name;
    }
    {
        KernelOutput out;
        JdShellHandle made = group.CreateShell(foreign);  // becomes a top-level shell
        EXPECT_EQ(out.Take(), kvtest::kForeignShellLines);
        EXPECT_EQ(made->parent, nullptr);
        EXPECT_EQ(TopLevel(group), (std::vector<JdShellHandle>{mine, made}));
        // The rejected parent must not gain a child link, or the trees of the two groups would
        // share a shell.
        EXPECT_EQ(foreign->children, nullptr);
    }
    EXPECT_EQ(group.shellTable.nElement, tableSize + 1);
    EXPECT_EQ(group.undoListHead, nullptr);
    EXPECT_EQ(TopLevel(other), (std::vector<JdShellHandle>{foreign}));
    // A null handle fails silently.
    KernelOutput out;
    EXPECT_EQ(group.GetShell(nullptr), nullptr);
    EXPECT_EQ(group.DeleteShell(nullptr, 1), 0);
    EXPECT_EQ(out.Take(), "");
}

// The second argument of DeleteShell decides about the siblings that come after the shell: 1
// deletes the shell with its children and joins up the rest, 0 also deletes the later siblings. In
// both cases the undo records of the deleted shells must leave the group's list, since a record
// holds a pointer to its shell.
TEST(ShellGroupTest, DeleteShellWithAndWithoutItsLaterSiblings) {
    {
        JdShellGroup group;
        JdShellHandle s1 = group.CreateShell(nullptr);
        JdShellHandle s2 = group.CreateShell(nullptr);
        JdShellHandle s3 = group.CreateShell(nullptr);
        group.CreateShell(s2);  // a child goes with its parent
        group.AddUndo(new JdShellUndoInsertVertex, s1);
        group.AddUndo(new JdShellUndoInsertVertex, s2);
        group.AddUndo(new JdShellUndoInsertVertex, s3);
        EXPECT_EQ(group.DeleteShell(s2, 1), 1);
        EXPECT_EQ(TopLevel(group), (std::vector<JdShellHandle>{s1, s3}));
        // Four shells were entered, s1, s2, s3 and the child; deleting s2 takes out two of them,
        // so two remain.
        EXPECT_EQ(group.shellTable.nElement, 2);
        ASSERT_NE(group.undoListHead, nullptr);
        EXPECT_EQ(group.undoListHead->shell, s1);
        // The record of s2 stood in the middle, so the list has to be rejoined from the record of
        // s1 straight to the tail.
        EXPECT_EQ(group.undoListHead->next, group.undoTail);
        EXPECT_EQ(group.undoTail->shell, s3);
    }
    {
        JdShellGroup group;
        JdShellHandle s1 = group.CreateShell(nullptr);
        group.CreateShell(nullptr);
        group.CreateShell(nullptr);
        group.AddUndo(new JdShellUndoInsertVertex, s1);
        // s1 is the first sibling, so deleting it together with its later siblings empties the
        // group; the head and the tail of the undo list must then both be reset.
        EXPECT_EQ(group.DeleteShell(s1, 0), 1);
        EXPECT_EQ(group.GetShellTree(), nullptr);
        EXPECT_EQ(group.shellTable.nElement, 0);
        EXPECT_EQ(group.undoListHead, nullptr);
        EXPECT_EQ(group.undoTail, nullptr);
    }
}

// CleanUp empties a shell that stays in its group and can be filled again. The setup puts items
// into the containers first, so that the zero counts afterwards prove removal, and the last lines
// reuse the shell to compare its two kinds of key.
TEST_F(KernelTest, CleanUpEmptiesTheShellAndRestartsVertexKeys) {
    const KvShellVertexHandle chain[2] = {grid.At(0, 0), grid.At(0, 1)};
    shell->AddConstEdge(2, chain, 0);
    JdShellFaceGroupHandle fg = shell->AddFaceGroup(2, grid.polygon.data(), 1);
    shell->AddVolume(1, &fg);
    shell->GetVertexAttrib(grid.vertex[0], 1);
    shell->GetPolygonAttrib(grid.polygon[0], 1);
    // Frozen first, because the delete record added next refers to this polygon, and undoing a
    // deletion needs the polygon to still exist.
    shell->shl.FreezePolygon(grid.polygon[1]);
    group.AddUndo(new JdShellUndoDeletePolygon(grid.polygon[1]), shell);
    // Read before CleanUp, because the last check needs the value the counter had while the shell
    // was still full.
    const int32_t nextKey = shell->attribKeyCounter;

    EXPECT_EQ(shell->CleanUp(), 1);
    EXPECT_EQ(shell->GetNumConstEdge(), 0);
    EXPECT_EQ(shell->GetNumFaceGroup(), 0);
    EXPECT_EQ(shell->volumeList.GetN(), 0);
    EXPECT_EQ(shell->volumeTable.nElement, 0);
    // Emptying also brings the table back to a single bucket, so the bucket array is reset along
    // with the entries.
    EXPECT_EQ(shell->volumeTable.nBucket, 1);
    EXPECT_EQ(shell->fgToVolumeTable.nElement, 0);
    EXPECT_EQ(shell->vertexAttribList.GetN(), 0);
    EXPECT_EQ(shell->polygonAttribList.GetN(), 0);
    EXPECT_EQ(shell->shl.GetNumVertex(), 0);
    EXPECT_EQ(group.undoListHead, nullptr);  // its records named items that are gone
    KvShellVertexHandle v = shell->shl.AddVertex(KvVec3());
    // Vertex search keys start again at 1, while attribute keys carry on from the saved counter,
    // so a key that belonged to a removed face group or volume is not given to a new item.
    EXPECT_EQ(shell->shl.GetSearchKey(v), 1u);
    EXPECT_EQ(shell->AddVertexGroup(1, &v)->payload.key, nextKey);  // keys never restart
}

// The second argument of the getters chooses between looking up (0) and creating when absent (1).
// A repeated call with 1 must return the same record, or attributes set through the first pointer
// would be lost.
TEST_F(KernelTest, AttributeRecordsAreMadeOnceAndOnDemand) {
    KvShellVertexHandle v = grid.vertex[3];
    EXPECT_EQ(shell->GetVertexAttrib(v, 0), nullptr);
    JdShellVertexAttrib* a = shell->GetVertexAttrib(v, 1);
    ASSERT_NE(a, nullptr);
    // The defaults differ by item: a new vertex record has thickness -1.0, a new polygon record
    // 0.0, so neither value can be assumed for the other kind.
    EXPECT_EQ(a->thickness, -1.0);
    EXPECT_EQ(a->yKind, 0);
    EXPECT_EQ(shell->GetVertexAttrib(v, 1), a);
    EXPECT_EQ(shell->FindVertexAttrib(v), a);
    KvShellPolygonHandle p = grid.polygon[3];
    EXPECT_EQ(shell->GetPolygonExtra(p), nullptr);
    JdShellPolygonAttrib* pa = shell->GetPolygonAttrib(p, 1);
    EXPECT_EQ(pa->elemSize, 0.0);
    EXPECT_EQ(pa->thickness, 0.0);
    // The extra record lives in the shell's own list and is attached by hand here.
    // DeletePolygonAttrib must then release it along with the attribute, which the empty
    // polygonExtraList shows.
    pa->extra = shell->polygonExtraList.Create();
    EXPECT_NE(shell->GetPolygonExtra(p), nullptr);
    shell->DeletePolygonAttrib(p);
    EXPECT_EQ(shell->GetPolygonAttrib(p, 0), nullptr);
    EXPECT_EQ(shell->polygonExtraList.GetN(), 0);
    KvShell other;
    KvShellVertexHandle stranger = other.AddVertex(KvVec3());
    KernelOutput out;
    // The create flag does not override the owner check: the vertex belongs to a different
    // KvShell, so no record is made and the count stays at 1, the record of v.
    EXPECT_EQ(shell->GetVertexAttrib(stranger, 1), nullptr);
    EXPECT_EQ(shell->vertexAttribList.GetN(), 1);
}

// One counter hands out keys to face groups and volumes alike: minus gets k, the volume k+1 and
// seven k+2. The key is what FindFaceGroup looks up, and it is separate from the id, which the
// caller chooses.
TEST_F(KernelTest, FaceGroupCreationKeysAndIds) {
    // A negative id does not survive as given: -5 is read back as -1.
    JdShellFaceGroupHandle minus = shell->AddFaceGroup(1, &grid.polygon[0], -5);
    // An empty volume is accepted and still uses up a key, which is why seven comes two keys after
    // minus.
    JdShellVolumeHandle volume = shell->AddVolume(0, nullptr);
    JdShellFaceGroupHandle seven = shell->AddFaceGroup(1, &grid.polygon[1], 7);
    EXPECT_EQ(shell->GetFaceGroupId(minus), -1);
    EXPECT_EQ(shell->GetFaceGroupId(seven), 7);
    EXPECT_EQ(volume->payload.key, minus->payload.key + 1);
    EXPECT_EQ(seven->payload.key, volume->payload.key + 1);
    EXPECT_EQ(shell->FindFaceGroup(static_cast<uint32_t>(seven->payload.key)), seven);
    EXPECT_EQ(shell->FindFaceGroupFromPolygon(grid.polygon[1]), seven);
    EXPECT_EQ(shell->FindFaceGroupFromPolygon(grid.polygon[2]), nullptr);
    EXPECT_EQ(shell->GetFaceGroupLabel(seven), std::string(""));
    EXPECT_EQ(shell->GetFaceGroupElemSize(seven), 0.0);
    EXPECT_EQ(shell->GetFaceGroupFluidNumLayer(seven), 0);
}

// The first group to hold a valid id keeps it; duplicates and negative ids are replaced by the
// lowest unused number. Here the first 3 and the 0 are kept, the second 3 becomes 1 because 0 is
// taken by the last group, and -1 becomes 2.
TEST_F(KernelTest, MakeFaceGroupIdUnique) {
    for (int32_t id : {3, 3, -1, 0}) shell->AddFaceGroup(0, nullptr, id);
    shell->MakeFaceGroupIdUnique();
    std::vector<int32_t> ids;
    for (JdShellFaceGroupHandle fg = shell->FindNextFaceGroup(nullptr); fg; fg = shell->FindNextFaceGroup(fg))
        ids.push_back(shell->GetFaceGroupId(fg));
    EXPECT_EQ(ids, (std::vector<int32_t>{3, 1, 2, 0}));
}

// A polygon can be in at most one face group, and the membership is held twice: as a key in the
// group and as an entry in plKeyToFaceGroup. The test watches both sides while it adds, removes,
// freezes and melts.
TEST_F(KernelTest, FaceGroupPolygonsFreezingAndRemoval) {
    JdShellFaceGroupHandle fg = shell->AddFaceGroup(1, &grid.polygon[0], -1);
    EXPECT_EQ(shell->AddFaceGroupPolygon(fg, grid.polygon[2]), 1);
    {
        KernelOutput out;
        // The polygon is already in this very group; adding it again is refused like a polygon in
        // use elsewhere, so a group holds no key twice.
        EXPECT_EQ(shell->AddFaceGroupPolygon(fg, grid.polygon[2]), 0);
        const std::string key = std::to_string(shell->shl.GetSearchKey(grid.polygon[2]));
        EXPECT_EQ(out.Take(), "Error: Polygon (Key=" + key + ") is already used by a face group.\n");
    }
    {
        KernelOutput out;
        EXPECT_EQ(shell->RemovePolygonFromFaceGroup(fg, grid.polygon[5]), 0);
        EXPECT_EQ(out.Take(), "");
    }
    EXPECT_EQ(shell->RemovePolygonFromFaceGroup(fg, grid.polygon[0]), 1);
    KvArray<uint32_t> keys;
    shell->GetFaceGroupPolygonKey(keys, fg);
    ASSERT_EQ(keys.GetN(), 1);
    EXPECT_EQ(keys[0], shell->shl.GetSearchKey(grid.polygon[2]));

    // A key in the face group but missing from the table: three lines, unchanged.
    shell->plKeyToFaceGroup.DeleteElement(keys[0]);
    {
        KernelOutput out;
        EXPECT_EQ(shell->RemovePolygonFromFaceGroup(fg, grid.polygon[2]), 0);
        EXPECT_EQ(out.Take(), "KvHashTable::DeleteElement()\n  Element not found\nError: Polygon (Key=" +
                                  std::to_string(keys[0]) +
                                  ") is used by the face group, but not in the plKey->fgHd table.\n");
    }
    // Restores the entry removed by hand, because the freezing checks below need the group and the
    // table to agree again.
    shell->plKeyToFaceGroup.AddElement(keys[0], fg);

    EXPECT_EQ(shell->DeleteFrozenFaceGroup(fg), 0);  // live
    // Freezing hides the group from the lookups by polygon and by key and from the iteration, and
    // it blocks new polygons, while the handle stays usable for melting or deletion.
    EXPECT_EQ(shell->FreezeFaceGroup(fg), 1);
    EXPECT_EQ(shell->FindFaceGroupFromPolygon(grid.polygon[2]), nullptr);
    EXPECT_EQ(shell->FindFaceGroup(static_cast<uint32_t>(fg->payload.key)), nullptr);
    EXPECT_EQ(shell->FindNextFaceGroup(nullptr), nullptr);
    EXPECT_EQ(shell->AddFaceGroupPolygon(fg, grid.polygon[4]), 0);
    // Melting puts the table entries back; a second melt fails because the group is then live.
    EXPECT_EQ(shell->MeltFaceGroup(fg), 1);
    EXPECT_EQ(shell->FindFaceGroupFromPolygon(grid.polygon[2]), fg);
    EXPECT_EQ(shell->MeltFaceGroup(fg), 0);
    // Frozen once more because DeleteFrozenFaceGroup refuses a live group, as checked above.
    shell->FreezeFaceGroup(fg);
    EXPECT_EQ(shell->DeleteFrozenFaceGroup(fg), 1);
    EXPECT_EQ(shell->frozenFaceGroupList.GetN(), 0);
}

// Replacing the set must also take out the entries of the old polygons. After going from polygons
// 0 and 1 to 4 and 5 the table holds 2 entries; 4 would mean that the old ones still pointed at
// the group.
TEST_F(KernelTest, SettingThePolygonSetMovesTheTableEntries) {
    JdShellFaceGroupHandle fg = shell->AddFaceGroup(2, grid.polygon.data(), -1);
    EXPECT_EQ(shell->SetFaceGroupPolygon(fg, 2, &grid.polygon[4]), 1);
    EXPECT_EQ(shell->FindFaceGroupFromPolygon(grid.polygon[0]), nullptr);
    EXPECT_EQ(shell->FindFaceGroupFromPolygon(grid.polygon[5]), fg);
    EXPECT_EQ(shell->plKeyToFaceGroup.nElement, 2);
    JdShellHandle other = group.CreateShell(nullptr);
    KernelOutput out;
    // Both shells are in the same shell group, yet a face group may be changed only through the
    // shell that owns it.
    EXPECT_EQ(other->SetFaceGroupPolygonKey(fg, 0, nullptr), 0);  // silently refused
    EXPECT_EQ(out.Take(), "");
}

// Volumes and front/back pairs store face group keys rather than handles, and side tables lead
// from a face group back to the items that use it. The calls below change one side and read the
// other.
TEST_F(KernelTest, VolumesFrontBackAndVertexGroups) {
    JdShellFaceGroupHandle f[3];
    for (int i = 0; i < 3; ++i) f[i] = shell->AddFaceGroup(1, &grid.polygon[i], i);
    JdShellVolumeHandle volume = shell->AddVolume(3, f);
    EXPECT_EQ(shell->AddFaceGroupToVolume(volume, f[0]), 0);  // already there
    // Removal moves the last key into the gap instead of shifting the rest: f[0], f[1], f[2]
    // becomes f[2], f[1]. Code must not rely on the order of a volume's face groups after a
    // removal.
    EXPECT_EQ(shell->RemoveFaceGroupFromVolume(volume, f[0]), 1);
    EXPECT_EQ(std::vector<int32_t>(volume->payload.faceGroupKeys.begin(), volume->payload.faceGroupKeys.end()),
              (std::vector<int32_t>{f[2]->payload.key, f[1]->payload.key}));
    // Starts at -1 so that the 0 found below must have been written by the call.
    int count = -1;
    const JdShellVolumeHandle* volumes = nullptr;
    // The return value 1 does not mean that a volume was found: a face group in no volume gives 1
    // with a count of 0, so callers have to look at the count.
    EXPECT_EQ(shell->FindVolumeFromFaceGroup(count, volumes, f[0]), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(shell->AddFaceGroupToVolume(volume, f[0]), 1);
    EXPECT_EQ(shell->AddFaceGroupToVolume(volume, f[0]), 0);
    shell->FindVolumeFromFaceGroup(count, volumes, f[0]);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(volumes[0], volume);
    EXPECT_EQ(shell->RemoveFaceGroupFromVolume(nullptr, f[0]), 0);

    // f[0] goes to the front and f[1] to the back. In the calls below side 0 is the front and 1
    // the back, and a value such as 2 is refused.
    JdShellFrontBackHandle fb = shell->AddFrontBackInfo(1, &f[0], 1, &f[1]);
    EXPECT_EQ(shell->frontBackTable.FindElement(static_cast<uint32_t>(fb->payload.key)), fb);
    EXPECT_EQ(shell->fgToFrontBackTable.FindElement(static_cast<uint32_t>(f[1]->payload.key)), fb);
    EXPECT_EQ(shell->AddFaceGroupToFrontBackPair(fb, 0, f[0]), 0);
    EXPECT_EQ(shell->AddFaceGroupToFrontBackPair(fb, 2, f[2]), 0);
    EXPECT_EQ(shell->AddFaceGroupToFrontBackPair(fb, 1, f[2]), 1);
    EXPECT_EQ(shell->RemoveFaceGroupFromFrontBackPair(fb, 1, f[1]), 1);
    // f[2] was added at the back before f[1] was taken out, so one key is left.
    EXPECT_EQ(fb->payload.back.GetN(), 1);
    EXPECT_EQ(fb->payload.back[0], f[2]->payload.key);
    EXPECT_EQ(shell->RemoveFaceGroupFromFrontBackPair(fb, 1, f[1]), 0);

    const KvShellVertexHandle three[3] = {grid.vertex[5], grid.vertex[1], grid.vertex[9]};
    JdShellVertexGroupHandle vg = shell->AddVertexGroup(3, three);
    // Vertex groups and front/back pairs draw on the same key counter, so items made one after the
    // other have consecutive keys.
    EXPECT_EQ(vg->payload.key, fb->payload.key + 1);
    // The group keeps vertex search keys in the order given, not sorted. In this grid the key is
    // the index plus 1, so vertices 5, 1 and 9 give 6, 2 and 10.
    EXPECT_EQ(std::vector<uint32_t>(vg->payload.vertexKeys.begin(), vg->payload.vertexKeys.end()),
              (std::vector<uint32_t>{6, 2, 10}));
}

TEST_F(KernelTest, FaceGroupsAlongAConstEdge) {
    // The diagonal of the first cell lies between its two triangles.
    JdShellFaceGroupHandle lower = shell->AddFaceGroup(1, &grid.polygon[0], -1);
    JdShellFaceGroupHandle upper = shell->AddFaceGroup(1, &grid.polygon[1], -1);
    const KvShellVertexHandle diagonal[2] = {grid.At(0, 0), grid.At(1, 1)};
    KvShellConstEdgeHandle ce = shell->AddConstEdge(2, diagonal, 0);
    KvArray<JdShellFaceGroupHandle> found;
    // Each side of the piece contributes the face group of its polygon, so a single edge piece
    // yields both groups.
    EXPECT_EQ(shell->FindFaceGroupFromConstEdge(found, ce), 1);
    ASSERT_EQ(found.GetN(), 2);
    EXPECT_EQ(found[0], lower);
    EXPECT_EQ(found[1], upper);
    const KvShellVertexHandle outer[2] = {grid.At(3, 3), grid.At(3, 2)};
    // No polygon beside this piece is in a face group. The call must return 0 and also clear the
    // array, which still holds the two groups from the call before.
    EXPECT_EQ(shell->FindFaceGroupFromConstEdge(found, shell->AddConstEdge(2, outer, 0)), 0);
    EXPECT_EQ(found.GetN(), 0);

    KvArray<int32_t> keys;
    int loop = -1;
    EXPECT_EQ(shell->GetConstEdgeVertexKey(keys, loop, ce), 1);
    EXPECT_EQ(loop, 0);
    ASSERT_EQ(keys.GetN(), 2);
    EXPECT_EQ(keys[1], static_cast<int32_t>(shell->shl.GetSearchKey(grid.At(1, 1))));
    KvArray<KvShellVertexHandle> list;
    EXPECT_EQ(shell->GetConstEdge(list, loop, ce), 1);
    EXPECT_EQ(list[0], diagonal[0]);
    EXPECT_EQ(shell->GetConstEdge(list, loop, nullptr), 0);
    int64_t n = 0;
    const KvShellConstEdgeHandle* users = nullptr;
    // The piece is asked for from end to start, against its direction in the chain, and must still
    // be found.
    EXPECT_EQ(shell->FindConstEdgeFromEdgePiece(diagonal[1], diagonal[0], n, users), 1);
    EXPECT_EQ(users[0], ce);
    EXPECT_EQ(shell->FindConstEdgeFromVertex(grid.At(2, 2), n, users), 0);
}

// Both shells belong to one shell group, so ownership is checked here by shell and not by group. A
// refused getter returns a fixed value such as -1, null or 0, and a refused setter returns 0.
TEST_F(KernelTest, AccessorsRefuseItemsOfAnotherShell) {
    JdShellHandle other = group.CreateShell(nullptr);
    JdShellFaceGroupHandle fg = shell->AddFaceGroup(1, grid.polygon.data(), 4);
    const KvShellVertexHandle chain[2] = {grid.At(0, 0), grid.At(0, 1)};
    KvShellConstEdgeHandle ce = shell->AddConstEdge(2, chain, 0);
    // Set directly in the payload so that the 0.0 from the other shell differs from the real
    // thickness, 2.5, which the owner still returns afterwards.
    fg->payload.gtValue = 2.5;
    const std::string fgReason = "  Tried to access a face group with a fg-handle of another shell.\n";
    const std::string ceReason = "  Tried to access a const edge with a ce-handle of another shell.\n";
    struct Case {
        std::string lines;
        std::function<bool()> refused;
    };
    // The lambdas capture by reference and run in the loop below, while the shells and handles
    // they use are still in scope.
    const std::vector<Case> cases = {
        {"JdShell::GetFaceGroupId()\n" + fgReason, [&] { return other->GetFaceGroupId(fg) == -1; }},
        {"JdShell::GetFaceGroupLabel()\n" + fgReason, [&] { return other->GetFaceGroupLabel(fg) == nullptr; }},
        {"JdShell::GetFaceGroupAssemblyInterfaceFlag\n" + fgReason,
         [&] { return other->GetFaceGroupAssemblyInterfaceFlag(fg) == 0; }},
        {"JdShell::SetFaceGroupElemSize()\n" + fgReason, [&] { return other->SetFaceGroupElemSize(fg, 1) == 0; }},
        {"JdShell::SetFaceGroupNoMeshFlag\n" + fgReason, [&] { return other->SetFaceGroupNoMeshFlag(fg, 1) == 0; }},
        {"", [&] { return other->GetFaceGroupThickness(fg) == 0.0; }},
        {"JdShell::GetFaceGroupFluidFirstLayerThickness()\n" + fgReason,
         [&] { return other->GetFaceGroupFluidFirstLayerThickness(fg) == 0.0; }},
        {"JdShell::GetConstEdgeElemSize()\n" + ceReason, [&] { return other->GetConstEdgeElemSize(ce) == 0.0; }},
        {"JdShell::SetConstEdgeElemSize()\n" + ceReason, [&] { return other->SetConstEdgeElemSize(ce, 1) == 0; }},
        {"JdShell::SetConstEdgeNoBubbleFlag()\n" + ceReason,
         [&] { return other->SetConstEdgeNoBubbleFlag(ce, 1) == 0; }},
        {"", [&] { return other->SetConstEdgeLabel(ce, "x") == 0; }},
        {"", [&] { return other->MeltConstEdge(ce) == 0 && other->FreezeConstEdge(ce) == 0; }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        KernelOutput out;
        EXPECT_TRUE(cases[i].refused()) << i;
        EXPECT_EQ(out.Take(), cases[i].lines) << i;
    }
    EXPECT_EQ(shell->GetFaceGroupThickness(fg), 2.5);
    // Still 0.0 although the other shell tried to set 1, so the refusal left the edge untouched.
    EXPECT_EQ(shell->GetConstEdgeElemSize(ce), 0.0);
    EXPECT_STREQ(shell->GetConstEdgeLabel(ce), "");
    EXPECT_EQ(shell->GetFaceGroupElemSize(fg), 0.0);
    // The flag is kept as a number: 2 comes back as 2 and is not reduced to 1.
    EXPECT_EQ(shell->SetFaceGroupNoMeshFlag(fg, 2), 1);
    EXPECT_EQ(shell->GetFaceGroupNoMeshFlag(fg), 2);
}

// The pieces registered for lookup must follow both the vertex list and the loop flag. With three
// vertices and loop 1 the closing piece from chain[2] to chain[0] is constrained; going back to
// two vertices and loop 0 must release it and also the piece from chain[1] to chain[2].
TEST_F(KernelTest, ConstEdgeListAndLoopAreSetTogether) {
    const KvShellVertexHandle chain[3] = {grid.At(0, 0), grid.At(0, 1), grid.At(1, 1)};
    KvShellConstEdgeHandle ce = shell->AddConstEdge(2, chain, 0);
    EXPECT_EQ(shell->SetConstEdgeVtList(ce, 3, chain, 1), 1);
    EXPECT_EQ(shell->constEdge.IsEdgePieceConstrained(shell->shl, chain[2], chain[0]), 1);
    EXPECT_EQ(shell->SetConstEdgeVtList(ce, 2, chain, 0), 1);
    EXPECT_EQ(shell->constEdge.IsEdgePieceConstrained(shell->shl, chain[2], chain[0]), 0);
    EXPECT_EQ(shell->constEdge.IsEdgePieceConstrained(shell->shl, chain[1], chain[2]), 0);
    EXPECT_EQ(shell->SetConstEdgeVtList(nullptr, 2, chain, 0), 0);
    // The edge is frozen before it is deleted; once DeleteFrozenConstEdge has succeeded, a second
    // call with the same handle returns 0.
    EXPECT_EQ(shell->FreezeConstEdge(ce), 1);
    EXPECT_EQ(shell->DeleteFrozenConstEdge(ce), 1);
    EXPECT_EQ(shell->DeleteFrozenConstEdge(ce), 0);
}

// The copy has handles of its own, so those of the source cannot be used on it; the test reaches
// the copied items through the FindNext calls or by id.
TEST_F(KernelTest, CopyFromTakesGeometryAndTheCopiedAttributes) {
    const KvShellVertexHandle chain[3] = {grid.At(0, 0), grid.At(0, 1), grid.At(0, 2)};
    KvShellConstEdgeHandle ce = shell->AddConstEdge(3, chain, 1);
    // Values other than the defaults, so that an attribute left out of the copy would show up as
    // 0.
    shell->SetConstEdgeElemSize(ce, 0.5);
    shell->SetConstEdgeNoBubbleFlag(ce, 1);
    shell->SetConstEdgeLabel(ce, "not copied");
    JdShellFaceGroupHandle fg = shell->AddFaceGroup(2, &grid.polygon[2], 9);
    shell->SetFaceGroupElemSize(fg, 0.25);
    const KvShellVertexHandle pair[2] = {grid.vertex[4], grid.vertex[7]};
    shell->AddVertexGroup(2, pair);
    shell->dynamicModel.nEntry = 3;

    JdShellHandle copy = group.CreateShell(nullptr);
    EXPECT_EQ(copy->CopyFrom(*shell), 1);
    EXPECT_EQ(copy->shl.GetNumPolygon(), shell->shl.GetNumPolygon());
    ASSERT_EQ(copy->GetNumConstEdge(), 1);
    KvShellConstEdgeHandle cc = copy->FindNextConstEdge(nullptr);
    int64_t n = 0;
    const KvShellVertexHandle* list = nullptr;
    int loop = 0;
    copy->GetConstEdgeVertexPointer(n, list, loop, cc);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(loop, 1);
    // Compared by id because the handles differ: the last chain vertex, grid.At(0, 2), has id 2,
    // and the copy numbers its vertices the same way.
    EXPECT_EQ(copy->shl.GetVertexIdFromHandle(list[2]), 2);
    EXPECT_EQ(copy->GetConstEdgeElemSize(cc), 0.5);
    EXPECT_EQ(copy->GetConstEdgeNoBubbleFlag(cc), 1);
    EXPECT_STREQ(copy->GetConstEdgeLabel(cc), "");
    JdShellFaceGroupHandle cf = copy->FindNextFaceGroup(nullptr);
    ASSERT_NE(cf, nullptr);
    // The source id 9 is not carried over and reads as -1 in the copy, whereas the element size
    // is.
    EXPECT_EQ(copy->GetFaceGroupId(cf), -1);
    EXPECT_EQ(copy->GetFaceGroupElemSize(cf), 0.25);
    // The source group was made from polygons 2 and 3, so polygon id 3 of the copy must lead to
    // the copied group, which shows that the polygon table was filled too.
    EXPECT_EQ(copy->FindFaceGroupFromPolygon(copy->shl.GetPolygonHandleFromId(3)), cf);
    JdShellVertexGroupHandle vg = copy->FindNextVertexGroup(nullptr);
    ASSERT_NE(vg, nullptr);
    EXPECT_EQ(vg->payload.vertexKeys.GetN(), 2);
    EXPECT_EQ(copy->dynamicModel.nEntry, 3);
}

}  // namespace
