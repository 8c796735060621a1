// Small closed pieces (debris, tiny separate bodies) deleted by volume.
#include <unordered_set>

#include "kernel/compound_edit.h"
#include "kernel/facet_repair_steps.h"
#include "kernel/polygon_list_utilities.h"
#include "shelltools/crawl/polygon_group.h"

// Splits a shell into connected pieces and deletes those whose volume is below a threshold.
// JdShellDeleteDanglingVolume removes the internal faces for a moment, gathers the pieces, undoes
// the removal and only then measures and deletes, so the order of these steps decides what counts
// as one piece.
void JdShellDeleteInternalFaceGroup(JdShellGroup& group, JdShellHandle shell) {
    JdShell* s = group.GetShell(shell);
    if (!s) return;
    KvArray<JdShellFaceGroupHandle> internal;
    KvArray<KvShellPolygonHandle> polygons;
    for (JdShellFaceGroupHandle fg = s->FindNextFaceGroup(nullptr); fg; fg = s->FindNextFaceGroup(fg)) {
        if (s->GetFaceGroupInternalFaceFlag(fg) != 1) continue;
        // Groups and polygons are gathered before anything is deleted, because deleting would
        // disturb the walk and the polygons are looked up through their group.
        internal.Append(fg);
        KvArray<KvShellPolygonHandle> live;
        s->GetFaceGroupLivePolygon(live, fg);
        for (KvShellPolygonHandle p : live) polygons.Append(p);
    }
    for (JdShellFaceGroupHandle fg : internal) group.DeleteFaceGroup(shell, fg);
    if (polygons.GetN() > 0) group.DeleteMultiPolygon(shell, polygons.GetN(), polygons.GetArray());
}

int KvShellMakeConnectedPolygonGroupList(KvArray<KvArray<KvShellPolygonHandle, 16>>& pieces, const KvShell& shell,
                                         const KvShellSearchTable& table) {
    (void)table;
    pieces.Set(0, nullptr);
    std::unordered_set<KvShellPolygonHandle> visited;
    for (KvShellPolygonHandle p = shell.FindNextPolygon(nullptr); p; p = shell.FindNextPolygon(p)) {
        if (visited.count(p)) continue;
        KvArray<KvShellPolygonHandle> piece;
        if (!KvShellMakeConnectedPolygonList(piece, shell, p, 0, 65533)) continue;
        // The result type has a different second template argument from piece, so the handles are
        // copied across.
        KvArray<KvShellPolygonHandle, 16> copy;
        copy.Set(piece.GetN(), piece.GetArray());
        pieces.Append(copy);
        for (KvShellPolygonHandle q : piece) visited.insert(q);
    }
    return 1;
}

int JdShellDeleteDanglingVolume(JdShellGroup& group, JdShellHandle shell, const double* threshold, int64_t deadline) {
    (void)deadline;
    JdShell* s = group.GetShell(shell);
    if (!s || !threshold) return 0;
    JdCompoundEdit edit(group);
    const JdShellUndoMark mark = group.GetUndoMark();
    // Internal faces are set aside so that they do not join the pieces on
    // their two sides, and come back before anything is deleted for good.
    JdShellDeleteInternalFaceGroup(group, shell);
    KvArray<KvArray<KvShellPolygonHandle, 16>> pieces;
    KvShellMakeConnectedPolygonGroupList(pieces, s->shl, s->searchTable);
    // The pieces keep their polygon handles across the undo; internal polygons are in none of
    // them.
    group.UndoToMark(mark);
    for (const KvArray<KvShellPolygonHandle, 16>& piece : pieces) {
        double volume = 0.0;
        if (!JdGetVolumeOfPolygonList(volume, s->shl, s->searchTable, piece.GetN(), piece.GetArray())) continue;
        // The comparison is strict: with a threshold of 2.0 a piece of 1.5 goes and one of 2.0
        // stays. A piece whose volume cannot be computed stays too.
        if (*threshold > volume) JdShellDeletePolygonAndUnusedVertex(group, shell, piece.GetN(), piece.GetArray());
    }
    return edit.Done(1);
}
