/*
 * Classifies how two polygons in space meet and finds a point inside one polygon. The relation is
 * 0 when one passes through the other's interior, 2 when they only touch and 4 when no contact is
 * found. Edges of each polygon are first tested against the other's plane and area; the later
 * steps run only if that found touches but no piercing, and they separate mere contact from a cut
 * that runs through both.
 */
#include "foundation/polygon_relation.h"

#include "foundation/array.h"
#include "foundation/inside.h"
#include "foundation/intersection.h"
#include "foundation/polygon_measure.h"
#include "foundation/printf.h"

// A convex polygon contains the average of its corners. Otherwise the midpoint of the first inside
// diagonal serves.
KVRESULT KvGetInsidePointOfPolygon3(KvVec3& point, int n, const KvVec3* c, int strict) {
    if (n >= 1 && KvCheckConvexPolygon3(n, c, strict)) {
        KvVec3 sum;
        for (int i = 0; i < n; ++i) sum += c[i];
        point = sum / static_cast<double>(n);
        return KVOK;
    }
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (KvCheckDiagonalInsidePolygon3(n, c, i, j)) {
                point = (c[i] + c[j]) * 0.5;
                return KVOK;
            }
    // The point is still set as a fallback when there are at least three corners, although the
    // result is KVERR.
    KvGetLargestTriangleCenter(point, n, c);
    return KVERR;
}

// Returns 0 as soon as an edge of B pierces the inside of A, with touchCount then incomplete, and
// otherwise 4. The count is of edges, not of places: a single corner of B resting on A is counted
// by both of its edges, giving 2.
int KvGetPolygonEdgeRelation(int& touchCount, int nA, const KvVec3* a, const KvPlane& planeA, int nB,
                             const KvVec3* b) {
    touchCount = 0;
    const double tol2 = KvTolerance * KvTolerance;
    for (int k = 0; k < nB; ++k) {
        const KvVec3& p = b[k];
        const KvVec3& q = b[(k + 1) % nB];
        bool longEnough = (q - p).SquareLength() >= tol2;
        bool pOn = planeA.CheckOnPlane(p);
        bool qOn = planeA.CheckOnPlane(q);
        // An edge lying in the plane has no single crossing point, so its ends are tested instead.
        if (longEnough && pOn && qOn) {
            KvSide sp = KvCheckInsidePolygon3(p, nA, a);
            if (KvSideTouches(sp)) {
                ++touchCount;
                continue;
            }
            KvSide sq = KvCheckInsidePolygon3(q, nA, a);
            if (KvSideTouches(sq))
                ++touchCount;
            else if (sp == KVUNKNOWNSIDE || sq == KVUNKNOWNSIDE)
                KvErrorPrintf("KvGetPolygonEdgeRelation\n  Seems bad polygon(1)\n");
            continue;
        }
        if (pOn) {
            KvSide s = KvCheckInsidePolygon3(p, nA, a);
            if (KvSideTouches(s)) {
                ++touchCount;
                continue;
            }
            if (s == KVUNKNOWNSIDE) KvErrorPrintf("KvGetPolygonEdgeRelation\n  Seems bad polygon(2)\n");
        }
        if (qOn) {
            KvSide s = KvCheckInsidePolygon3(q, nA, a);
            if (KvSideTouches(s)) {
                ++touchCount;
                continue;
            }
            if (s == KVUNKNOWNSIDE) KvErrorPrintf("KvGetPolygonEdgeRelation\n  Seems bad polygon(3)\n");
        }
        KvVec3 x;
        // An edge below the tolerance takes part only through its ends, tested above.
        if (!longEnough || !planeA.GetPenetration(x, p, q)) continue;
        switch (KvCheckInsidePolygon3(x, nA, a)) {
            case KVINSIDE:
                return 0;
            case KVBOUNDARY:
                ++touchCount;
                break;
            case KVUNKNOWNSIDE:
                KvErrorPrintf("KvGetPolygonEdgeRelation\n  Seems bad polygon(4)\n");
                break;
            default:
                break;
        }
    }
    return 4;
}

KVBOOL KvCheckCutSegmentInsideBoth(int nA, const KvVec3* a, int nB, const KvVec3* b, const KvPlane& planeB) {
    KvArray<KvVec3, 16> cut;
    for (int i = 0; i < nA; ++i) {
        const KvVec3& p = a[i];
        const KvVec3& q = a[(i + 1) % nA];
        KvVec3 x;
        // A corner on the plane is recorded only as the start of its own edge. The edge arriving
        // at it adds nothing, which avoids a duplicate.
        if (planeB.CheckOnPlane(p))
            cut.Append(p);
        else if (!planeB.CheckOnPlane(q) && planeB.GetPenetration(x, p, q))
            cut.Append(x);
    }
    // Nothing on the plane: there is no cut to test.
    if (cut.GetN() == 0) return 0;
    // Copied out, because the sort rearranges the array that holds it.
    KvVec3 first = cut[0];
    KvSortPointsByDistance(cut.GetN(), cut.GetArray(), nullptr, first);
    for (int64_t i = 0; i + 1 < cut.GetN(); ++i) {
        // Within one polygon's plane, being inside can change only where the cut line meets the
        // boundary, so one midpoint speaks for the whole stretch. A single cut point leaves no
        // stretch, and the result is 0.
        KvVec3 mid = (cut[i] + cut[i + 1]) * 0.5;
        if (KvCheckInsidePolygon3(mid, nA, a) == KVINSIDE && KvCheckInsidePolygon3(mid, nB, b) == KVINSIDE) return 1;
    }
    return 0;
}

KVBOOL KvCheckPolygonEdgesMeet(int nA, const KvVec3* a, int nB, const KvVec3* b) {
    for (int i = 0; i < nA; ++i) {
        const KvVec3& a1 = a[i];
        const KvVec3& a2 = a[(i + 1) % nA];
        for (int j = 0; j < nB; ++j) {
            const KvVec3& b1 = b[j];
            const KvVec3& b2 = b[(j + 1) % nB];
            KvVec3 x, y;
            // The nearest points belong to the unbounded lines, so each must also lie within its
            // own edge.
            if (KvGetNearestPointOfTwoLines(x, y, a1, a2, b1, b2) && KvCheckInBetween3(x, a1, a2) &&
                KvCheckInBetween3(y, b1, b2))
                return 1;
        }
    }
    return 0;
}

namespace {

// How the corners of a polygon lie against a plane.
enum class Spread { OneSide, BothSides, InPlane };

Spread SidesAgainst(int n, const KvVec3* c, const KvPlane& plane) {
    bool above = false, below = false;
    for (int i = 0; i < n; ++i) {
        if (plane.CheckOnPlane(c[i])) continue;
        if (plane.GetSignedDistance(c[i]) > 0.0)
            above = true;
        else
            below = true;
    }
    // Corners on the plane do not vote. Distances 1, 0, 2 give OneSide, 1 and −1 give BothSides,
    // and no votes give InPlane.
    if (above != below) return Spread::OneSide;
    return above ? Spread::BothSides : Spread::InPlane;
}

}  // namespace

int KvGetPolygonPolygonRelation(int nA, const KvVec3* a, int nB, const KvVec3* b) {
    KvPlane pa, pb;
    bool havePa = pa.MakeBestFitPlane(nA, a) == KVOK;
    bool havePb = pb.MakeBestFitPlane(nB, b) == KVOK;

    int ta = 0, tb = 0;
    if (havePa && KvGetPolygonEdgeRelation(ta, nA, a, pa, nB, b) == 0) return 0;
    if (havePb && KvGetPolygonEdgeRelation(tb, nB, b, pb, nA, a) == 0) return 0;
    // Neither polygon's edges reached the other.
    if (ta == 0 && tb == 0) return 4;

    // Stays true when B has no plane, which sends the decision to the edge test below rather than
    // to the cut test that needs pb.
    bool aInPlaneB = true;
    if (havePb && nA >= 1) {
        Spread s = SidesAgainst(nA, a, pb);
        // There is contact, but a polygon that stays on one side of the plane cannot pass through.
        if (s == Spread::OneSide) return 2;
        aInPlaneB = s == Spread::InPlane;
    }
    bool bInPlaneA = false;
    if (havePa) {
        if (nB < 1) return KvCheckPolygonEdgesMeet(nA, a, nB, b) ? 2 : 4;
        Spread s = SidesAgainst(nB, b, pa);
        if (s == Spread::OneSide) return 2;
        bInPlaneA = s == Spread::InPlane;
    }
    if (aInPlaneB || bInPlaneA) return KvCheckPolygonEdgesMeet(nA, a, nB, b) ? 2 : 4;
    // Both polygons now straddle the other's plane. The edge tests may have seen only boundary
    // hits, so the cut line itself is checked for a stretch inside both.
    if (havePb && KvCheckCutSegmentInsideBoth(nA, a, nB, b, pb)) return 0;
    if (havePa && KvCheckCutSegmentInsideBoth(nB, b, nA, a, pa)) return 0;
    return 2;
}
