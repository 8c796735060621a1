/*
 * Takes one shell through a fixed order of repairs: close vertices are merged, overlaps and short
 * edges removed, the topology cleaned, gaps stitched and filled, and then folds, flat triangles,
 * sharp corners and self-intersections treated. The steps edit the shell in place through the
 * group, so each sees what the earlier ones left and the order matters. Steps that repeat go by
 * the result of their own last pass. The later ones mostly share one deadline, worked out once at
 * the start.
 */
#include "kernel/facet_repair.h"

#include <ctime>
#include <numbers>

#include "foundation/printf.h"
#include "foundation/vector.h"
#include "kernel/boundary_stitch.h"
#include "kernel/facet_repair_steps.h"
#include "kernel/facet_cleanup.h"
#include "kernel/flat_triangle_merge.h"
#include "kernel/fold_auto_stitch.h"
#include "kernel/noise_flat_triangles.h"
#include "kernel/self_intersection_removal.h"
#include "kernel/sharp_corner_smoothing.h"
#include "kernel/short_edge_collapse.h"

namespace {

constexpr int kMaxFoldRounds = 100;

// Collapses the short edges of one kind until a pass removes none; the
// number removed.
int DeleteShortEdgesOfKind(JdShellGroup& group, JdShellHandle shell, double length, bool constrained) {
    int total = 0;
    for (bool first = true;; first = false) {
        if (!first) KvPrintf(constrained ? "Re-trying constrained edges.\n" : "Re-trying non-constrained edges.\n");
        int count = 0;
        group.DeleteShortEdge(shell, count, &length, constrained ? 0 : 1, constrained ? 1 : 0);
        total += count;
        // Only a pass that removes nothing ends the loop, since a collapse can leave other edges
        // short: passes removing 5, 2 and 0 edges return 7.
        if (count == 0) return total;
    }
}

// The split comes first in both orders; the flag only decides whether doubled polygons go before
// or after the repeated vertices.
void CleanUpTopology(JdShellGroup& group, JdShellHandle shell, bool doubledFirst) {
    JdShellSplitPolygonAtRepeatedVertex(group, shell);
    if (doubledFirst) JdShellDeleteDoubledPolygon(group, shell);
    JdShellDeleteRepeatedVertex(group, shell);
    if (!doubledFirst) JdShellDeleteDoubledPolygon(group, shell);
}

// Counts the edges used by exactly one polygon, so 0 means no open boundary. Edges shared by three
// or more polygons are not counted.
int64_t BoundaryEdges(const JdShell& s) {
    int64_t n = 0;
    for (KvShellEdgeHandle e = nullptr; s.searchTable.FindNextEdge(&s.shl, e) == KVOK;)
        n += s.searchTable.GetNumPolygonUsingEdge(e) == 1;
    return n;
}

}  // namespace

void KvFixRunFacetRepair(int nThread, JdShellGroup& group, JdShellHandle shell, const KvFixRunRepairParameter& r,
                         double lengthFactor) {
    KvPrintf(1, "Facet Repair (Closed and Single Volume only)\n");
    // An absolute time in seconds, fixed once so that the steps share the limit instead of each
    // getting it anew: a limit of 60 started at time 1000 ends at 1060. 0 stands for no deadline.
    const int64_t deadline = r.timeLimit != 0 ? static_cast<int64_t>(std::time(nullptr)) + r.timeLimit : 0;
    int32_t savedStep = 0;
    group.BeginUndoGroup(savedStep);
    auto clearPoint = [&] {
        if (r.clearUndo == 1) group.ClearUndoHistory();
    };
    int merged = 0;
    // With nothing between the merge and the first clearing of the history,
    // no undo can reach the merge: it makes no records.
    const bool clearedAfterMerge = r.clearUndo == 1 && r.delOverlapPolygon != 1 && r.killZeroAreaBySwap != 1 &&
                                   r.deleteShortEdge != 1 && r.bpDeleteShortEdge != 1;
    group.DeleteRedundantVertex(shell, merged, &KvTolerance, 0, nullptr, !clearedAfterMerge);
    if (r.delOverlapPolygon == 1) JdShellDeleteOverlappingPolygon(group, shell);
    if (r.killZeroAreaBySwap == 1) JdShellKillZeroAreaTriangleBySwapping(group, shell);
    if (r.deleteShortEdge == 1) {
        const double length = r.shortEdgeTol * lengthFactor;
        int removed = DeleteShortEdgesOfKind(group, shell, length, false);
        // Constrained edges get their turn only after a pass over the non-constrained ones has
        // found nothing more to collapse.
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
    if (r.autoStitch == 1) {
        // The stitch takes the supplement of the setting: 0.5 radians becomes about 2.64, so a
        // larger setting gives a smaller angle here.
        const double angle = std::numbers::pi - r.autoStitchAngle;
        // Rounds go on while they close boundary edges, so that a stitch
        // that only moves things about cannot keep the repair busy forever.
        for (int64_t open = BoundaryEdges(*shell); JdShellAutoStitch(group, shell, &angle, deadline) == 1;) {
            const int64_t left = BoundaryEdges(*shell);
            // Starting from 12 boundary edges, a round that leaves 8 is followed by another; if
            // that one also leaves 8, the loop stops.
            if (left >= open) break;
            open = left;
        }
    }
    if (r.autoFilling == 1) JdShellAutoFilling(group, shell);
    if (r.delDanglingVolume == 1) {
        // A volume grows with the cube of the length, so a factor of 2 makes the threshold eight
        // times as large.
        const double threshold = r.danglingVolumeThr * lengthFactor * lengthFactor * lengthFactor;
        JdShellDeleteDanglingVolume(group, shell, &threshold, deadline);
    }
    clearPoint();
    if (r.killFoldBySmoothing == 1) {
        const double agreement = 15.0 * std::numbers::pi / 180.0;
        // Smoothing that keeps finding something to move is bounded: a fold
        // it cannot remove must not keep the repair busy forever.
        for (int round = 0; round < kMaxFoldRounds; ++round)
            if (JdShellKillFoldingBySmoothing(group, shell, &r.foldDihedralAngle, &r.foldLowDihedralAngle,
                                              &r.foldLowCornerAngle, &agreement, deadline) <= 0)
                break;
    }
    if (r.killFoldByAutoStitch == 1)
        while (JdShellKillFoldingByAutoStitch(group, shell, &r.foldLowDihedralAngle, &r.foldLowCornerAngle,
                                              deadline) > 0) {
        }
    if (r.killNoiseTriangle == 1)
        while (JdShellKillNoiseFlatTriangle(group, shell, &r.noiseTriangleAngle, deadline) > 0) {
        }
    if (r.killFlatTriangle == 1)
        while (JdShellKillFlatTriangleByMerging(group, shell, &r.flatTriangleAngle, deadline) > 0) {
        }
    if (r.deleteRedundantVertex == 1) {
        const double tolerance = r.redundantVertexTol * lengthFactor;
        group.DeleteRedundantVertex(shell, merged, &tolerance, 0, nullptr);
        KvPrintf("%d vertices are deleted because they are close to another.\n", merged);
    }
    constexpr double kCos15 = 0.965925826289;
    if (r.killSharpCorner == 1)
        JdShellKillSharpCornerBySmoothing(group, shell, &r.sharpCornerAngle, kCos15, &kCos15, 1, deadline);
    if (r.killSharpCornerMidProc == 1)
        JdShellKillSharpCornerBySmoothing(group, shell, &r.sharpCornerMidProcAngle, kCos15, &kCos15, 0, deadline);
    clearPoint();
    CleanUpTopology(group, shell, false);
    if (r.resolveSelfIntersection == 1)
        JdRemoveSelfIntersection(nThread, group, shell, 200000, 255, r.faceLiftingClearance, deadline);
    CleanUpTopology(group, shell, false);
    // Comes after the last step that deletes polygons, because a vertex may lose its last polygon
    // in any of them.
    if (r.deleteUnusedVertex == 1) {
        int count = 0;
        group.DeleteUnusedVertex(shell, count);
    }
    // Repeated because stitching, filling and the removal of intersections may have changed the
    // polygons since the first orientation pass.
    if (r.reorient == 1) group.RepairPolygonOrientationAssumingClosedShell(shell);
    clearPoint();
    // Closes the group with the value its opening stored. The function has no early return, and
    // one added above would leave the group open.
    group.EndUndoGroup(savedStep);
}
