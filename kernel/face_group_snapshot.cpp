// Face groups carried across an edit that rebuilds them, and the scaling of
// the whole shell.
#include <array>
#include <numbers>
#include <vector>

#include "kernel/compound_edit.h"
#include "kernel/const_edge_rewrites.h"
#include "kernel/shell_group.h"
#include "shell/search_table.h"

namespace {

// Each live polygon's scratch: the snapshot position of the face group that
// held its key, or -1.
void MarkBySnapshot(JdShell& s, const std::vector<JdShellFaceGroup>& snapshot) {
    // Every mark is reset first, so a polygon whose key is in no snapshot group reads -1 and not a
    // value left from earlier use.
    for (KvShellPolygonHandle p = s.shl.FindNextPolygon(nullptr); p; p = s.shl.FindNextPolygon(p))
        p->payload.Scratch() = -1;
    // Keys that no longer find a polygon are passed over; were a key listed in two groups, the
    // later one would win.
    for (size_t i = 0; i < snapshot.size(); ++i)
        for (uint32_t key : snapshot[i].polygonKeys)
            if (KvShellPolygonHandle p = s.searchTable.FindPolygon(&s.shl, key)) p->payload.Scratch() = static_cast<int32_t>(i);
}

// An edge where polygons of different snapshot face groups meet.
bool SeparatesSnapshotGroups(const KvShellPolygonView& users) {
    // Comparing neighbours is enough, since a list with no unequal neighbours is all equal. Marks
    // 2, 2, -1 separate, as unmarked polygons count as a group of their own; an edge with one
    // polygon never does.
    for (int64_t i = 0; i + 1 < users.GetN(); ++i)
        if (users[i]->payload.Scratch() != users[i + 1]->payload.Scratch()) return true;
    return false;
}

}  // namespace

void JdShellGroup::TakeFaceGroupSnapshot(std::vector<JdShellFaceGroup>& snapshot, JdShellHandle shell) {
    snapshot.clear();
    JdShell* s = GetShell(shell);
    if (!s) return;
    for (JdShellFaceGroupHandle fg = s->FindNextFaceGroup(nullptr); fg; fg = s->FindNextFaceGroup(fg)) {
        snapshot.push_back(fg->payload);
        // The copy's id becomes its position, 0 for the first group. A null shell leaves the
        // snapshot empty.
        snapshot.back().id = static_cast<int32_t>(snapshot.size() - 1);
    }
}

// Polygons are matched by search key, so only those that kept their key through the edit carry
// their old group over. Old borders are first pinned as const edges, then the groups are rebuilt
// and given their former attributes.
int JdShellGroup::RestoreFaceGroupSnapshot(JdShellHandle shell, const std::vector<JdShellFaceGroup>& snapshot) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    JdCompoundEdit edit(*this);
    MarkBySnapshot(*s, snapshot);
    std::vector<std::array<KvShellVertexHandle, 2>> borders;
    for (KvShellEdgeHandle edge = nullptr; s->searchTable.FindNextEdge(&s->shl, edge) == KVOK;) {
        const KvShellPolygonView users = s->searchTable.FindPolygonListByEdge(&s->shl, edge);
        if (!users || !SeparatesSnapshotGroups(*users)) continue;
        std::array<KvShellVertexHandle, 2> ends{};
        s->searchTable.GetEdge(&s->shl, ends[0], ends[1], edge);
        // Borders are only collected here and added after the walk over the edges ends; edges
        // already constrained get no second const edge.
        if (!s->IsEdgePieceConstrained(ends[0], ends[1])) borders.push_back(ends);
    }
    for (const auto& ends : borders) AddConstEdge(shell, 2, ends.data(), 0);
    JdReconsiderConstEdge(*this, shell, std::numbers::pi / 2.0);
    ReconstructFaceGroup(shell);
    // Marked afresh, so that the lookup below does not rely on what the calls above left in the
    // scratch.
    MarkBySnapshot(*s, snapshot);
    for (JdShellFaceGroupHandle fg = s->FindNextFaceGroup(nullptr); fg; fg = s->FindNextFaceGroup(fg)) {
        JdShellFaceGroup& g = fg->payload;
        // The first marked polygon decides: with marks -1, 2, 0 the group takes the attributes of
        // snapshot[2]. A group with no marked polygon keeps what the rebuild gave it.
        for (uint32_t key : g.polygonKeys) {
            KvShellPolygonHandle p = s->searchTable.FindPolygon(&s->shl, key);
            if (!p || p->payload.Scratch() < 0) continue;
            const JdShellFaceGroup& was = snapshot[static_cast<size_t>(p->payload.Scratch())];
            g.label = was.label;
            g.elemSize = was.elemSize;
            g.noBubbleFlag = was.noBubbleFlag;
            g.numFluidLayer = was.numFluidLayer;
            g.firstLayerThickness = was.firstLayerThickness;
            g.thicknessFuncType = was.thicknessFuncType;
            g.thicknessFuncParam = was.thicknessFuncParam;
            break;
        }
    }
    s->modified = 1;
    return edit.Done(1);
}

int JdShellGroup::ScaleShell(JdShellHandle shell, const double factor[3]) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    // Positions are written straight to the shell below, outside any compound edit, so the history
    // is dropped before the first vertex moves.
    ClearUndoHistory();
    for (KvShellVertexHandle v = s->shl.FindNextVertex(nullptr); v; v = s->shl.FindNextVertex(v)) {
        KvVec3 p;
        s->shl.GetVertexPosition(p, v);
        // Scaling is about the origin, per axis: factors 2, 1, 0.5 take (3, 4, 8) to (6, 4, 4).
        s->shl.ModifyVertexPosition(v, KvVec3(p.x * factor[0], p.y * factor[1], p.z * factor[2]));
    }
    s->modified = 1;
    return 1;
}
