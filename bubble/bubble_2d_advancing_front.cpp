/*
 * Judges candidate triangles for the planar mesher in a stretched copy of its plane, where the
 * size field's local size along an axis becomes length 1. Each test builds a MetricMap from the
 * field at the triangle's centroid, maps the three corners through it and then works with plain
 * 2-D circles. The acceptance test also carries the circle's bounds back to the shell's plane to
 * choose lattice cells. Nothing is kept between calls, and without a size field both tests go to
 * the base class.
 */
#include "bubble/bubble_2d_advancing_front.h"

#include <algorithm>

#include "field/tensor_field.h"
#include "foundation/polygon_measure.h"
#include "foundation/types.h"

KvVec2 KvBubble2dAdvancingFront::MetricMap::ToMetricPlane(const KvVec3& p) const {
    KvVec3 q;
    // The stretch acts in space and can carry the point off the projection plane; the coordinate
    // across the plane is dropped.
    planeInverse.MulAffine(q, metric * p, 1.0);
    return KvVec2(q.x, q.y);
}

KvVec2 KvBubble2dAdvancingFront::MetricMap::ToShellPlane(const KvVec2& q) const {
    KvVec3 space, metricSpace, out;
    // The point is set in space with no offset across the plane, unstretched, then read in plane
    // coordinates. Each step is affine, so a square comes back as a parallelogram that its four
    // corners bound.
    plane.MulAffine(space, KvVec3(q.x, q.y, 0.0), 1.0);
    metricSpace = inverse * space;
    planeInverse.MulAffine(out, metricSpace, 1.0);
    return KvVec2(out.x, out.y);
}

KVRESULT KvBubble2dAdvancingFront::MakeMetricMap(MetricMap& out, KvShell2dVertexHandle a, KvShell2dVertexHandle b,
                                                 KvShell2dVertexHandle c) const {
    const KvVec3 centroid = (GetVertexPosition(a) + GetVertexPosition(b) + GetVertexPosition(c)) / 3.0;
    KvMatrix3x3 frame;
    double size[3] = {0.0, 0.0, 0.0};
    sizeField->GetTensor(frame, size[0], size[1], size[2], centroid.x, centroid.y, centroid.z, nullptr);
    // L = R·(R·S)⁻¹. The pivots are judged against the matrix's own scale:
    // small element sizes must not count as singular.
    KvMatrix3x3 scaled = frame;
    // Column k of R is scaled by size[k], so L divides lengths along axis k by that size: with
    // size[0] = 2, a vector of length 2 along the first axis comes out with length 1. A zero size
    // leaves a zero column, and the inversion fails.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) scaled.m[r * 3 + k] *= size[k];
    if (!scaled.InvertRelative()) return KVERR;
    out.metric = frame;
    out.metric *= scaled;
    out.inverse = out.metric;
    if (!out.inverse.InvertRelative()) return KVERR;
    out.plane = GetProjectionMatrix();
    out.planeInverse = out.plane;
    return out.planeInverse.Invert();
}

KVRESULT KvBubble2dAdvancingFront::MapTriangle(MetricMap& map, KvVec2 mapped[3], KvShell2dVertexHandle a,
                                               KvShell2dVertexHandle b, KvShell2dVertexHandle c) const {
    // The null checks must come first: the centroid reads all three positions.
    if (!a || !b || !c || !MakeMetricMap(map, a, b, c)) return KVERR;
    mapped[0] = map.ToMetricPlane(GetVertexPosition(a));
    mapped[1] = map.ToMetricPlane(GetVertexPosition(b));
    mapped[2] = map.ToMetricPlane(GetVertexPosition(c));
    return KVOK;
}

KVRESULT KvBubble2dAdvancingFront::GetTriangleShapeMeasure(double& measure, KvShell2dVertexHandle a,
                                                           KvShell2dVertexHandle b, KvShell2dVertexHandle c) {
    if (!sizeField) return KvShell2dAdvancingFront::GetTriangleShapeMeasure(measure, a, b, c);
    // Set before the tests, so that a failing return leaves the worst value behind.
    measure = 1e32;
    MetricMap map;
    KvVec2 p[3];
    if (!MapTriangle(map, p, a, b, c)) return KVERR;
    KvVec2 centre;
    double circumradius = 0.0, inradius = 0.0;
    // The negated comparison also turns away a NaN inradius. A 3-4-5 triangle in the metric plane
    // has radii 2.5 and 1 and measures 2.5.
    if (!KvGetCircumCircle2(centre, circumradius, p[0], p[1], p[2]) ||
        !KvGetInscribedCircle2(centre, inradius, p[0], p[1], p[2]) || !(inradius > 0.0))
        return KVERR;
    measure = circumradius / inradius;
    return KVOK;
}

KVBOOL KvBubble2dAdvancingFront::IsAcceptableTriangle(KvShell2dVertexHandle a, KvShell2dVertexHandle b,
                                                      KvShell2dVertexHandle c) {
    if (!sizeField) return KvShell2dAdvancingFront::IsAcceptableTriangle(a, b, c);
    MetricMap map;
    KvVec2 p[3];
    if (!MapTriangle(map, p, a, b, c)) return 0;
    KvVec2 centre;
    double t = 0.0;
    if (!KvGetCircumCircle2(centre, t, p[0], p[1], p[2])) return 0;

    // The circle's square, carried back into the shell's plane, bounds the
    // cells whose vertices can lie in the circle.
    const KvShell2dLattice& lattice = GetLattice();
    KvVec2 lo, hi;
    for (int k = 0; k < 4; ++k) {
        // Bit 0 of k picks the side in x, bit 1 the side in y: k = 2 gives (-t, +t) from the
        // centre.
        const KvVec2 corner(centre.x + (k & 1 ? t : -t), centre.y + (k & 2 ? t : -t));
        const KvVec2 q = map.ToShellPlane(corner);
        if (k == 0) {
            lo = hi = q;
        } else {
            lo.Set(std::min(lo.x, q.x), std::min(lo.y, q.y));
            hi.Set(std::max(hi.x, q.x), std::max(hi.y, q.y));
        }
    }
    // Keeps the box just inside the lattice, so that a circle reaching past its border still gets
    // cell indices. With a lattice from 0 to 10, a box from -3 to 12 shrinks to 0 + KvTolerance ..
    // 10 - KvTolerance.
    auto clamp = [](double v, double low, double high) {
        return std::min(std::max(v, low + KvTolerance), high - KvTolerance);
    };
    lo.Set(clamp(lo.x, lattice.min.x, lattice.max.x), clamp(lo.y, lattice.min.y, lattice.max.y));
    hi.Set(clamp(hi.x, lattice.min.x, lattice.max.x), clamp(hi.y, lattice.min.y, lattice.max.y));
    int64_t c0, r0, c1, r1;
    if (!lattice.GetCellIndex(lo, c0, r0) || !lattice.GetCellIndex(hi, c1, r1)) return 0;

    const double t2 = t * t;
    for (int64_t j = r0; j <= r1; ++j)
        for (int64_t i = c0; i <= c1; ++i) {
            const KvShell2dLatticeCell* cell = lattice.GetCell(i, j);
            if (!cell) continue;
            for (KvShell2dVertexHandle v : cell->vertices) {
                // The corners lie on the circle themselves and would reject every triangle.
                if (v == a || v == b || v == c) continue;
                if ((map.ToMetricPlane(GetVertexPosition(v)) - centre).SquareLength() <= t2) return 0;
            }
        }
    return 1;
}
