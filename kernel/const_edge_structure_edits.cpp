// Structural edits the const-edge filters and splits build on: taking
// polygons out of a face group, cutting const edges at a vertex, moving the
// end of a const edge (through a new vertex where needed), splitting a
// polygon along a diagonal and a face group along a polyline.
#include <algorithm>
#include <vector>

#include "foundation/key_store.h"
#include "kernel/compound_edit.h"
#include "kernel/shell_group.h"
#include "kernel/undo.h"

namespace {

using VertexList = KvArray<KvShellVertexHandle>;

// A const edge can be listed more than once at a vertex, so repeats are dropped and the
// first-found order is kept. The result is a list of its own, so the caller can split const edges
// while looping over it.
KvShellConstEdgeList DistinctConstEdgesAt(const JdShell& s, KvShellVertexHandle v) {
    KvShellConstEdgeList listed, users;
    s.FindConstEdgeFromVertex(v, listed);
    for (KvShellConstEdgeHandle ce : listed)
        if (std::find(users.begin(), users.end(), ce) == users.end()) users.Append(ce);
    return users;
}

// Reads into the array and integer types that the undo record holds, so the same call fills both
// its before slot [0] and its after slot [1].
void ReadConstEdge(const JdShell& s, KvShellConstEdgeHandle ce, KvArray<KvShellVertexHandle, 1>& list, int32_t& loop) {
    VertexList v;
    int isLoop = 0;
    s.GetConstEdge(v, isLoop, ce);
    list.Set(v.GetN(), v.GetArray());
    loop = isLoop;
}

}  // namespace

// Leaves undo to the caller, which has to read the const edge before this call to have its old
// vertex list. *added is null after each failure, and modified is set only when the split went
// through.
int JdShell::SplitConstEdgeNoUndo(KvShellConstEdgeHandle ce, KvShellVertexHandle vertex,
                                  KvShellConstEdgeHandle* added) {
    KvShellConstEdgeHandle tail = nullptr;
    if (added) *added = nullptr;
    if (!ce || !constEdge.IsValidConstEdgeHandle(ce)) return 0;
    if (constEdge.SplitConstEdge(tail, ce, shl, vertex) != KVOK) return 0;
    if (added) *added = tail;
    modified = 1;
    return 1;
}

// The undo record is made only after the shell has removed the polygon, so a refused removal
// leaves nothing to undo.
int JdShellGroup::RemoveFaceGroupPolygon(JdShellHandle shell, JdShellFaceGroupHandle fg,
                                         KvShellPolygonHandle polygon) {
    JdShell* s = GetShell(shell);
    if (!s || s->RemovePolygonFromFaceGroup(fg, polygon) != 1) return 0;
    return AddUndo(new JdShellUndoRemoveFaceGroupPolygon(fg, polygon), s);
}

void JdShellGroup::RemoveFaceGroupPolygon(JdShellHandle shell, JdShellFaceGroupHandle fg, int64_t n,
                                          const KvShellPolygonHandle* polygons) {
    if (!shell || shell->owner != this) {
        for (int64_t i = 0; i < n; ++i) GetShell(shell);  // refused once per polygon
        return;
    }
    // Opened only once the shell is known to belong to this group. A polygon that cannot be
    // removed is passed over and the rest still go.
    JdCompoundEdit edit(*this);
    for (int64_t i = 0; i < n; ++i) RemoveFaceGroupPolygon(shell, fg, polygons[i]);
}

// Cuts each const edge that passes through v. Returns 0 when there is none; one that refuses the
// split is skipped without stopping the others.
int JdShellGroup::SplitConstEdgeAtVertex(JdShellHandle shell, KvShellVertexHandle v) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    const KvShellConstEdgeList users = DistinctConstEdgesAt(*s, v);
    if (users.GetN() == 0) return 0;
    JdCompoundEdit edit(*this);
    for (KvShellConstEdgeHandle ce : users) {
        auto* change = new JdShellUndoModifyConstEdgeVtList;
        change->constEdge = ce;
        // Has to come before the split, which changes the vertex list of ce in place.
        ReadConstEdge(*s, ce, change->vertexList[0], change->loop[0]);
        KvShellConstEdgeHandle tail = nullptr;
        if (!s->SplitConstEdgeNoUndo(ce, v, &tail)) {
            // The record was not handed to AddUndo, so it is still owned here.
            delete change;
            continue;
        }
        ReadConstEdge(*s, ce, change->vertexList[1], change->loop[1]);
        AddUndo(change, s);
        // A split may succeed without giving a second const edge; the changed list of ce is then
        // all there is to record.
        if (!tail) continue;
        auto* add = new JdShellUndoAddConstEdge;
        add->items.Append(tail);
        AddUndo(add, s);
    }
    return edit.Done(1);
}

// Walks the corners once and switches between two parts at x and y, which go into both. For
// corners 0 1 2 3 with x = 0 and y = 2, part[0] becomes 0 2 3 and part[1] becomes 0 1 2, both in
// the original winding order.
int JdShellGroup::SplitPolygonByDiagonal(JdShellHandle shell, KvShellPolygonHandle polygon, KvShellVertexHandle x,
                                         KvShellVertexHandle y) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    int64_t n = 0;
    const KvShellVertexHandle* v = nullptr;
    if (!s->shl.GetVertexListOfPolygon(n, v, polygon)) return 0;
    VertexList part[2];
    int current = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (v[i] == x || v[i] == y) {
            part[0].Append(v[i]);
            part[1].Append(v[i]);
            current = 1 - current;
        } else {
            part[current].Append(v[i]);
        }
    }
    // Neighbouring corners are refused here: with x = 0 and y = 1 in the example, part[1] would
    // hold just those two.
    if (part[0].GetN() < 3 || part[1].GetN() < 3) return 0;
    JdCompoundEdit edit(*this);
    // The existing handle keeps part[0], and only part[1] becomes a new polygon, which then takes
    // over the attributes.
    ModifyPolygon(shell, polygon, part[0].GetN(), part[0].GetArray());
    KvShellPolygonHandle added = InsertPolygon(shell, part[1].GetN(), part[1].GetArray());
    if (!added) return edit.Refuse(0);
    CopyPolygonAttrib(shell, polygon, added);
    return edit.Done(1);
}

// Makes a path from p to t across the edge that separates them: a midpoint m is put on that edge,
// and each triangle beside it is split from m to its corner p or t. On success inserted holds m;
// on refusal it is empty.
int JdShellGroup::SplitDiamondEdge(KvArray<KvShellVertexHandle>& inserted, JdShellHandle shell,
                                   KvShellVertexHandle p, KvShellVertexHandle t) {
    inserted.Set(0, nullptr);
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    const KvShell& shl = s->shl;
    KvArray<KvShellVertexHandle, 16> aroundP, aroundT;
    s->searchTable.GetConnectedVertexList(aroundP, &shl, p);
    s->searchTable.GetConnectedVertexList(aroundT, &shl, t);
    std::vector<KvShellVertexHandle> common;
    for (KvShellVertexHandle w : aroundP)
        if (std::find(aroundT.begin(), aroundT.end(), w) != aroundT.end()) common.push_back(w);
    // The two shared neighbours are taken as the ends of the edge to cut; with any other number
    // that edge is not determined.
    if (common.size() != 2) return 0;
    int64_t count = 0;
    KvShellPolygonView users;
    s->searchTable.FindPolygonListByEdge(count, users, &shl, common[0], common[1]);
    if (count != 2) return 0;
    // Copied out of the view before the edits below change the polygons on this edge.
    const KvShellPolygonHandle both[2] = {users[0], users[1]};
    for (KvShellPolygonHandle q : both)
        if (q->payload.vertexList.GetN() != 3) return 0;
    KvVec3 a, b;
    shl.GetVertexPosition(a, common[0]);
    shl.GetVertexPosition(b, common[1]);
    JdCompoundEdit edit(*this);
    KvShellVertexHandle m = InsertVertex(shell, (a + b) * 0.5);
    if (!m || !InsertVertexOnEdge(shell, common[0], common[1], m)) return edit.Refuse(0);
    // Putting m on the edge has turned triangle p a b into p a m b, so the diagonal from m to p
    // gives p m b and p a m.
    for (KvShellPolygonHandle q : both) {
        const KvShellCornerList corners = q->payload.vertexList;
        for (KvShellVertexHandle c : corners)
            if (c == p || c == t) {
                SplitPolygonByDiagonal(shell, q, m, c);
                break;
            }
    }
    inserted.Append(m);
    return edit.Done(1);
}

// Replaces end e of ce by t, where p is the vertex next to e. newEnd receives the new path from p,
// either p t or p m t, and oldEnd receives e p. oldEnd is filled before the move is decided, so it
// can hold values even when 0 is returned.
int JdShellGroup::MoveConstEdgeEnd(KvArray<KvShellVertexHandle>& newEnd, KvArray<KvShellVertexHandle>& oldEnd,
                                   JdShellHandle shell, KvShellConstEdgeHandle ce, KvShellVertexHandle e,
                                   KvShellVertexHandle t, int allowInsert) {
    newEnd.Set(0, nullptr);
    oldEnd.Set(0, nullptr);
    JdShell* s = GetShell(shell);
    if (!s || !s->IsLiveConstEdge(ce)) return 0;
    VertexList list;
    int loop = 0;
    s->GetConstEdge(list, loop, ce);
    const int64_t n = list.GetN();
    if (n < 2) return 0;
    // When both ends are e, the first one is moved.
    const bool atFirst = list[0] == e;
    if (!atFirst && list[n - 1] != e) return 0;
    const KvShellVertexHandle p = atFirst ? list[1] : list[n - 2];
    oldEnd.Append(e);
    oldEnd.Append(p);
    // p and t already share a polygon edge, so only the end vertex is exchanged and the vertex
    // count stays the same.
    if (s->searchTable.GetNumPolygonUsingEdge(&s->shl, p, t) >= 1) {
        newEnd.Append(p);
        newEnd.Append(t);
        list[atFirst ? 0 : n - 1] = t;
        ModifyConstEdgeVtList(shell, ce, n, list.GetArray(), 0);
        return 1;
    }
    KvArray<KvShellVertexHandle> inserted;
    if (allowInsert != 1) return 0;
    JdCompoundEdit edit(*this);
    if (!SplitDiamondEdge(inserted, shell, p, t)) return edit.Refuse(0);
    const KvShellVertexHandle m = inserted[0];
    newEnd.Append(p);
    newEnd.Append(m);
    newEnd.Append(t);
    // The list grows by one as e gives way to m and t: e p q becomes t m p q, and q p e becomes q
    // p m t.
    VertexList moved;
    if (atFirst) {
        moved.Append(t);
        moved.Append(m);
        for (int64_t i = 1; i < n; ++i) moved.Append(list[i]);
    } else {
        for (int64_t i = 0; i + 1 < n; ++i) moved.Append(list[i]);
        moved.Append(m);
        moved.Append(t);
    }
    ModifyConstEdgeVtList(shell, ce, moved.GetN(), moved.GetArray(), 0);
    return edit.Done(1);
}

// Floods the face group from a and then from b, never crossing a polyline edge, and moves the
// smaller region into a new face group.
int JdShellGroup::SplitFaceGroupByPolyline(JdShellHandle shell, JdShellFaceGroupHandle fg, int64_t n,
                                           const KvShellVertexHandle* polyline, KvShellPolygonHandle a,
                                           KvShellPolygonHandle b) {
    JdShell* s = GetShell(shell);
    if (!s || !s->IsLiveFaceGroup(fg)) return 0;
    const KvShell& shl = s->shl;
    // Holds the polygons no region has claimed yet. Claiming one deletes its key, which keeps the
    // flood from visiting it twice and the two regions from overlapping.
    KvKeyStore members;
    members.EnableAutoResizing();
    for (uint32_t key : fg->payload.polygonKeys) members.AddKey(key);
    JdShellEdgeSet cut(16);
    cut.EnableAutoResizing();
    for (int64_t i = 0; i + 1 < n; ++i) {
        const uint32_t keys[2] = {shl.GetSearchKey(polyline[i]), shl.GetSearchKey(polyline[i + 1])};
        if (!cut.FindElement(2, keys)) cut.AddElement(2, keys, 1);
    }
    auto grow = [&](KvShellPolygonHandle seed) {
        std::vector<KvShellPolygonHandle> region;
        // Gives an empty region when the seed is outside the group or was already reached by the
        // earlier flood.
        if (!seed || members.DeleteKey(shl.GetSearchKey(seed)) != 1) return region;
        region.push_back(seed);
        // The region doubles as the work queue. It is read by index because push_back may move its
        // storage.
        for (size_t at = 0; at < region.size(); ++at) {
            const KvShellPolygonHandle p = region[at];
            const int64_t m = p->payload.vertexList.GetN();
            for (int64_t j = 0; j < m; ++j) {
                const KvShellPolygonHandle q = s->searchTable.GetNeighborPolygon(&shl, p, j);
                if (!q || !members.IsIncluded(shl.GetSearchKey(q))) continue;
                // Side j runs from corner j to the next, wrapping at the end: side 2 of a triangle
                // joins corners 2 and 0.
                const uint32_t keys[2] = {shl.GetSearchKey(p->payload.vertexList[j]),
                                          shl.GetSearchKey(p->payload.vertexList[(j + 1) % m])};
                if (cut.FindElement(2, keys)) continue;
                members.DeleteKey(shl.GetSearchKey(q));
                region.push_back(q);
            }
        }
        return region;
    };
    const std::vector<KvShellPolygonHandle> first = grow(a);
    const std::vector<KvShellPolygonHandle> second = grow(b);
    // The flood from a covered the whole group, so the polyline does not separate it; nothing has
    // been edited yet.
    if (static_cast<int64_t>(first.size()) == fg->payload.polygonKeys.GetN()) return 0;
    // With regions of 5 and 3 polygons, the 3 move and fg keeps its handle for the others. On a
    // tie the region of b moves.
    const std::vector<KvShellPolygonHandle>& smaller = first.size() < second.size() ? first : second;
    JdCompoundEdit edit(*this);
    for (KvShellPolygonHandle p : smaller) RemoveFaceGroupPolygon(shell, fg, p);
    AddFaceGroup(shell, static_cast<int64_t>(smaller.size()), smaller.data(), -1);
    return edit.Done(1);
}

// Tries each polyline piece as a place to start, but cuts along the whole polyline each time.
// Every split is a compound edit of its own, so earlier ones stay when a later one returns 0 and
// makes the result 0.
int JdShellGroup::SplitFaceGroupsByPolyline(JdShellHandle shell, int64_t n, const KvShellVertexHandle* polyline) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    int result = 1;
    for (int64_t i = 0; i + 1 < n; ++i) {
        int64_t count = 0;
        KvShellPolygonView users;
        s->searchTable.FindPolygonListByEdge(count, users, &s->shl, polyline[i], polyline[i + 1]);
        if (count != 2) continue;
        const KvShellPolygonHandle a = users[0], b = users[1];
        // Looked up afresh for each piece, since an earlier split may have put a and b into
        // different groups; such a piece is then skipped as done.
        JdShellFaceGroupHandle fg = s->FindFaceGroupFromPolygon(a);
        if (!fg || fg != s->FindFaceGroupFromPolygon(b)) continue;
        if (!SplitFaceGroupByPolyline(shell, fg, n, polyline, a, b)) result = 0;
    }
    return result;
}
