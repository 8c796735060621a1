// Structural edits of a kernel shell made of several recorded steps.
#include <algorithm>
#include <vector>

#include "kernel/compound_edit.h"
#include "kernel/shell_group.h"
#include "kernel/undo.h"

int JdShellGroup::RemoveVertexFromConstEdge(JdShellHandle shell, KvShellVertexHandle v) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    KvShellConstEdgeList listed;
    // Finding no const edge at the vertex counts as success, with nothing changed or recorded.
    if (!s->FindConstEdgeFromVertex(v, listed)) return 1;
    KvShellConstEdgeList users;  // each once (a vertex met twice is listed twice)
    for (KvShellConstEdgeHandle ce : listed)
        if (std::find(users.begin(), users.end(), ce) == users.end()) users.Append(ce);
    JdCompoundEdit edit(*this);
    for (KvShellConstEdgeHandle ce : users) {
        KvArray<KvShellVertexHandle> list;
        int loop = 0;
        s->GetConstEdge(list, loop, ce);
        // Every occurrence of v goes and the rest keep their order: a, v, b, v becomes a, b. An
        // edge needs two vertices to survive, so a shorter remainder deletes it, and a loop cut to
        // exactly two, such as v, a, b to a, b, is opened.
        list.Alloc(std::remove(list.begin(), list.end(), v) - list.begin(), 1);
        if (list.GetN() >= 2)
            ModifyConstEdgeVtList(s, ce, list.GetN(), list.GetArray(), list.GetN() == 2 ? 0 : loop);
        else
            DeleteConstEdge(s, ce);
    }
    return edit.Done(1);
}

int JdShellGroup::RepairPolygonOrientationAssumingClosedShell(JdShellHandle shell) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    // Taken before the repair runs, because the old normals of polygons it clears can no longer be
    // read afterwards.
    KvArray<PolygonNormal, 1> before;
    for (KvShellPolygonHandle p = s->shl.FindNextPolygon(nullptr); p; p = s->shl.FindNextPolygon(p))
        before.Append(PolygonNormal{p, p->payload.normal});
    // A repair that cannot cover the whole shell still has flipped what it
    // reached (and cleared the normals of overlapping polygons): that is
    // recorded as well, so that the history always matches the shell.
    KvArray<KvShellPolygonHandle> flipped;
    const int result = s->shl.RepairPolygonOrientationAssumingClosedShell(flipped);
    auto* inverted = new JdShellUndoInvertPolygon;
    inverted->polygons.Set(flipped.GetN(), flipped.GetArray());
    if (flipped.GetN() > 0) s->modified = 1;
    JdCompoundEdit edit(*this);
    // Undo runs in reverse, so the vertex orders turn back first and the old normals are written
    // after.
    AddUndoSetNormalOfPolygon(s, before.GetN(), before.GetArray());
    AddUndo(inverted, s);
    return edit.Done(result == 1 ? 1 : 0);
}

int JdShellGroup::TriangulatePolygon(JdShellHandle shell, KvShellPolygonHandle polygon) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    KvArray<KvShellPolygonHandle> triangles;
    if (s->shl.Triangulate(triangles, polygon, 0) != KVOK) return 0;
    const JdShellFaceGroupHandle fg = s->FindFaceGroupFromPolygon(polygon);
    auto* removed = new JdShellUndoDeletePolygon(polygon);
    // On failure the record has not been handed to AddUndo, so it is still owned here and must be
    // freed, along with the triangles already made in the shell.
    if (!JdFreezeKeepingPlace(*s, polygon, removed->before)) {
        delete removed;
        for (KvShellPolygonHandle t : triangles) s->shl.DeletePolygon(t);
        return 0;
    }
    auto* added = new JdShellUndoAddMultiVertexPolygon;
    added->polygons.Set(triangles.GetN(), triangles.GetArray());
    s->modified = 1;
    // Removal is recorded before addition so that undo freezes the triangles first, then melts the
    // polygon back behind its noted predecessor.
    AddUndo(removed, s);
    AddUndo(added, s);
    if (fg)
        for (KvShellPolygonHandle t : triangles) AddFaceGroupPolygon(shell, fg, t);
    return 1;
}

int JdShellGroup::TriangulateAllPolygons(JdShellHandle shell) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    JdCompoundEdit edit(*this);
    int all = 1;
    for (KvShellPolygonHandle p = s->shl.FindNextPolygon(nullptr), next = nullptr; p; p = next) {
        // Fetched first because a successful triangulation freezes p and takes it off the live
        // list. A failed polygon only lowers the result to 0; the walk goes on and earlier
        // triangulations stay.
        next = s->shl.FindNextPolygon(p);
        if (TriangulatePolygon(shell, p) != 1) all = 0;
    }
    return edit.Done(all);
}

void JdShellGroup::MakeFaceGroupFromPolygonScratch(JdShellHandle shell) {
    JdShell* s = GetShell(shell);
    if (!s) return;
    // Starting at 0 gives the table at least one slot even when no mark is positive. Marks 1, 3
    // and 3 give four slots and two groups; slot 2 stays empty and is skipped, and polygons marked
    // below 1 join no group.
    int32_t largest = 0;
    for (KvShellPolygonHandle p = s->shl.FindNextPolygon(nullptr); p; p = s->shl.FindNextPolygon(p))
        largest = std::max(largest, p->payload.Scratch());
    JdCompoundEdit edit(*this);
    while (JdShellFaceGroupHandle fg = s->FindNextFaceGroup(nullptr)) DeleteFaceGroup(shell, fg);
    // One pass over the polygons, not one per mark value.
    std::vector<KvArray<KvShellPolygonHandle>> byMark(static_cast<size_t>(largest) + 1);
    for (KvShellPolygonHandle p = s->shl.FindNextPolygon(nullptr); p; p = s->shl.FindNextPolygon(p))
        if (p->payload.Scratch() >= 1) byMark[static_cast<size_t>(p->payload.Scratch())].Append(p);
    for (size_t i = 1; i < byMark.size(); ++i)
        if (byMark[i].GetN() > 0) AddFaceGroup(shell, byMark[i].GetN(), byMark[i].GetArray(), -1);
    edit.Done(0);
}
