/*
 * Gathers the mesh defects of one shell as counts with matching centre points. CheckShell clears
 * the previous result first, so a shell that cannot be found leaves an empty report, then runs the
 * edge check and the self-intersection search, each only when its flag is set. Each defect found
 * adds one centre, which keeps a count equal to the length of its array.
 */
#include "kernel/surface_defect_report.h"

#include "kernel/self_intersection.h"

void KvSurfaceDefectReport::CleanUp() {
    numHangingEdge = numNonManifoldEdge = numSelfIntersection = 0;
    hangingEdgeCenter.Set(0, nullptr);
    nonManifoldEdgeCenter.Set(0, nullptr);
    selfIntersectionCenter.Set(0, nullptr);
    hangingEdgeCenter.Shrink();
    nonManifoldEdgeCenter.Shrink();
    selfIntersectionCenter.Shrink();
}

void KvSurfaceDefectReport::CheckEdges(const JdShell& s) {
    const KvShell& shl = s.shl;
    for (KvShellEdgeHandle edge = nullptr; s.searchTable.FindNextEdge(&shl, edge) == KVOK;) {
        int64_t n = 0;
        KvShellPolygonView polygons;
        KvShellVertexHandle a = nullptr, b = nullptr;
        // The loop advances in its condition, so skipping an edge whose ends or polygons cannot be
        // read still moves on.
        if (!s.searchTable.GetEdge(&shl, a, b, edge) ||
            !s.searchTable.FindPolygonListByEdge(n, polygons, &shl, edge))
            continue;
        int64_t counted = 0;
        for (int64_t i = 0; i < n; ++i) {
            const JdShellFaceGroupHandle fg = s.FindFaceGroupFromPolygon(polygons[i]);
            if (!fg || s.GetFaceGroupInternalFaceFlag(fg) != 1) ++counted;
        }
        // Counts of 0 and 2 pass. Three polygons with one in an internal group count as 2 and
        // pass, while two with one internal count as 1 and are reported as hanging.
        if (counted != 1 && counted <= 2) continue;
        KvVec3 centre;
        shl.GetCenterOfEdge(centre, a, b);
        if (counted == 1) {
            ++numHangingEdge;
            hangingEdgeCenter.Append(centre);
        } else {
            ++numNonManifoldEdge;
            nonManifoldEdgeCenter.Append(centre);
        }
    }
}

void KvSurfaceDefectReport::CheckShell(JdShellGroup& group, JdShellHandle shell, int checkEdges,
                                       int checkSelfIntersections, int nThread) {
    CleanUp();
    const JdShell* s = group.GetShell(shell);
    if (!s) return;
    if (checkEdges) CheckEdges(*s);
    if (!checkSelfIntersections) return;
    KvArray<KvShellPolygonHandle> found;
    JdShellFindSelfIntersection(found, group, shell, 200000, 128, nThread);
    numSelfIntersection = found.GetN();
    for (const KvShellPolygonHandle p : found) {
        KvVec3 centre;
        s->shl.GetCenterOfPolygon(centre, p);
        selfIntersectionCenter.Append(centre);
    }
}
