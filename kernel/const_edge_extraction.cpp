// Const edges derived from the shell's face groups, and the write-back of a
// working copy of a shell's const edges.
#include <numbers>
#include <unordered_set>
#include <vector>

#include "foundation/printf.h"
#include "kernel/compound_edit.h"
#include "kernel/shell_group.h"
#include "shelltools/cylinder/crawl_extraction.h"
#include "shelltools/cylinder/cylindrical_surface.h"

// Stamps every polygon with the id of its face group, then turns each edge whose polygons carry
// different stamps into a two-vertex const edge. The ids are made unique first, since two face
// groups with the same id would look like one and get no line between them.
int JdShell::MakeConstEdgeFromFaceGroup() {
    // Polygons outside any face group keep stamp 0, so an edge between such a polygon and one
    // whose face group has a nonzero id also counts as a border.
    shl.SetPolygonScratchAll(0);
    MakeFaceGroupIdUnique();

    KvPrintf("Face Groups.\n");
    KvProgressCounter progress;
    progress.Begin(GetNumFaceGroup());
    int64_t done = 0;
    for (JdShellFaceGroupHandle fg = FindNextFaceGroup(nullptr); fg; fg = FindNextFaceGroup(fg)) {
        progress.Show(done++);
        // Face groups hold polygon search keys, not handles; a key that finds no polygon is
        // skipped.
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
        const KvShellPolygonView users = searchTable.FindPolygonListByEdge(&shl, edge);
        // An edge with a single polygon has nothing to compare with, so the open border of the
        // shell gets no const edge here.
        if (!users || users->GetN() < 2) continue;
        // Comparing list neighbours is enough: if the stamps are not all equal, some adjacent pair
        // differs. With three polygons stamped 4, 4, 7 the second pair decides, and the break then
        // keeps the edge from being added again.
        for (int64_t i = 0; i + 1 < users->GetN(); ++i) {
            if ((*users)[i]->payload.Scratch() == (*users)[i + 1]->payload.Scratch()) continue;
            KvShellVertexHandle piece[2];
            searchTable.GetEdge(&shl, piece[0], piece[1], edge);
            if (!IsEdgePieceConstrained(piece[0], piece[1])) AddConstEdge(2, piece, 0);
            break;
        }
    }
    progress.End();
    // Up to here each new const edge is a single open piece of two vertices. The angle is in
    // radians, 90 degrees.
    constEdge.SplitOverlappingConstEdge(shl, std::numbers::pi / 2, 1);
    return 1;
}

// Writes a working copy back as one undo group, matching by link: a copy's link names the const
// edge it came from. Const edges no copy links to are deleted, the first copy of a source rewrites
// it in place, and further copies are added. If a source was cut into three parts, the first part
// keeps its handle and two const edges are added.
int JdShellGroup::ApplyConstEdgeContainer(JdShellHandle shell, const KvShellConstEdgeContainer& scratch) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    KvShellConstEdgeContainer& own = s->constEdge;
    auto sourceOf = [&](KvShellConstEdgeHandle copy) {
        KvShellConstEdgeHandle source = scratch.GetConstEdgeLink(copy);
        // A link this shell's container does not know counts as none, so the copy is added as new.
        return own.IsValidConstEdgeHandle(source) ? source : nullptr;
    };
    JdCompoundEdit edit(*this);
    int result = 0;
    std::unordered_set<KvShellConstEdgeHandle> met;
    for (KvShellConstEdgeHandle c = scratch.FindNextConstEdge(nullptr); c; c = scratch.FindNextConstEdge(c))
        if (KvShellConstEdgeHandle source = sourceOf(c)) met.insert(source);
    // Handles are collected before deleting, because a deletion during the walk would take away
    // the const edge the walk continues from.
    std::vector<KvShellConstEdgeHandle> gone;
    for (KvShellConstEdgeHandle ce = s->FindNextConstEdge(nullptr); ce; ce = s->FindNextConstEdge(ce))
        if (!met.count(ce)) gone.push_back(ce);
    for (KvShellConstEdgeHandle ce : gone) result |= DeleteConstEdge(shell, ce);
    // From here the set holds the sources already written back, so the insert below succeeds only
    // for the first copy of each.
    met.clear();
    for (KvShellConstEdgeHandle c = scratch.FindNextConstEdge(nullptr); c; c = scratch.FindNextConstEdge(c)) {
        int64_t n = 0;
        const KvShellVertexHandle* list = nullptr;
        scratch.GetConstEdge(c, n, list);
        const int loop = scratch.IsLoop(c);
        KvShellConstEdgeHandle source = sourceOf(c);
        if (source && met.insert(source).second) {
            // An unchanged list makes no undo record. A change in place does not touch result,
            // which reports only deletions and additions.
            if (!own.IsSameVertexList(source, n, list, loop)) ModifyConstEdgeVtList(shell, source, n, list, loop);
            if (own.GetNoBubbleFlag(source) != scratch.GetNoBubbleFlag(c))
                SetConstEdgeNoBubbleFlag(shell, source, scratch.GetNoBubbleFlag(c));
            continue;
        }
        KvShellConstEdgeHandle added = AddConstEdge(shell, n, list, loop);
        if (!added) continue;
        // A further part of a cut const edge takes its attributes from the shell's own source; a
        // copy without a source supplies them itself.
        KvShellConstEdgeContainer::CopyConstEdgeAttribute(added, source ? source : c);
        own.SetConstEdgeLink(added, nullptr);
        result = 1;
    }
    return edit.Done(result);
}

int JdShellGroup::ConstrainEdgeByCrawling(JdShellHandle shell, const double* stepAngle, const double* sharpAngle,
                                          const double* thirdAngle, const double* fourthAngle,
                                          const double* curvatureRatio, int replace, int nThread, int flag) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    KvShellConstEdgeContainer scratch(16);
    s->CopyConstEdgesTo(scratch);
    // The extraction works on the scratch copy only, so any return other than 1 leaves the shell's
    // const edges as they were.
    if (KvExtractConstEdgeByPolygonCrawling(scratch, s->shl, stepAngle, sharpAngle, thirdAngle, fourthAngle,
                                            curvatureRatio, replace, nThread, flag) != 1)
        return 0;
    return ApplyConstEdgeContainer(shell, scratch);
}

int JdShellGroup::AddConstEdgeByCylinder(JdShellHandle shell, const double* stepAngle, const double* sharpAngle,
                                         const double* thirdAngle, const double* fourthAngle, int nThread) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    KvShellConstEdgeContainer scratch(16);
    s->CopyConstEdgesTo(scratch);
    // Only polygons whose ZJ flag is 1 are handed to the cylinder search.
    std::vector<KvShellPolygonHandle> marked;
    for (KvShellPolygonHandle p = s->shl.FindNextPolygon(nullptr); p; p = s->shl.FindNextPolygon(p))
        if (s->GetPolygonZJFlag(p) == 1) marked.push_back(p);
    if (KvMakeCylindricalSurfaceList(scratch, s->shl, static_cast<int64_t>(marked.size()), marked.data(), stepAngle,
                                     sharpAngle, thirdAngle, fourthAngle, nThread) != 1)
        return 0;
    return ApplyConstEdgeContainer(shell, scratch);
}

int JdShellGroup::AddConstEdgeAlongNonManifoldEdge(JdShellHandle shell) {
    JdShell* s = GetShell(shell);
    if (!s) return 0;
    KvShellConstEdgeContainer scratch(16);
    s->CopyConstEdgesTo(scratch);
    // Boundary edges (one polygon) qualify as well as those of three or more.
    for (KvShellEdgeHandle edge = nullptr; s->searchTable.FindNextEdge(&s->shl, edge) == KVOK;) {
        const KvShellPolygonView users = s->searchTable.FindPolygonListByEdge(&s->shl, edge);
        if (users && users->GetN() == 2) continue;
        KvShellVertexHandle piece[2];
        s->searchTable.GetEdge(&s->shl, piece[0], piece[1], edge);
        // The test runs against the scratch copy, so it sees both the copied const edges and the
        // pieces added earlier in this loop.
        if (scratch.IsEdgePieceConstrained(s->shl, piece[0], piece[1])) continue;
        KvShellConstEdgeHandle ce = scratch.CreateConstEdge();
        // Giving up here is harmless to the shell, since so far only the scratch copy has changed.
        if (!ce) return 0;
        scratch.ModifyConstEdgeVtList(ce, s->shl, 2, piece);
        scratch.SetLoopFlag(ce, s->shl, 0);
    }
    scratch.ReconnectConstEdge(s->shl, 1, 1);
    return ApplyConstEdgeContainer(shell, scratch);
}
