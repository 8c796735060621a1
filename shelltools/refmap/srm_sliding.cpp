// Moving target vertices while they stay on the reference shell: over its
// polygons by a crawl toward the goal, along its const edges segment by
// segment; and the smoothing pass that aims every face vertex at the
// least-squares point of the angle bisectors of its ring.
#include <cstdio>

#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "foundation/matrix.h"
#include "foundation/printf.h"
#include "foundation/sort.h"
#include "shell/search_table.h"
#include "shelltools/refmap/srm_smoother.h"

// Returns 1 on success and 0 on failure. The array is emptied first, so a caller that reuses it
// never mixes in the corners of an earlier polygon.
int KvShellSrmSmoother::GetPolygonPositionList(const KvShell& shell, KvArray<KvVec3, 8>& positions,
                                               KvShellPolygonHandle p) {
    positions.Set(0, nullptr);
    return shell.GetPolygonVertexPositions(positions, p) == KVOK ? 1 : 0;
}

// ---- sliding -----------------------------------------------------------------------------------

int KvShellSrmSmoother::SlideVertexOnTargetShell(KvShellVertexHandle v, const KvVec3& goal, int verbose) {
    // Moves v by whichever kind of reference its record names and returns 1 whether or not v
    // moved, so the result can't be used to detect progress. A vertex without a record, or with
    // neither a polygon nor a valid segment, stays where it is.
    KvSrmMappingRecord* r = RecordOf(v);
    if (!r || !referenceShell) return 1;
    if (verbose == 1) {
        KvPrintf("Watch! SlideVertexOnTargetShell\n");
        KvPrintf("From %s\n", KvSrmVertexPosition(*targetShell, v).Txt(KV_SRM_VECTOR_FORMAT));
        KvPrintf("To %s\n", goal.Txt(KV_SRM_VECTOR_FORMAT));
        KvPrintf("RefCeIdx %d\n", r->segmentIndex);
    }
    // The polygon is tested first, so a record that names both a polygon and a const edge slides
    // over the surface.
    if (r->referencePolygon)
        SlideOverSurface(v, *r, goal, verbose);
    else if (r->referenceConstEdge && r->segmentIndex >= 0)
        SlideAlongConstEdge(v, *r, goal, verbose);
    return 1;
}

void KvShellSrmSmoother::SlideOverSurface(KvShellVertexHandle v, KvSrmMappingRecord& r, const KvVec3& goal,
                                          int verbose) {
    // The vertex and its record are written only after the crawl has both started and ended well.
    // Every earlier return leaves the old position together with the old polygon.
    const KvVec3 p = KvSrmVertexPosition(*targetShell, v);
    KvVec3 normal;
    referenceShell->GetNormalOfPolygon(normal, r.referencePolygon);
    KvVec3 d = goal - p;
    // Takes out the part of the direction along the polygon's normal, so the crawl starts within
    // its plane. With normal (0,0,1) and goal - p = (3,4,5), d becomes (3,4,0), l is 5 and the
    // unit direction is (0.6,0.8,0).
    d -= normal * normal.Dot(d);
    const double l = d.Length();
    if (verbose == 1) {
        KvPrintf("Pos %s\n", p.Txt(KV_SRM_VECTOR_FORMAT));
        KvPrintf("Dir %s\n", d.Txt(KV_SRM_VECTOR_FORMAT));
        KvPrintf("Nom %s\n", normal.Txt(KV_SRM_VECTOR_FORMAT));
        KvPrintf("To  %s\n", goal.Txt(KV_SRM_VECTOR_FORMAT));
        KvPrintf("l %lf\n", l);
        KvPrintf("PlId %d\n", referenceShell->GetPolygonIdFromHandle(r.referencePolygon));
    }
    // A goal at the vertex, or straight above or below it, leaves no direction in the plane;
    // returning here also keeps the division below away from zero.
    if (l <= KvTolerance) return;
    d /= l;
    crawler.Initialize();
    crawler.mode = KVCRAWL_TOGOAL;
    crawler.goal = goal;
    const double far = 1.0e32;
    if (crawler.Start(*referenceShell, p, d, r.referencePolygon) != 1) return;
    if (crawler.Crawl(*referenceShell, &far, 0) != 1 || !crawler.currentPolygon) return;
    targetShell->ModifyVertexPosition(v, crawler.currentPosition);
    // The record must take the crawl's last polygon before the relocation, which starts from
    // r.referencePolygon and tests the crawler's current position against it.
    r.referencePolygon = crawler.currentPolygon;
    if (verbose == 1) KvPrintf("->PlId %d\n", referenceShell->GetPolygonIdFromHandle(r.referencePolygon));
    RelocateToOwnFaceGroup(v, r, verbose);
}

// A crawl that ends on the border of the vertex's own face group may have
// stepped into the polygon across it; the record goes back to the polygon
// of its own face group that holds the position.
void KvShellSrmSmoother::RelocateToOwnFaceGroup(KvShellVertexHandle v, KvSrmMappingRecord& r, int verbose) {
    const int fg = GetTargetVertexFaceGroup(v);
    const int refFg = GetReferencePolygonFaceGroup(r.referencePolygon);
    if (fg == refFg) return;
    if (verbose == 1) {
        KvPrintf("FgId=%d\n", fg);
        KvPrintf("RefShlFgId=%d\n", refFg);
    }
    const KvShellSearchTable* table = referenceShell->GetSearchTable();
    const KvVec3 x = crawler.currentPosition;
    KvArray<KvVec3, 8> corner;
    if (!table || !GetPolygonPositionList(*referenceShell, corner, r.referencePolygon)) return;
    // Only a position on the polygon's border can also belong to a neighbour. One strictly inside
    // keeps the polygon where the crawl ended, even though its face group differs.
    if (KvCheckInsidePolygon3(x, static_cast<int>(corner.GetN()), corner.GetArray()) != KVBOUNDARY) return;
    const int64_t n = corner.GetN();
    // A polygon has as many edges as corners, so the corner count also bounds the neighbour index.
    for (int64_t i = 0; i < n; ++i) {
        const KvShellPolygonHandle q = table->GetNeighborPolygon(referenceShell, r.referencePolygon, i);
        if (!q || GetReferencePolygonFaceGroup(q) != fg) continue;
        KvArray<KvVec3, 8> qc;
        if (!GetPolygonPositionList(*referenceShell, qc, q)) continue;
        const KvSide side = KvCheckInsidePolygon3(x, static_cast<int>(qc.GetN()), qc.GetArray());
        // The border counts as holding the position, since a point on a shared edge is on the
        // border of both polygons.
        if (side != KVINSIDE && side != KVBOUNDARY) continue;
        r.referencePolygon = q;
        if (verbose == 1) KvPrintf("Relocated\n");
        return;
    }
}

// Walks from the record's segment toward the goal: the foot of the goal on
// a segment ends the walk; otherwise the walk steps toward the nearer end
// and stops at the vertex where it would have to turn back.
void KvShellSrmSmoother::SlideAlongConstEdge(KvShellVertexHandle v, KvSrmMappingRecord& r, const KvVec3& goal,
                                             int verbose) {
    int64_t n = 0;
    const KvShellVertexHandle* e = nullptr;
    referenceConstEdge.GetConstEdge(r.referenceConstEdge, n, e);
    if (verbose == 1) KvPrintf("CeId %d\n", r.segmentIndex);
    if (n < 2) return;
    const bool closed = referenceConstEdge.IsLoop(r.referenceConstEdge) != 0;
    int64_t j = r.segmentIndex;
    // An open edge of n vertices has segments 0 to n - 2. With n = 5, an index of 4 would pair the
    // last vertex with the first through the modulo below, so it is reported and pulled back to 3.
    if (!closed && j >= n - 1) {
        KvErrorPrintf("Warning: nCeVt=%d curIdx=%d\n", static_cast<int>(n), static_cast<int>(j));
        j = n - 2;
    }
    if (j < 0) return;
    // A closed edge has one more segment, joining the last vertex to the first: with n = 5, last
    // is 4 and segment 4 runs from e[4] to e[0].
    const int64_t last = closed ? n - 1 : n - 2;
    // step stays 0 until the first segment without a foot sets the direction, and is then fixed
    // for the whole walk. wraps counts the crossings of a loop's seam, which keeps the walk from
    // circling for ever.
    int step = 0, wraps = 0;
    for (;;) {
        if (wraps > 1) return;
        const KvVec3 a = KvSrmVertexPosition(*referenceShell, e[j]);
        const KvVec3 b = KvSrmVertexPosition(*referenceShell, e[(j + 1) % n]);
        KvVec3 target;
        if (KvGetNearestPointOnLine3(target, a, b, goal) && KvCheckInBetween3(target, a, b)) {
            // the foot lies on this segment
        } else {
            // Squared distances are enough to find the nearer end, and a tie goes to b. With a =
            // (0,0,0), b = (1,0,0) and goal = (3,0,0), they are 4 to b and 9 to a, so the walk
            // steps forward.
            const bool towardA = (goal - b).SquareLength() > (goal - a).SquareLength();
            const int want = towardA ? -1 : 1;
            target = towardA ? a : b;
            if (step == 0) step = want;
            // Cannot hold on the first segment, where step has just been set to want. If segment 2
            // sent the walk forward and segment 3 points back, target is the start of segment 3,
            // which is also the end of segment 2.
            if (step == -want) {
                // turned back: the shared vertex is as near as the edge gets
            } else {
                j += step;
                if (j > last) {
                    if (!closed) return;
                    j = 0;
                    ++wraps;
                } else if (j < 0) {
                    if (!closed) return;
                    j = last;
                    ++wraps;
                }
                continue;
            }
        }
        // Position and segment are written together, so the next slide starts from the segment
        // that the vertex really lies on.
        targetShell->ModifyVertexPosition(v, target);
        r.segmentIndex = static_cast<int32_t>(j);
        return;
    }
}

// Pulls each face vertex toward the position kept in its record. Sliding changes the record's
// polygon or segment but not that position, so repeated calls aim at the same goal. Linked
// vertices and those on const edges are skipped.
int KvShellSrmSmoother::SlideAllVertexOnTargetShell() {
    if (!targetShell) return 1;
    KvProgressCounter progress;
    progress.Begin(targetShell->GetNumVertex());
    for (KvShellVertexHandle v = targetShell->FindNextVertex(nullptr); v; v = targetShell->FindNextVertex(v)) {
        progress.Increment();
        if (!IsFaceVertex(v)) continue;
        if (const KvSrmMappingRecord* r = RecordOf(v)) SlideVertexOnTargetShell(v, r->position, 0);
    }
    progress.End();
    return 1;
}

// ---- smoothing ---------------------------------------------------------------------------------

int KvShellSrmSmoother::ComputeSmoothedPosition(KvVec3& out, const KvShell& target, KvShellVertexHandle v) {
    const KvShellSearchTable* table = target.GetSearchTable();
    int64_t count = 0;
    KvShellPolygonView around;
    if (!table || table->FindPolygonListByVertex(count, around, &target, v) != KVOK || !around || count <= 2)
        return 0;
    // Each polygon gives the pair of v's two neighbours in it; chained they
    // make the ring around v.
    using Record = KvEdgeLoopRecord<KvShellVertexHandle>;
    KvArray<Record, 16> pairs;
    for (int64_t i = 0; i < count; ++i) {
        int64_t k = 0;
        const KvShellVertexHandle* c = nullptr;
        if (target.GetVertexListOfPolygon(k, c, around[i]) != KVOK || k < 3) return 0;
        int64_t j = 0;
        while (j < k && c[j] != v) ++j;
        if (j == k) return 0;
        // Stores the next and then the previous neighbour of v, with the modulo closing the
        // polygon. In (a, v, b, d), v is at j = 1, which gives the pair (b, a).
        pairs.Append(Record{c[(j + 1) % k], c[(j - 1 + k) % k], 0, nullptr, nullptr});
    }
    KvArray<Record*, 16> edges;
    KvArray<KvShellVertexHandle, 16> ring;
    if (KvAssembleEdgeLoop(edges, ring, pairs.GetN(), pairs.GetArray()) != KVOK || ring.GetN() <= 2) return 0;

    const double tol = KvTolerance;
    const int64_t n = ring.GetN();
    // m and rhs are summed into without a reset here, so the sums rely on default construction
    // giving zeros.
    KvMatrix3x3 m;
    KvVec3 rhs;
    for (int64_t i = 0; i < n; ++i) {
        const KvVec3 p = KvSrmVertexPosition(target, ring[i]);
        KvVec3 u1 = KvSrmVertexPosition(target, ring[(i - 1 + n) % n]) - p;
        KvVec3 u2 = KvSrmVertexPosition(target, ring[(i + 1) % n]) - p;
        // A neighbour that coincides with p gives no direction to normalize, so this corner adds
        // nothing to the sums.
        if (u1.Length() <= tol || u2.Length() <= tol) continue;
        u1.Normalize();
        u2.Normalize();
        KvVec3 h = u1 + u2;
        // At a straight corner the two unit vectors cancel and their sum has no direction, so this
        // corner is left out as well.
        if (h.Length() <= tol) continue;
        h.Normalize();
        // P = I − h hᵀ projects across the bisector line through p.
        for (int r = 0; r < 3; ++r) {
            double pr = 0.0;
            for (int c = 0; c < 3; ++c) {
                const double pij = (r == c ? 1.0 : 0.0) - h[r] * h[c];
                // Setting the gradient of the summed squared distances to the bisector lines to
                // zero gives (sum of 2P) x = sum of 2P p. With h = (1,0,0) and p = (5,2,3), this
                // corner adds diag(0,2,2) to m and (0,4,6) to rhs, leaving x free along its line.
                m.m[r * 3 + c] += 2.0 * pij;
                pr += pij * p[c];
            }
            rhs[r] += 2.0 * pr;
        }
    }
    // Parallel bisectors, or a ring whose corners were all skipped, fix no single point. out is
    // then untouched, and SmoothAllVertex leaves the vertex in place on the 0.
    if (m.InvertRelative() != KVOK) {
        std::printf("!\n");
        return 0;
    }
    for (int r = 0; r < 3; ++r) out[r] = m.m[r * 3] * rhs.x + m.m[r * 3 + 1] * rhs.y + m.m[r * 3 + 2] * rhs.z;
    return 1;
}

// Vertices move one after another in place, so a later vertex is smoothed against neighbours
// already moved and the result depends on the shell's vertex order. The computed point need not
// lie on the reference; it serves only as the goal of a slide.
int KvShellSrmSmoother::SmoothAllVertex() {
    if (!targetShell) return 1;
    for (KvShellVertexHandle v = targetShell->FindNextVertex(nullptr); v; v = targetShell->FindNextVertex(v)) {
        if (!IsFaceVertex(v)) continue;
        KvVec3 x;
        if (ComputeSmoothedPosition(x, *targetShell, v) == 1) SlideVertexOnTargetShell(v, x, 0);
    }
    return 1;
}
