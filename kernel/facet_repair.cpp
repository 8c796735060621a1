#include "kernel/facet_repair.h"

#include "foundation/printf.h"
#include "foundation/vector.h"
#include "kernel/facet_cleanup.h"
#include "kernel/short_edge_collapse.h"

namespace {

// Collapses the short edges of one kind until a pass removes none; the
// number removed.
int DeleteShortEdgesOfKind(JdShellGroup& group, JdShellHandle shell, double length, bool constrained) {
    int total = 0;
    for (bool first = true;; first = false) {
        if (!first) KvPrintf(constrained ? "Re-trying constrained edges.\n" : "Re-trying non-constrained edges.\n");
        int count = 0;
        group.DeleteShortEdge(shell, count, &length, constrained ? 0 : 1, constrained ? 1 : 0);
        total += count;
        if (count == 0) return total;
    }
}

void CleanUpTopology(JdShellGroup& group, JdShellHandle shell, bool doubledFirst) {
    JdShellSplitPolygonAtRepeatedVertex(group, shell);
    if (doubledFirst) JdShellDeleteDoubledPolygon(group, shell);
    JdShellDeleteRepeatedVertex(group, shell);
    if (!doubledFirst) JdShellDeleteDoubledPolygon(group, shell);
}

}  // namespace

void KvFixRunFacetRepair(int nThread, JdShellGroup& group, JdShellHandle shell, const KvFixRunRepairParameter& r,
                         double lengthFactor) {
    (void)nThread;  // for the self-intersection resolution, a later step
    KvPrintf(1, "Facet Repair (Closed and Single Volume only)\n");
    int32_t savedStep = 0;
    group.BeginUndoGroup(savedStep);
    auto clearPoint = [&] {
        if (r.clearUndo == 1) group.ClearUndoHistory();
    };
    // The steps of later work (zero-area swapping, boundary-preserving
    // collapse, stitching, filling, dangling volumes, folds, flat and noise
    // triangles, sharp corners, self-intersections) take their places below;
    // their options are refused until then, and none of the steps here takes
    // the time limit.
    int merged = 0;
    group.DeleteRedundantVertex(shell, merged, &KvTolerance, 0, nullptr);
    if (r.delOverlapPolygon == 1) JdShellDeleteOverlappingPolygon(group, shell);
    if (r.deleteShortEdge == 1) {
        const double length = r.shortEdgeTol * lengthFactor;
        int removed = DeleteShortEdgesOfKind(group, shell, length, false);
        removed += DeleteShortEdgesOfKind(group, shell, length, true);
        KvPrintf("%d deleted.\n", removed);
    }
    if (r.bpDeleteShortEdge == 1) {
        int total = 0, count = 0;
        while (JdCollapseShortEdges(count, group, shell, r.bpShortEdgeTol * lengthFactor)) total += count;
        KvPrintf("%d deleted.\n", total);
    }
    clearPoint();
    if (r.reorient == 1) group.RepairPolygonOrientationAssumingClosedShell(shell);
    clearPoint();
    CleanUpTopology(group, shell, true);
    if (r.deleteRedundantVertex == 1) {
        const double tolerance = r.redundantVertexTol * lengthFactor;
        group.DeleteRedundantVertex(shell, merged, &tolerance, 0, nullptr);
        KvPrintf("%d vertices are deleted because they are close to another.\n", merged);
    }
    clearPoint();
    CleanUpTopology(group, shell, false);
    CleanUpTopology(group, shell, false);
    if (r.deleteUnusedVertex == 1) {
        int count = 0;
        group.DeleteUnusedVertex(shell, count);
    }
    if (r.reorient == 1) group.RepairPolygonOrientationAssumingClosedShell(shell);
    clearPoint();
    group.EndUndoGroup(savedStep);
}
