// Every hole of the shell closed by triangulating its boundary loop.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/polygon_division.h"
#include "foundation/polygon_measure.h"
#include "kernel/compound_edit.h"
#include "kernel/facet_repair_steps.h"
#include "kernel/feature_lines.h"

// Returns the number of triangles added. Loop search, orientation and triangulation all come
// before the compound edit is opened, so a refusal there leaves the shell untouched.
int JdShellFillHoleFromEdge(JdShellGroup& group, JdShellHandle shell, KvShellVertexHandle a, KvShellVertexHandle b) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    JdShellFeatureEdgeCriterion boundary;
    boundary.mode = 0;
    KvArray<KvShellVertexHandle> loop;
    if (!s->FindFeatureLoop(loop, a, b, boundary) || loop.GetN() < 3) return 0;
    const KvShellPolygonView users = s->searchTable.FindPolygonListByEdge(&s->shl, a, b);
    if (!users || users->GetN() != 1) return 0;
    // The patch runs against the polygon on every shared edge.
    if (KvShellPolygonRunsFromTo(s->shl, (*users)[0], loop[0], loop[1])) loop.Reverse();
    KvArray<KvVec3> points;
    KvArray<int32_t> keys;
    for (KvShellVertexHandle v : loop) {
        points.Append(v->payload.GetPosition());
        // The search keys serve as the triangulator's vertex ids, so each resulting triangle names
        // its shell vertices directly.
        keys.Append(static_cast<int32_t>(s->shl.GetSearchKey(v)));
    }
    KvSword sword;
    if (!sword.SetInitialPolygon(static_cast<int>(loop.GetN()), points.GetArray(), keys.GetArray()) ||
        !sword.Triangulate(0))
        return 0;
    // The corner pointers refer to arrays held by sword, which must stay alive and unchanged until
    // the insertion loop has ended.
    std::vector<std::pair<std::array<uint32_t, 3>, const KvArray<KvVec3, 1>*>> pieces;
    for (int32_t k = 0; k < sword.GetNumPolygon(); ++k) {
        const KvArray<int32_t, 2>* ids = sword.GetVertexIdList(k);
        const KvArray<KvVec3, 1>* corners = sword.GetPolygon(k);
        if (!ids || !corners || ids->GetN() != 3 || corners->GetN() != 3) return 0;
        pieces.push_back({{static_cast<uint32_t>((*ids)[0]), static_cast<uint32_t>((*ids)[1]),
                           static_cast<uint32_t>((*ids)[2])},
                          corners});
    }
    JdCompoundEdit edit(group);
    const JdShellUndoMark mark = group.GetUndoMark();
    int count = 0;
    for (const auto& [ids, corners] : pieces) {
        KvVec3 normal;
        // A triangle without a normal gives up the whole patch: the triangles already inserted are
        // undone, and the redo list is cleared so that they cannot be brought back.
        if (!KvGetLargestTriangleNormal(normal, 3, corners->GetArray())) {
            group.UndoToMark(mark);
            group.ClearRedoList();
            return edit.Done(0);
        }
        KvShellVertexHandle v[3];
        for (int j = 0; j < 3; ++j) v[j] = s->searchTable.FindVertex(&s->shl, ids[j]);
        KvShellPolygonHandle t = group.InsertPolygon(shell, 3, v);
        // A triangle the group does not insert is left out of the count, and the rest still go in.
        if (!t) continue;
        group.SetNormalOfPolygon(shell, t, normal);
        ++count;
    }
    return edit.Done(count);
}

int JdShellAutoFilling(JdShellGroup& group, JdShellHandle shell) {
    JdShell* s = group.GetShell(shell);
    if (!s) return 0;
    // Boundary edges are collected as search keys before any filling, since each patch changes the
    // edge table being walked.
    std::vector<std::pair<uint32_t, uint32_t>> boundary;
    for (KvShellEdgeHandle e = nullptr; s->searchTable.FindNextEdge(&s->shl, e) == KVOK;) {
        if (s->searchTable.GetNumPolygonUsingEdge(e) != 1) continue;
        uint32_t k1 = 0, k2 = 0;
        s->searchTable.GetEdge(&s->shl, k1, k2, e);
        boundary.emplace_back(k1, k2);
    }
    JdCompoundEdit edit(group);
    int total = 0;
    for (const auto& [k1, k2] : boundary) {
        // Filling a hole of five edges from its first gives the other four a second polygon, so
        // they are skipped here. If that fill fails, the hole is tried again from its remaining
        // edges.
        if (s->searchTable.GetNumPolygonUsingEdge(&s->shl, k1, k2) != 1) continue;
        KvShellVertexHandle a = s->searchTable.FindVertex(&s->shl, k1), b = s->searchTable.FindVertex(&s->shl, k2);
        if (a && b) total += JdShellFillHoleFromEdge(group, shell, a, b);
    }
    return edit.Done(total);
}
