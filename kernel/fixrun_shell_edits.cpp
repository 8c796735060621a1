/*
 * Deletes, adds and flags const edges and face groups over a whole shell, making the changes
 * through the group's edit calls. Steps that add or delete items first collect what they will work
 * on and edit afterwards, because the edits change the very lists being walked. Steps that only
 * set a flag on face groups do so during the walk. The handle is dereferenced without a test, so
 * callers must pass a valid shell.
 */
#include "kernel/fixrun_shell_edits.h"

#include <array>
#include <vector>

#include "foundation/string_table.h"
#include "kernel/fixrun_parameter.h"
#include "shell/search_table.h"

namespace {

// A snapshot of the handles, so that a caller can delete const edges without having to step on
// from one that is already gone.
std::vector<KvShellConstEdgeHandle> ConstEdgesOf(const JdShell& s) {
    std::vector<KvShellConstEdgeHandle> all;
    for (KvShellConstEdgeHandle ce = s.FindNextConstEdge(nullptr); ce; ce = s.FindNextConstEdge(ce)) all.push_back(ce);
    return all;
}

// "-ceall": each polygon edge no const edge covers becomes one of its own.
void ConstrainEveryEdge(JdShellGroup& group, JdShellHandle shell) {
    // Coverage is judged for the whole shell before the first const edge is added.
    std::vector<std::array<KvShellVertexHandle, 2>> free;
    for (KvShellEdgeHandle edge = nullptr; shell->searchTable.FindNextEdge(&shell->shl, edge) == KVOK;) {
        std::array<KvShellVertexHandle, 2> ends{};
        shell->searchTable.GetEdge(&shell->shl, ends[0], ends[1], edge);
        if (!shell->IsEdgePieceConstrained(ends[0], ends[1])) free.push_back(ends);
    }
    for (const auto& ends : free) group.AddConstEdge(shell, 2, ends.data(), 0);
}

// One edge of a polygon that got a face group of its own: the const edges
// through its ends are cut there, and the edge is (or becomes) a no-bubble
// const edge.
void MakeNoBubbleEdge(JdShellGroup& group, JdShellHandle shell, KvShellVertexHandle a, KvShellVertexHandle b) {
    // Cutting at both ends comes before the lookup, so that the flag stays on this edge: a const
    // edge through u, a, b, w becomes u-a, a-b and b-w, and only a-b is flagged.
    group.SplitConstEdgeAtVertex(shell, a);
    group.SplitConstEdgeAtVertex(shell, b);
    KvShellConstEdgeHandle ce = nullptr;
    if (shell->IsEdgePieceConstrained(a, b)) {
        KvArray<KvShellConstEdgeHandle> on;
        shell->FindConstEdgeFromEdgePiece(a, b, on);
        // Where several const edges share the piece, the first one found takes the flag.
        if (on.GetN() > 0) ce = on[0];
    } else {
        const KvShellVertexHandle ends[2] = {a, b};
        ce = group.AddConstEdge(shell, 2, ends, 0);
    }
    if (ce) group.SetConstEdgeNoBubbleFlag(shell, ce, 1);
}

// "-constnofgplg": polygons outside every face group are fenced in, each
// alone, so that a regional remesh leaves them as they are.
void ConstrainPolygonsWithoutFaceGroup(JdShellGroup& group, JdShellHandle shell) {
    KvShell& shl = shell->shl;
    std::vector<KvShellPolygonHandle> loose;
    for (KvShellPolygonHandle p = shl.FindNextPolygon(nullptr); p; p = shl.FindNextPolygon(p))
        if (!shell->FindFaceGroupFromPolygon(p)) loose.push_back(p);
    // An edge between two loose polygons is visited twice; the second visit finds it constrained
    // and sets the flag again instead of adding another const edge.
    for (KvShellPolygonHandle p : loose) {
        JdShellFaceGroupHandle fg = group.AddFaceGroup(shell, 1, &p, -1);
        if (fg) group.SetFaceGroupNoBubbleFlag(shell, fg, 1);
        const int64_t n = shl.GetNumVertexOfPolygon(p);
        for (int64_t i = 0; i < n; ++i) {
            KvShellVertexHandle a = nullptr, b = nullptr;
            shl.GetEdgeOfPolygon(a, b, p, i);
            MakeNoBubbleEdge(group, shell, a, b);
        }
    }
}

// `set` may change attributes only: the walk steps on from the group it was just given.
template <typename Set>
void ForEachFaceGroup(JdShellHandle shell, Set set) {
    for (JdShellFaceGroupHandle fg = shell->FindNextFaceGroup(nullptr); fg; fg = shell->FindNextFaceGroup(fg)) set(fg);
}

}  // namespace

void KvFixRunDeleteAllConstEdges(JdShellGroup& group, JdShellHandle shell) {
    for (KvShellConstEdgeHandle ce : ConstEdgesOf(*shell)) group.DeleteConstEdge(shell, ce);
}

void KvFixRunDeleteConstEdgeByName(JdShellGroup& group, JdShellHandle shell, const KvArray<KvString, 1>& names) {
    if (names.GetN() == 0) return;
    KvSortedStringTable table;
    table.Add(names.GetN(), names.GetArray(), nullptr);
    // Const edges without a label are kept, whatever the names are.
    for (KvShellConstEdgeHandle ce : ConstEdgesOf(*shell)) {
        const char* label = shell->GetConstEdgeLabel(ce);
        if (label && table.FindIndex(label) >= 0) group.DeleteConstEdge(shell, ce);
    }
}

void KvFixRunDeleteShortHair(JdShellGroup& group, JdShellHandle shell, double length) {
    KvArray<KvShellConstEdgeHandle, 16> hairs;
    // The search runs once, before the deletions, so a const edge that becomes a hair through them
    // is left for another call.
    shell->constEdge.FindShortConstEdgeHair(hairs, shell->shl, length);
    for (int64_t i = hairs.GetN() - 1; i >= 0; --i) group.DeleteConstEdge(shell, hairs[i]);
}

// Both flips belong together: reversing the polygons alone would leave the stored normals opposed
// to the new corner order.
void KvFixRunInvertShell(JdShellGroup& group, JdShellHandle shell) {
    group.InvertAllPolygons(shell);
    group.InvertAllNormals(shell);
}

// The order matters. Const edges made by ceAll exist before ceMakeNoBubAll runs and so get its
// flag too, while the face groups made by constNoFgPlg come after fgMakeAllInterior and do not
// become interior.
void KvFixRunApplyGlobalAttributes(JdShellGroup& group, JdShellHandle shell, const KvFixRunParameter& param) {
    if (param.ceAll == 1) ConstrainEveryEdge(group, shell);
    if (param.fgMakeAllInterior == 1)
        ForEachFaceGroup(shell, [&](JdShellFaceGroupHandle fg) { group.SetFaceGroupInternalFaceFlag(shell, fg, 1); });
    if (param.ceMakeNoBubAll == 1)
        for (KvShellConstEdgeHandle ce : ConstEdgesOf(*shell)) group.SetConstEdgeNoBubbleFlag(shell, ce, 1);
    if (param.fgMakeNoBubAll == 1)
        ForEachFaceGroup(shell, [&](JdShellFaceGroupHandle fg) { group.SetFaceGroupNoBubbleFlag(shell, fg, 1); });
    if (param.constNoFgPlg == 1) ConstrainPolygonsWithoutFaceGroup(group, shell);
}
