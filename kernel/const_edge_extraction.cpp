// Const edges derived from the shell's face groups.
#include <numbers>

#include "foundation/printf.h"
#include "kernel/shell_group.h"

int JdShell::MakeConstEdgeFromFaceGroup() {
    shl.SetPolygonScratchAll(0);
    MakeFaceGroupIdUnique();

    KvPrintf("Face Groups.\n");
    KvProgressCounter progress;
    progress.Begin(GetNumFaceGroup());
    int64_t done = 0;
    for (JdShellFaceGroupHandle fg = FindNextFaceGroup(nullptr); fg; fg = FindNextFaceGroup(fg)) {
        progress.Show(done++);
        for (uint32_t key : fg->payload.polygonKeys)
            if (KvShellPolygonHandle p = searchTable.FindPolygon(&shl, key)) p->payload.Scratch() = fg->payload.id;
    }
    progress.End();

    KvPrintf("Constrained Edges.\n");
    // The group's wrapper has listed the present const edges for its undo
    // record; freezing keeps them for it.
    while (KvShellConstEdgeHandle ce = FindNextConstEdge(nullptr)) FreezeConstEdge(ce);
    progress.Begin(searchTable.GetNumEdge());
    done = 0;
    for (KvShellEdgeHandle edge = nullptr; searchTable.FindNextEdge(&shl, edge) == KVOK;) {
        progress.Show(done++);
        const KvArray<KvShellPolygonHandle, 2>* users = searchTable.FindPolygonListByEdge(&shl, edge);
        if (!users || users->GetN() < 2) continue;
        for (int64_t i = 0; i + 1 < users->GetN(); ++i) {
            if ((*users)[i]->payload.Scratch() == (*users)[i + 1]->payload.Scratch()) continue;
            KvShellVertexHandle piece[2];
            searchTable.GetEdge(&shl, piece[0], piece[1], edge);
            if (!IsEdgePieceConstrained(piece[0], piece[1])) AddConstEdge(2, piece, 0);
            break;
        }
    }
    progress.End();
    constEdge.SplitOverlappingConstEdge(shl, std::numbers::pi / 2, 1);
    return 1;
}
