/*
 * Lines are clipped by intersecting them with the planes of the box faces and keeping the
 * crossings that lie on a face. A 3-D segment is first accepted or rejected by its coordinates,
 * then clipped as an infinite line and cut back to its own ends. A 2-D segment instead passes
 * through four half-plane clips in a row, each working on what the one before left. The box and
 * segment functions write their results only on success.
 */
#include "foundation/clip.h"

#include <cmath>
#include <initializer_list>

#include "foundation/bounding_box.h"
#include "foundation/intersection.h"

namespace {

// Sorts the corners axis by axis: (5,0,2) and (1,3,2) give lo (1,0,2) and hi (5,3,2). The callers'
// comparisons rely on lo ≤ hi.
void MakeBox(KvVec3& lo, KvVec3& hi, const KvVec3& c1, const KvVec3& c2) {
    KvBoundingBoxMaker3 box;
    box.Begin(c1);
    box.Add(c2);
    box.Get(lo, hi);
}

// Crossing of the line with the face at level c on the given axis; true when
// it lies on the face (within the tolerance).
bool FaceCrossing(KvVec3& p, const KvVec3& origin, const KvVec3& dir, int axis, double c, const KvVec3& lo,
                  const KvVec3& hi) {
    const double tol = KvTolerance;
    for (int k = 0; k < 3; ++k) {
        if (k == axis) {
            // Set exactly rather than computed, so the crossing carries no rounding error on the
            // face's own axis.
            p[k] = c;
            continue;
        }
        // Needs a non-zero dir[axis], which the caller checks. From the origin along (1,2,0), the
        // face x = 3 is met at y = 3·2/1 = 6.
        p[k] = origin[k] + (c - origin[axis]) * dir[k] / dir[axis];
        if (!(p[k] >= lo[k] - tol && p[k] <= hi[k] + tol)) return false;
    }
    return true;
}

// One half-plane clip. axis 0 is x, 1 is y; keepBelow keeps coordinates up
// to the limit, otherwise from the limit on.
KVRESULT ClipHalfPlane(KvVec2& p, KvVec2& q, double limit, int axis, bool keepBelow) {
    const double tol = KvTolerance;
    const int other = 1 - axis;
    // An end that is past the limit by no more than the tolerance counts as inside and is not
    // moved.
    auto beyond = [&](const KvVec2& v) { return keepBelow ? v[axis] > limit + tol : v[axis] < limit - tol; };
    bool pOut = beyond(p), qOut = beyond(q);
    if (pOut && qOut) return KVERR;
    // The first test keeps the division below away from a near-zero difference when the segment
    // runs parallel to the limit.
    if (std::fabs(p[axis] - q[axis]) < tol || (!pOut && !qOut)) return KVOK;
    // Uses both ends before either is changed. For p = (0,0), q = (4,8) and x ≤ 1, cross = 0 +
    // 8/4·1 = 2, so q becomes (1,2).
    double cross = p[other] + (q[other] - p[other]) / (q[axis] - p[axis]) * (limit - p[axis]);
    KvVec2& moved = pOut ? p : q;
    moved[axis] = limit;
    moved[other] = cross;
    return KVOK;
}

}  // namespace

KVRESULT KvClipInfiniteLine(KvVec3& first, KvVec3& second, const KvVec3& origin, const KvVec3& direction,
                            const KvVec3& corner1, const KvVec3& corner2) {
    KvVec3 lo, hi;
    MakeBox(lo, hi, corner1, corner2);
    const double tol = KvTolerance;
    bool found = false;
    KvVec3 p, q;
    double farthest = -1.0;
    for (int axis = 0; axis < 3; ++axis) {
        // A line parallel to a pair of faces cannot be intersected with them; the other axes
        // supply its crossings. A zero direction skips all three axes and ends in KVERR.
        if (!(std::fabs(direction[axis]) >= tol)) continue;
        for (double level : {lo[axis], hi[axis]}) {
            KvVec3 x;
            if (!FaceCrossing(x, origin, direction, axis, level, lo, hi)) continue;
            if (!found) {
                found = true;
                p = x;
                q = x;
                farthest = 0.0;
                continue;
            }
            double d = (x - p).SquareLength();
            // A line through an edge or corner is reported by several faces. Keeping the crossing
            // farthest from the first one stops such repeats from hiding the real exit point.
            if (d > farthest) {
                farthest = d;
                q = x;
            }
        }
    }
    if (!found) return KVERR;
    // Crossings are found in face order, not along the line, so the pair is swapped when it runs
    // against the direction.
    if ((q - p).Dot(direction) >= 0.0) {
        first = p;
        second = q;
    } else {
        first = q;
        second = p;
    }
    return KVOK;
}

KVRESULT KvClipLineSegment3(KvVec3& first, KvVec3& second, const KvVec3& a, const KvVec3& b, const KvVec3& corner1,
                            const KvVec3& corner2) {
    KvVec3 lo, hi;
    MakeBox(lo, hi, corner1, corner2);
    int within = 0;
    for (int i = 0; i < 3; ++i) {
        if (a[i] < lo[i] && b[i] < lo[i]) return KVERR;
        if (a[i] > hi[i] && b[i] > hi[i]) return KVERR;
        if (a[i] >= lo[i] && a[i] <= hi[i] && b[i] >= lo[i] && b[i] <= hi[i]) ++within;
    }
    // Both ends lie inside on all three axes. This also settles a zero-length segment inside the
    // box, for which the line clip below would have no direction.
    if (within == 3) {
        first = a;
        second = b;
        return KVOK;
    }
    KvVec3 p, q;
    if (!KvClipInfiniteLine(p, q, a, b - a, lo, hi)) return KVERR;
    bool pIn = KvCheckInBetween3(p, a, b);
    bool qIn = KvCheckInBetween3(q, a, b);
    // The line was clipped along b − a, so p and q already run from a towards b.
    if (pIn && qIn) {
        first = p;
        second = q;
        return KVOK;
    }
    if (pIn || qIn) {
        KvVec3 s = pIn ? p : q;
        // With one crossing on the segment, one end is inside the box. For a box from 0 to 10, a =
        // (5,5,5) and b = (15,5,5), p = (0,5,5) and q = (10,5,5); only q is on the segment and a
        // lies between them, so the result is a to q.
        if (KvCheckInBetween3(a, p, q)) {
            first = a;
            second = s;
        } else {
            first = s;
            second = b;
        }
        return KVOK;
    }
    return KVERR;
}

KVRESULT KvClipLineSegment2(KvVec2& first, KvVec2& second, const KvVec2& a, const KvVec2& b, const KvVec2& corner1,
                            const KvVec2& corner2) {
    // The clips modify their arguments, so they work on copies; after a failure first and second
    // keep their old values.
    KvVec2 p = a, q = b;
    double loX = std::fmin(corner1.x, corner2.x), hiX = std::fmax(corner1.x, corner2.x);
    double loY = std::fmin(corner1.y, corner2.y), hiY = std::fmax(corner1.y, corner2.y);
    if (!KvClipSegmentToMaxY(p, q, hiY)) return KVERR;
    if (!KvClipSegmentToMinY(p, q, loY)) return KVERR;
    if (!KvClipSegmentToMaxX(p, q, hiX)) return KVERR;
    if (!KvClipSegmentToMinX(p, q, loX)) return KVERR;
    first = p;
    second = q;
    return KVOK;
}

KVRESULT KvClipSegmentToMaxY(KvVec2& p, KvVec2& q, double limit) { return ClipHalfPlane(p, q, limit, 1, true); }
KVRESULT KvClipSegmentToMinY(KvVec2& p, KvVec2& q, double limit) { return ClipHalfPlane(p, q, limit, 1, false); }
KVRESULT KvClipSegmentToMaxX(KvVec2& p, KvVec2& q, double limit) { return ClipHalfPlane(p, q, limit, 0, true); }
KVRESULT KvClipSegmentToMinX(KvVec2& p, KvVec2& q, double limit) { return ClipHalfPlane(p, q, limit, 0, false); }
