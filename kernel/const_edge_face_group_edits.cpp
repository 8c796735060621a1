// Undoable edits of const edges, face groups, front/back records and volumes,
// and the compound edits built from them (each one undo group).
#include <algorithm>
#include <iterator>
#include <vector>

#include "foundation/printf.h"
#include "kernel/compound_edit.h"
#include "kernel/shell_group.h"
#include "kernel/undo.h"

namespace {

using VertexList = KvArray<KvShellVertexHandle>;

// Makes a heap record for one item; the callers hand it to AddUndo and do not delete it
// afterwards.
template <typename Record, typename Handle>
Record* RecordOf(Handle item) {
    auto* r = new Record;
    r->items.Append(item);
    return r;
}

// Freezes one item into a new deletion record; null when it cannot be frozen.
template <typename Record, typename Handle>
Record* FreezeInto(JdShell& s, Handle item) {
    // The record's before state is filled while freezing. On failure the record is deleted here,
    // so a caller has only the null to check.
    auto* r = RecordOf<Record>(item);
    if (JdFreezeAll(s, r->items, r->before)) return r;
    delete r;
    return nullptr;
}

// Every live const edge of the shell in list order, into an array record.
template <typename Record>
Record* LiveConstEdges(const JdShell& s) {
    // The walk finds live const edges only, so the moment of the call decides what the record
    // contains.
    auto* r = new Record;
    for (KvShellConstEdgeHandle ce = s.FindNextConstEdge(nullptr); ce; ce = s.FindNextConstEdge(ce))
        r->items.Append(ce);
    return r;
}

// The two polygons of an edge used by exactly two, else false.
bool TwoPolygonsOfEdge(const JdShell& s, KvShellVertexHandle a, KvShellVertexHandle b,
                       KvShellPolygonHandle& first, KvShellPolygonHandle& second) {
    int64_t n = 0;
    KvShellPolygonView list;
    s.searchTable.FindPolygonListByEdge(n, list, &s.shl, a, b);
    // Open border edges (one polygon) and edges shared by three or more give false, so callers do
    // not merge face groups across them.
    if (n != 2) return false;
    first = list[0];
    second = list[1];
    return true;
}

void EraseAt(VertexList& list, int64_t i) { list.Delete(i); }

// Cleaning steps of a const edge's vertex list; each returns true when it
// removed something.
bool RemoveRepeats(VertexList& list) {
    bool removed = false;
    // Runs from the back so that a removal does not shift entries still to be visited. One call
    // may leave repeats: A A A becomes A A, since the scan skips a position and ends.
    // FixConstEdgeLoopback therefore calls again until nothing is removed.
    for (int64_t i = list.GetN() - 2; i >= 0; --i) {
        if (list[i] != list[i + 1]) continue;
        EraseAt(list, i + 1);
        removed = true;
        --i;  // the scan skips one position after a removal
    }
    return removed;
}

// Takes out a step to a vertex and straight back. In A B C B A the tip C and the second B go,
// leaving A B A; the scan has already passed B, so that spike waits for the caller's next round.
bool RemoveSpikes(VertexList& list) {
    bool removed = false;
    for (int64_t j = 1; j + 1 < list.GetN();) {
        if (list[j + 1] == list[j - 1]) {
            // The higher index goes first, so that j still names the tip for the second removal.
            EraseAt(list, j + 1);
            EraseAt(list, j);
            removed = true;
        } else {
            ++j;
        }
    }
    return removed;
}

// Finds a spike whose tip sits at the seam of a loop, which RemoveSpikes cannot see because it
// does not wrap around. Removes at most one per call.
bool RemoveLoopSpike(VertexList& list) {
    const int64_t n = list.GetN();
    if (n <= 2) return false;
    // The first vertex is the tip: S B C D B becomes C D B, still closed through B.
    if (list[n - 1] == list[1]) {
        EraseAt(list, 0);
        EraseAt(list, 0);
        return true;
    }
    // The last vertex is the tip: A B C A D becomes A B C.
    if (list[n - 2] == list[0]) {
        list.Alloc(n - 2, 1);
        return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// single edits

KvShellConstEdgeHandle JdShellGroup::AddConstEdge(JdShellHandle shell, int64_t n, const KvShellVertexHandle* vertices,
                                                  int loop) {
    JdShell* s = GetShell(shell);
    if (!s) return nullptr;
    KvShellConstEdgeHandle ce = s->AddConstEdge(n, vertices, loop);
    if (ce) AddUndo(RecordOf<JdShellUndoAddConstEdge>(ce), s);
    return ce;
}

// Freezes the const edge instead of destroying it, so that its undo record can bring the same
// handle back.
int JdShellGroup::DeleteConstEdge(JdShellHandle shell, KvShellConstEdgeHandle ce) {
    JdShell* s = GetShell(shell);
    if (!s || !s->IsLiveConstEdge(ce)) return 0;
    auto* r = FreezeInto<JdShellUndoDeleteConstEdge>(*s, ce);
    return r ? AddUndo(r, s) : 0;
}

int JdShellGroup::ModifyConstEdgeVtList(JdShellHandle shell, KvShellConstEdgeHandle ce, int64_t n,
                                        const KvShellVertexHandle* vertices, int loop) {
    JdShell* s = GetShell(shell);
    // Only a live const edge of this shell: a record of anything else would
    // write another container's const edge later.
    if (!s || !s->IsLiveConstEdge(ce)) return 0;
    auto* r = new JdShellUndoModifyConstEdgeVtList;
    r->constEdge = ce;
    // Reads the const edge's present state into slot 0 (before) or 1 (after) of the record.
    auto read = [&](int which) {
        VertexList list;
        int isLoop = 0;
        s->GetConstEdge(list, isLoop, ce);
        r->vertexList[which].Set(list.GetN(), list.GetArray());
        r->loop[which] = isLoop;
    };
    // The old list must be read before the shell overwrites it. The new one is read back from the
    // shell, so the record holds what was stored, not what was passed in.
    read(0);
    s->SetConstEdgeVtList(ce, n, vertices, loop);
    read(1);
    return AddUndo(r, s);
}

JdShellFaceGroupHandle JdShellGroup::AddFaceGroup(JdShellHandle shell, int64_t n, const KvShellPolygonHandle* polygons,
                                                  int32_t id) {
    JdShell* s = GetShell(shell);
    if (!s) return nullptr;
    JdShellFaceGroupHandle fg = s->AddFaceGroup(n, polygons, id);
    if (fg) AddUndo(RecordOf<JdShellUndoAddFaceGroup>(fg), s);
    return fg;
}

// Works like DeleteConstEdge: the face group is frozen into its undo record and stays available
// for undo.
int JdShellGroup::DeleteFaceGroup(JdShellHandle shell, JdShellFaceGroupHandle fg) {
    JdShell* s = GetShell(shell);
    if (!s || !s->IsLiveFaceGroup(fg)) return 0;
    auto* r = FreezeInto<JdShellUndoDeleteFaceGroup>(*s, fg);
    return r ? AddUndo(r, s) : 0;
}

void JdShellGroup::AddFaceGroupPolygon(JdShellHandle shell, JdShellFaceGroupHandle fg, int64_t n,
                                       const KvShellPolygonHandle* polygons) {
    if (!shell || shell->owner != this) {
        for (int64_t i = 0; i < n; ++i) GetShell(shell);  // refused once per polygon, no group opened
        return;
    }
    // The polygons are added one by one, each with its own record, and the compound edit makes
    // them one undo step.
    JdCompoundEdit edit(*this);
    for (int64_t i = 0; i < n; ++i) AddFaceGroupPolygon(shell, fg, polygons[i]);
}

int JdShellGroup::AddFaceGroupToFrontBackPair(JdShellHandle shell, JdShellFrontBackHandle fb, int side,
                                              JdShellFaceGroupHandle fg) {
    JdShell* s = GetShell(shell);
    // The shell makes the change first; if it refuses, no record is made.
    if (!s || !s->AddFaceGroupToFrontBackPair(fb, side, fg)) return 0;
    return AddUndo(new JdShellUndoAddFaceGroupToFrontBackPair(fb, side, fg), s);
}

int JdShellGroup::AddFaceGroupToVolume(JdShellHandle shell, JdShellVolumeHandle volume, JdShellFaceGroupHandle fg) {
    JdShell* s = GetShell(shell);
    if (!s || !s->AddFaceGroupToVolume(volume, fg)) return 0;
    return AddUndo(new JdShellUndoAddFaceGroupToVolume(volume, fg), s);
}

// ---------------------------------------------------------------------------
// compound edits

void JdShellGroup::JoinFaceGroupInto(JdShell& s, JdShellFaceGroupHandle survivor, JdShellFaceGroupHandle first,
                                     JdShellFaceGroupHandle second) {
    // The keys themselves are joined, so that polygons deleted meanwhile
    // (frozen, their keys still in the face group) keep their membership.
    KvArray<uint32_t, 1> keys;
    // The keys are copied out before the deletion below, those of the first group ahead of the
    // second's, whichever survives.
    for (JdShellFaceGroupHandle fg : {first, second})
        for (uint32_t key : fg->payload.polygonKeys) keys.Append(key);
    // The other group goes before the survivor takes over its keys, so that no polygon belongs to
    // two live face groups. Only keys are carried over: label, sizes and flags of the deleted
    // group are not.
    DeleteFaceGroup(&s, survivor == first ? second : first);
    RecordFaceGroupKeys(s, survivor, keys.GetN(), keys.GetArray());
}

// Deletes a const edge and joins the face groups it kept apart, walking the vertex list taken
// before the deletion. With joinConstEdges equal to 1 it then mends the lines: where three const
// edges met, the two left over at that vertex become one.
int JdShellGroup::DeleteConstEdgeMergeFaceGroup(JdShellHandle shell, KvShellConstEdgeHandle ce, int joinConstEdges) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    VertexList list;
    int loop = 0;
    if (!s->IsLiveConstEdge(ce) || !s->GetConstEdge(list, loop, ce)) return 0;
    JdCompoundEdit edit(*this);
    auto* removal = FreezeInto<JdShellUndoDeleteConstEdge>(*s, ce);
    if (!removal) return edit.Refuse(0);
    // Recorded at once, so that undoing the group melts it last.
    AddUndo(removal, s);
    for (int64_t i = 0; i + 1 < list.GetN(); ++i) {
        KvShellPolygonHandle p1 = nullptr, p2 = nullptr;
        if (!TwoPolygonsOfEdge(*s, list[i], list[i + 1], p1, p2)) continue;
        // Looked up again at each step, because an earlier join may have deleted a group found
        // before. Once both sides are one group, f1 equals f2 and the remaining edges do nothing.
        JdShellFaceGroupHandle f1 = s->FindFaceGroupFromPolygon(p1);
        JdShellFaceGroupHandle f2 = s->FindFaceGroupFromPolygon(p2);
        if (f1 && f2 && f1 != f2) JoinFaceGroupInto(*s, f1, f1, f2);
    }
    if (joinConstEdges == 1) {
        for (KvShellVertexHandle v : list) {
            KvShellConstEdgeList users;
            s->FindConstEdgeFromVertex(v, users);
            // With one const edge there is nothing to join, and with three or more the vertex is
            // still a junction.
            if (users.GetN() != 2) continue;
            // MergeConstEdge keeps its first argument, so the const edge with the lower key
            // survives whatever order the lookup gave.
            const bool firstSmaller = s->GetConstEdgeKey(users[0]) < s->GetConstEdgeKey(users[1]);
            MergeConstEdge(s, firstSmaller ? users[0] : users[1], firstSmaller ? users[1] : users[0]);
        }
    }
    return edit.Done(1);
}

// Appends b to a at a shared end and deletes b; a keeps its handle and attributes. Loops, empty
// lists and const edges without a common end are refused with 0 before anything changes.
int JdShellGroup::MergeConstEdge(JdShellHandle shell, KvShellConstEdgeHandle a, KvShellConstEdgeHandle b) {
    JdShell* s = GetShell(shell);
    if (!s || a == b || !s->IsLiveConstEdge(a) || !s->IsLiveConstEdge(b)) return 0;
    VertexList la, lb;
    int loopA = 0, loopB = 0;
    s->GetConstEdge(la, loopA, a);
    s->GetConstEdge(lb, loopB, b);
    if (loopA == 1 || loopB == 1 || la.GetN() == 0 || lb.GetN() == 0) return 0;
    const KvShellVertexHandle firstA = la[0], lastA = la[la.GetN() - 1];
    const KvShellVertexHandle firstB = lb[0], lastB = lb[lb.GetN() - 1];
    struct JoinCase {
        bool holds, reverseA, reverseB;
    };
    // The first case that holds decides.
    const JoinCase cases[] = {{lastA == firstB, false, false},
                              {lastB == lastA, false, true},
                              {firstB == firstA, true, false},
                              {lastB == firstA, true, true}};
    // The table lists which list has to be turned so that A's end meets B's start. For A = 1 2 3
    // and B = 5 4 3 the second case holds: B is reversed to 3 4 5 and the result is 1 2 3 4 5.
    const JoinCase* match = std::find_if(std::begin(cases), std::end(cases), [](const JoinCase& c) { return c.holds; });
    if (match == std::end(cases)) return 0;
    if (match->reverseA) la.Reverse();
    if (match->reverseB) lb.Reverse();
    la.Alloc(la.GetN() - 1, 1);  // the joint comes with B
    for (KvShellVertexHandle v : lb) la.Append(v);
    JdCompoundEdit edit(*this);
    // B goes first, so its pieces are not covered by two live const edges at once.
    DeleteConstEdge(s, b);
    // The result is stored as open even when both ends meet: 1 2 3 joined with 3 4 1 gives 1 2 3 4
    // 1 with loop 0.
    ModifyConstEdgeVtList(s, a, la.GetN(), la.GetArray(), 0);
    return edit.Done(1);
}

// Joins two live face groups into the one with the lower key and returns it. The survivor may be
// either argument, so callers must go on with the returned handle.
JdShellFaceGroupHandle JdShellGroup::MergeFaceGroup(JdShellHandle shell, JdShellFaceGroupHandle a,
                                                    JdShellFaceGroupHandle b) {
    JdShell* s = GetShell(shell);
    if (!s || !a || !b || a == b || !s->IsLiveFaceGroup(a) || !s->IsLiveFaceGroup(b)) return nullptr;
    JdShellFaceGroupHandle survivor = s->GetFaceGroupKey(a) < s->GetFaceGroupKey(b) ? a : b;
    JdCompoundEdit edit(*this);
    JoinFaceGroupInto(*s, survivor, a, b);
    return edit.Done(survivor);
}

JdShellFaceGroupHandle JdShellGroup::MergeFaceGroupAcrossEdge(JdShellHandle shell, KvShellVertexHandle e0,
                                                              KvShellVertexHandle e1) {
    JdShell* s = GetShell(shell);
    KvShellPolygonHandle p1 = nullptr, p2 = nullptr;
    if (!s || !TwoPolygonsOfEdge(*s, e0, e1, p1, p2)) return nullptr;
    // A polygon without a face group, or the same group on both sides, ends in MergeFaceGroup's
    // own checks and gives null.
    return MergeFaceGroup(s, s->FindFaceGroupFromPolygon(p1), s->FindFaceGroupFromPolygon(p2));
}

// Cleans a const edge that runs back over itself. The list is worked on as a copy and stored once
// at the end, so undo sees a single change; the const edge is deleted if fewer than two vertices
// remain.
int JdShellGroup::FixConstEdgeLoopback(JdShellHandle shell, KvShellConstEdgeHandle ce) {
    JdShell* s = GetShell(shell);
    if (!s || !s->IsLiveConstEdge(ce)) return 0;
    VertexList list;
    int loop = 0;
    s->GetConstEdge(list, loop, ce);
    const int64_t start = list.GetN();
    if (start <= 2) return 0;
    // One removal can expose another, so the steps repeat until a full round changes nothing.
    // Repeats go first because they hide spikes: A B B A shows its spike only as A B A.
    for (bool changed = true; changed;) {
        changed = false;
        if (RemoveRepeats(list)) {
            changed = true;
            continue;
        }
        const int64_t n = list.GetN();
        // A loop closes implicitly from last to first vertex, so a start vertex repeated at the
        // end is dropped.
        if (loop == 1 && n >= 2 && list[n - 1] == list[0]) {
            list.Alloc(n - 1, 1);
            changed = true;
            continue;
        }
        changed = RemoveSpikes(list);
        if (loop == 1 && RemoveLoopSpike(list)) changed = true;
    }
    JdCompoundEdit edit(*this);
    const int64_t n = list.GetN();
    // Two vertices cannot enclose anything, so a loop that shrank this far is stored as open.
    if (n == 2) {
        ModifyConstEdgeVtList(s, ce, n, list.GetArray(), 0);
    } else if (n <= 1) {
        // Reached when the line only went out and back: A B A shrinks to A.
        KvPrintf("FixConstEdgeLoopback: The const-edge has disappeared...\n");
        DeleteConstEdge(s, ce);
    } else if (n != start) {
        ModifyConstEdgeVtList(s, ce, n, list.GetArray(), loop);
    }
    return edit.Done(1);
}

int JdShellGroup::CopyConstEdgeAttrib(JdShellHandle sourceShell, KvShellConstEdgeHandle source,
                                      JdShellHandle targetShell, KvShellConstEdgeHandle target) {
    JdShell* from = GetShell(sourceShell);
    if (!from) return 0;
    const double size = from->GetConstEdgeElemSize(source);
    const int32_t noBubble = from->GetConstEdgeNoBubbleFlag(source);
    // The label is copied into a string of its own, so that writing to the target cannot alter it,
    // even when source and target are the same.
    const KvString label(from->GetConstEdgeLabel(source));
    const uint32_t flag = from->GetConstEdgeFlag(source);
    JdCompoundEdit edit(*this);
    SetConstEdgeElemSize(targetShell, target, size);
    SetConstEdgeNoBubbleFlag(targetShell, target, noBubble);
    SetConstEdgeLabel(targetShell, target, label.GetText());
    SetConstEdgeFlag(targetShell, target, static_cast<int>(flag));
    return edit.Done(1);
}

int JdShellGroup::CopyFaceGroupAttrib(JdShellHandle sourceShell, JdShellFaceGroupHandle source,
                                      JdShellHandle targetShell, JdShellFaceGroupHandle target) {
    JdShell* from = GetShell(sourceShell);
    if (!from) return 0;
    // Both shells are resolved before anything is read or written, so a refused target leaves no
    // partial copy.
    JdShell* to = GetShell(targetShell);
    if (!to) return 0;
    const KvString label(from->GetFaceGroupLabel(source));
    const double size = from->GetFaceGroupElemSize(source);
    const int32_t noBubble = from->GetFaceGroupNoBubbleFlag(source);
    const int32_t layers = from->GetFaceGroupFluidNumLayer(source);
    const double firstLayer = from->GetFaceGroupFluidFirstLayerThickness(source);
    const int32_t funcType = from->GetFaceGroupFluidThicknessFuncType(source);
    const double funcParam = from->GetFaceGroupFluidThickFuncParam(source);
    const int32_t internal = from->GetFaceGroupInternalFaceFlag(source);
    const int32_t noMesh = from->GetFaceGroupNoMeshFlag(source);
    const int32_t assembly = from->GetFaceGroupAssemblyInterfaceFlag(source);
    JdCompoundEdit edit(*this);
    SetFaceGroupLabel(to, target, label.GetText());
    SetFaceGroupElemSize(to, target, size);
    SetFaceGroupNoBubbleFlag(to, target, noBubble);
    // The four fluid layer values go in through one call, so they change together.
    SetFgFluidLayerInfo(to, target, layers, &firstLayer, funcType, &funcParam);
    SetFaceGroupInternalFaceFlag(to, target, internal);
    SetFaceGroupNoMeshFlag(to, target, noMesh);
    SetFaceGroupAssemblyInterfaceFlag(to, target, assembly);
    return edit.Done(1);
}

namespace {

// A shell operation that freezes every const edge and builds new ones,
// recorded as the old set deleted and the new set added under one serial.
template <typename Operation>
int ReplaceAllConstEdges(JdShellGroup& group, JdShell& s, Operation operation) {
    // Groups the two records added below; the saved value goes back to EndUndoGroup, which closes
    // what was opened here.
    int32_t saved = 0;
    group.BeginUndoGroup(saved);
    // The shell operation freezes them from the front: no predecessor each.
    auto* removed = LiveConstEdges<JdShellUndoDeleteConstEdge>(s);
    // The old const edges had to be listed before this call, as they are frozen by it, and the new
    // ones can only be listed after it.
    const int result = operation();
    auto* added = LiveConstEdges<JdShellUndoAddConstEdge>(s);
    // The removal is recorded before the addition, so that undoing in reverse order takes the new
    // const edges away before the old ones return.
    group.AddUndo(removed, &s);
    group.AddUndo(added, &s);
    group.EndUndoGroup(saved);
    return result;
}

}  // namespace

int JdShellGroup::MakeConstEdgeFromFaceGroup(JdShellHandle shell) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    // The shell's method rebuilds the const edges without recording anything; the wrapper supplies
    // the undo records.
    return ReplaceAllConstEdges(*this, *s, [&] { return s->MakeConstEdgeFromFaceGroup(); });
}

int JdShellGroup::MakeConstEdgeByNormalHistogram(JdShellHandle shell, int parameter) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    return ReplaceAllConstEdges(*this, *s, [&] { return s->MakeConstEdgeByNormalHistogram(parameter); });
}

namespace {

// The new chains of the scratch container, cut where the shell's own const
// edges already cover a piece, become const edges of the shell.
void AddUncoveredRuns(JdShellGroup& group, JdShellHandle shell, const KvShellConstEdgeContainer& scratch) {
    for (KvShellConstEdgeHandle c = scratch.FindNextConstEdge(nullptr); c; c = scratch.FindNextConstEdge(c)) {
        int64_t n = 0;
        const KvShellVertexHandle* list = nullptr;
        scratch.GetConstEdge(c, n, list);
        std::vector<KvShellVertexHandle> chain(list, list + n);
        // The start vertex is repeated at the end so that the closing piece of a loop is tested
        // like the others.
        if (scratch.IsLoop(c) == 1 && n > 0) chain.push_back(list[0]);
        std::vector<KvShellVertexHandle> run;
        // Adds the collected run if it holds at least one piece, and empties it for the next. For
        // the chain 1 2 3 4 5 with 3-4 already covered, the runs are 1 2 3 and 4 5.
        auto flush = [&] {
            if (run.size() >= 2) group.AddConstEdge(shell, static_cast<int64_t>(run.size()), run.data(), 0);
            run.clear();
        };
        for (size_t i = 0; i + 1 < chain.size(); ++i) {
            // Runs enter the shell as soon as they are flushed, so a later chain over the same
            // piece finds it covered too.
            if (shell->IsEdgePieceConstrained(chain[i], chain[i + 1]) == 1) {
                flush();
                continue;
            }
            if (run.empty()) run.push_back(chain[i]);
            run.push_back(chain[i + 1]);
        }
        flush();
    }
}

}  // namespace

int JdShellGroup::ConstrainEdgeByDihedralAngle(JdShellHandle shell, const double* angle, int replace) {
    JdShell* s = GetShell(shell);
    if (!s || !angle) return 0;
    if (replace == 1)
        return ReplaceAllConstEdges(*this, *s, [&] {
            // Replacing works directly on the shell's container; the old and new sets are recorded
            // around it.
            s->constEdge.MakeConstEdgeByDihedralAngle(s->shl, *angle);
            return 1;
        });
    // Adding: the present const edges stay live and out of the record; a
    // loop closed over new pieces only comes back open at its first vertex.
    KvShellConstEdgeContainer scratch(16);
    // Built in a separate container so that the present const edges are neither frozen nor
    // altered.
    scratch.MakeConstEdgeByDihedralAngle(s->shl, *angle);
    int32_t saved = 0;
    BeginUndoGroup(saved);
    // Each added run makes its own record, and the group opened above turns them into one undo
    // step.
    AddUncoveredRuns(*this, shell, scratch);
    EndUndoGroup(saved);
    return 1;
}
